// Slots as outside data: what a load refuses before the game restarts (damage, a missing or impossible
// script position, files that are not the game's own) and what it never runs from a slot (queued blocks
// and event handlers whose tags leave the game).
#include <gtest/gtest.h>

#include <functional>

#include "core/compute.h"
#include "framework/file.h"
#include "framework/save_folder.h"
#include "script/save_fixture.h"
#include "tags/event_tags.h"

namespace velisto::test {
namespace {

// The game a slot is loaded into: stopped at its second [stop], with a variable a restart would change.
constexpr const char* kGame = "[var name=hero data=B]\n[stop]\n[var name=after data=1]\n[stop]\n";
constexpr const char* kRefused = "the slot is refused";

class SaveRefusalTest : public SaveTest {
protected:
    static std::size_t Count(const std::string& text, const std::string& part)
    {
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }

    void SetUp() override
    {
        SaveTest::SetUp();
        WriteFileBytes(m_outside.Path() / "evil.iet",
                       "[var name=g.pwned data=1]\n[stop]\n*x\n[var name=g.pwned data=2]\n");
    }

    std::string Outside() const { return (m_outside.Path() / "evil.iet").string(); }

    // A slot the engine writes from a game that craft changed, as a crafted file could hold it.
    void CraftSlot(const std::function<void(CVelisto&)>& craft)
    {
        CVelisto& core = Boot("[stop]\n");
        Frame();
        craft(core);
        ASSERT_FALSE(core.GetSaveData().Save(0, false, "crafted.dat"));
    }

    // A slot file holding the plain archive the writer made.
    void WriteSlotFile(const std::string& name, CSerializer& writer)
    {
        std::vector<std::uint8_t> encoded;
        ASSERT_FALSE(CSaveData::EncodeFile(*writer.Finish(), 'S', encoded));
        WriteSave(name, std::string(encoded.begin(), encoded.end()));
    }

    // A caret object in the stored form (keys 1 to 4), built without CCaret::Save, which never writes
    // some of these values. In a slot a value comes first, as the engine writes it: a block at offset 0
    // could not be told from the root.
    static void WriteCaret(CSerializer& writer, std::uint32_t key, std::int32_t state, std::int32_t previous,
                           std::int32_t index, bool valueFirst = true, const char* file = "main.iet")
    {
        if (valueFirst && key == 3) writer.WriteBool(true, 1);
        writer.BeginValue(key, true);
        writer.WriteValue32(state, 1);
        writer.WriteValue32(previous, 2);
        writer.WriteString(file, 3);
        writer.WriteValue32(index, 4);
        writer.EndBlock();
    }

    // Boots the game the slot goes into, stopped at block 2.
    CVelisto& BootGame()
    {
        CVelisto& core = Boot(kGame);
        Frame();
        EXPECT_EQ(2, core.GetCaret().index);
        return core;
    }

    // The game went on where it was: same position, no restart, nothing of the slot.
    void ExpectWhereItWas(CVelisto& core)
    {
        EXPECT_EQ("main.iet", core.GetCaret().file);
        EXPECT_EQ(2, core.GetCaret().index);
        EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
        EXPECT_EQ("B", Var("hero"));
        EXPECT_EQ(0, core.GetSaveData().GetSlotReadCount());
        Frame();
        EXPECT_EQ("", Var("g.pwned"));
    }

    // Tags a slot must never run, and some it may, record that they ran.
    void Watch(CVelisto& core)
    {
        for (const char* tag : {"openbrowser", "callnative", "file", "var", "save", "print"}) {
            core.SetTagHandler(tag, [this](CScriptBlock& block, bool) { m_ran.push_back(block.GetName()); });
        }
    }

    CTempDir m_outside;
    std::vector<std::string> m_ran;
};

TEST_F(SaveRefusalTest, QueuedBlocksFromASlotRunAnythingButTagsThatLeaveTheGame)
{
    CraftSlot([](CVelisto& core) {
        CVelisto::CCaret& caret = core.GetCaret();
        caret.state = CVelisto::STATUS_RUNNING;
        caret.pendingBlocks = {CScriptBlock("openbrowser", "url", "http://example.invalid/"),
                               CScriptBlock("file", "copy", "a"), CScriptBlock("var", "name", "g.x"),
                               CScriptBlock("print", "data", "kept")};
        // An event handler on its own caret: the caret above goes onto the call stack.
        CScriptBlock event("setonpush");
        event.SetParameter("handler", "callnative");
        core.InvokeEvent(event);
        ASSERT_EQ(1u, core.GetCallStack().size());
    });
    CVelisto& core = Boot("[stop]\n");
    Frame();
    Watch(core);
    ASSERT_FALSE(core.GetSaveData().Load(false, "crafted.dat")) << Log();
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ((std::vector<std::string>{"var", "print"}), m_ran)
        << "the text the engine queued after an overflow still runs";
    for (const char* tag : {"[openbrowser]", "[file]", "[callnative]"}) EXPECT_TRUE(Logged(tag)) << tag;
    EXPECT_FALSE(Logged("[var]"));
}

// The records a load replays carry an expression that would build a text past the cap and an image named
// by a path of 2,000 components: both are refused with a line, and the load goes on.
TEST_F(SaveRefusalTest, AnExpressionBombOrALongPathInARecordNeitherGrowsNorHangs)
{
    std::string longPath;
    for (int i = 0; i < 2000; ++i) longPath += "a/";
    longPath += "x.png";
    CraftSlot([&longPath](CVelisto& core) {
        core.GetVariables().SetText("v", std::string(CCompute::kMaxTextSize / 2 + 1, 'v'));
        core.GetSaveData().AppendPrintRecord("", CScriptBlock("print", "data", "$v+v"));
        CScriptBlock image("lyc", "id", "pic");
        image.SetParameter("file", longPath);
        core.GetSaveData().AppendLayerRecord("pic", image);
    });
    CVelisto& core = Boot("[stop]\n");
    Frame();
    Watch(core);
    ASSERT_FALSE(core.GetSaveData().Load(false, "crafted.dat")) << Log();
    Frame();
    EXPECT_TRUE(Logged("builds a text longer than 16777216 bytes")) << Log().substr(0, 2000);
    EXPECT_EQ(std::vector<std::string>{"print"}, m_ran);
    const auto picture = core.GetStage().FindByPath("pic");
    EXPECT_TRUE(!picture || !picture->GetSurface()) << "nothing opened under the long path";
}

TEST_F(SaveRefusalTest, EventHandlersFromASlotRunAnythingButTagsThatLeaveTheGame)
{
    CraftSlot([](CVelisto& core) {
        const auto on = [&core](const char* tag, const char* key, const char* value, const char* handler) {
            CScriptBlock block(tag);
            if (*key) block.SetParameter(key, value);
            block.SetParameter("handler", handler);
            block.SetParameter("name", "g.x");
            core.DispatchTag(block, false);
        };
        on("setonpush", "key", "13", "var");
        on("setonpush", "key", "14", "seplay");
        on("setonpush", "key", "15", "mymacro");
        on("setonpush", "key", "16", "tag");
        on("setonpush", "key", "17", "httpget");
        on("setonpush", "key", "18", "unison");
        on("setonpush", "key", "19", "savess");
        on("setonpush", "key", "20", "exec");
        on("setonwindowbutton", "", "", "openbrowser");
        on("setondirchg", "", "", "callnative");
        on("setonautomodeout", "", "", "save");
        core.GetSaveData().AppendLayerRecord("a", CScriptBlock("setonclick", "handler", "file", 3));
    });
    CVelisto& core = Boot("[stop]\n");
    Frame();
    Watch(core);
    core.SetTagHandler("setonclick", [this](CScriptBlock&, bool) { m_ran.push_back("setonclick"); });
    ASSERT_FALSE(core.GetSaveData().Load(false, "crafted.dat")) << Log();
    std::vector<std::int32_t> keys;
    for (const auto& entry : core.GetEventTags().GetKeyEvents()) keys.push_back(entry.first);
    EXPECT_EQ((std::vector<std::int32_t>{13, 14, 15, 20}), keys);
    EXPECT_FALSE(core.OnWindowButton(1)) << "no window-button event is left";
    Frame();
    EXPECT_TRUE(m_ran.empty()) << testing::PrintToString(m_ran);
    for (const char* tag : {"[openbrowser]", "[callnative]", "[file]", "[tag]", "[httpget]", "[unison]", "[savess]"})
        EXPECT_TRUE(Logged(tag)) << tag;
    for (const char* tag : {"[var]", "[save]", "[exec]", "[seplay]"}) EXPECT_FALSE(Logged(tag)) << tag;
}

// A Lua function a slot names, in a key's handler or a queued block, is looked up only among the game's
// own Lua functions: a library function is not found (a call would fail on its arguments instead).
TEST_F(SaveRefusalTest, LuaFunctionsASlotNamesAreOnlyTheGamesOwn)
{
    const std::string lua = "[lua]\ngame = {}\nfunction game.pressed(obj) pressedBy = 'game' end\n[/lua]\n";
    struct Case {
        const char* name;
        const char* function;
        bool found;
    };
    const Case cases[] = {
        {"the game's function", "game.pressed", true},
        {"a library function", "os.getenv", false},
        {"a library function through the globals", "_G.os.getenv", false},
        {"a loader", "loadstring", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVelisto& game = Boot(lua + "[stop]\n[stop]\n");
        Frame();
        CScriptBlock key("setonpush");
        key.SetParameter("key", "13");
        key.SetParameter("handler", "calllua");
        key.SetParameter("function", c.function);
        game.DispatchTag(key, false);
        game.GetCaret().state = CVelisto::STATUS_RUNNING;
        game.GetCaret().pendingBlocks.push_back(CScriptBlock("calllua", "function", c.function));
        ASSERT_FALSE(game.GetSaveData().Save(0, false, "crafted.dat"));

        CVelisto& core = Boot(lua + "[stop]\n[stop]\n");
        Frame();
        ASSERT_FALSE(core.GetSaveData().Load(false, "crafted.dat")) << Log();
        ASSERT_EQ(1u, core.GetEventTags().GetKeyEvents().count(13)) << "the registration comes back";
        Frame();
        ASSERT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << Log();
        m_keys->Set(13, true);
        Frame();
        m_keys->Set(13, false);
        for (int i = 0; i < 3; ++i) Frame();
        EXPECT_EQ(c.found ? 0u : 2u, Count(Log(), "指定されたfunctionが見つかりません")) << Log();
        EXPECT_EQ(std::string::npos, Log().find("bad argument")) << Log();
        EXPECT_FALSE(LuaOf(core).DoString(c.found ? "assert(pressedBy == 'game')" : "assert(pressedBy == nil)"))
            << LuaOf(core).GetLastError();
    }
}

TEST_F(SaveRefusalTest, FilesNamedOutsideTheGameRefuseTheWholeSlot)
{
    struct Case {
        const char* name;
        std::function<void(CVelisto&, const std::string&)> craft;
    };
    const auto dispatch = [](CVelisto& core, const char* tag, const std::string& file) {
        CScriptBlock block(tag, "file", file);
        block.SetParameter("key", "13");
        block.SetParameter("label", "*x");
        core.DispatchTag(block, false);
    };
    const auto record = [](const char* tag) {
        return [tag](CVelisto& core, const std::string& file) {
            core.GetSaveData().AppendLayerRecord("a", CScriptBlock(tag, "file", file, 2));
        };
    };
    const Case cases[] = {
        {"scenario of the caret", [](CVelisto& core, const std::string& file) { core.GetCaret().file = file; }},
        {"scenario of a caret on the call stack",
         [](CVelisto& core, const std::string& file) {
             core.GetCaret().file = file;
             core.InvokeEvent(CScriptBlock("setonpush", "handler", "print"));
         }},
        {"macro file", [&](CVelisto& core, const std::string& file) { dispatch(core, "macroadd", file); }},
        {"right-click file", [&](CVelisto& core, const std::string& file) { dispatch(core, "rclick", file); }},
        {"avoid image", [&](CVelisto& core, const std::string& file) { dispatch(core, "avoid", file); }},
        {"key event", [&](CVelisto& core, const std::string& file) { dispatch(core, "setonpush", file); }},
        {"layer event record", record("setonclick")},
        {"layer event of [lyevent]", record("lyevent")},
        {"tween raising an event at its end", record("lytween")},
        {"link in a page record",
         [](CVelisto& core, const std::string& file) {
             core.GetSaveData().AppendPrintRecord("", CScriptBlock("link", "file", file, 2));
         }},
        {"queued block of the caret",
         [](CVelisto& core, const std::string& file) {
             core.GetCaret().pendingBlocks.push_back(CScriptBlock("macroadd", "file", file));
         }},
        {"queued block of a caret on the call stack",
         [](CVelisto& core, const std::string& file) {
             core.GetCaret().pendingBlocks.push_back(CScriptBlock("call", "file", file));
             core.InvokeEvent(CScriptBlock("setonpush", "handler", "print"));
         }},
    };
    Write("inside.iet", "[stop]\n");
    WriteSave("evil.iet", ReadFileBytes(Outside()));
    const std::string escape = "../" + m_outside.Path().filename().string() + "/evil.iet";
    // Each name outside, and the same kind of name inside the game, which loads.
    for (const Case& c : cases) {
        std::vector<std::string> files = {Outside(), "inside.iet", "save/evil.iet"};
        if (&c == cases) files.push_back(escape);
        for (const std::string& file : files) {
            SCOPED_TRACE(std::string(c.name) + ": " + file);
            const bool loads = file == "inside.iet";
            CraftSlot([&](CVelisto& core) { c.craft(core, file); });
            CVelisto& core = BootGame();
            EXPECT_EQ(!loads, core.GetSaveData().Load(false, "crafted.dat")) << Log();
            EXPECT_EQ(!loads, Logged(kRefused)) << Log();
            if (!loads) ExpectWhereItWas(core);
        }
    }
}

// Players share save folders: a slot names no scenario or macro file from one, by any name a read would
// follow into it, whether the folder lies in the game folder or elsewhere under the game's own name for it;
// but for a scenario the game installed there itself.
TEST_F(SaveRefusalTest, ASaveFolderLendsASlotNoScenario)
{
    struct Route {
        const char* name;
        std::function<void(CVelisto&, const std::string&)> craft;
    };
    const Route routes[] = {
        {"scenario of the caret", [](CVelisto& core, const std::string& file) { core.GetCaret().file = file; }},
        {"queued [call]",
         [](CVelisto& core, const std::string& file) {
             core.GetCaret().pendingBlocks.push_back(CScriptBlock("call", "file", file));
         }},
        {"queued [macroadd], then its macro",
         [](CVelisto& core, const std::string& file) {
             core.GetCaret().pendingBlocks = {CScriptBlock("macroadd", "file", file), CScriptBlock("evilmacro")};
         }},
        {"key event",
         [](CVelisto& core, const std::string& file) {
             CScriptBlock block("setonpush", "file", file);
             block.SetParameter("key", "13");
             core.DispatchTag(block, false);
         }},
    };
    struct Name {
        const char* file;
        bool loads;
    };
    const Name names[] = {
        {"save/evil.iet", false},     // as the game names the folder
        {"save/evil", false},         // LoadScenario adds the extension
        {"SAVE/evil.iet", false},     // found whatever the case
        {"linked/evil.iet", false},   // a link in the game folder
        {"saved/inside.iet", true},   // a game scenario beside the save folder
        {"save/installed.iet", true}, // copied there by the game, as [file] copy does
        {"save/installed", true},
    };
    const std::string evil = "[var name=g.pwned data=1]\n[stop]\n*evilmacro\n[var name=g.pwned data=2]\n[return]\n";
    Write("saved/inside.iet", "[stop]\n");
    Write("installed.iet", "[stop]\n");
    struct CAliasReset {
        ~CAliasReset() { SetSaveFolderAlias("", ""); }
    } reset;
    for (const bool elsewhere : {false, true}) {
        // The settings change only while no interpreter runs.
        m_core.reset();
        const std::string saves = elsewhere ? m_outside / "saves" : SaveFolder();
        CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, saves);
        SetSaveFolderAlias(elsewhere ? "save" : "", elsewhere ? saves : "");
        WriteSave("evil.iet", evil);
        std::string installed;
        ASSERT_FALSE(CSaveFolder::Saves().Resolve("installed.iet", ENCODING_UTF8, installed));
        CFile source;
        ASSERT_FALSE(source.Open(m_dir / "installed.iet"));
        std::string error;
        bool installs = false;
        std::string recordError;
        ASSERT_FALSE(CSaveFolder::Saves().InstallCopy(source, installed, error, installs, recordError)) << error;
        ASSERT_EQ("", recordError);
        std::filesystem::remove(m_dir / "linked");
        std::filesystem::create_directory_symlink(saves, m_dir / "linked");
        for (const Route& route : routes) {
            for (const Name& name : names) {
                // Each route with the plain name; the other names through the caret alone.
                if (&route != routes && &name != names) continue;
                SCOPED_TRACE(std::string(elsewhere ? "elsewhere, " : "in the game folder, ") + route.name + ": " +
                             name.file);
                CraftSlot([&](CVelisto& core) { route.craft(core, name.file); });
                CVelisto& core = BootGame();
                EXPECT_EQ(!name.loads, core.GetSaveData().Load(false, "crafted.dat")) << Log();
                EXPECT_EQ(!name.loads, Logged(kRefused)) << Log();
                if (name.loads) continue;
                EXPECT_TRUE(Logged(std::string("names the file \"") + name.file + "\", not one of the game's own"))
                    << Log();
                ExpectWhereItWas(core);
            }
        }
    }
}

TEST_F(SaveRefusalTest, ADamagedSlotOrOneWithoutAPositionFailsBeforeTheRestart)
{
    struct Case {
        const char* name;
        std::function<void(CSerializer&)> write;
        bool loads;
    };
    const Case cases[] = {
        {"a position alone", [](CSerializer& w) { WriteCaret(w, 3, 1, 0, 2); }, true},
        {"a position first", [](CSerializer& w) { WriteCaret(w, 3, 1, 0, 2, false); }, false},
        {"no archive at all", nullptr, false},
        {"no script position", [](CSerializer& w) { w.WriteString("msg", 11); }, false},
        {"a count past the data",
         [](CSerializer& w) {
             WriteCaret(w, 3, 1, 0, 2);
             w.BeginValue(36, false);
             w.WriteCount(1000);
         },
         false},
        {"a text cut short",
         [](CSerializer& w) {
             WriteCaret(w, 3, 1, 0, 2);
             w.BeginValue(11, false);
             w.WriteValue32(std::uint32_t{0x7FFFFFFF}, 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.write) {
            auto writer = CSerializer::CreateForWrite(256);
            c.write(*writer);
            WriteSlotFile("made.dat", *writer);
        } else {
            const std::string text = "not an archive";
            std::vector<std::uint8_t> encoded;
            ASSERT_FALSE(CSaveData::EncodeFile(*MakeMemoryStream(std::vector<std::uint8_t>(text.begin(), text.end())),
                                               'S', encoded));
            WriteSave("made.dat", std::string(encoded.begin(), encoded.end()));
        }
        CVelisto& core = BootGame();
        // Through the tag, as a script loads: on failure it goes on after [load].
        core.DispatchTag(CScriptBlock("load", "file", "made.dat"), false);
        EXPECT_EQ(!c.loads, Logged(kRefused)) << Log();
        if (c.loads) {
            EXPECT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus());
        } else {
            ExpectWhereItWas(core);
        }
    }
}

TEST_F(SaveRefusalTest, CaretStatesNoSlotCanHoldAreRefused)
{
    struct Case {
        const char* name;
        std::int32_t state;
        std::int32_t previous;
        std::int32_t index;
        bool onCallStack;
        bool loads;
    };
    const Case cases[] = {
        {"click wait", CVelisto::STATUS_CLICK_WAIT, 0, 2, false, true},
        {"stopped, on the call stack", CVelisto::STATUS_STOPPED, 0, 2, true, true},
        {"a mode", CVelisto::STATUS_HIDDEN, 0, 2, false, false},
        {"the dialog", CVelisto::STATUS_DIALOG, 0, 2, false, false},
        {"loading", CVelisto::STATUS_LOADING, 0, 2, false, false},
        {"the end", CVelisto::STATUS_END, 0, 2, false, false},
        {"below any state", -1, 0, 2, false, false},
        {"loading as the previous state", CVelisto::STATUS_RUNNING, CVelisto::STATUS_LOADING, 2, false, false},
        {"an index before the start", CVelisto::STATUS_RUNNING, 0, -1, false, false},
        {"the dialog, on the call stack", CVelisto::STATUS_DIALOG, 0, 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = CSerializer::CreateForWrite(256);
        if (c.onCallStack) {
            WriteCaret(*writer, 3, CVelisto::STATUS_CLICK_WAIT, 0, 2);
            writer->BeginValue(4, false);
            writer->WriteCount(1);
            WriteCaret(*writer, 0, c.state, c.previous, c.index);
        } else {
            WriteCaret(*writer, 3, c.state, c.previous, c.index);
        }
        WriteSlotFile("made.dat", *writer);
        CVelisto& core = BootGame();
        EXPECT_EQ(!c.loads, core.GetSaveData().Load(false, "made.dat")) << Log();
        EXPECT_EQ(!c.loads, Logged(kRefused)) << Log();
        if (!c.loads) ExpectWhereItWas(core);
    }
}

TEST_F(SaveRefusalTest, ATransitionOrAWaitWithoutDeadlineFromASlotRunsOn)
{
    struct Case {
        const char* name;
        std::int32_t state;
        bool onCallStack;
    };
    // The engine writes these itself when the game closes during a transition or a tween's sync wait.
    const Case cases[] = {
        {"transition", CVelisto::STATUS_TRANSITION, false},
        {"wait", CVelisto::STATUS_WAIT, false},
        {"wait, on the call stack", CVelisto::STATUS_WAIT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = CSerializer::CreateForWrite(256);
        if (c.onCallStack) {
            // A position without scenario returns at once to the caret below it.
            WriteCaret(*writer, 3, CVelisto::STATUS_RUNNING, 0, 0, true, "");
            writer->BeginValue(4, false);
            writer->WriteCount(1);
            WriteCaret(*writer, 0, c.state, 0, 2);
        } else {
            WriteCaret(*writer, 3, c.state, 0, 2);
        }
        WriteSlotFile("made.dat", *writer);
        CVelisto& core = BootGame();
        ASSERT_FALSE(core.GetSaveData().Load(false, "made.dat")) << Log();
        for (int i = 0; i < 3; ++i) Frame();
        EXPECT_EQ("1", Var("after")) << "the block after the saved position ran";
        EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    }
}

} // namespace
} // namespace velisto::test
