// The interpreter object: tag table, dispatch with "$" values and trace, script errors, macros,
// events, scenario loading, start and the system variables.
#include "lua/lua_binding.h"
#include "script/interpreter_fixture.h"

#include <set>
#include <sstream>

#include "framework/serializer.h"
#include "tags/mode_tags.h"

namespace velisto::test {
namespace {

// Compares the names in the interpreter's tag table with a list kept by hand, so a tag added,
// dropped or renamed on either side fails. The size check guards the list itself: a name typed
// twice would fold into one set entry and drop the count below 149.
TEST_F(InterpreterTest, TagTableHoldsExactlyTheListedNames)
{
    // Written out from the tag lists, independently of the table's own source.
    // clang-format off
    const std::set<std::string> expected = {
        "\x0Bgoto", "tag", "stop", "jump", "call", "return", "exit", "calllua", "callnative", "@", "wait", "if",
        "elseif", "loop", "macroadd", "macrodel", "automode", "skip", "alreadyread", "hide", "backlog", "exec",
        "setonclick", "delonclick", "setonrollover", "delonrollover", "setonrollout", "delonrollout",
        "setondragin", "delondragin", "setondrag", "delondrag", "setondragout", "delondragout", "setonpush",
        "delonpush", "setonautomodein", "delonautomodein", "setonautomodeout", "delonautomodeout",
        "setoncommandskipin", "deloncommandskipin", "setoncommandskipout", "deloncommandskipout",
        "setoncontrolskipin", "deloncontrolskipin", "setoncontrolskipout", "deloncontrolskipout", "setonhidein",
        "delonhidein", "setonhideout", "delonhideout", "setonbacklogin", "delonbacklogin", "setonbacklogout",
        "delonbacklogout", "setonwindowbutton", "delonwindowbutton", "setondirchg", "delondirchg",
        "setonvideofinish", "delonvideofinish", "setonsoundfinish", "delonsoundfinish", "save", "load", "unison",
        "reset", "lua", "statusbar", "vibrate", "trophy", "debug", "debugprint", "debugreload", "dialog", "caption",
        "openbrowser", "keyconfig", "mouse", "rclick", "avoid", "autosave", "slider", "uidel", "print", "rt", "rp",
        "scein", "sceout", "fontdefault", "fontinit", "font", "/font", "scetween", "prohibit", "indent",
        "wordparts", "ruby", "/ruby", "link", "/link", "linkreset", "linkenable", "linkdisable", "chgmsg",
        "/chgmsg", "backloglayer", "writebacklog", "glyph", "ime", "lyc", "lydel", "lyrename", "lyprop", "lyevent",
        "lydrag", "lyedit", "lysave", "lytween", "lytweendel", "tweenset", "/tweenset", "anime", "animedel", "flip",
        "trans", "takess", "savess", "splay", "sfadein", "sfadeout", "sstop", "sxfade", "sfade", "span", "seplay",
        "sefadein", "sefadeout", "sestop", "sefade", "sepan", "voice", "/voice", "video", "var", "file", "httpget",
        "httppost"};
    // clang-format on
    ASSERT_EQ(149u, expected.size());
    CVelisto& core = Boot("");
    std::set<std::string> actual;
    // Only the row keys are gathered, so a row whose handler changes while its name stays is not
    // caught here.
    for (const auto& row : core.GetTagTable()) actual.insert(row.first);
    EXPECT_EQ(expected, actual);
}

// The first five script lines are accepted without effect, and the script reaches its [stop]
// within one frame; only the capitalised "Jump" is reported.
TEST_F(InterpreterTest, IgnoredTagsChangeNothingAndCaseMatters)
{
    CVelisto& core = Boot("[lua]x = 1[/lua]\n[statusbar a=1]\n[vibrate]\n[trophy id=3]\n[Jump label=x]\n[stop]\n");
    Frame();
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    // A trace line ends in "]\n", while an error line has a space and the message after the
    // bracket, so searching for "] " finds only an error for [statusbar].
    EXPECT_FALSE(Logged("[statusbar a=\"1\"] ")) << Log();
    // "Jump" is no row of the table, so it is tried as a macro and reported.
    EXPECT_TRUE(Logged("main.iet(5): [Jump label=\"x\"] 未知のタグ、または未定義のマクロです。\n")) << Log();
}

TEST_F(InterpreterTest, SkippingFollowsSkipAllowedAndTheDebugTarget)
{
    // Each row sets skip-allowed, command skip and the debug skip target together, and names the
    // IsSkipping result they must give.
    struct Case {
        const char* name;
        bool allowed;
        bool commandSkip;
        std::int32_t target;
        bool expected;
    };
    // Command skip counts only when skipping is allowed, but a nonzero debug target turns skipping
    // on even when it is not allowed; with all of them off nothing skips.
    const Case cases[] = {
        {"nothing on", true, false, 0, false},
        {"command skip", true, true, 0, true},
        {"command skip not allowed", false, true, 0, false},
        {"debug target without skip allowed", false, false, 5, true},
    };
    CVelisto& core = Boot("");
    // The same interpreter serves every row, so each row sets all three inputs rather than relying
    // on the previous row's values.
    for (const Case& c : cases) {
        core.GetModeTags().SetSkipAllowed(c.allowed);
        core.GetModeTags().SetCommandSkip(c.commandSkip);
        core.GetDebugTags().SetSkipTarget(c.target);
        EXPECT_EQ(c.expected, core.IsSkipping()) << c.name;
    }
}

TEST_F(InterpreterTest, DollarValuesAreEvaluatedOncePerDollar)
{
    struct Case {
        const char* name;
        int debugMode;
    };
    // The same results are required with the trace on and with debug mode 0, and in the second
    // round nothing at all may be logged.
    for (const Case& c : {Case{"traced", 2}, Case{"debug off", 0}}) {
        CDynamicVariables::GetInstance().SetInt(settings::kDebugMode, c.debugMode);
        // Traced through: a is 21, so $a*2 gives 42. x holds "y" and y holds 7, so $$x reads x to
        // get "y" and evaluates that to 7, while $x stops at "y". In "a$b" the dollar is not first
        // and stays literal.
        Boot("[var name=a data=21]\n[var name=x data=y]\n[var name=y data=7]\n"
             "[var name=b data=$a*2]\n[var name=c data=$$x]\n[var name=d data=$x]\n[var name=e data=a$b]\n");
        Frame();
        EXPECT_EQ("42", Var("b")) << c.name;
        EXPECT_EQ("7", Var("c")) << c.name << ": the first result is evaluated again";
        EXPECT_EQ("y", Var("d")) << c.name;
        EXPECT_EQ("a$b", Var("e")) << c.name << ": only a leading dollar counts";
        if (c.debugMode == 0) {
            EXPECT_EQ("", Log());
        }
    }
}

TEST_F(InterpreterTest, ValuesPastTheTextCapAreLoggedAndLeftEmpty)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    // This is half the cap plus one byte, so "$v+v" joins two copies into kMaxTextSize + 2 bytes.
    // With the 16777216 the message names, that is 16777218, two past the limit.
    core.GetVariables().SetText("v", std::string(CCompute::kMaxTextSize / 2 + 1, 'v'));
    // The cap is checked for a live dispatch and for a replayed one. Its message must appear both
    // times, even though a replayed block is otherwise not traced.
    for (const bool replay : {false, true}) {
        // Only the text this dispatch adds is searched, so the first round's message cannot
        // satisfy the second round.
        const std::string before = Log();
        CScriptBlock block("var", "name", "r");
        block.SetParameter("data", "$v+v");
        core.DispatchTag(block, replay);
        // The variable is made but holds nothing; it is neither missing nor holding a truncated
        // text.
        EXPECT_TRUE(core.GetVariables().Find("r") && Var("r").empty()) << replay;
        const std::string added = Log().substr(before.size());
        EXPECT_NE(std::string::npos,
                  added.find("[var data=\"\" name=\"r\"] the value of data builds a text longer "
                             "than 16777216 bytes; it is left empty\n"))
            << replay << "\n"
            << added.substr(0, 500);
        // Clearing r lets the second round's Find show that the variable was made again.
        core.GetVariables().Clear("r");
    }
}

TEST_F(InterpreterTest, TraceShowsPositionParametersAndResults)
{
    CVelisto& core = Boot("[var name=a data=5]\n[var name=b data=$a]\n[stop]\n");
    Frame();
    // Parameters come out sorted by name, and a dollar value shows its result in parentheses after
    // the text as written.
    EXPECT_TRUE(Logged("main.iet(2): [var data=\"$a\"(5) name=\"b\"]\n")) << Log();
    CScriptBlock engineMade("vibrate", "x", "1", 0);
    core.DispatchTag(engineMade, false);
    EXPECT_TRUE(Logged("\n[vibrate x=\"1\"]\n")) << "a block of line 0 has no position\n" << Log();
    // A negative line with a source name is shown as that name and the line without its sign, here
    // 7.
    CScriptBlock fromLua("vibrate", -7);
    fromLua.SetSourceName("scripts/init.lua");
    core.DispatchTag(fromLua, false);
    EXPECT_TRUE(Logged("\nscripts/init.lua(7): [vibrate]\n")) << Log();
    const std::string before = Log();
    // The log must not change at all for a replayed block.
    core.DispatchTag(CScriptBlock("vibrate", 3), true);
    EXPECT_EQ(before, Log()) << "a replayed block is not traced";
}

TEST_F(InterpreterTest, SecretsAreMaskedInTraceAndErrors)
{
    Boot("[var name=s data=topsecret]\n"
         "[nosuch pass=$s key=k-secret header_value0=h-secret header_key0=Accept user=u]\n[stop]\n");
    Frame();
    // The log is searched from the trace of main.iet(2) on, because the first script line traces
    // the plain assignment of the secret to s.
    for (const char* secret : {"topsecret", "k-secret", "h-secret"}) {
        // The variable's own assignment is traced on line 1; nothing after it may show the value.
        const std::string after = Log().substr(Log().find("main.iet(2)"));
        EXPECT_EQ(std::string::npos, after.find(secret)) << secret << "\n" << Log();
    }
    // In the trace, pass, key and header_value0 show "***", and the result of $s in parentheses is
    // masked too; header_key0 and user stay readable.
    EXPECT_TRUE(
        Logged("main.iet(2): [nosuch header_key0=\"Accept\" header_value0=\"***\" key=\"***\" pass=\"***\"(***) "
               "user=\"u\"]\n"))
        << Log();
    // The error line repeats the masked parameters but carries no result in parentheses.
    EXPECT_TRUE(Logged("main.iet(2): [nosuch header_key0=\"Accept\" header_value0=\"***\" key=\"***\" pass=\"***\" "
                       "user=\"u\"] 未知のタグ、または未定義のマクロです。\n"))
        << Log();
}

TEST_F(InterpreterTest, UrlPasswordsAndCredentialFieldsAreMaskedInTraceAndErrors)
{
    struct Case {
        const char* name;
        const char* url;
        const char* shown;
    };
    // Masked are the password of a user:password pair and the values of credential query fields,
    // also inside longer text; matching ignores case, as "Token" shows. Left alone are a user name
    // without a password, and text with no scheme even when it looks like user info and a query.
    const Case cases[] = {
        {"user info", "http://bob:pw-secret@h:81/a?x=1", "http://bob:***@h:81/a?x=1"},
        {"user info without a path", "http://bob:pw-secret@h", "http://bob:***@h"},
        {"query fields", "http://h/a?user=bob&password=q-secret&api_key=k-secret&Token=t-secret#frag",
         "http://h/a?user=bob&password=***&api_key=***&Token=***#frag"},
        {"a URL inside other text", "go to http://h/?pass=q-secret now", "go to http://h/?pass=*** now"},
        {"user name alone", "http://bob@h/?x=1", "http://bob@h/?x=1"},
        {"no URL", "a:b@c?pass=1", "a:b@c?pass=1"},
    };
    // The first script line puts a URL with a password into s, so the last [nosuch] checks that an
    // evaluated dollar value is masked as well.
    std::string script = "[var name=s data=\"http://u:v-secret@h/\"]\n";
    for (const Case& c : cases) script += std::string("[nosuch url=\"") + c.url + "\"]\n";
    Boot(script + "[nosuch url=$s]\n[stop]\n");
    Frame();
    const std::string after = Log().substr(Log().find("main.iet(2)"));
    EXPECT_EQ(std::string::npos, after.find("secret")) << Log();
    // The cases are written one per script line from main.iet(2) on, so the counter pairs each
    // case with its position in the log.
    int line = 2;
    for (const Case& c : cases) {
        const std::string prefix = "main.iet(" + std::to_string(line++) + "): [nosuch url=\"" + c.shown + "\"]";
        EXPECT_TRUE(Logged(prefix + "\n")) << c.name << "\n" << Log();
        // The trace line and the error line of the same block must both show the masked text.
        EXPECT_TRUE(Logged(prefix + " 未知のタグ")) << c.name << "\n" << Log();
    }
    EXPECT_TRUE(Logged("[nosuch url=\"$s\"(http://u:***@h/)]\n")) << Log();
}

TEST_F(InterpreterTest, LevelsAndModesDecideWhatIsWritten)
{
    struct Case {
        const char* name;
        int mode;
        int level;
        bool trace;
        bool error;
    };
    // Level 3 writes the trace and errors, level 1 errors only, and level 0 neither; debug mode 0
    // writes nothing whatever the level.
    const Case cases[] = {
        {"level 3", 2, 3, true, true},
        {"level 1", 2, 1, false, true},
        {"level 0", 2, 0, false, false},
        {"mode 0", 0, 3, false, false},
    };
    // Both settings are set before each case boots its own interpreter.
    for (const Case& c : cases) {
        CDynamicVariables::GetInstance().SetInt(settings::kDebugMode, c.mode);
        CDynamicVariables::GetInstance().SetInt(settings::kDebugLevel, c.level);
        Boot("[vibrate]\n[nosuch]\n");
        Frame();
        EXPECT_EQ(c.trace, Logged("main.iet(1): [vibrate]\n")) << c.name;
        EXPECT_EQ(c.error, Logged("main.iet(2): [nosuch] 未知")) << c.name;
    }
}

TEST_F(InterpreterTest, ErrorLinesAreIndentedPerCall)
{
    // main.iet calls sub.iet, which calls sub2.iet, so the two unknown tags sit one and two calls
    // deep. Level 1 keeps trace lines out of the log.
    Write("sub.iet", "*in\n[nosuch]\n[call file=sub2]\n[return]\n");
    Write("sub2.iet", "[nosuch b=2]\n[return]\n");
    CDynamicVariables::GetInstance().SetInt(settings::kDebugLevel, 1);
    Boot("[call file=sub label=in]\n[stop]\n");
    Frame();
    // Two spaces per call level: sub.iet's error gets two and sub2.iet's gets four.
    EXPECT_TRUE(Logged("  sub.iet(2): [nosuch] 未知のタグ、または未定義のマクロです。\n")) << Log();
    EXPECT_TRUE(Logged("    sub2.iet(1): [nosuch b=\"2\"] 未知のタグ、または未定義のマクロです。\n")) << Log();
}

TEST_F(InterpreterTest, MacrosTakeParametersInALocalFrameAndTheNewestFileWins)
{
    // macro.iet is searched for [greet] without any [macroadd], as the first call shows; m2.iet is
    // added later and has only *greet.
    Write("macro.iet", "*greet\n[var name=seen data=$who]\n[return]\n*only\n[var name=old data=1]\n[return]\n");
    Write("m2.iet", "*greet\n[var name=seen2 data=$who]\n[return]\n");
    // [greet] and [only] are not table rows, so they are looked up as macro labels, and who=
    // becomes a variable for the macro's run.
    CVelisto& core = Boot("[greet who=ann]\n[macroadd file=m2.iet]\n[greet who=bob]\n[only]\n[stop]\n");
    Frame();
    EXPECT_EQ("ann", Var("seen"));
    EXPECT_EQ("bob", Var("seen2")) << "m2.iet was added last, so it is searched first";
    EXPECT_EQ("1", Var("old")) << "a label only the older file has still runs";
    EXPECT_EQ(nullptr, core.GetVariables().Find("who")) << "the parameters left with the macro's frame";
    // Every macro call has returned, so no local frame is left open.
    EXPECT_EQ(0u, core.GetVariables().GetLocalFrameCount());
}

TEST_F(InterpreterTest, EventsRunHandlersOrJumpOrCall)
{
    Write("ev.iet", "*jumped\n[var name=j data=1]\n[stop]\n*called\n[var name=c data=1]\n[return]\n");
    // The script halts at its first [stop], so each event arrives while the interpreter is stopped
    // with the caret on the [var name=after] block.
    CVelisto& core = Boot("[stop]\n[var name=after data=1]\n[stop]\n");
    Frame();
    ASSERT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());

    // A handler alone runs its tag with the event's parameters, then resumes where the script was.
    CScriptBlock handler("event", "handler", "var");
    handler.SetParameter("name", "h");
    handler.SetParameter("data", "ran");
    // InvokeEvent returns false when the event was taken.
    EXPECT_FALSE(core.InvokeEvent(handler));
    Frame();
    EXPECT_EQ("ran", Var("h"));
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << "the interrupted position keeps its state";
    // The caret is still on block 1, the one after the first [stop]. The handler did not move it,
    // and [var name=after] has not run.
    EXPECT_EQ(1, core.GetCaret().index);
    EXPECT_EQ(0u, core.GetCallStack().size());
    EXPECT_EQ(0u, core.GetVariables().GetLocalFrameCount());

    CScriptBlock call("event", "label", "called");
    call.SetParameter("file", "ev.iet");
    // With call=1 the label is called and then returns; call=0 below jumps to it instead.
    call.SetParameter("call", "1");
    EXPECT_FALSE(core.InvokeEvent(call));
    Frame();
    EXPECT_EQ("1", Var("c"));
    EXPECT_EQ("main.iet", core.GetCaret().file) << "the call returned";

    CScriptBlock jump("event", "label", "jumped");
    jump.SetParameter("file", "ev.iet");
    jump.SetParameter("call", "0");
    EXPECT_FALSE(core.InvokeEvent(jump));
    Frame();
    EXPECT_EQ("1", Var("j"));
    // The jump leaves the caret in ev.iet, stopped at the [stop] under *jumped.
    EXPECT_EQ("ev.iet", core.GetCaret().file);

    // A label found nowhere and an empty block both make InvokeEvent return true.
    CScriptBlock missing("event", "label", "nowhere");
    EXPECT_TRUE(core.InvokeEvent(missing));
    EXPECT_TRUE(core.InvokeEvent(CScriptBlock()));
}

TEST_F(InterpreterTest, ScenarioNamesGainTheExtensionOnce)
{
    Write("chapter.iet", "[var name=x data=1]\n");
    CVelisto& core = Boot("");
    // LoadScenario takes the name by reference and writes back the name it settled on.
    std::string name = "chapter";
    ASSERT_FALSE(core.LoadScenario(name));
    EXPECT_EQ("chapter.iet", name);
    // With the file deleted, a second load of "chapter" must be served from the scenario kept by
    // the first load, and must still gain ".iet" only once.
    std::filesystem::remove(m_dir / "chapter.iet");
    name = "chapter";
    EXPECT_FALSE(core.LoadScenario(name)) << "the stored scenario is found without opening a file";
    EXPECT_EQ("chapter.iet", name);
    name = "absent";
    // A name that matches nothing fails with true and is handed back unchanged.
    EXPECT_TRUE(core.LoadScenario(name));
    EXPECT_EQ("absent", name);
}

TEST_F(InterpreterTest, ParseAndLuaErrorsAreLoggedOnceAtLoad)
{
    // The Lua chunk has a syntax error on its second line, and [/if] closes nothing. Loading must
    // report both and still keep the scenario.
    CVelisto& core = Boot("[lua]\nx = = 1\n[/lua]\n[/if]\n[stop]\n");
    Frame();
    // The position is the file and line of the [lua] block, followed by Lua's own message, which
    // counts lines inside the chunk.
    const std::string luaLine = "main.iet(1): [Lua] [string \"...\"]:2: unexpected symbol near '='\n";
    EXPECT_TRUE(Logged(luaLine)) << Log();
    // The first and last match are at the same place, so the Lua error is written once and not
    // again when the block runs.
    EXPECT_EQ(Log().find(luaLine), Log().rfind(luaLine));
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << "the scenario loaded despite its errors";
    const ScriptBlockList* blocks = core.FindScenario("main.iet");
    ASSERT_NE(nullptr, blocks);
    // The first block's script parameter is empty, so the chunk's text is not held in the
    // scenario.
    EXPECT_EQ("", (*blocks)[0]->GetParameter("script")) << "the chunk is never kept";
    EXPECT_TRUE(Logged("\nmain.iet(4): ")) << "the file name, then the parser's line" << Log();
}

// "KSB", an unread byte, 0, the record count, then records (see the compiled-script reader).
std::string CompiledScript()
{
    // The four bytes of the value, in the machine's byte order.
    const auto i32 = [](std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // A text is its length as four bytes, then its bytes, then a terminating zero byte.
    const auto text = [&](const std::string& t) { return i32(static_cast<std::int32_t>(t.size())) + t + '\0'; };
    // The explicit length keeps the zero byte, which the constructor taking only a character
    // pointer would stop at; the record count 4 follows.
    std::string out = std::string("KSB\x01\x00", 5) + i32(4);
    out += i32(1) + text("start");
    out += i32(0) + text("var") + i32(3) + i32(2) + text("name") + text("k") + text("data") + text("compiled");
    out += i32(2) + text("skipped");
    out += i32(0) + text("stop") + i32(4) + i32(0);
    return out;
}

// The main script jumps by label into the compiled file and runs its var and stop. Of the file's
// four records, only two become blocks of the scenario.
TEST_F(InterpreterTest, CompiledScriptsRunWithTheirLabels)
{
    Write("bin.iet", CompiledScript());
    CVelisto& core = Boot("[jump file=bin label=start]\n");
    Frame();
    EXPECT_EQ("compiled", Var("k"));
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    EXPECT_EQ(2u, core.FindScenario("bin.iet")->size());
}

TEST_F(InterpreterTest, BootNameWithoutExtensionRunsAndResetKeepsVariables)
{
    // The boot name has no extension. Boot still writes main.iet, but the interpreter starts from
    // the boot setting.
    CDynamicVariables::GetInstance().SetString(settings::kBoot, "start");
    // runs starts unset and $runs+1 gives 1, so an unset variable adds as 0.
    Write("start.iet", "[var name=runs data=$runs+1]\n[stop]\n");
    Boot("");
    Frame();
    EXPECT_EQ("start.iet", m_core->GetCaret().file);
    EXPECT_EQ("1", Var("runs"));
    // Start(true) restarts from the boot scenario's first block and returns false on success.
    ASSERT_FALSE(m_core->Start(true));
    EXPECT_EQ(0, m_core->GetCaret().index);
    EXPECT_EQ(CVelisto::STATUS_RUNNING, m_core->GetStatus());
    Frame();
    EXPECT_EQ("2", Var("runs")) << "variables survive a reset";
    CDynamicVariables::GetInstance().SetString(settings::kBoot, "missing.iet");
    // With a boot file that does not exist, Start reports failure by returning true.
    EXPECT_TRUE(m_core->Start(true));
}

// "Www Mmm d hh:mm:ss yyyy", single spaces, the day without padding.
bool IsCDate(const std::string& text)
{
    const std::set<std::string> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const std::set<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::istringstream in(text);
    std::string day, month, date, time, year, rest;
    in >> day >> month >> date >> time >> year >> rest;
    // The day must be one or two digits with no leading zero, so a zero-padded day fails.
    const bool digits = !date.empty() && date[0] != '0' && date.size() <= 2 &&
        date.find_first_not_of("0123456789") == std::string::npos;
    const bool clock = time.size() == 8 && time[2] == ':' && time[5] == ':';
    // Rebuilding the text with single spaces and comparing it to the input rejects extra spaces,
    // such as a day padded with a space, and any trailing text.
    return days.count(day) && months.count(month) && digits && clock && year.size() == 4 && rest.empty() &&
        text == day + " " + month + " " + date + " " + time + " " + year;
}

TEST_F(InterpreterTest, SystemVariablesAtFirstStart)
{
    CVelisto& core = Boot("");
    // The version numbers are fixed values the interpreter sets at start.
    EXPECT_EQ(2552, core.GetVariables().GetInt("s.engineversion"));
    EXPECT_EQ(1103, core.GetVariables().GetInt("s.minimumsupportversion"));
    EXPECT_EQ(1002, core.GetVariables().GetInt("s.savedataversion"));
    EXPECT_EQ(1000, core.GetVariables().GetInt("s.automodewait"));
    // s.datapath is the game data path that SetUp pointed at the temporary folder.
    EXPECT_EQ(m_dir.Path().string(), Var("s.datapath"));
    EXPECT_TRUE(IsCDate(Var("s.builddate"))) << Var("s.builddate");
    // The kernel's release as uname reports it: "6.1.0-18-amd64" gives "6.1".
    const std::string release = RunCommand("uname -r");
    // The text up to the second dot. When there is only one dot, the second find gives npos and
    // substr keeps the whole release.
    const std::string expected = release.substr(0, release.find('.', release.find('.') + 1));
    EXPECT_EQ(expected, Var("s.windowsversion"));
    EXPECT_FALSE(Var("s.copyright").empty());
}

TEST_F(InterpreterTest, CharsetConversionsOnlyForShiftJis)
{
    const std::string utf8 = "\xE3\x81\x82"; // HIRAGANA A
    const std::string sjis = "\x82\xA0";
    struct Case {
        const char* name;
        int encoding;
        std::string toScript;
        std::string toUtf8;
    };
    // Only the Shift-JIS process encoding converts. With EUC-JP and UTF-8, both calls return their
    // input unchanged, so the Shift-JIS bytes come back as they went in.
    const Case cases[] = {
        {"Shift-JIS", ENCODING_SHIFT_JIS, sjis, utf8},
        {"EUC-JP unchanged", ENCODING_EUC_JP, utf8, sjis},
        {"UTF-8 unchanged", ENCODING_UTF8, utf8, sjis},
    };
    for (const Case& c : cases) {
        SetProcessEncoding(c.encoding);
        // The interpreter is built without a mixer and never started; the conversions need no
        // running script.
        CVelisto core(m_window, MakeLua, std::make_shared<fakes::FakeKeySource>());
        EXPECT_EQ(c.toScript, core.Utf8ToScriptText(utf8)) << c.name;
        EXPECT_EQ(c.toUtf8, core.ScriptTextToUtf8(sjis)) << c.name;
    }
    // Puts back the UTF-8 encoding that SetUp chose, since the encoding belongs to the whole
    // process.
    SetProcessEncoding(ENCODING_UTF8);
}

TEST_F(InterpreterTest, ToolTextKeepsTheNewestMebibyte)
{
    CVelisto& core = Boot("");
    const std::string line(1000, 'x');
    // The lines are 1002 to 1005 bytes each, about 1.2 million bytes in all, so the oldest ones
    // must be dropped.
    for (int i = 0; i < 1200; ++i) core.GetDebugTags().WriteConsole(std::to_string(i) + line + "\n");
    EXPECT_LE(Log().size(), CDebugTags::kMaxToolText);
    // The kept text may fall short of the cap by less than two lines, so trimming drops whole
    // lines but no more than it needs.
    EXPECT_GT(Log().size(), CDebugTags::kMaxToolText - 2 * line.size());
    // The newest line is "1199", 1000 x's and a newline, line.size() + 5 = 1005 bytes. Its last
    // match plus 1005 equals the text's size only when it ends the text, which makes the unsigned
    // difference 0.
    EXPECT_EQ(0u, Log().rfind("1199" + line + "\n") + line.size() + 5 - Log().size());
    // Each line starts with its number, so a first character of 'x' would mean the cut fell inside
    // a line.
    EXPECT_NE('x', Log()[0]) << "the text starts at a whole line";
}

TEST_F(InterpreterTest, ReachingTheEndEndsTheScriptAndSavesOnce)
{
    // There is no [stop], so the script runs off its last block.
    CVelisto& core = Boot("[var name=a data=1]\n[var name=b data=2]\n");
    Frame();
    EXPECT_EQ(CVelisto::STATUS_END, core.GetStatus());
    // Reaching the end makes one forced save, and a further frame must not make a second.
    EXPECT_EQ(1, core.GetSaveData().GetForcedSaveCount());
    Frame();
    EXPECT_EQ(1, core.GetSaveData().GetForcedSaveCount());
}

TEST_F(InterpreterTest, CaretIndexOutsideTheScenarioEndsTheScript)
{
    // One index before the first block and one far past the last, both outside the two-block
    // scenario.
    for (std::int32_t index : {-1, 99}) {
        CVelisto& core = Boot("[var name=a data=1]\n[stop]\n");
        // The index is set after Boot and before the first frame, so no block has run yet.
        core.GetCaret().index = index;
        Frame();
        EXPECT_EQ(CVelisto::STATUS_END, core.GetStatus()) << index;
        EXPECT_TRUE(Logged("outside the scenario")) << Log();
        // a stays unset, so the block at index 0 never ran.
        EXPECT_EQ("", Var("a"));
    }
}

} // namespace
} // namespace velisto::test
