// The slot archive: every member a load needs, written, checked and read back in the order of their places.
#include "core/save_data.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

#include "script/velisto.h"
#include "script/velisto_slot.h"
#include "text/backlog.h"

namespace velisto {

namespace {

// Every stored name, text and count takes at least 4 bytes.
constexpr std::uint32_t kMinEntry = 4;

template <class TTexts>
void WriteTexts(CSerializer& archive, const TTexts& texts, std::uint32_t key)
{
    archive.BeginValue(key, false);
    archive.WriteCount(texts.size());
    for (const std::string& text : texts) archive.WriteString(text, 0);
}

template <class TTexts>
void ReadTexts(CSerializer& archive, TTexts& texts, std::uint32_t key)
{
    if (archive.EnterBlock(key, false)) return;
    texts.clear();
    std::uint32_t count = 0;
    if (archive.ReadCount(count, kMinEntry)) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string text;
        if (archive.ReadString(text, 0)) return;
        texts.insert(texts.end(), std::move(text));
    }
}

// Name, then whatever write puts down for the value; read returns true to stop at damaged data.
template <class TMap, class TWrite>
void WriteNamed(CSerializer& archive, const TMap& map, std::uint32_t key, TWrite write)
{
    archive.BeginValue(key, false);
    archive.WriteCount(map.size());
    for (const auto& [name, value] : map) {
        archive.WriteString(name, 0);
        write(value);
    }
}

template <class TMap, class TRead>
void ReadNamed(CSerializer& archive, TMap& map, std::uint32_t key, TRead read)
{
    if (archive.EnterBlock(key, false)) return;
    map.clear();
    std::uint32_t count = 0;
    if (archive.ReadCount(count, kMinEntry)) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (archive.ReadString(name, 0)) return;
        if (read(map[name])) return;
    }
}

template <class TMap>
void WriteObjectMap(CSerializer& archive, const TMap& map, std::uint32_t key)
{
    WriteNamed(archive, map, key, [&archive](const ISerializable& value) { archive.SaveElement(value); });
}

template <class TMap>
void ReadObjectMap(CSerializer& archive, TMap& map, std::uint32_t key)
{
    ReadNamed(archive, map, key, [&archive](ISerializable& value) { return archive.LoadObject(value, 0); });
}

void WriteEffectMap(CSerializer& archive, const std::map<std::string, CVelisto::EffectList>& map, std::uint32_t key)
{
    WriteNamed(archive, map, key, [&archive](const CVelisto::EffectList& list) {
        archive.BeginValue(0, false);
        archive.WriteCount(list.size());
        // The save data registers the tween serializer, so every value is taken.
        for (const CTextLayer::CTweenInfo& info : list)
            (void)WriteExtensionValue(archive, boost::any(const_cast<CTextLayer::CTweenInfo*>(&info)));
    });
}

void ReadEffectMap(CSerializer& archive, std::map<std::string, CVelisto::EffectList>& map, std::uint32_t key)
{
    ReadNamed(archive, map, key, [&archive](CVelisto::EffectList& list) {
        list.clear();
        std::uint32_t count = 0;
        if (archive.ReadCount(count, 0)) return true;
        for (std::uint32_t i = 0; i < count; ++i) {
            CTextLayer::CTweenInfo info;
            boost::any holder(&info);
            if (ReadExtensionValue(archive, holder)) return true;
            list.push_back(info);
        }
        return false;
    });
}

void WriteBlockMap(CSerializer& archive, const std::map<std::int32_t, CScriptBlock>& map, std::uint32_t key)
{
    archive.BeginValue(key, false);
    archive.WriteCount(map.size());
    for (const auto& [id, block] : map) {
        archive.WriteValue32(static_cast<std::uint32_t>(id), 0);
        archive.SaveElement(block);
    }
}

void ReadBlockMap(CSerializer& archive, std::map<std::int32_t, CScriptBlock>& map, std::uint32_t key)
{
    if (archive.EnterBlock(key, false)) return;
    map.clear();
    std::uint32_t count = 0;
    if (archive.ReadCount(count, kMinEntry)) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t id = 0;
        if (archive.ReadValue32(id, 0) || archive.LoadObject(map[id], 0)) return;
    }
}

// Globals a hook from a slot never starts at: the libraries that reach outside the game and the loaders.
bool IsOutsideName(const std::string& first)
{
    for (const char* name : {"os", "io", "debug", "package", "pluto", "socket", "load", "loadstring", "loadfile",
                             "dofile", "require", "module"}) {
        if (first == name) return true;
    }
    return false;
}

// A hook from a slot names a function by dotted names of plain identifiers: no methods or expressions.
// Such a name resolves only into the game's own tables when the hook runs.
bool IsHookName(const std::string& name)
{
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('.', start), name.size());
        const std::string part = name.substr(start, end - start);
        const bool identifier =
            !part.empty() && !(part[0] >= '0' && part[0] <= '9') && std::all_of(part.begin(), part.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
            });
        if (!identifier || (start == 0 && IsOutsideName(part))) return false;
        start = end + 1;
    }
    return true;
}

void ReadHookName(CVelisto& engine, CSerializer& archive, std::string& hook, std::uint32_t key)
{
    std::string name;
    if (archive.ReadString(name, key)) return;
    if (name.empty() || IsHookName(name)) {
        hook = name;
        if (!name.empty()) engine.GetHooks().MarkFromSlot(name);
        return;
    }
    engine.Log(1, "セーブデータのフック名が不正です: %s", name.c_str());
    hook.clear();
}

// What CCaret::Save can write: a wait is stored as running and a mode as the state it was entered from, so
// a caret holds no mode, no loading state and no end, whose ends a load never restores.
bool IsRestorableCaret(const CVelisto::CCaret& caret)
{
    const auto live = [](std::int32_t state) {
        return state >= CVelisto::STATUS_RUNNING && state <= CVelisto::STATUS_DIALOG;
    };
    return caret.state >= CVelisto::STATUS_RUNNING && caret.state <= CVelisto::STATUS_WAIT &&
        live(caret.previousState) && caret.index >= 0;
}

// The block copy of a caret follows the scenario as it is now, so a load can find a moved position.
void RefreshBlockCopy(CVelisto& engine, CVelisto::CCaret& caret)
{
    const ScriptBlockList* blocks = engine.FindScenario(caret.file);
    if (blocks && caret.index >= 0 && static_cast<std::size_t>(caret.index) < blocks->size())
        caret.block = *(*blocks)[static_cast<std::size_t>(caret.index)];
    else
        caret.block = CScriptBlock();
}

// Puts each member down under its key, carets with their block copies refreshed.
class CSlotWriter {
public:
    CSlotWriter(CSerializer& archive, CVelisto& engine, int mode) : m_archive(archive), m_engine(engine), m_mode(mode)
    {}

    void Flag(bool& value, std::uint32_t key) { m_archive.WriteBool(value, key); }
    bool IsSet(const bool& flag) const { return flag; }
    template <class TNumber>
    void Number(TNumber& value, std::uint32_t key)
    {
        m_archive.WriteValue32(value, key);
    }
    void Text(std::string& value, std::uint32_t key) { m_archive.WriteString(value, key); }
    void GameFile(std::string& value, std::uint32_t key) { m_archive.WriteString(value, key); }
    void Hook(std::string& value, std::uint32_t key) { m_archive.WriteString(value, key); }
    template <class TTexts>
    void Texts(TTexts& texts, std::uint32_t key)
    {
        WriteTexts(m_archive, texts, key);
    }
    template <class TTexts>
    void GameFiles(TTexts& texts, std::uint32_t key)
    {
        WriteTexts(m_archive, texts, key);
    }
    void Object(ISerializable& object, std::uint32_t key) { m_archive.SaveObject(object, key); }
    void Caret(CVelisto::CCaret& caret, std::uint32_t key)
    {
        RefreshBlockCopy(m_engine, caret);
        m_archive.SaveObject(caret, key);
    }
    void Carets(std::deque<CVelisto::CCaret>& carets, std::uint32_t key)
    {
        for (CVelisto::CCaret& caret : carets) RefreshBlockCopy(m_engine, caret);
        m_archive.SaveObjects(carets, key);
    }
    void Event(CScriptBlock& block, std::uint32_t key) { m_archive.SaveObject(block, key); }
    void Events(std::map<std::int32_t, CScriptBlock>& map, std::uint32_t key) { WriteBlockMap(m_archive, map, key); }
    template <class TMap>
    void ObjectMap(TMap& map, std::uint32_t key)
    {
        WriteObjectMap(m_archive, map, key);
    }
    void EffectMap(std::map<std::string, CVelisto::EffectList>& map, std::uint32_t key)
    {
        WriteEffectMap(m_archive, map, key);
    }
    void BlockLists(CSaveData::TBlockListMap& map, std::uint32_t key)
    {
        WriteNamed(m_archive, map, key,
                   [this](const CSaveData::TBlockList& blocks) { SaveBlockVector(m_archive, blocks); });
    }
    void FontStacks(std::map<std::string, CSaveData::TFontStack>& map, std::uint32_t key)
    {
        WriteNamed(m_archive, map, key,
                   [this](const CSaveData::TFontStack& stack) { SaveFontPropertyDeque(m_archive, stack); });
    }
    // Only with a mode other than 0. A keyless slot without it ends there: a reader would take what
    // followed for the backlog.
    void Backlog(std::shared_ptr<CBackLog>& backlog, std::uint32_t key)
    {
        if (m_mode != 0)
            m_archive.SaveObject(*backlog, key);
        else
            m_ended = m_archive.IsKeyless();
    }
    bool IsEnded() const { return m_ended; }

private:
    CSerializer& m_archive;
    CVelisto& m_engine;
    int m_mode;
    bool m_ended = false;
};

// Reads each member back from its key; a missing key keeps the restarted value. Blocks a slot may not run
// (queued blocks and event handlers off the allow-lists) are dropped as they come in.
class CSlotReader {
public:
    CSlotReader(CSerializer& archive, CVelisto& engine) : m_archive(archive), m_engine(engine) {}

    void Flag(bool& value, std::uint32_t key) { m_archive.ReadBool(value, key); }
    bool IsSet(const bool& flag) const { return flag; }
    template <class TNumber>
    void Number(TNumber& value, std::uint32_t key)
    {
        m_archive.ReadValue32(value, key);
    }
    void Text(std::string& value, std::uint32_t key) { m_archive.ReadString(value, key); }
    void GameFile(std::string& value, std::uint32_t key) { m_archive.ReadString(value, key); }
    void Hook(std::string& value, std::uint32_t key) { ReadHookName(m_engine, m_archive, value, key); }
    template <class TTexts>
    void Texts(TTexts& texts, std::uint32_t key)
    {
        ReadTexts(m_archive, texts, key);
    }
    template <class TTexts>
    void GameFiles(TTexts& texts, std::uint32_t key)
    {
        ReadTexts(m_archive, texts, key);
    }
    void Object(ISerializable& object, std::uint32_t key) { m_archive.LoadObject(object, key); }
    void Caret(CVelisto::CCaret& caret, std::uint32_t key)
    {
        m_archive.LoadObject(caret, key);
        DropPending(caret);
    }
    void Carets(std::deque<CVelisto::CCaret>& carets, std::uint32_t key)
    {
        m_archive.LoadObjects(carets, key);
        for (CVelisto::CCaret& caret : carets) DropPending(caret);
    }
    void Event(CScriptBlock& block, std::uint32_t key)
    {
        m_archive.LoadObject(block, key);
        if (IsRefusedEvent(block)) block = CScriptBlock();
        CSaveData::MarkFromSlot(block);
    }
    void Events(std::map<std::int32_t, CScriptBlock>& map, std::uint32_t key)
    {
        ReadBlockMap(m_archive, map, key);
        for (auto it = map.begin(); it != map.end();) {
            if (IsRefusedEvent(it->second)) {
                it = map.erase(it);
                continue;
            }
            CSaveData::MarkFromSlot(it->second);
            ++it;
        }
    }
    template <class TMap>
    void ObjectMap(TMap& map, std::uint32_t key)
    {
        ReadObjectMap(m_archive, map, key);
    }
    void EffectMap(std::map<std::string, CVelisto::EffectList>& map, std::uint32_t key)
    {
        ReadEffectMap(m_archive, map, key);
    }
    // The block readers stop at the first element they cannot enter; true ends the map there too.
    void BlockLists(CSaveData::TBlockListMap& map, std::uint32_t key)
    {
        ReadNamed(m_archive, map, key,
                  [this](CSaveData::TBlockList& blocks) { return LoadBlockVector(m_archive, blocks); });
    }
    void FontStacks(std::map<std::string, CSaveData::TFontStack>& map, std::uint32_t key)
    {
        ReadNamed(m_archive, map, key,
                  [this](CSaveData::TFontStack& stack) { return LoadFontPropertyDeque(m_archive, stack); });
    }
    // Start keeps the backlog's pages: the slot's, or none, replace them here.
    void Backlog(std::shared_ptr<CBackLog>& backlog, std::uint32_t key)
    {
        backlog->Close();
        backlog = m_engine.MakeBackLog();
        m_archive.LoadObject(*backlog, key);
    }

private:
    void Refuse(const std::string& tag) { m_engine.Log(1, CSaveData::kNotReplayed, tag.c_str()); }

    void DropPending(CVelisto::CCaret& caret)
    {
        auto& blocks = caret.pendingBlocks;
        for (auto it = blocks.begin(); it != blocks.end();) {
            if (!CSaveData::LeavesGame(it->GetName())) {
                CSaveData::MarkFromSlot(*it);
                ++it;
                continue;
            }
            Refuse(it->GetName());
            it = blocks.erase(it);
        }
    }

    bool IsRefusedEvent(const CScriptBlock& block)
    {
        if (!block.HasParameter("handler") || !CSaveData::LeavesGame(block.GetParameter("handler"))) return false;
        Refuse(block.GetParameter("handler"));
        return true;
    }

    CSerializer& m_archive;
    CVelisto& m_engine;
};

// Reads every member into a scratch value of its own type, so the whole slot is read and checked before
// the game restarts; gathers the carets and the names of files the slot would open.
class CSlotChecker {
public:
    CSlotChecker(CSerializer& archive, CVelisto& engine) : m_archive(archive), m_reader(archive, engine) {}

    // A flag the slot lacks guards nothing: a restart leaves the guard flags off.
    void Flag(bool& value, std::uint32_t key)
    {
        bool scratch = false;
        m_reader.Flag(scratch, key);
        m_flags[&value] = scratch;
    }
    // A block guarded by a flag is there as the slot's flag says, not as the running game's.
    bool IsSet(const bool& flag) const
    {
        const auto found = m_flags.find(&flag);
        return found != m_flags.end() && found->second;
    }
    template <class TNumber>
    void Number(TNumber&, std::uint32_t key)
    {
        TNumber scratch{};
        m_reader.Number(scratch, key);
    }
    void Text(std::string&, std::uint32_t key)
    {
        std::string scratch;
        m_reader.Text(scratch, key);
    }
    void GameFile(std::string&, std::uint32_t key)
    {
        std::string name;
        if (!m_archive.ReadString(name, key)) names.push_back(name);
    }
    // Checked again, with its log line, when the slot is read for good.
    void Hook(std::string&, std::uint32_t key)
    {
        std::string scratch;
        m_archive.ReadString(scratch, key);
    }
    template <class TTexts>
    void Texts(TTexts&, std::uint32_t key)
    {
        TTexts scratch;
        m_reader.Texts(scratch, key);
    }
    template <class TTexts>
    void GameFiles(TTexts&, std::uint32_t key)
    {
        std::vector<std::string> scratch;
        ReadTexts(m_archive, scratch, key);
        names.insert(names.end(), scratch.begin(), scratch.end());
    }
    template <class TObject>
    void Object(TObject&, std::uint32_t key)
    {
        TObject scratch;
        m_archive.LoadObject(scratch, key);
    }
    void Caret(CVelisto::CCaret&, std::uint32_t key)
    {
        CVelisto::CCaret scratch;
        hasCaret = !m_archive.LoadObject(scratch, key);
        if (!hasCaret) return;
        for (const CScriptBlock& block : scratch.pendingBlocks) AddTarget(block);
        carets.push_back(std::move(scratch));
    }
    void Carets(std::deque<CVelisto::CCaret>&, std::uint32_t key)
    {
        std::deque<CVelisto::CCaret> scratch;
        m_archive.LoadObjects(scratch, key);
        for (const CVelisto::CCaret& caret : scratch)
            for (const CScriptBlock& block : caret.pendingBlocks) AddTarget(block);
        carets.insert(carets.end(), scratch.begin(), scratch.end());
    }
    void Event(CScriptBlock&, std::uint32_t key)
    {
        CScriptBlock scratch;
        if (!m_archive.LoadObject(scratch, key)) AddTarget(scratch);
    }
    void Events(std::map<std::int32_t, CScriptBlock>&, std::uint32_t key)
    {
        std::map<std::int32_t, CScriptBlock> scratch;
        ReadBlockMap(m_archive, scratch, key);
        for (const auto& entry : scratch) AddTarget(entry.second);
    }
    template <class TMap>
    void ObjectMap(TMap&, std::uint32_t key)
    {
        TMap scratch;
        ReadObjectMap(m_archive, scratch, key);
    }
    void EffectMap(std::map<std::string, CVelisto::EffectList>&, std::uint32_t key)
    {
        std::map<std::string, CVelisto::EffectList> scratch;
        ReadEffectMap(m_archive, scratch, key);
    }
    // Layer records hold layer events and tweens that raise one at their end, and page records hold links:
    // they jump into their file=.
    void BlockLists(CSaveData::TBlockListMap&, std::uint32_t key)
    {
        CSaveData::TBlockListMap scratch;
        m_reader.BlockLists(scratch, key);
        for (const auto& entry : scratch) {
            for (const CScriptBlock& block : entry.second) {
                const std::string& name = block.GetName();
                if (name.compare(0, 5, "seton") == 0 || name == "lyevent" || name == "lytween" || name == "link")
                    AddTarget(block);
            }
        }
    }
    void FontStacks(std::map<std::string, CSaveData::TFontStack>&, std::uint32_t key)
    {
        std::map<std::string, CSaveData::TFontStack> scratch;
        m_reader.FontStacks(scratch, key);
    }
    void Backlog(std::shared_ptr<CBackLog>&, std::uint32_t key)
    {
        CBackLog scratch;
        m_archive.LoadObject(scratch, key);
    }

    bool hasCaret = false;
    std::vector<CVelisto::CCaret> carets;
    std::vector<std::string> names;

private:
    // An event block with file= jumps into or calls that scenario when it fires; a queued block with
    // file= opens it when it runs.
    void AddTarget(const CScriptBlock& block)
    {
        if (block.HasParameter("file")) names.push_back(block.GetParameter("file"));
    }

    CSerializer& m_archive;
    CSlotReader m_reader;
    std::map<const bool*, bool> m_flags;
};

// Only a writer ends a slot early.
template <class TVisit>
bool IsEnded(const TVisit&)
{
    return false;
}
bool IsEnded(const CSlotWriter& writer) { return writer.IsEnded(); }

// Takes what the state structs hand over, with their places, and passes it on to the visitor in the order
// of the places.
template <class TVisit>
class TSlotOrder {
public:
    explicit TSlotOrder(TVisit& visit) : m_visit(visit) {}

    void Flag(CSlotKey at, bool& value)
    {
        Add(at, [this, &value, at] { m_visit.Flag(value, at.key); });
    }
    template <class TNumber>
    void Number(CSlotKey at, TNumber& value)
    {
        Add(at, [this, &value, at] { m_visit.Number(value, at.key); });
    }
    void Text(CSlotKey at, std::string& value)
    {
        Add(at, [this, &value, at] { m_visit.Text(value, at.key); });
    }
    void GameFile(CSlotKey at, std::string& value)
    {
        Add(at, [this, &value, at] { m_visit.GameFile(value, at.key); });
    }
    void Hook(CSlotKey at, std::string& value)
    {
        Add(at, [this, &value, at] { m_visit.Hook(value, at.key); });
    }
    template <class TTexts>
    void Texts(CSlotKey at, TTexts& texts)
    {
        Add(at, [this, &texts, at] { m_visit.Texts(texts, at.key); });
    }
    template <class TTexts>
    void GameFiles(CSlotKey at, TTexts& texts)
    {
        Add(at, [this, &texts, at] { m_visit.GameFiles(texts, at.key); });
    }
    template <class TObject>
    void Object(CSlotKey at, TObject& object)
    {
        Add(at, [this, &object, at] { m_visit.Object(object, at.key); });
    }
    // Read at its turn, so a flag at an earlier place decides as the slot has it.
    template <class TObject>
    void Object(CSlotKey at, TObject& object, const bool& present)
    {
        Add(at, [this, &object, &present, at] {
            if (m_visit.IsSet(present)) m_visit.Object(object, at.key);
        });
    }
    void Caret(CSlotKey at, CVelisto::CCaret& caret)
    {
        Add(at, [this, &caret, at] { m_visit.Caret(caret, at.key); });
    }
    void Carets(CSlotKey at, std::deque<CVelisto::CCaret>& carets)
    {
        Add(at, [this, &carets, at] { m_visit.Carets(carets, at.key); });
    }
    void Event(CSlotKey at, CScriptBlock& block)
    {
        Add(at, [this, &block, at] { m_visit.Event(block, at.key); });
    }
    template <std::size_t N>
    void Event(CSlotKey at, std::array<CScriptBlock, N>& blocks)
    {
        Add(at, [this, &blocks, at] {
            for (std::size_t i = 0; i < N; ++i) m_visit.Event(blocks[i], at.key + static_cast<std::uint32_t>(i));
        });
    }
    void Events(CSlotKey at, std::map<std::int32_t, CScriptBlock>& map)
    {
        Add(at, [this, &map, at] { m_visit.Events(map, at.key); });
    }
    template <class TMap>
    void ObjectMap(CSlotKey at, TMap& map)
    {
        Add(at, [this, &map, at] { m_visit.ObjectMap(map, at.key); });
    }
    void EffectMap(CSlotKey at, std::map<std::string, CVelisto::EffectList>& map)
    {
        Add(at, [this, &map, at] { m_visit.EffectMap(map, at.key); });
    }
    void BlockLists(CSlotKey at, CSaveData::TBlockListMap& map)
    {
        Add(at, [this, &map, at] { m_visit.BlockLists(map, at.key); });
    }
    void FontStacks(CSlotKey at, std::map<std::string, CSaveData::TFontStack>& map)
    {
        Add(at, [this, &map, at] { m_visit.FontStacks(map, at.key); });
    }
    void Backlog(CSlotKey at, std::shared_ptr<CBackLog>& backlog)
    {
        Add(at, [this, &backlog, at] { m_visit.Backlog(backlog, at.key); });
    }

    // Passes everything on by place.
    void Run()
    {
        std::sort(m_members.begin(), m_members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& member : m_members) {
            if (IsEnded(m_visit)) return;
            member.second();
        }
    }

private:
    void Add(CSlotKey at, std::function<void()> pass) { m_members.emplace_back(at.place, std::move(pass)); }

    TVisit& m_visit;
    std::vector<std::pair<std::uint32_t, std::function<void()>>> m_members;
};

} // namespace

template <class TVisit>
void CSaveData::VisitSlotInOrder(TVisit& visit, std::vector<std::string>& layered)
{
    TSlotOrder<TVisit> order(visit);
    m_engine->VisitSlot(order);
    m_records.Visit(order);
    order.Texts(kLayeredKey, layered);
    order.Run();
}

void CSaveData::WriteSlot(CSerializer& archive, int mode)
{
    if (!m_engine) return;
    std::vector<std::string> layered;
    for (const auto& [name, entry] : m_engine->GetStage().GetMessageLayers())
        if (entry.inTree) layered.push_back(name);
    CSlotWriter writer(archive, *m_engine, mode);
    VisitSlotInOrder(writer, layered);
}

// Reads what WriteSlot wrote into the restarted interpreter; the layered message layers go to the
// caller, who puts them into the tree during the replay.
void CSaveData::ReadMembers(CSerializer& archive, std::vector<std::string>& layered)
{
    CSlotReader reader(archive, *m_engine);
    VisitSlotInOrder(reader, layered);
}

bool CSaveData::CheckSlot(CSerializer& archive, std::string& reason)
{
    CSlotChecker checker(archive, *m_engine);
    std::vector<std::string> layered;
    VisitSlotInOrder(checker, layered);

    if (archive.IsDamaged()) {
        reason = "the archive is damaged";
        return true;
    }
    // Without its position a slot would start the game over from the boot script.
    if (!checker.hasCaret) {
        reason = "it holds no script position";
        return true;
    }
    for (const CVelisto::CCaret& caret : checker.carets) {
        if (!IsRestorableCaret(caret)) {
            reason = "it holds a script position in a state no slot can hold (state " + std::to_string(caret.state) +
                ", previous " + std::to_string(caret.previousState) + ", index " + std::to_string(caret.index) + ")";
            return true;
        }
        checker.names.push_back(caret.file);
    }
    for (const std::string& name : checker.names) {
        if (!IsOutsideGame(name)) continue;
        reason = "it names the file \"" + name + "\", not one of the game's own";
        return true;
    }
    return false;
}

} // namespace velisto
