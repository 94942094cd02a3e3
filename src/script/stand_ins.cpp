// Least forms of the services of later subsystems the interpreter owns.
#include "script/stand_ins.h"

namespace velisto::standin {

namespace {

constexpr const char* kLuaMissing = "Lua is not available yet";

} // namespace

bool CLua::DoString(const std::string&)
{
    m_lastError = kLuaMissing;
    return true;
}

bool CLua::CallFunction(const std::string&, const std::map<std::string, std::string>&)
{
    m_lastError = kLuaMissing;
    return true;
}

} // namespace velisto::standin
