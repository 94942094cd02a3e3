// The save manager's replay records and the operations the tag handlers keep them with.
#include "script/save_data.h"

#include <utility>

namespace velisto {

namespace {

bool SameKeys(const CScriptBlock& a, const CScriptBlock& b, const std::set<std::string>& keys)
{
    for (const std::string& key : keys) {
        if (!a.HasParameter(key) || !b.HasParameter(key) || a.GetParameter(key) != b.GetParameter(key)) return false;
    }
    return true;
}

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

void CSaveData::ClearReplayRecords()
{
    m_printRecords.clear();
    m_fontStackRecords.clear();
    m_prohibitRecords.clear();
    m_pendingProhibitRecords.clear();
    m_lineSettingRecords.clear();
    m_pendingLineSettingRecords.clear();
    m_wordPartsRecords.clear();
    m_pendingWordPartsRecords.clear();
    m_layerRecords.clear();
    m_seRecords.clear();
    m_bgmRecordOn = false;
    m_bgmRecord = CScriptBlock();
}

void CSaveData::MergeLayerRecord(const CScriptBlock& block, bool append, const std::set<std::string>& keys)
{
    if (!block.HasParameter("id")) return;
    TBlockList& records = m_layerRecords[block.GetParameter("id")];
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
    TBlockList& records = m_layerRecords[id];
    const auto matches = [&](const CScriptBlock& record) {
        if (record.GetName() != tag) return false;
        for (const auto& criterion : match) {
            if (!record.HasParameter(criterion.first) || record.GetParameter(criterion.first) != criterion.second)
                return false;
        }
        return true;
    };
    for (std::size_t i = records.size(); i-- > 0;) {
        if (!matches(records[i])) continue;
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
        if (!all) return;
    }
}

int CSaveData::GetLayerRecordCount(const std::string& id) const
{
    auto found = m_layerRecords.find(id);
    return found == m_layerRecords.end() ? 0 : static_cast<int>(found->second.size());
}

void CSaveData::MoveRecords(const std::string& from, const std::string& to)
{
    if (from == to) return;
    MoveEntry(m_layerRecords, from, to);
    MoveEntry(m_fontStackRecords, from, to);
    MoveEntry(m_prohibitRecords, from, to);
    MoveEntry(m_lineSettingRecords, from, to);
    MoveEntry(m_wordPartsRecords, from, to);
}

CSaveData::TBlockList CSaveData::EndPage(const std::string& layer, const TFontStack& fontStack)
{
    TBlockList page;
    auto records = m_printRecords.find(layer);
    if (records != m_printRecords.end()) page.swap(records->second);
    m_fontStackRecords[layer] = fontStack;
    const auto confirm = [&layer](TBlockMap& pending, TBlockMap& confirmed) {
        auto found = pending.find(layer);
        if (found == pending.end()) return;
        confirmed[layer] = std::move(found->second);
        pending.erase(found);
    };
    confirm(m_pendingProhibitRecords, m_prohibitRecords);
    confirm(m_pendingLineSettingRecords, m_lineSettingRecords);
    confirm(m_pendingWordPartsRecords, m_wordPartsRecords);
    return page;
}

} // namespace velisto
