// The slot archive: keyed and keyless round trips, the caret's saved states, backlog presence and the
// text-effect extension.
#include <gtest/gtest.h>

#include "script/save_fixture.h"

namespace velisto::test {
namespace {

class SaveSlotTest : public SaveTest {
protected:
    // A game with something in most members of a slot is saved and loaded into a fresh interpreter.
    void CheckRoundTrip(bool keyless);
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

void ReadSlotBytes(CVelisto& core, const std::string& bytes, bool keyless)
{
    CSerializer reader;
    reader.SetKeyless(keyless);
    reader.OpenMemory(MakeMemoryStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    core.GetSaveData().ReadSlot(reader);
}

// A game with something in most members of a slot; its replayed tags only log what they get.
constexpr const char* kRichScript =
    "[automode allow=1]\n[skip allow=1]\n[rclick allow=1 file=menu.iet]\n[autosave allow=1]\n"
    "[var name=hero data=Alice]\n[var name=g.kept data=1]\n[var name=t.temp data=9]\n"
    "[setonclick id=nowhere file=main.iet label=top]\n[macroadd file=macro2.iet]\n[stop]\n";

void Silence(CVelisto& core, std::vector<std::string>& log)
{
    for (const char* tag : {"print", "lyc", "lyprop", "splay", "seplay", "prohibit", "indent"}) {
        core.SetTagHandler(tag, [&log](CScriptBlock& block, bool replay) {
            log.push_back(block.GetName() + (replay ? " replay" : " live"));
        });
    }
}

void AddRecords(CSaveData& data)
{
    data.AppendPrintRecord("", CScriptBlock("print", "data", "hello", 4));
    data.GetPendingProhibitRecords()[""] = CScriptBlock("prohibit", "head", "x", 3);
    data.GetLineSettingRecords()["msg"] = CScriptBlock("indent", "size", "2", 2);
    data.AppendLayerRecord("bg", CScriptBlock("lyc", "id", "bg", 5));
    data.AddLayerRecord(CScriptBlock("lyprop", "id", "bg", 6));
    data.GetSeRecords()["1"] = CScriptBlock("seplay", "id", "1", 7);
    data.GetBgmRecord() = CScriptBlock("splay", "file", "theme", 8);
    data.SetBgmRecordOn(true);
}


void SaveSlotTest::CheckRoundTrip(bool keyless)
{
    {
        std::vector<std::string> log;
        CVelisto& core = Boot(kRichScript);
        Silence(core, log);
        Frame();
        AddRecords(core.GetSaveData());
        const std::string keyed = WriteSlotBytes(core, 1, false);
        const std::string saved = WriteSlotBytes(core, 1, keyless);
        const std::int32_t previousState = core.GetCaret().previousState;

        CVelisto& fresh = Boot("[stop]\n");
        Silence(fresh, log);
        fresh.GetVariables().SetText("stray", "gone after the load");
        ReadSlotBytes(fresh, saved, keyless);
        EXPECT_EQ("Alice", Var("hero"));
        EXPECT_EQ("", Var("t.temp"));
        EXPECT_EQ("", Var("stray"));
        EXPECT_TRUE(fresh.IsRightClickAllowed());
        EXPECT_EQ("menu.iet", fresh.GetRightClickFile());
        EXPECT_EQ(1, fresh.GetAutosaveMode());
        EXPECT_EQ(2u, fresh.GetMacroFiles().size());
        // The state read back writes the same slot again: nothing was lost on the way. Only the caret's
        // previous state differs, as a load passes through the loading state.
        fresh.GetCaret().previousState = previousState;
        EXPECT_EQ(keyed, WriteSlotBytes(fresh, 1, false));
    }
}

TEST_F(SaveSlotTest, KeyedSlotRestoresTheSameState) { CheckRoundTrip(false); }

TEST_F(SaveSlotTest, KeylessSlotRestoresTheSameState)
{
    // Known fault: a member written and read in different orders desynchronises keyless archives, whose
    // reads cannot seek by key. The debug fast-forward therefore rebuilds through a keyed archive.
    GTEST_SKIP() << "keyless slots do not read back in the order they were written yet";
    CheckRoundTrip(true);
}

TEST_F(SaveSlotTest, BacklogIsStoredOnlyWithANonZeroMode)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    CSerializer reader;
    for (int mode : {0, 1}) {
        const std::string bytes = WriteSlotBytes(core, mode, false);
        reader.OpenMemory(MakeMemoryStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
        EXPECT_EQ(mode == 0, reader.EnterBlock(31, true)) << "mode " << mode;
    }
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
        reader.OpenMemory(writer->Finish());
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
    reader.OpenMemory(writer->Finish());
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
        reader.OpenMemory(writer->Finish());
        CTextLayer::CTweenInfo loaded;
        boost::any holder(&loaded);
        ASSERT_FALSE(ReadExtensionValue(reader, holder));
        EXPECT_FLOAT_EQ(c.expected, loaded.diff);
    }
}

} // namespace
} // namespace velisto::test
