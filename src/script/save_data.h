// The save manager: the replay records that tag handlers keep so a load can rebuild the screen and sound.
// Writing and reading the save files themselves arrive with the save-file work; until then a save is only
// counted and a load finds nothing.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/script_block.h"
#include "framework/serializer.h"
#include "text/font_property.h"

namespace velisto {

class CVelisto;

class CSaveData {
public:
    using TBlockList = std::vector<CScriptBlock>;
    using TFontStack = std::deque<CFontProperty>;
    using TBlockListMap = std::map<std::string, TBlockList>;
    using TBlockMap = std::map<std::string, CScriptBlock>;

    CSaveData() = default;
    explicit CSaveData(CVelisto&) {}

    bool Save(int mode, bool forced, const std::string& file);
    bool Load(const std::string&) { return true; }
    int GetSaveCount() const { return m_saveCount; }
    int GetForcedSaveCount() const { return m_forcedSaveCount; }
    const std::string& GetLastFile() const { return m_lastFile; }
    // The slot writer and reader a debug fast-forward rebuilds the game through.
    void WriteSlot(CSerializer&, int) { ++m_slotWrites; }
    bool ReadSlot(CSerializer&) { ++m_slotReads; return false; }
    int GetSlotReadCount() const { return m_slotReads; }

    // Every record gone, as at the start of a game.
    void ClearReplayRecords();

    // Among the records of the block's id, from the latest back, the first of the same tag whose key
    // parameters equal the block's takes every parameter of the block; with none, append adds a copy.
    // A block without id is not recorded.
    void MergeLayerRecord(const CScriptBlock& block, bool append, const std::set<std::string>& keys);
    void AddLayerRecord(const CScriptBlock& block) { MergeLayerRecord(block, true, {}); }
    // Removes the latest record of the tag holding every parameter of match (with all: every such record).
    void RemoveLayerRecords(const std::string& id, const std::string& tag, bool all,
                            const std::map<std::string, std::string>& match);
    void DropLayerRecord(const std::string& id, const std::string& tag) { RemoveLayerRecords(id, tag, true, {}); }
    void AppendLayerRecord(const std::string& id, const CScriptBlock& block) { m_layerRecords[id].push_back(block); }
    int GetLayerRecordCount(const std::string& id) const;
    // A renamed layer or message layer keeps its records, font stack, prohibit and line settings.
    void MoveRecords(const std::string& from, const std::string& to);

    // A page end of the layer: its print records are handed out and emptied, the font stack is kept as the
    // new page's, and pending prohibit and line settings become confirmed.
    TBlockList EndPage(const std::string& layer, const TFontStack& fontStack);

    TBlockListMap& GetPrintRecords() { return m_printRecords; }
    void AppendPrintRecord(const std::string& layer, const CScriptBlock& block) { m_printRecords[layer].push_back(block); }
    std::map<std::string, TFontStack>& GetFontStackRecords() { return m_fontStackRecords; }
    TBlockMap& GetProhibitRecords() { return m_prohibitRecords; }
    TBlockMap& GetPendingProhibitRecords() { return m_pendingProhibitRecords; }
    TBlockMap& GetLineSettingRecords() { return m_lineSettingRecords; }
    TBlockMap& GetPendingLineSettingRecords() { return m_pendingLineSettingRecords; }
    TBlockListMap& GetLayerRecords() { return m_layerRecords; }
    TBlockMap& GetSeRecords() { return m_seRecords; }
    CScriptBlock& GetBgmRecord() { return m_bgmRecord; }
    bool IsBgmRecordOn() const { return m_bgmRecordOn; }
    void SetBgmRecordOn(bool on) { m_bgmRecordOn = on; }

private:
    TBlockListMap m_printRecords;
    std::map<std::string, TFontStack> m_fontStackRecords;
    TBlockMap m_prohibitRecords;
    TBlockMap m_pendingProhibitRecords;
    TBlockMap m_lineSettingRecords;
    TBlockMap m_pendingLineSettingRecords;
    TBlockListMap m_layerRecords;
    TBlockMap m_seRecords;
    bool m_bgmRecordOn = false;
    CScriptBlock m_bgmRecord;

    int m_saveCount = 0;
    int m_forcedSaveCount = 0;
    int m_slotWrites = 0;
    int m_slotReads = 0;
    std::string m_lastFile;
};

} // namespace velisto
