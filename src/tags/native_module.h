// Native modules for [callnative]: loaded on first use from the game folder, kept until exit.
#pragma once

#include <string>

namespace velisto {

// A name with "/", "\" or ".." is refused; ".dll" names load the ".so" of the same stem.
bool IsAcceptedNativeModuleName(const std::string& module);
std::string CallNativeFunction(const std::string& module, const std::string& method, const std::string& parameter);
void ReleaseNativeModules();

} // namespace velisto
