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

bool CSaveData::Save(int, bool forced, const std::string& file)
{
    ++m_saveCount;
    m_lastFile = file;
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

int CSaveData::GetLayerRecordCount(const std::string& id) const
{
    auto found = m_layerRecords.find(id);
    return found == m_layerRecords.end() ? 0 : found->second;
}

void CVelistoLayer::FinishTweens()
{
    std::vector<int> ids;
    ids.swap(m_tweenIds);
    for (int id : ids) FinishTween(id);
}

void CVelistoLayer::SetEventHandler(int type, EventHandler handler)
{
    if (type >= 0 && type < kEventTypeCount) m_handlers[static_cast<std::size_t>(type)] = std::move(handler);
}

void CVelistoLayer::RaiseEvent(int type)
{
    if (type < 0 || type >= kEventTypeCount) return;
    // A copy: the handler may replace itself.
    EventHandler handler = m_handlers[static_cast<std::size_t>(type)];
    if (handler) handler();
}

void CVelistoLayer::EndVideo()
{
    EventHandler handler = m_onVideoEnd;
    if (handler) handler();
}

std::shared_ptr<CVelistoLayer> CStage::FindByPath(const std::string& path) const
{
    auto found = m_layers.find(path);
    return found == m_layers.end() ? nullptr : found->second;
}

std::shared_ptr<CVelistoLayer> CStage::CreateLayer(const std::string& path)
{
    auto& layer = m_layers[path];
    if (!layer) layer = std::make_shared<CVelistoLayer>();
    return layer;
}

bool CBackLog::OpenPageView(const std::shared_ptr<CTextLayer>& layer)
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
