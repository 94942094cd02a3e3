// Where script problems found while reading a script are reported: file, line, level and message.
#pragma once

#include <string>

namespace velisto {

class IScriptErrorSink {
public:
    virtual ~IScriptErrorSink() = default;
    // The message is the system's own text, in the script encoding.
    virtual void OnScriptError(const std::string& file, int line, int level, const std::string& message) = 0;
};

} // namespace velisto
