// The save manager: save files, the slot archive, and the replay records a load rebuilds the game from.
#pragma once

#include <boost/any.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/slot_key.h"
#include "framework/script_block.h"
#include "framework/serializer.h"
#include "text/font_property.h"
#include "text/text_layer.h"

namespace velisto {

class CSaveSync;
class CVelisto;

// Stores values held in a type-erased holder inside an archive; write and read return true when the
// extension knew the value's type and handled it.
class ISerializerExtension {
public:
    virtual ~ISerializerExtension() = default;
    [[nodiscard]] virtual bool Write(CSerializer& archive, const boost::any& value) = 0;
    [[nodiscard]] virtual bool Read(CSerializer& archive, boost::any& value) = 0;
};

// The process-wide extensions in registration order.
std::vector<std::shared_ptr<ISerializerExtension>>& GetSerializerExtensions();
// Offers the value to each extension in turn inside one nested block without key; true when none took it.
[[nodiscard]] bool WriteExtensionValue(CSerializer& archive, const boost::any& value);
[[nodiscard]] bool ReadExtensionValue(CSerializer& archive, boost::any& value);

// What a save file holds once its container is taken apart.
struct CSaveFileContent {
    char type = 0;
    std::int32_t version = 0;
    int layout = 0;
    std::shared_ptr<CMemory> archive;
};

// What a load replays to rebuild the screen and the sound, kept by the tag handlers as the game runs.
// A restart keeps nothing.
struct CReplayRecords {
    using TBlockList = std::vector<CScriptBlock>;
    using TFontStack = std::deque<CFontProperty>;
    using TBlockListMap = std::map<std::string, TBlockList>;
    using TBlockMap = std::map<std::string, CScriptBlock>;

    TBlockListMap print;
    std::map<std::string, TFontStack> fontStacks;
    TBlockMap prohibit;
    TBlockMap pendingProhibit;
    TBlockMap lineSetting;
    TBlockMap pendingLineSetting;
    TBlockMap wordParts;
    TBlockMap pendingWordParts;
    TBlockListMap layers;
    TBlockMap se;
    bool bgmOn = false;
    CScriptBlock bgm;

    template <class TVisit>
    void Visit(TVisit& visit)
    {
        visit.BlockLists({24, 53}, print);
        visit.FontStacks({25, 54}, fontStacks);
        visit.ObjectMap({66, 55}, prohibit);
        visit.ObjectMap({67, 56}, pendingProhibit);
        visit.ObjectMap({75, 57}, lineSetting);
        visit.ObjectMap({76, 58}, pendingLineSetting);
        visit.BlockLists({26, 59}, layers);
        visit.ObjectMap({53, 60}, se);
        visit.Flag({28, 61}, bgmOn);
        visit.Object({29, 62}, bgm, bgmOn);
        visit.ObjectMap({84, 67}, wordParts);
        visit.ObjectMap({85, 68}, pendingWordParts);
    }
};

class CSaveData {
public:
    using TBlockList = CReplayRecords::TBlockList;
    using TFontStack = CReplayRecords::TFontStack;
    using TBlockListMap = CReplayRecords::TBlockListMap;
    using TBlockMap = CReplayRecords::TBlockMap;

    static constexpr std::int32_t kVersion = 1002;
    // A plain archive larger than this, or more than kMaxRatio times its compressed size, is refused:
    // the size field comes from the file and must not decide an allocation on its own.
    static constexpr std::uint32_t kMaxPlainSize = 64u << 20;
    static constexpr std::uint32_t kMaxRatio = 1032;
    // Old uncompressed files hold the archive itself, so the same cap applies to the whole file.
    static constexpr std::uint64_t kMaxFileSize = std::uint64_t{kMaxPlainSize} + (kMaxPlainSize >> 8) + 4096;
    // Logged for every block a slot holds but may not run.
    static constexpr const char* kNotReplayed = "ロードデータの記録を再生しません: [%s]";

    // Text-effect records (pointers to CTextLayer::CTweenInfo) inside archives.
    class CTweenInfoSerializer : public ISerializerExtension {
    public:
        [[nodiscard]] bool Write(CSerializer& archive, const boost::any& value) override;
        [[nodiscard]] bool Read(CSerializer& archive, boost::any& value) override;
    };

    // Without an engine only the replay records work; saves are counted and nothing is written.
    CSaveData();
    explicit CSaveData(CVelisto& engine);
    virtual ~CSaveData() = default;

    // A slot under file (with the backlog when mode is not 0), then the global and system files when
    // forced or when a global variable changed. True when a file could not be written.
    bool Save(int mode, bool forced, const std::string& file);
    // Reads the file from the save folder and applies it by its type; true on failure, nothing applied.
    [[nodiscard]] bool Load(bool saveFirst, const std::string& file);
    // Load for the global and system files at start. One that is there but does not load (damaged, or
    // holding another kind of file) is logged and kept beside it under another name, since the next save
    // would replace it.
    void LoadKeepingDamaged(const std::string& file);
    // Compresses the archive into one "BOW" file in the save folder, atomically; true on failure.
    [[nodiscard]] bool WriteFile(CSerializer& archive, char type, std::uint32_t& sizeHint, const std::string& file);
    // Takes a save file's bytes apart: container, version, size caps and inflate. True when refused.
    [[nodiscard]] static bool DecodeFile(const std::uint8_t* bytes, std::size_t size, CSaveFileContent& content);
    // The "BOW" bytes of a plain archive.
    [[nodiscard]] static bool EncodeFile(const CMemory& plain, char type, std::vector<std::uint8_t>& encoded);

    // Starts keeping the save file named file in step with the copy of the server's synchronisation script
    // by last-write time: a newer copy there is downloaded, a newer local file uploaded. The exchange runs on
    // while PollSync is called, once a frame, and ends within the sync deadline; a download replaces the
    // local file only when its body arrived whole with status 200. Returns the empty text when the sync runs
    // on, else why it was refused before anything was sent, in the script encoding. A sync under way is
    // dropped first.
    std::string SyncWithServer(const std::string& file, const std::string& server, const std::string& appname,
                               const std::string& id, const std::string& pass);
    // One poll of the sync under way; true when none runs any more. result then holds the empty text on
    // success, else the error in the script encoding (once: a later poll finds no sync).
    bool PollSync(std::string& result);
    bool IsSyncing() const { return m_sync != nullptr; }
    // Drops the sync under way with no result; the local file stays as it was.
    void CancelSync();
    // A script waits for its sync: this bounds how long, in milliseconds.
    static constexpr std::uint32_t kSyncDeadline = 20000;
    void SetSyncDeadline(std::uint32_t milliseconds) { m_syncDeadline = milliseconds; }

    void WriteAlreadyRead(CSerializer& archive, const std::map<std::string, std::set<std::int32_t>>& read);
    // True when the key is absent or its data is damaged; read then holds what came before the damage.
    [[nodiscard]] bool ReadAlreadyRead(CSerializer& archive, std::map<std::string, std::set<std::int32_t>>& read);

    // The slot archive in its fixed order; a keyless archive holds the same values back to back.
    void WriteSlot(CSerializer& archive, int mode);
    // Restarts the game from the slot and replays its records.
    void ReadSlot(CSerializer& archive);
    // Reads the slot archive whole and checks it before anything restarts, then reads it again into the
    // restarted game. True (logged at level 1, the game goes on where it was) when it is damaged, lacks
    // its script position, names a file outside the game or holds a caret state no slot can hold.
    [[nodiscard]] bool LoadSlot(int layout, const std::shared_ptr<CMemory>& archive, const std::string& file);

    int GetSaveCount() const { return m_saveCount; }
    int GetForcedSaveCount() const { return m_forcedSaveCount; }
    const std::string& GetLastFile() const { return m_lastFile; }
    int GetSlotReadCount() const { return m_slotReads; }
    std::int32_t GetLoadedVersion() const { return m_loadedVersion; }
    std::uint32_t GetSlotSizeHint() const { return m_slotSizeHint; }
    bool IsNoSave() const { return m_noSave; }
    void SetNoSave(bool noSave) { m_noSave = noSave; }
    // Whether a loaded slot may replay the tag among records of the kind.
    enum RECORD_KIND { RECORD_PRINT, RECORD_LINE_SETTING, RECORD_LAYER, RECORD_MUSIC, RECORD_SOUND_EFFECT };
    static bool IsReplayable(RECORD_KIND kind, const std::string& tag);
    // Whether the tag's effect leaves the game: a slot restores such a tag neither as a block a caret
    // queued to run nor as an event block's handler.
    static bool LeavesGame(const std::string& tag);
    // A Lua call a slot restored ([calllua], or an event block running it) carries this parameter, so the
    // function name resolves only to the game's own functions.
    static constexpr const char* kFromSlot = "\x0B"
                                             "slot";
    static void MarkFromSlot(CScriptBlock& block);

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
    void AppendLayerRecord(const std::string& id, const CScriptBlock& block) { m_records.layers[id].push_back(block); }
    int GetLayerRecordCount(const std::string& id) const;
    // A renamed layer or message layer keeps its records, font stack, prohibit and line settings.
    void MoveRecords(const std::string& from, const std::string& to);

    // A page end of the layer: its print records are handed out and emptied, the font stack is kept as the
    // new page's, and pending prohibit, line and word-parts settings become confirmed.
    TBlockList EndPage(const std::string& layer, const TFontStack& fontStack);

    TBlockListMap& GetPrintRecords() { return m_records.print; }
    void AppendPrintRecord(const std::string& layer, const CScriptBlock& block)
    {
        m_records.print[layer].push_back(block);
    }
    std::map<std::string, TFontStack>& GetFontStackRecords() { return m_records.fontStacks; }
    TBlockMap& GetProhibitRecords() { return m_records.prohibit; }
    TBlockMap& GetPendingProhibitRecords() { return m_records.pendingProhibit; }
    TBlockMap& GetLineSettingRecords() { return m_records.lineSetting; }
    TBlockMap& GetPendingLineSettingRecords() { return m_records.pendingLineSetting; }
    TBlockMap& GetWordPartsRecords() { return m_records.wordParts; }
    TBlockMap& GetPendingWordPartsRecords() { return m_records.pendingWordParts; }
    TBlockListMap& GetLayerRecords() { return m_records.layers; }
    TBlockMap& GetSeRecords() { return m_records.se; }
    CScriptBlock& GetBgmRecord() { return m_records.bgm; }
    bool IsBgmRecordOn() const { return m_records.bgmOn; }
    void SetBgmRecordOn(bool on) { m_records.bgmOn = on; }

    // Where the message layers in the layer tree go in a slot; the save manager reads them for the replay.
    static constexpr CSlotKey kLayeredKey{64, 65};

private:
    // Hands every member of a slot to the visitor in the order of their places.
    template <class TVisit>
    void VisitSlotInOrder(TVisit& visit, std::vector<std::string>& layered);
    void ReadMembers(CSerializer& archive, std::vector<std::string>& layered);
    // Reads every member into scratch values; true with the reason when the slot is refused.
    [[nodiscard]] bool CheckSlot(CSerializer& archive, std::string& reason);
    // A file a slot names that is not the game's own: one that may leave the game folder and its packs, or
    // one a save folder lends.
    bool IsOutsideGame(const std::string& name) const;
    void RepairPositions();
    void Replay(const std::vector<std::string>& layeredMessageLayers, const std::string& currentLayer);
    void ReplayBlock(RECORD_KIND kind, const CScriptBlock& block);
    [[nodiscard]] bool ResolveSaveFile(const std::string& file, std::string& path);
    // Load with the kind of file the name must hold (0: any).
    [[nodiscard]] bool LoadFile(const std::string& file, char expectedType);
    // The global or system file's values, applied only when every value the writer puts down is whole.
    [[nodiscard]] bool ReadGlobalFile(CSerializer& archive, char type);
    [[nodiscard]] bool ReadSaveFile(const std::string& file, std::vector<std::uint8_t>& bytes);

    CReplayRecords m_records;

    CVelisto* m_engine = nullptr;
    bool m_noSave = false;
    std::uint32_t m_slotSizeHint = 20480;
    std::uint32_t m_globalSizeHint = 2048;
    std::uint32_t m_systemSizeHint = 10240;
    std::uint32_t m_syncDeadline = kSyncDeadline;
    std::shared_ptr<CSaveSync> m_sync;
    std::int32_t m_loadedVersion = 0;
    // The save folder whose stale temporaries were removed, and damaged files no write may replace.
    std::string m_sweptFolder;
    std::set<std::string> m_unreplaceable;

    int m_saveCount = 0;
    int m_forcedSaveCount = 0;
    int m_slotReads = 0;
    std::string m_lastFile;
};

} // namespace velisto
