// The slot archive: keyed and keyless round trips, the caret's saved states, backlog presence and the
// text-effect extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "script/save_fixture.h"
#include "script/velisto_slot.h"

namespace velisto::test {
namespace {

class SaveSlotTest : public SaveTest {
protected:
    // The rich game is saved in every mode and layout and loaded into a fresh interpreter.
    void CheckRoundTrips(bool keyless);
    CVelisto& BootFullGame(std::vector<std::string>& log);
    void CheckStored(const std::string& bytes, const std::string& name);
};

std::string Bytes(const std::shared_ptr<CMemory>& memory)
{
    return std::string(reinterpret_cast<const char*>(memory->Data()), memory->Size());
}

std::string WriteSlotBytes(CVelisto& core, int mode, bool keyless)
{
    auto writer = CSerializer::CreateForWrite(4096);
    writer->SetKeyless(keyless);
    core.GetSaveData().WriteSlot(*writer, mode);
    return Bytes(writer->Finish());
}

// Returns where the reader stopped.
std::uint32_t ReadSlotBytes(CVelisto& core, const std::string& bytes, bool keyless)
{
    CSerializer reader;
    reader.SetKeyless(keyless);
    (void)reader.OpenMemory(MakeMemoryStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    core.GetSaveData().ReadSlot(reader);
    return reader.Stream()->Position();
}

// A game with something in nearly every member of a slot. Text goes through the real text tags, so
// the font stacks, the page records and the backlog page hold what a game makes; it ends inside a call.
constexpr const char* kRichMain =
    "[automode allow=1 layer=autoicon stopbyclick=0 syncse=voice,se1]\n[skip allow=1 unread=0]\n"
    "[rclick allow=1 file=menu.iet]\n[autosave allow=1]\n[alreadyread mode=1]\n[hide allow=1 window=w1,w2]\n"
    "[backlog allow=1 includefont=1 layer=logicon hide=h1]\n"
    "[glyph layer=gl left=3 top=4 rplayer=gp rpleft=5 rptop=6 homing=1]\n"
    "[setonpush key=65 label=top]\n[setonpush key=66 keyrepeat=1 label=top]\n[setonautomodein label=top]\n"
    "[setonwindowbutton button=2 label=top]\n[setondirchg label=top]\n[keyconfig role=3 keys=90,91]\n"
    "[mouse autohide=3000]\n[lyc id=bg width=4 height=4 color=FF0000]\n[lyprop id=bg left=5]\n"
    "[fontdefault size=20 color=00FF00]\n[fontinit]\n[font size=30 color=FF0000]\n[print data=\"first page\"]\n[rp]\n"
    "[prohibit head=x]\n[indent size=2]\n[font size=12 face=side]\n[print data=\"second page\"]\n"
    "[var name=hero data=Alice]\n[var name=g.kept data=1]\n[var name=t.temp data=9]\n"
    "[macroadd file=macro2.iet]\n[call file=sub.iet]\n[stop]\n";
// One slot variable in each map: a hash map may list its entries in another order after a load.
constexpr const char* kRichSub = "[var name=t.sub data=1]\n[stop]\n";

CTextLayer::CTweenInfo Effect(int property, float diff, int time, bool out)
{
    CTextLayer::CTweenInfo info;
    info.property = property;
    info.wholeBlock = true;
    info.ease = 3;
    info.diff = diff;
    info.time = time;
    info.delay = 7;
    info.random = true;
    info.yoyo = 2;
    info.out = out;
    return info;
}

// The message effect lists come with a later tag; a slot holding only them installs them, and the
// restarted game then runs from its first block.
void SeedEffects(CVelisto& core)
{
    auto writer = CSerializer::CreateForWrite(256);
    const std::uint32_t keys[] = {13, 14, 59, 60};
    for (std::uint32_t i = 0; i < 4; ++i) {
        writer->BeginValue(keys[i], false);
        writer->WriteCount(1);
        writer->WriteString("", 0);
        SaveTweenInfoVector(*writer, {Effect(CTextLayer::CTweenInfo::PROPERTY_ALPHA, -0.5f - i, 100 + i, i % 2 != 0)},
                            0);
    }
    CSerializer reader;
    EXPECT_FALSE(reader.OpenMemory(writer->Finish()));
    core.GetSaveData().ReadSlot(reader);
}

// Sound tags would look for files: they only log what they get.
void SilenceSound(CVelisto& core, std::vector<std::string>& log)
{
    for (const char* tag : {"splay", "seplay"}) {
        core.SetTagHandler(tag, [&log](CScriptBlock& block, bool replay) {
            log.push_back(block.GetName() + (replay ? " replay" : " live"));
        });
    }
}

// What no tag of this build makes: records of other message layers and of sound, a pending block,
// a local frame and the backlog's own effects.
void AddDirectState(CVelisto& core)
{
    CSaveData& data = core.GetSaveData();
    data.AppendPrintRecord("side", CScriptBlock("print", "data", "aside", 4));
    data.GetPendingLineSettingRecords()["side"] = CScriptBlock("wordparts", "data", "ab", 3);
    data.GetFontStackRecords()["side"].emplace_back();
    data.GetFontStackRecords()["side"].back().face = "side face";
    data.GetSeRecords()["1"] = CScriptBlock("seplay", "id", "1", 7);
    data.GetBgmRecord() = CScriptBlock("splay", "file", "theme", 8);
    data.SetBgmRecordOn(true);
    core.GetCaret().pendingBlocks.emplace_back("print", "data", "queued", 0);
    core.GetVariables().PushLocalFrame().SetText("local", "inner");
    CBackLog& backlog = core.GetBackLog();
    backlog.downIn.push_back(Effect(CTextLayer::CTweenInfo::PROPERTY_Y, 12.0f, 300, false));
    backlog.upOut.push_back(Effect(CTextLayer::CTweenInfo::PROPERTY_XSCALE, 0.25f, 400, true));
}

void SaveSlotTest::CheckRoundTrips(bool keyless)
{
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode == 0 ? "without the backlog" : "with the backlog");
        std::vector<std::string> log;
        Write("sub.iet", kRichSub);
        CVelisto& core = Boot(kRichMain);
        SilenceSound(core, log);
        SeedEffects(core);
        Frame();
        ASSERT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << Log();
        ASSERT_EQ(1u, core.GetCallStack().size());
        ASSERT_EQ(1, core.GetBackLog().GetPageCount()) << Log();
        AddDirectState(core);
        const std::string keyed = WriteSlotBytes(core, mode, false);
        const std::string saved = WriteSlotBytes(core, mode, keyless);
        const std::int32_t previousState = core.GetCaret().previousState;

        // The same scripts, so the positions' block copies are found again as they were.
        CVelisto& fresh = Boot(kRichMain);
        SilenceSound(fresh, log);
        fresh.GetVariables().SetText("stray", "gone after the load");
        const std::uint32_t stop = ReadSlotBytes(fresh, saved, keyless);
        if (keyless) {
            EXPECT_EQ(U32At(saved, saved.size() - 4), stop) << "the reader ends exactly where the values end";
        }

        EXPECT_EQ("Alice", Var("hero"));
        EXPECT_EQ("inner", Var("local"));
        EXPECT_EQ("", Var("t.temp"));
        EXPECT_EQ("", Var("stray"));
        EXPECT_EQ("menu.iet", fresh.GetSystemTags().GetRightClickFile());
        EXPECT_EQ(2u, fresh.GetFlowTags().GetMacroFiles().size());
        ASSERT_EQ(1u, fresh.GetCallStack().size());
        EXPECT_EQ("main.iet", fresh.GetCallStack().front().file);
        EXPECT_EQ("sub.iet", fresh.GetCaret().file);
        ASSERT_EQ(1u, fresh.GetCaret().pendingBlocks.size());
        EXPECT_EQ("queued", fresh.GetCaret().pendingBlocks.front().GetParameter("data"));
        EXPECT_EQ(20, fresh.GetMessageTags().GetDefaultFont().size);
        EXPECT_EQ(0x00FF00u, fresh.GetMessageTags().GetDefaultFont().color);
        // The stack as the page began, then the page's own [font] replayed onto it.
        const CVelisto::FontStack& pageFonts = fresh.GetSaveData().GetFontStackRecords()[""];
        ASSERT_EQ(2u, pageFonts.size());
        EXPECT_EQ(30, pageFonts.back().size);
        EXPECT_EQ(0xFF0000u, pageFonts.back().color);
        const CVelisto::FontStack& fonts = fresh.GetMessageTags().GetFontStack("");
        ASSERT_EQ(3u, fonts.size());
        EXPECT_EQ("side", fonts.back().face);
        EXPECT_EQ(12, fresh.GetStage().GetCurrentMessageLayer()->GetProperty().size);
        ASSERT_EQ(1u, fresh.GetMessageTags().GetFontStack("side").size());
        EXPECT_EQ("side face", fresh.GetMessageTags().GetFontStack("side").back().face);
        EXPECT_EQ(4u, fresh.GetSaveData().GetPrintRecords()[""].size()) << "[prohibit], [indent], [font], text";
        EXPECT_EQ(2, fresh.GetSaveData().GetLayerRecordCount("bg"));
        EXPECT_TRUE(fresh.GetStage().FindByPath("bg")) << "layers were replayed";
        EXPECT_EQ(1u, fresh.GetEventTags().GetKeyEvents().count(65));
        EXPECT_EQ(1u, fresh.GetEventTags().GetKeyRepeatEvents().count(66));
        EXPECT_EQ("gp", fresh.GetMessageTags().GetGlyphSettings().at("").pageGlyphLayer);
        EXPECT_EQ(6, fresh.GetMessageTags().GetGlyphSettings().at("").pageGlyphOffset.GetY());
        CBackLog& backlog = fresh.GetBackLog();
        ASSERT_EQ(mode == 0 ? 0 : 1, backlog.GetPageCount());
        if (mode != 0) {
            ASSERT_EQ(1u, backlog.GetFontStacks().size());
            ASSERT_EQ(1u, backlog.GetFontStacks().front().size());
            EXPECT_EQ(20, backlog.GetFontStacks().front().front().size) << "the font the page began with";
            ASSERT_EQ(1u, backlog.upOut.size());
            EXPECT_EQ(0.25f, backlog.upOut.front().diff);
            EXPECT_TRUE(backlog.upOut.front().random);
        }
        // Everything read back writes the same slot again, so nothing was lost or shifted on the way.
        // Only the caret's previous state differs, as a load passes through the loading state.
        fresh.GetCaret().previousState = previousState;
        EXPECT_TRUE(keyed == WriteSlotBytes(fresh, mode, false)) << "the keyed slot written after the load differs";
    }
}

TEST_F(SaveSlotTest, KeyedSlotRestoresTheSameState) { CheckRoundTrips(false); }

// Keyless readers cannot seek by key: every member must be read in the order it was written.
TEST_F(SaveSlotTest, KeylessSlotRestoresTheSameState) { CheckRoundTrips(true); }

// Members no tag of the rich game sets, from a keyed slot read before the game runs: the effect lists,
// the hooks, the message layer stack, the backlog write switch and the right-click routine.
void SeedMembers(CVelisto& core)
{
    auto writer = CSerializer::CreateForWrite(256);
    const std::uint32_t effectKeys[] = {13, 14, 59, 60};
    for (std::uint32_t i = 0; i < 4; ++i) {
        writer->BeginValue(effectKeys[i], false);
        writer->WriteCount(1);
        writer->WriteString(i % 2 ? "" : "side", 0);
        SaveTweenInfoVector(*writer, {Effect(CTextLayer::CTweenInfo::PROPERTY_Y, 1.5f + i, 200 + i, i > 1)}, 0);
    }
    const std::pair<std::uint32_t, const char*> hooks[] = {{34, "onFrame"}, {38, "onIn"},   {50, "onOut"},
                                                           {69, "onSave"},  {70, "onLoad"}, {80, "onSkipOut"}};
    for (const auto& [key, name] : hooks) writer->WriteString(name, key);
    writer->BeginValue(12, false);
    writer->WriteCount(2);
    writer->WriteString("lower", 0);
    writer->WriteString("upper", 0);
    writer->WriteBool(false, 52);
    writer->WriteBool(true, 7);
    writer->WriteValue32(std::int32_t{2}, 8);
    CSerializer reader;
    ASSERT_FALSE(reader.OpenMemory(writer->Finish()));
    core.GetSaveData().ReadSlot(reader);
}

// The rich game with something in every member a slot holds, set apart from its neighbour where it can be.
CVelisto& SaveSlotTest::BootFullGame(std::vector<std::string>& log)
{
    Write("sub.iet", kRichSub);
    const std::string main = std::string("[avoid file=av.png windowbutton=2]\n[skip allow=1 unread=1]\n"
                                         "[automode allow=1 stopbystop=0]\n[backlog allow=1 messagelayer=blog]\n"
                                         "[setonwindowbutton label=top]\n[setonbacklogout label=top]\n") +
        kRichMain;
    CVelisto& core = Boot(main);
    SilenceSound(core, log);
    SeedMembers(core);
    Frame();
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << Log();
    AddDirectState(core);
    CSaveData& data = core.GetSaveData();
    data.GetWordPartsRecords()["side"] = CScriptBlock("wordparts", "data", "cd", 5);
    data.GetPendingWordPartsRecords()[""] = CScriptBlock("wordparts", "data", "ef", 6);
    data.GetPendingProhibitRecords()["side"] = CScriptBlock("prohibit", "head", "y", 7);
    return core;
}

// Compares the bytes with the stored file of the name; VELISTO_WRITE_SLOT_FILES=1 stores them anew.
void SaveSlotTest::CheckStored(const std::string& bytes, const std::string& name)
{
    const std::string path = std::string(VELISTO_TEST_DATA) + "/script/slot/" + name;
    if (std::getenv("VELISTO_WRITE_SLOT_FILES")) {
        WriteFileBytes(path, bytes);
        return;
    }
    EXPECT_TRUE(bytes == ReadFileBytes(path)) << name << " differs from the stored slot";
}

// The slots of the full game, in each layout and mode, byte for byte as stored: stored slots are read by key
// and, keyless, by position, so no member may change its key, its place or its form.
TEST_F(SaveSlotTest, SlotsAreWrittenByteForByteAsStored)
{
    std::vector<std::string> log;
    CVelisto& core = BootFullGame(log);
    for (bool keyless : {false, true}) {
        for (int mode : {1, 0}) {
            CheckStored(WriteSlotBytes(core, mode, keyless),
                        std::string(keyless ? "keyless" : "keyed") + "_mode" + std::to_string(mode) + ".bin");
        }
    }
}

// What a restart keeps of the full game (skip switches, the avoid rule, window-button events, the backlog
// pages...) and what it resets, as the slot of the restarted game shows it.
TEST_F(SaveSlotTest, RestartKeepsWhatItKeptBefore)
{
    std::vector<std::string> log;
    CVelisto& core = BootFullGame(log);
    ASSERT_FALSE(core.Start(true));
    CheckStored(WriteSlotBytes(core, 1, false), "restarted.bin");
}

// Gathers the keys and places the state structs hand over, whatever the kind of member.
struct CSlotLayout {
    template <class... T>
    void Flag(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void Number(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void Text(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void GameFile(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void Hook(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void Texts(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void GameFiles(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void Object(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void Caret(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void Carets(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void Event(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <std::size_t N>
    void Event(CSlotKey at, std::array<CScriptBlock, N>&)
    {
        Add(at, N);
    }
    template <class... T>
    void Events(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void ObjectMap(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void EffectMap(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void BlockLists(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void FontStacks(CSlotKey at, T&...)
    {
        Add(at);
    }
    template <class... T>
    void Backlog(CSlotKey at, T&...)
    {
        Add(at);
    }

    void Add(CSlotKey at, std::size_t keyCount = 1)
    {
        places.push_back(at.place);
        for (std::size_t i = 0; i < keyCount; ++i) keys.push_back(at.key + static_cast<std::uint32_t>(i));
    }
    std::vector<std::uint32_t> places;
    std::vector<std::uint32_t> keys;
};

// A member added with a key or place another one has would make slots unreadable: every key and every place
// is taken once, and the places follow one another from 1.
TEST_F(SaveSlotTest, EverySlotMemberHasAKeyAndAPlaceOfItsOwn)
{
    CVelisto& core = Boot("[stop]\n");
    CSlotLayout layout;
    core.VisitSlot(layout);
    CReplayRecords records;
    records.Visit(layout);
    layout.Add(CSaveData::kLayeredKey);
    std::vector<std::uint32_t> keys = layout.keys;
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys.end(), std::adjacent_find(keys.begin(), keys.end())) << "a key is taken twice";
    std::vector<std::uint32_t> places = layout.places;
    std::sort(places.begin(), places.end());
    for (std::size_t i = 0; i < places.size(); ++i) ASSERT_EQ(i + 1, places[i]) << "places run from 1 without gap";
    EXPECT_EQ(68u, places.size()) << "the members of this version's slot";
}

TEST_F(SaveSlotTest, BacklogIsStoredOnlyWithANonZeroMode)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    CSerializer reader;
    for (int mode : {0, 1}) {
        const std::string bytes = WriteSlotBytes(core, mode, false);
        (void)reader.OpenMemory(MakeMemoryStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
        EXPECT_EQ(mode == 0, reader.EnterBlock(31, true)) << "mode " << mode;
    }
}

TEST_F(SaveSlotTest, SaveOnCloseKeepsTheBacklogInTheAutosaveSlot)
{
    const std::string script = "[autosave allow=1]\n[backlog allow=1]\n[print data=\"first page\"]\n[rp]\n"
                               "[print data=\"second page\"]\n[stop]\n";
    CVelisto& core = Boot(script);
    Frame();
    ASSERT_EQ(1, core.GetBackLog().GetPageCount()) << Log();
    core.SaveOnClose();
    ASSERT_TRUE(Exists("autosave.dat"));

    CVelisto& fresh = Boot("[stop]\n");
    Frame();
    ASSERT_FALSE(fresh.GetSaveData().Load(false, "autosave.dat"));
    EXPECT_EQ(1, fresh.GetBackLog().GetPageCount()) << "the window's close keeps what the player read";
}

TEST_F(SaveSlotTest, CaretStatesAreSavedAsTheStateToResume)
{
    struct Case {
        const char* name;
        std::int32_t state;
        std::int32_t previous;
        bool timeWait;
        std::int32_t savedState;
        std::int32_t savedPrevious;
    };
    const Case cases[] = {
        {"running", 0, 3, false, 0, 3},
        {"click wait", 1, 0, false, 1, 0},
        {"timed wait is saved as running", 4, 0, true, 0, 4},
        {"hidden window: the state it came from", 5, 1, false, 1, 1},
        {"backlog", 6, 3, false, 3, 3},
        {"loading", 13, 1, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVelisto::CCaret caret("main.iet", 4);
        caret.state = c.state;
        caret.previousState = c.previous;
        caret.timeWait = c.timeWait;
        auto writer = CSerializer::CreateForWrite(256);
        // A block at offset 0 could not be told from the root: something stands first, as in a slot.
        writer->WriteBool(true, 9);
        writer->SaveObject(caret, 1);
        CSerializer reader;
        EXPECT_FALSE(reader.OpenMemory(writer->Finish()));
        CVelisto::CCaret loaded;
        ASSERT_FALSE(reader.LoadObject(loaded, 1));
        EXPECT_EQ(c.savedState, loaded.state);
        EXPECT_EQ(c.savedPrevious, loaded.previousState);
        EXPECT_EQ(4, loaded.index);
    }
}

TEST_F(SaveSlotTest, CaretBlockCopyIsClearedWhenItsScenarioOrIndexIsGone)
{
    CVelisto& core = Boot("[var name=a data=1]\n[stop]\n");
    Frame();
    core.GetCaret().index = 99;
    const std::string bytes = WriteSlotBytes(core, 0, false);
    EXPECT_EQ(0, core.GetCaret().block.GetLine());
    core.GetCaret().index = 1;
    WriteSlotBytes(core, 0, false);
    EXPECT_EQ("stop", core.GetCaret().block.GetName());
    EXPECT_EQ(2, core.GetCaret().block.GetLine());
}

TEST_F(SaveSlotTest, TextEffectsGoThroughTheRegisteredExtension)
{
    CVelisto& core = Boot("[stop]\n");
    (void)core;
    CTextLayer::CTweenInfo info;
    info.property = CTextLayer::CTweenInfo::PROPERTY_ALPHA;
    info.diff = 0.25f;
    info.time = 300;
    info.out = true;
    auto writer = CSerializer::CreateForWrite(256);
    writer->WriteBool(true, 9);
    EXPECT_FALSE(WriteExtensionValue(*writer, boost::any(&info)));
    EXPECT_TRUE(WriteExtensionValue(*writer, boost::any(std::string("not an effect"))));
    CSerializer reader;
    EXPECT_FALSE(reader.OpenMemory(writer->Finish()));
    CTextLayer::CTweenInfo loaded;
    boost::any holder(&loaded);
    ASSERT_FALSE(ReadExtensionValue(reader, holder));
    EXPECT_EQ(info.property, loaded.property);
    EXPECT_EQ(0.25f, loaded.diff);
    EXPECT_EQ(300, loaded.time);
    EXPECT_TRUE(loaded.out);
}

TEST_F(SaveSlotTest, OldTextEffectsConvertTheirIntegerOffset)
{
    struct Case {
        const char* name;
        int property;
        std::int32_t coded;
        float expected;
    };
    const Case cases[] = {
        {"alpha 255", CTextLayer::CTweenInfo::PROPERTY_ALPHA, 255, 1.0f},
        {"xscale 1.5 in 16.16", CTextLayer::CTweenInfo::PROPERTY_XSCALE, 0x18000, 1.5f},
        {"left as it is", CTextLayer::CTweenInfo::PROPERTY_X, -12, -12.0f},
    };
    Boot("[stop]\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = CSerializer::CreateForWrite(256);
        writer->WriteBool(true, 9);
        writer->BeginValue(0, true);
        writer->WriteValue32(static_cast<std::int32_t>(c.property), 5);
        writer->WriteValue32(c.coded, 3);
        writer->EndBlock();
        CSerializer reader;
        EXPECT_FALSE(reader.OpenMemory(writer->Finish()));
        CTextLayer::CTweenInfo loaded;
        boost::any holder(&loaded);
        ASSERT_FALSE(ReadExtensionValue(reader, holder));
        EXPECT_FLOAT_EQ(c.expected, loaded.diff);
    }
}

} // namespace
} // namespace velisto::test
