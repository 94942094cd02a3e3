// Lua methods on the script position, called as a game calls them: the debug fast-forward, wait reasons,
// the call stack, the blocks of loaded scenarios, the state and key overrides.
#include <gtest/gtest.h>

#include "script/lua_fixture.h"

namespace velisto::test {
namespace {

// Logged when debugSkip gets a table but none of its fields leads to a block. The cases show that
// a field of the wrong type is passed over rather than refused, so `{line = '13', index = 'x',
// label = 5}` ends here too.
constexpr const char* kSkipTargetMissing =
    "Lua: debugSkipのターゲットを見つけられませんでした。lineパラメータまたはlabelパラメータを確認してください\n";
// Logged when the file and index given to getScriptBlock name no block of a loaded scenario. The
// result is then an empty table.
constexpr const char* kBlockMissing = "Lua: getScriptBlockの引数が不正です。指定されたブロックは見つかりません\n";

using LuaScriptMethodsTest = LuaMethodsTest;

TEST_F(LuaScriptMethodsTest, DebugSkipFindsItsTargetByIndexLineOrLabel)
{
    struct Case {
        const char* argument;
        // The skip target read back after the call.
        std::int32_t target; // 77: unchanged
        std::string log;
    };
    // Logged for a non-table argument or a number that does not fit a 32-bit int, as opposed to a
    // well-formed table that finds nothing.
    const std::string bad = "Lua: debugSkipの引数が不正です\n";
    const Case cases[] = {
        {"{line = 13}", 2, ""},
        {"{line = 15}", 4, ""},
        {"{label = 'target'}", 4, ""},
        {"{index = 5, label = 'target'}", 5, ""},
        {"{index = 0}", 0, ""},
        {"{index = 2.9}", 2, ""},
        {"{line = 99, label = 'target'}", 4, ""},
        {"{line = 99, label = 'none'}", 77, kSkipTargetMissing},
        {"{}", 77, kSkipTargetMissing},
        {"{line = '13', index = 'x', label = 5}", 77, kSkipTargetMissing},
        {"'target'", 77, bad},
        {"{index = 2^32 + 3}", 77, bad},
        {"{line = -2^31 - 1}", 77, bad},
    };
    // Line 13 holds blocks 2 and 3; the label and line 15 lead to block 4.
    CVelisto& core = BootWithHelpers("[var name=a data=1][var name=b data=2]\n*target\n[var name=c data=3]\n[stop]\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // Seeding 77 before each call means a refused or fruitless call shows up as an unchanged
        // target, not as the previous case's result.
        core.GetDebugTags().SetSkipTarget(77);
        EXPECT_EQ(c.log, Run(std::string("engine:debugSkip(") + c.argument + ")"));
        EXPECT_EQ(c.target, core.GetDebugSkipTarget());
    }
    core.GetDebugTags().SetSkipTarget(0);
}

// Each case starts from cleared waits, so the dumped table holds only the flags the case sets.
// When several waits are active, every one is named together in one table.
TEST_F(LuaScriptMethodsTest, WaitReasonNamesEveryActiveWait)
{
    struct Case {
        const char* name;
        // Turns on the wait flags, and the channel, layer or deadline each reason reports, on the
        // live caret.
        std::function<void(CVelisto::CCaret&)> set;
        const char* reasons;
    };
    const Case cases[] = {
        {"none", [](CVelisto::CCaret&) {}, "{}"},
        {"text reveal", [](CVelisto::CCaret& c) { c.textWait = true; }, "{textTween=1}"},
        {"text clear", [](CVelisto::CCaret& c) { c.effectWait = true; }, "{textClearTween=1}"},
        {"sound",
         [](CVelisto::CCaret& c) {
             c.soundEffectWait = true;
             c.soundEffectChannelName = "se1";
         },
         "{sound=se1}"},
        {"video and a deadline past 2^31",
         [](CVelisto::CCaret& c) {
             c.videoWait = true;
             c.videoLayerName = "movie";
             c.timeWait = true;
             // 4000000000 is past 2^31, so a signed 32-bit read would turn negative. The expected
             // dump shows it reported as the unsigned value.
             c.deadline = 4000000000u;
         },
         "{time=4000000000,video=movie}"},
    };
    CVelisto& core = BootWithHelpers("[wait time=500]\n[stop]\n");
    // The real `[wait time=500]` is still pending here. Its deadline is absolute, 1016 + 500 =
    // 1516, not the remaining time.
    EXPECT_EQ("{time=1516}", Dump("engine:getScriptWaitReason()")) << "the wait began at 1016";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without clearing, the booted time wait would leak into every case, and the "none" case
        // could not expect {}.
        core.GetCaret().ClearWaits();
        c.set(core.GetCaret());
        EXPECT_EQ(c.reasons, Dump("engine:getScriptWaitReason()"));
    }
}

TEST_F(LuaScriptMethodsTest, ScriptStackListsCallersThenTheCurrentPosition)
{
    Write("other.iet", "[stop]\n");
    CVelisto& core = BootWithHelpers("[call label=sub]\n[stop]\n*sub\n[call file=other.iet]\n[return]\n");
    // Two frames prove both calls ran before `[stop]` in other.iet halted the script; the fixture
    // log is printed if not.
    ASSERT_EQ(2u, core.GetCallStack().size()) << Log();
    // front() is the outermost caller, which the dump lists as entry 1.
    core.GetCallStack().front().pendingBlocks.push_back(CScriptBlock("var", "name", "x"));
    core.GetCaret().pendingBlocks.push_back(CScriptBlock("jump", "label", "sub"));
    core.GetCaret().pendingBlocks.push_back(CScriptBlock("stop"));
    EXPECT_EQ("{1={file=main.iet,index=3,reservedCommands={1={command=var,line=0,parameter={name=x}}}},"
              "2={file=main.iet,index=5,reservedCommands={}},"
              "3={file=other.iet,index=1,reservedCommands={0={command=jump,line=0,parameter={label=sub}},"
              "1={command=stop,line=0,parameter={}}}}}",
              Dump("engine:getScriptStack()"));

    // Two callers indent the line.
    constexpr const char* kBadStack = "    Lua: setScriptStackの引数が不正です\n";
    // Each case states the caret's expected file and index after the call, and the exact text
    // logged.
    struct Case {
        const char* argument;
        const char* file;
        std::int32_t index;
        const char* log;
    };
    // The cases run in order on one caret, so each starts where the previous left it. `{index =
    // 2}` keeps main.iet, `{file = 'other.iet'}` keeps index 2, and fields of the wrong type
    // change nothing. An index of 2^31, or a non-table argument, is refused and the caret stays
    // put.
    const Case cases[] = {
        {"{file = 'main.iet', index = 4}", "main.iet", 4, ""},
        {"{index = 2}", "main.iet", 2, ""},
        {"{file = 'other.iet'}", "other.iet", 2, ""},
        {"{file = 7, index = 'x'}", "other.iet", 2, ""},
        {"{file = 'main.iet', index = 2^31}", "other.iet", 2, kBadStack},
        {"'main.iet'", "other.iet", 2, kBadStack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // setScriptStack moves only the caret's file and index.
        EXPECT_EQ(c.log, Run(std::string("engine:setScriptStack(") + c.argument + ")"));
        EXPECT_EQ(c.file, core.GetCaret().file);
        EXPECT_EQ(c.index, core.GetCaret().index);
        // The stack frames are neither pushed nor popped by the jump.
        EXPECT_EQ(2u, core.GetCallStack().size()) << "the call stack stays";
        EXPECT_EQ(2u, core.GetCaret().pendingBlocks.size()) << "the pending blocks stay";
    }
}

// Indices are cut toward zero, so 3.7 reads block 3. Anything outside the loaded blocks, including
// -1 and 2^53, logs the missing-block message, as does an absent or unloaded file. Only a
// non-table argument gets the bad-argument message. The quoted data `"a b"` comes back as one
// parameter value, with its space.
TEST_F(LuaScriptMethodsTest, ScriptBlockOfALoadedScenario)
{
    struct Case {
        const char* argument;
        const char* block;
        const char* log;
    };
    const Case cases[] = {
        {"{file = 'main.iet', index = 2}", "{command=var,line=13,parameter={data=a b,name=x}}", ""},
        {"{file = 'main.iet', index = 3.7}", "{command=stop,line=14,parameter={}}", ""},
        {"{file = 'main.iet', index = 4}", "{}", kBlockMissing},
        {"{file = 'main.iet', index = -1}", "{}", kBlockMissing},
        {"{file = 'main.iet', index = 2^53}", "{}", kBlockMissing},
        {"{file = 'other.iet'}", "{}", kBlockMissing},
        {"{index = 0}", "{}", kBlockMissing},
        {"'main.iet'", "{}", "Lua: getScriptBlockの引数が不正です\n"},
    };
    BootWithHelpers("[var name=x data=\"a b\"]\n[stop]\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // The result goes into a global so Dump can read it after Run returns. A refused call
        // still assigns the empty table.
        const std::string log = Run(std::string("block = engine:getScriptBlock(") + c.argument + ")");
        EXPECT_EQ(c.log, log);
        EXPECT_EQ(c.block, Dump("block"));
    }
}

// A fractional state is cut toward zero, as 4.5 becomes 4 below.
TEST_F(LuaScriptMethodsTest, StateAndDebugLevelsThatDoNotFitAreRefused)
{
    CVelisto& core = BootWithHelpers("[stop]\n");
    EXPECT_EQ("", Run("engine:setScriptStatus(4.5)"));
    EXPECT_EQ(4, core.GetStatus());
    // The values are out of 32-bit range on both sides, NaN, and infinity. Each one must be
    // refused by setScriptStatus and by the debug level alike, and the refused debug call must not
    // print its data.
    for (const char* value : {"2^32 + 3", "-2^31 - 1", "0/0", "1/0"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ("Lua: setScriptStatusの引数が不正です\n", Run(std::string("engine:setScriptStatus(") + value + ")"));
        EXPECT_EQ(4, core.GetStatus()) << "no state wraps into another";
        EXPECT_EQ("Lua: debugの引数が不正です\n",
                  Run(std::string("engine:debug{level = ") + value + ", data = 'hidden', raw = true}"));
    }
    // Computed at run time: Lua's own constant table cannot take the key -2^31 (its lookup overflows).
    EXPECT_EQ("shown\n", Run("local two = 2 engine:debug{level = -2^30 * two, data = 'shown', raw = true}"));
}

// A present key outside 0 to 319, such as 320 or -2, and a key or status past 32 bits, are refused
// with the previous override kept. Without a key, the status reaches every key: {status = 0} hides
// the held key 65, and 64 + 32 reports key 319 clicked. A status of the wrong type overrides
// nothing and logs nothing.
TEST_F(LuaScriptMethodsTest, OverrideKeyAnswersTheKeyQueriesForOneFrame)
{
    // Each case names the key whose click and held state it checks after the call, and the exact
    // text logged.
    struct Case {
        const char* argument;
        int code;       // a key the case looks at
        bool clicked;   // decide
        bool down;      // down
        bool otherDown; // key 65, held on the keyboard
        const char* log;
    };
    const std::string bad = "Lua: overrideKeyの引数が不正です\n";
    const Case cases[] = {
        {"{key = 13, status = 32}", 13, true, false, true, ""},
        {"{key = 13, status = 6}", 13, false, true, true, ""},
        {"{key = 13, status = 0}", 13, false, false, true, ""},
        {"{key = 65, status = 0}", 65, false, false, false, ""},
        {"{status = 0}", 13, false, false, false, ""},
        {"{status = 64 + 32}", 319, true, false, false, ""},
        {"{key = 319, status = 4}", 319, false, true, true, ""},
        {"{key = 13, status = 'x', other = 1}", 13, false, false, true, ""},
        {"{key = 320, status = 2}", 13, false, false, true, bad.c_str()},
        {"{key = -2, status = 2}", 13, false, false, true, bad.c_str()},
        {"{key = 2^32 + 13, status = 32}", 13, false, false, true, bad.c_str()},
        {"{key = 13, status = 2^32 + 32}", 13, false, false, true, bad.c_str()},
        {"13", 13, false, false, true, bad.c_str()},
    };
    CVelisto& core = BootWithHelpers("[stop]\n");
    // Key 65 is held on the test keyboard and read in by one frame. That is how the otherDown
    // column can show whether an override masks real input.
    m_keys->Set(65, true);
    Frame();
    CVelistoInput& input = core.GetInput();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(c.log, Run(std::string("engine:overrideKey(") + c.argument + ")"));
        EXPECT_EQ(c.clicked, input.IsClicked(c.code));
        EXPECT_EQ(c.down, input.IsDown(c.code));
        EXPECT_EQ(c.otherDown, input.IsDown(65));
        // {key = -1} with no status removes every override, as the next frame does.
        EXPECT_EQ("", Run("engine:overrideKey{key = -1}"));
        EXPECT_TRUE(input.IsDown(65));
        // For the case that overrode key 65, key 13 is checked instead, because 65 is really held.
        EXPECT_FALSE(input.IsDown(c.code == 65 ? 13 : c.code));
    }
    // Sets one more click override, to check that the frame update below drops it.
    Run("engine:overrideKey{key = 13, status = 32}");
    Frame();
    EXPECT_FALSE(input.IsClicked(13)) << "an override lasts until the next frame's input update";
}

// The onEnterFrame hook clicks key 13 whenever the script status is 1, the click-wait state the
// test checks below, so each frame reads through one `[@]`. Two waits take page from 1 to 3 before
// `[stop]`. The loop is capped at 10 frames, so a click that never lands fails the test instead of
// hanging it.
TEST_F(LuaScriptMethodsTest, FrameHookReadsThroughClickWaitsWithAnOverriddenKey)
{
    CVelisto& core = BootWithHelpers("[lua]\nfunction press(obj)\n"
                                     "  if obj:getScriptStatus() == 1 then obj:overrideKey{key = 13, status = 32} end\n"
                                     "end\nfunction boot(obj) obj:setEventHandler{onEnterFrame = 'press'} end\n[/lua]\n"
                                     "[calllua function=boot]\n[var name=page data=1]\n[@]\n[var name=page data=2]\n"
                                     "[@]\n[var name=page data=3]\n[stop]\n");
    // Booting stops at the first `[@]`, after page was set to 1.
    EXPECT_EQ("1", Var("page"));
    EXPECT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus());
    for (int i = 0; i < 10 && core.GetStatus() != CVelisto::STATUS_STOPPED; ++i) Frame();
    EXPECT_EQ("3", Var("page")) << Log();
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
}

} // namespace
} // namespace velisto::test
