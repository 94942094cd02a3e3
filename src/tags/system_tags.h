// System and debug tags: what their handlers share with tests.
#pragma once

#include <string>

namespace velisto {

// Only http, https and mailto addresses without control characters go to the desktop's opener.
bool IsOpenableUrl(const std::string& url);

} // namespace velisto
