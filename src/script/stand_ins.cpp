// Least forms of the services of later subsystems the interpreter owns.
#include "script/stand_ins.h"

namespace velisto::standin {

namespace {

constexpr const char* kLuaMissing = "Lua is not available yet";

} // namespace

std::shared_ptr<CTextLayer> CStage::GetMessageLayer(const std::string& name)
{
    auto& layer = m_messageLayers[name];
    if (!layer) layer = std::make_shared<CTextLayer>();
    return layer;
}

void CStage::SetMessageLayer(const std::string& name)
{
    GetMessageLayer(name);
    m_current = name;
}

std::shared_ptr<CTextLayer> CStage::GetCurrentMessageLayer() { return GetMessageLayer(m_current); }

void CStage::ResetMessageLayers()
{
    m_messageLayers.clear();
    m_current.clear();
}

bool CSaveData::Save(int, bool forced, const std::string&)
{
    ++m_saveCount;
    if (forced) ++m_forcedSaveCount;
    return false;
}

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
