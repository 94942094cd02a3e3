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

bool CBackLog::OpenPageView(const std::shared_ptr<CLinkableTextLayer>& layer)
{
    if (!layer || m_pages == 0) return true;
    m_open = true;
    m_shown = m_pages - 1;
    return false;
}

bool CBackLog::FlipPage(bool back, bool forward)
{
    if (back && m_shown > 0) --m_shown;
    if (!forward) return false;
    if (m_shown + 1 >= m_pages) return true;
    ++m_shown;
    return false;
}

} // namespace velisto::standin
