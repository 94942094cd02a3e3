// [hide], [backlog] and [backloglayer]: the views a player opens from a wait (the hidden message window, the
// backlog), the backlog's scroll list in the layer tree, backlog writing switches, queries and margins.
#include "tags/backlog_tags.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/save_data.h"
#include "core/velisto_variables.h"
#include "framework/string_util.h"
#include "stage/stage.h"
#include "tags/tag_args.h"
#include "text/backlog.h"

namespace velisto {

namespace {

// A comma list of layer names under the key, when the block has one, replaces the set.
void ReadNameSet(const CScriptBlock& block, const char* key, int encoding, std::set<std::string>& names)
{
    if (!block.HasParameter(key)) return;
    std::vector<std::string> list;
    SplitString(block.GetParameter(key), list, ",", encoding);
    names = std::set<std::string>(list.begin(), list.end());
}

// The switches of this tag: on when the value is neither empty nor "0", so present and empty is off.
bool Switch(const CScriptBlock& block, const char* key)
{
    const std::string& value = block.GetParameter(key);
    return !value.empty() && value != "0";
}

// The list's layer is never rebuilt by a load: records of [lyprop] or [lytween] that moved it, and of
// whatever stood at its place before, would only make the load look for a missing layer.
void DropRecordsAt(CSaveData::TBlockListMap& records, const std::string& path)
{
    records.erase(path);
    const std::string below = path + ".";
    for (auto entry = records.lower_bound(below);
         entry != records.end() && entry->first.compare(0, below.size(), below) == 0;)
        entry = records.erase(entry);
}

} // namespace

CBacklogTags::CBacklogTags(CTagContext& context, const std::shared_ptr<CBackLog>& backlog)
    : m_context(context), m_backLog(backlog)
{}

void CBacklogTags::Register(CTagTable& table)
{
    table.Add("hide", *this, &CBacklogTags::TagHide);
    table.Add("backlog", *this, &CBacklogTags::TagBacklog);
    table.Add("backloglayer", *this, &CBacklogTags::TagBacklogLayer);
}

void CBacklogTags::Restart()
{
    m_hide = CHideSettings();
    m_backlog = CBacklogSettings();
}

void CBacklogTags::MoveMessageLayer(const std::string& from, const std::string& to)
{
    tags::MoveEntry(m_backlog.layers, from, to);
    if (m_backlog.messageLayer == from) m_backlog.messageLayer = to;
}

void CBacklogTags::TagHide(CScriptBlock& block, bool)
{
    m_hide.allowed = tags::ReadFlag(block, "allow", true);
    ReadNameSet(block, "window", m_context.GetScriptEncoding(), m_hide.layers);
}

void CBacklogTags::TagBacklog(CScriptBlock& block, bool)
{
    m_backlog.allowed = tags::ReadFlag(block, "allow", true);
    m_backlog.includeFont = tags::ReadFlag(block, "includefont", m_backlog.includeFont);
    CStage& stage = m_context.GetStage();
    if (block.HasParameter("messagelayer")) {
        m_backlog.messageLayer = block.GetParameter("messagelayer");
        // Makes the layer when it is new; the current message layer stays current.
        stage.SetMessageLayer(m_backlog.messageLayer, 0);
        stage.SetMessageLayer(m_context.GetMessageLayerId(), 0);
    }
    m_backlog.layers[m_context.GetMessageLayerId()].ReadLayer(block);
    ReadNameSet(block, "hide", m_context.GetScriptEncoding(), m_backlog.hideLayers);
    if (tags::ReadFlag(block, "clear", false)) m_backLog->Clear();
}

void CBacklogTags::TagBacklogLayer(CScriptBlock& block, bool)
{
    CBackLog& backlog = *m_backLog;
    if (block.HasParameter("id")) m_backlog.layerId = block.GetParameter("id");
    if (block.HasParameter("write")) m_backlog.write = Switch(block, "write");
    if (block.HasParameter("includefont")) m_backlog.includeFont = Switch(block, "includefont");
    if (block.HasParameter("bind")) {
        CStage& stage = m_context.GetStage();
        CVelistoLayer& root = *stage.GetRoot();
        if (Switch(block, "bind")) {
            if (!backlog.ResetScroll()) {
                root.SetByPath(
                    m_backlog.layerId,
                    std::make_shared<CVelistoLayer>(stage.GetRenderer(), stage.GetSurfaceManager(), m_backLog, true));
                DropRecordsAt(m_context.GetSaveData().GetLayerRecords(), m_backlog.layerId);
            }
        } else {
            root.SetByPath(m_backlog.layerId, nullptr);
            backlog.Close();
            DropRecordsAt(m_context.GetSaveData().GetLayerRecords(), m_backlog.layerId);
        }
    }
    if (block.HasParameter("clear") && backlog.GetFirstShown() == -1) backlog.Clear();

    const auto setInt = [&](const char* key, std::int32_t value) {
        if (block.HasParameter(key)) m_context.GetVariables().SetInt(block.GetParameter(key), value);
    };
    setInt("get_page_size", backlog.GetPageCount());
    setInt("get_displayed_page_min", backlog.GetFirstShown());
    setInt("get_displayed_page_max", backlog.GetLastShown());
    setInt("get_scroll_max", tags::Truncate(backlog.scrollLimit));
    if (block.HasParameter("page")) {
        const std::int32_t page = tags::ReadInt(block, "page");
        if (page >= 0 && page < backlog.GetPageCount()) {
            const CBackLog::CPage& shown = backlog.GetPages()[static_cast<std::size_t>(page)];
            if (block.HasParameter("get_page_annotation"))
                m_context.GetVariables().SetText(block.GetParameter("get_page_annotation"), shown.annotation);
            setInt("get_page_offset", tags::Truncate(shown.listY));
        }
    }

    const auto setMargin = [&](const char* key, float& margin) {
        if (block.HasParameter(key)) margin = static_cast<float>(tags::ReadReal(block, key));
    };
    setMargin("set_margin_top", backlog.marginTop);
    setMargin("set_margin_middle", backlog.marginMiddle);
    setMargin("set_margin_bottom", backlog.marginBottom);
}

} // namespace velisto
