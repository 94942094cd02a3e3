// [backloglayer]: the backlog's scroll list in the layer tree, backlog writing switches, queries and margins.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "script/velisto.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

// The switches of this tag: on when the value is neither empty nor "0", so present and empty is off.
bool Switch(const CScriptBlock& block, const char* key)
{
    const std::string& value = block.GetParameter(key);
    return !value.empty() && value != "0";
}

// Toward zero, held at the ends of the range where a plain conversion would be undefined.
std::int32_t Truncate(float value)
{
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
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

void CVelisto::TagBacklogLayer(CScriptBlock& block, bool)
{
    CBackLog& backlog = *m_backLog;
    if (block.HasParameter("id")) m_backlogSettings.layerId = block.GetParameter("id");
    if (block.HasParameter("write")) m_backlogSettings.write = Switch(block, "write");
    if (block.HasParameter("includefont")) m_backlogSettings.includeFont = Switch(block, "includefont");
    if (block.HasParameter("bind")) {
        CVelistoLayer& root = *m_stage->GetRoot();
        if (Switch(block, "bind")) {
            if (!backlog.ResetScroll()) {
                root.SetByPath(m_backlogSettings.layerId,
                               std::make_shared<CVelistoLayer>(m_stage->GetRenderer(), m_stage->GetSurfaceManager(),
                                                               m_backLog, true));
                DropRecordsAt(m_saveData->GetLayerRecords(), m_backlogSettings.layerId);
            }
        } else {
            root.SetByPath(m_backlogSettings.layerId, nullptr);
            backlog.Close();
            DropRecordsAt(m_saveData->GetLayerRecords(), m_backlogSettings.layerId);
        }
    }
    if (block.HasParameter("clear") && backlog.GetFirstShown() == -1) backlog.Clear();

    const auto setInt = [&](const char* key, std::int32_t value) {
        if (block.HasParameter(key)) m_variables->SetInt(block.GetParameter(key), value);
    };
    setInt("get_page_size", backlog.GetPageCount());
    setInt("get_displayed_page_min", backlog.GetFirstShown());
    setInt("get_displayed_page_max", backlog.GetLastShown());
    setInt("get_scroll_max", Truncate(backlog.scrollLimit));
    if (block.HasParameter("page")) {
        const std::int32_t page = tags::ReadInt(block, "page");
        if (page >= 0 && page < backlog.GetPageCount()) {
            const CBackLog::CPage& shown = backlog.GetPages()[static_cast<std::size_t>(page)];
            if (block.HasParameter("get_page_annotation"))
                m_variables->SetText(block.GetParameter("get_page_annotation"), shown.annotation);
            setInt("get_page_offset", Truncate(shown.listY));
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
