// The save manager's replay records and the operations the tag handlers keep them with.
#include "core/save_data.h"

#include <utility>

namespace velisto {

namespace {

// Both blocks must hold every key and agree on its value; an empty key set always matches.
bool SameKeys(const CScriptBlock& a, const CScriptBlock& b, const std::set<std::string>& keys)
{
    for (const std::string& key : keys) {
        if (!a.HasParameter(key) || !b.HasParameter(key) || a.GetParameter(key) != b.GetParameter(key)) return false;
    }
    return true;
}

// The value is moved out before erase destroys the element, then filed under the new key,
// replacing any entry already there; a missing source key changes nothing.
template <typename Map>
void MoveEntry(Map& map, const std::string& from, const std::string& to)
{
    auto found = map.find(from);
    if (found == map.end()) return;
    auto value = std::move(found->second);
    map.erase(found);
    map[to] = std::move(value);
}

} // namespace

void CSaveData::ClearReplayRecords() { m_records = CReplayRecords(); }

void CSaveData::MergeLayerRecord(const CScriptBlock& block, bool append, const std::set<std::string>& keys)
{
    // operator[] creates an empty list the first time an id is seen.
    if (!block.HasParameter("id")) return;
    TBlockList& records = m_records.layers[block.GetParameter("id")];
    // Scanning from the newest record merges into the latest match; with no keys, the latest
    // record of the same tag always matches, so the block updates it rather than adding another.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->GetName() != block.GetName() || !SameKeys(*it, block, keys)) continue;
        for (const auto& parameter : block.GetParameters()) it->SetParameter(parameter.first, parameter.second);
        return;
    }
    if (append) records.push_back(block);
}

void CSaveData::RemoveLayerRecords(const std::string& id, const std::string& tag, bool all,
                                   const std::map<std::string, std::string>& match)
{
    // operator[] leaves an empty list behind for an id that had no records.
    TBlockList& records = m_records.layers[id];
    const auto matches = [&](const CScriptBlock& record) {
        if (record.GetName() != tag) return false;
        for (const auto& criterion : match) {
            if (!record.HasParameter(criterion.first) || record.GetParameter(criterion.first) != criterion.second)
                return false;
        }
        return true;
    };
    // Indexes go downward so an erase never shifts a position still to be visited; the test i-- >
    // 0 stops after index 0 without the unsigned counter wrapping. Without all, only the newest
    // match is removed.
    for (std::size_t i = records.size(); i-- > 0;) {
        if (!matches(records[i])) continue;
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
        if (!all) return;
    }
}

int CSaveData::GetLayerRecordCount(const std::string& id) const
{
    // find keeps this const lookup from adding an id; an unknown id counts 0.
    auto found = m_records.layers.find(id);
    return found == m_records.layers.end() ? 0 : static_cast<int>(found->second.size());
}

void CSaveData::MoveRecords(const std::string& from, const std::string& to)
{
    // Equal names would only move each entry out and back, so nothing is done.
    if (from == to) return;
    MoveEntry(m_records.layers, from, to);
    MoveEntry(m_records.fontStacks, from, to);
    MoveEntry(m_records.prohibit, from, to);
    MoveEntry(m_records.lineSetting, from, to);
    MoveEntry(m_records.wordParts, from, to);
}

// swap hands out the layer's print list and leaves its entry empty but present. Each pending entry
// replaces the confirmed one and is removed; a layer with nothing pending keeps its confirmed
// entry.
CSaveData::TBlockList CSaveData::EndPage(const std::string& layer, const TFontStack& fontStack)
{
    TBlockList page;
    auto records = m_records.print.find(layer);
    if (records != m_records.print.end()) page.swap(records->second);
    m_records.fontStacks[layer] = fontStack;
    const auto confirm = [&layer](TBlockMap& pending, TBlockMap& confirmed) {
        auto found = pending.find(layer);
        if (found == pending.end()) return;
        confirmed[layer] = std::move(found->second);
        pending.erase(found);
    };
    confirm(m_records.pendingProhibit, m_records.prohibit);
    confirm(m_records.pendingLineSetting, m_records.lineSetting);
    confirm(m_records.pendingWordParts, m_records.wordParts);
    return page;
}

} // namespace velisto
