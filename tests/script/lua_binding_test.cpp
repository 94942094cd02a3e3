// The interpreter's Lua: [lua] chunks at load, [calllua], calls by dotted name, hooks and the three filters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "framework/file.h"
#include "script/save_fixture.h"
#include "tags/event_tags.h"

namespace velisto::test {
namespace {

// GetLastError holds this text after CallFunction or CallGameFunction cannot resolve a name, and a
// [calllua] naming a missing function logs it after its tag; the tests compare it whole.
constexpr const char* kFunctionNotFound = "指定されたfunctionが見つかりません";

// Each test boots one or more games through SaveTest's Boot, runs frames and then reads the game's
// log, variables and Lua state. m_config is declared before m_configEnv, so the folder exists
// before the variable points at it.
class LuaBindingTest : public SaveTest {
protected:
    // The installation's key that signs persisted code, made in a folder of the test's own.
    CTempDir m_config;
    // For the test's life, XDG_CONFIG_HOME names m_config, so the persist key is made under
    // m_config as velisto/lua-persist.key.
    CScopedEnv m_configEnv{"XDG_CONFIG_HOME", m_config.Path().string()};

    // Runs Lua in the game's state; a failed assert shows as the test's failure text.
    void ExpectLua(const std::string& code)
    {
        // LuaOf reads m_core, which each Boot replaces, so after a second Boot the code runs in
        // the new game.
        CLua& lua = LuaOf(*m_core);
        // DoString returns true on failure, which is why success is expected false here and
        // failure true further down.
        EXPECT_FALSE(lua.DoString(code)) << lua.GetLastError();
    }
    // Counts every occurrence of text in the log. The search resumes one character past each hit,
    // so overlapping hits count too: "aa" in "aaa" counts 2. Tests use it to prove that an error
    // is logged exactly once.
    std::size_t Count(const std::string& text) const
    {
        std::size_t count = 0;
        for (std::size_t at = Log().find(text); at != std::string::npos; at = Log().find(text, at + 1)) ++count;
        return count;
    }
};

// [calllua] hands the engine object and a table of all its attributes to the function; c=$1+1 is
// evaluated before the call.
TEST_F(LuaBindingTest, ChunksRunAtLoadAndCallLuaPassesEveryAttribute)
{
    CVelisto& core = Boot("[lua]\nfunction f(obj, t) got = t; self = obj end\n[/lua]\n"
                          "[calllua function=f a=1 b=\"x y\" c=$1+1]\n[stop]\n");
    Frame();
    // Reaching STATUS_STOPPED shows that the script ran past the call to [stop].
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    // Every attribute arrives as a string, the evaluated one included, and the table also holds
    // the function attribute itself.
    ExpectLua("assert(got.a == '1' and got.b == 'x y' and got.c == '2' and got['function'] == 'f')");
    // Exactly four keys, so nothing beyond the tag's attributes is put in the table.
    ExpectLua("local n = 0 for k, v in pairs(got) do n = n + 1 end assert(n == 4, n)");
    ExpectLua("assert(tostring(self) == 'Engine Object', tostring(self))");
}

// The debug tool's text and the scripts' [lua] blocks reach the same loader: source text only.
TEST_F(LuaBindingTest, TextRunAsAChunkIsSourceOnly)
{
    Boot("[stop]\n");
    Frame();
    // The file is kept in the test's own config folder.
    const std::string path = m_config / "dumped.luac";
    // string.dump writes the precompiled form of a function that would set ran.
    ExpectLua("local f = assert(io.open('" + path +
              "', 'wb')) f:write(string.dump(function() ran = true end)) f:close()");
    const std::string dumped = ReadFileBytes(path);
    // A precompiled Lua chunk starts with the ESC byte, which tells us the dump is binary and not
    // source.
    ASSERT_EQ('\033', dumped.at(0));
    CLua& lua = LuaOf(*m_core);
    // The same loader the debug tool uses must refuse the binary chunk.
    EXPECT_TRUE(lua.DoString(dumped));
    // find returning 0 means the error starts with the loader's refusal text.
    EXPECT_EQ(0u, lua.GetLastError().find("(string): precompiled chunk")) << lua.GetLastError();
    // The dumped function never ran.
    ExpectLua("assert(ran == nil)");
}

TEST_F(LuaBindingTest, FailingChunksAndCallsAreLoggedAndTheGameGoesOn)
{
    // Lua errors are logged with the script line of the tag that ran them, so the chunk's error
    // names the first [lua] and each [calllua] names its own line. Inside a chunk, Lua counts the
    // [lua] line as 1, which is why both errors report :2.
    CVelisto& core = Boot("[lua]\nerror('chunk broke')\n[/lua]\n"
                          "[lua]\nfunction g(obj) error('call broke') end\nfunction h(obj) error({}) end\n[/lua]\n"
                          "[calllua function=g]\n[calllua function=missing]\n[calllua function=h]\n"
                          "[var name=after data=1]\n[stop]\n");
    // A single frame runs the whole script, because none of its tags waits.
    Frame();
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    // The last [var] ran, so a failing chunk or call stops neither the script nor the later tags.
    EXPECT_EQ("1", Var("after"));
    EXPECT_EQ(1u, Count("main.iet(1): [Lua] [string \"...\"]:2: chunk broke\n")) << Log();
    EXPECT_TRUE(Logged("main.iet(8): [calllua function=\"g\"] [string \"...\"]:2: call broke\n")) << Log();
    EXPECT_TRUE(Logged("main.iet(9): [calllua function=\"missing\"] " + std::string(kFunctionNotFound) + "\n"))
        << Log();
    // An error raised with a table has no message, so Lua's own text for it is logged.
    EXPECT_TRUE(Logged("main.iet(10): [calllua function=\"h\"] (error object is a table value)\n")) << Log();
}

TEST_F(LuaBindingTest, CallsThatCallThemselvesThroughTagsEndInALuaError)
{
    // f re-enters itself through obj:tag with a [calllua] naming f, and nothing in the script
    // stops the recursion; only the interpreter's depth limit ends it.
    CVelisto& core = Boot("[lua]\nfunction f(obj) depth = (depth or 0) + 1 obj:tag{'calllua', ['function'] = 'f'} end\n"
                          "[/lua]\n[calllua function=f]\n[var name=after data=1]\n[stop]\n");
    Frame();
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    // The overflow ends as a logged Lua error, and the script goes on to set after.
    EXPECT_EQ("1", Var("after"));
    EXPECT_TRUE(Logged("stack overflow")) << Log();
    // depth counts how often f was entered; it must pass 10 but never reach past 200, so the limit
    // stops the nesting well before it grows unbounded.
    ExpectLua("assert(depth > 10 and depth <= 200, depth)");
}

// CallFunction resolves a dotted name one segment at a time. An empty segment, a non-table value
// partway (n is the number 5), a final value that is not a function (a.b is a table) and an
// __index that raises (m) all return true with kFunctionNotFound. The raised error is not passed
// on.
TEST_F(LuaBindingTest, DottedNamesAreLookedUpProtected)
{
    struct Case {
        const char* name;
        bool fails;
    };
    const Case cases[] = {
        {"a.b.c", false}, {"top", false}, {"a..c", true}, {"", true},    {".top", true}, {"top.", true},
        {"n.b.c", true},  {"n.b", true},  {"m.x", true},  {"a.b", true}, {"none", true}, {"a.none.c", true},
    };
    Boot("[lua]\na = {b = {c = function(obj) hit = 'abc' end}} n = 5\n"
         "m = setmetatable({}, {__index = function() error('no fields here') end})\n"
         "function top(obj) hit = 'top' end\n[/lua]\n[stop]\n");
    Frame();
    CLua& lua = LuaOf(*m_core);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs before each case; the empty error that successful cases expect depends on it.
        lua.ClearResponse();
        ExpectLua("hit = nil");
        EXPECT_EQ(c.fails, lua.CallFunction(c.name));
        EXPECT_EQ(c.fails ? kFunctionNotFound : "", lua.GetLastError());
        // hit shows whether the function was actually called, apart from what the return value
        // says.
        ExpectLua(c.fails ? "assert(hit == nil)" : "assert(hit ~= nil)");
    }
    // The lookups changed neither the values they read nor the tables they walked.
    ExpectLua("assert(n == 5 and type(a.b.c) == 'function')");
}

// A name from a slot walks the game's plain tables to a function written in Lua; the libraries that reach
// outside the game, C functions (loaders, engine methods) and metamethods are never reached.
TEST_F(LuaBindingTest, NamesFromASlotResolveOnlyToTheGamesOwnLuaFunctions)
{
    struct Case {
        const char* name;
        bool found;
    };
    const Case cases[] = {
        {"top", true},
        {"game.menu.onClick", true},
        {"game.onSave", true},
        {"os.exit", false},
        {"_G.os.exit", false},
        {"game.lib.exit", false}, // the os table under a game name
        {"game.run", false},      // os.exit under a game name
        {"game.loader", false},   // loadstring under a game name
        {"package.loaded.game.onSave", false},
        {"debug.sethook", false},
        {"pluto.persist", false},
        {"obj.save", false},     // the engine object is no plain table
        {"game.method", false},  // an engine method under a game name
        {"proxy.onSave", false}, // reached only through __index
        {"game.menu.none", false},
    };
    // game holds real Lua functions next to the os table, os.exit and loadstring under game names.
    // proxy reaches game only through __index. grab stores the engine object in the global obj and
    // its callShellExecute method as game.method.
    Boot("[lua]\nfunction top(obj) hit = 'top' end\n"
         "game = {menu = {onClick = function(obj) hit = 'menu' end}, onSave = function(obj) hit = 'save' end,\n"
         "  lib = os, run = os.exit, loader = loadstring}\n"
         "proxy = setmetatable({}, {__index = game})\n"
         "function grab(o) obj = o; game.method = o.callShellExecute end\n"
         "[/lua]\n[calllua function=grab]\n[stop]\n");
    Frame();
    CLua& lua = LuaOf(*m_core);
    // game.method is a function, so its refusal below comes from what it is, not from a nil.
    ExpectLua("assert(type(game.method) == 'function')");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectLua("hit = nil");
        // CallGameFunction follows CallFunction's convention: true means the name was refused.
        EXPECT_EQ(!c.found, lua.CallGameFunction(c.name));
        ExpectLua(c.found ? "assert(hit ~= nil)" : "assert(hit == nil)");
        if (!c.found) {
            EXPECT_EQ(kFunctionNotFound, lua.GetLastError());
        }
    }
    // CallFunction follows __index, so proxy.onSave succeeds through it even though
    // CallGameFunction refuses the same name.
    EXPECT_FALSE(lua.CallFunction("proxy.onSave")) << "the game's own calls keep their look-up";
}

TEST_F(LuaBindingTest, TagFilterDropsScriptTagsButNotTagsFromLua)
{
    Boot("[lua]\nfunction init(obj)\n"
         "  obj:setTagFilter{var = function(o, t)\n"
         "    if t.name == 'boom' then error('filter broke') end\n"
         "    if t.name == 'dropped' then return 1 end\n"
         "    return 0.4 end}\n"
         "  obj:tag{'var', name = 'fromLua', data = 'lua'}\n"
         "  obj:tag{'var', name = 'dropped', data = 'lua'}\n"
         "end\n[/lua]\n"
         "[calllua function=init]\n[var name=dropped data=script]\n[var name=kept data=1]\n"
         "[var name=boom data=1]\n[var name=boom data=$boom+1]\n[stop]\n");
    Frame();
    EXPECT_EQ("lua", Var("dropped")) << "the script's tag is dropped, Lua's own is not filtered";
    EXPECT_EQ("lua", Var("fromLua"));
    EXPECT_EQ("1", Var("kept")) << "0.4 counts as 0";
    // The first boom sets 1, and the second evaluates $boom+1 to 2. Each time the filter raises,
    // it is logged, and the tag still runs.
    EXPECT_EQ("2", Var("boom")) << "a failing filter lets its tag run, every time";
    // The filter's error sits on the fourth line of its chunk, counting the [lua] line as 1.
    EXPECT_EQ(2u, Count("[Lua] TagFilter var: [string \"...\"]:4: filter broke\n")) << Log();
}

// The event filter's number is rounded to the nearest integer, with ties going to the even one.
// Then 2 skips the event and InvokeEvent returns true, 1 skips it and returns false, 0 lets the
// handler run, and any other number skips it and returns false. A raise or a non-number is logged
// and lets the handler run.
TEST_F(LuaBindingTest, EventFilterVerdicts)
{
    struct Case {
        const char* name;
        const char* verdict;
        bool result;
        bool handled;
        bool errorLogged;
    };
    const Case cases[] = {
        {"2 skips and reports true", "2", true, false, false},
        {"1 skips and reports false", "1", false, false, false},
        {"0 handles the event", "0", false, true, false},
        // Rounded to the nearest integer, a tie to the even one.
        {"0.6 counts as 1", "0.6", false, false, false},
        {"1.6 counts as 2", "1.6", true, false, false},
        {"2.4 counts as 2", "2.4", true, false, false},
        {"0.4 counts as 0", "0.4", false, true, false},
        {"-0.4 counts as 0", "-0.4", false, true, false},
        {"0.5 counts as 0", "0.5", false, true, false},
        {"1.5 counts as 2", "1.5", true, false, false},
        {"2.5 counts as 2", "2.5", true, false, false},
        {"past the integers counts as not 0", "1e300", false, false, false},
        {"an error handles it and is logged", "boom", false, true, true},
        {"no number is an error too", "none", false, true, true},
    };
    CVelisto& core = Boot("[lua]\nfunction init(obj) obj:setEventFilter(function(o, name, t)\n"
                          "  if t.verdict == 'boom' then error('event broke') end\n"
                          "  if t.verdict == 'none' then return nil end\n"
                          "  seen = name return tonumber(t.verdict) end) end\n[/lua]\n"
                          "[calllua function=init]\n[stop]\n");
    Frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An event block named clickevent whose handler attribute is "nothing"; the verdict
        // attribute reaches the filter in t.
        CScriptBlock event("clickevent", "handler", "nothing");
        event.SetParameter("verdict", c.verdict);
        // A handled event pushes exactly one frame on the call stack; depth is the size before the
        // event.
        const std::size_t depth = core.GetCallStack().size();
        // The log's length before the event, so the search for an error only looks at this case's
        // output.
        const std::size_t logged = Log().size();
        EXPECT_EQ(c.result, core.InvokeEvent(event));
        EXPECT_EQ(c.handled, core.GetCallStack().size() == depth + 1);
        EXPECT_EQ(c.errorLogged, Log().find("[Lua] EventFilter clickevent: ", logged) != std::string::npos) << Log();
        // The frame a handled event pushed is popped, so each case starts at the same depth.
        if (core.GetCallStack().size() > depth) {
            ASSERT_FALSE(core.Return());
        }
        // Clears blocks left pending on the caret, so one case's event leaves nothing for the
        // next.
        core.GetCaret().pendingBlocks.clear();
    }
    // seen is set only on the paths that return a number, and it takes the event block's name.
    ExpectLua("assert(seen == 'clickevent')");
}

TEST_F(LuaBindingTest, FailingLogFilterIsRemovedAfterItsFirstError)
{
    // quiet hides lines holding "hidden" (1) and shows the rest (0). broken raises on every line;
    // its raise sits on the fourth line of the chunk.
    Boot("[lua]\nfunction quiet(obj) obj:setLogFilter(function(o, line)\n"
         "  if line:find('hidden') then return 1 end return 0 end) end\n"
         "function broken(obj) obj:setLogFilter(function(o, line) error('log broke') end) end\n[/lua]\n"
         "[calllua function=quiet]\n[debugprint text=hidden1]\n[debugprint text=shown1]\n"
         "[calllua function=broken]\n[debugprint text=hidden2]\n[debugprint text=hidden3]\n[stop]\n");
    Frame();
    EXPECT_FALSE(Logged("hidden1")) << Log();
    EXPECT_TRUE(Logged("shown1")) << Log();
    const std::size_t error = Log().find("[Lua] LogFilter: [string \"...\"]:4: log broke\n");
    ASSERT_NE(std::string::npos, error) << Log();
    // One error line only: after its first raise the filter is removed, so hidden3 never reaches
    // it and is shown.
    EXPECT_EQ(1u, Count("[Lua] LogFilter: ")) << "the filter is gone after its first error";
    // The line being filtered follows the error line.
    EXPECT_LT(error, Log().find("hidden2")) << Log();
    EXPECT_TRUE(Logged("hidden3")) << Log();
}

TEST_F(LuaBindingTest, FailingHookIsCalledOnceAndSettingItAgainReenablesIt)
{
    // tick raises every time it is called. init names it for onEnterFrame, and names waiting for
    // onClickWait, which sets the click-wait-in hook.
    CVelisto& core = Boot("[lua]\nfunction tick(obj) ticks = (ticks or 0) + 1 error('tick broke') end\n"
                          "function init(obj) obj:setEventHandler{onEnterFrame = 'tick', onClickWait = 'waiting'} end\n"
                          "function waiting(obj) waited = (waited or 0) + 1 end\n[/lua]\n"
                          "[calllua function=init]\n[stop]\n");
    Frame();
    Frame();
    Frame();
    // Three frames, but tick ran once: the failure cleared the hook's name, as the next check
    // shows.
    ExpectLua("assert(ticks == 1, ticks)");
    EXPECT_EQ(1u, Count("[Lua] onEnterFrame tick: [string \"...\"]:2: tick broke\n")) << Log();
    EXPECT_EQ("", core.GetHooks().GetNames().enterFrame);
    EXPECT_EQ("waiting", core.GetHooks().GetNames().clickWaitIn) << "onClickWait names the click-wait-in hook";
    // Calling init again names the hook again, so the next frame calls tick a second time.
    ASSERT_FALSE(LuaOf(core).CallFunction("init"));
    Frame();
    ExpectLua("assert(ticks == 2, ticks)");
    // Setting the click-wait status runs the click-wait-in hook at once; waited is checked
    // straight after.
    core.SetStatus(CVelisto::STATUS_CLICK_WAIT);
    ExpectLua("assert(waited == 1)");
}

TEST_F(LuaBindingTest, EveryHookRunsAtItsPlaceAndLogsItsOwnFailureLine)
{
    // key is the setEventHandler entry, trigger brings about the hook's moment, line is the log
    // prefix, and hook points to the CHookNames field that holds the hook's name. The debug-skip
    // hook logs under a prefix that differs from its key.
    struct Case {
        const char* key;
        std::function<void(CVelisto&)> trigger;
        const char* line;
        std::string CVelisto::CHookNames::*hook;
    };
    const Case cases[] = {
        {"onEnterFrame", [this](CVelisto&) { Frame(); },
         "[Lua] onEnterFrame hook: ", &CVelisto::CHookNames::enterFrame},
        {"onClickWaitIn", [](CVelisto& core) { core.SetStatus(CVelisto::STATUS_CLICK_WAIT); },
         "[Lua] onClickWaitIn hook: ", &CVelisto::CHookNames::clickWaitIn},
        {"onClickWaitOut",
         [](CVelisto& core) {
             // The caret is put in click wait first, so that switching the game to running leaves
             // a click wait.
             core.GetCaret().SetStatus(CVelisto::STATUS_CLICK_WAIT);
             core.SetStatus(CVelisto::STATUS_RUNNING);
         },
         "[Lua] onClickWaitOut hook: ", &CVelisto::CHookNames::clickWaitOut},
        {"onSave", [](CVelisto& core) { core.DispatchTag(CScriptBlock("save", "file", "h.dat"), false); },
         "[Lua] onSave hook: ", &CVelisto::CHookNames::save},
        {"onDebugSkipOut",
         [this](CVelisto& core) {
             // The hook is expected to have run by the end of the frame that follows setting a
             // skip target.
             core.GetDebugTags().SetSkipTarget(100);
             Frame();
         },
         "[Lua] luaOnDebugSkipOut hook: ", &CVelisto::CHookNames::debugSkipOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A fresh game per key; hook counts its calls and raises, and init registers it under the
        // case's key.
        CVelisto& core = Boot(std::string("[lua]\nfunction hook(obj, t) calls = (calls or 0) + 1 error('broke') end\n"
                                          "function init(obj) obj:setEventHandler{") +
                              c.key + " = 'hook'} end\n[/lua]\n[stop]\n");
        Frame();
        ASSERT_FALSE(LuaOf(core).CallFunction("init"));
        // .*c.hook reads the name field that this key sets.
        ASSERT_EQ("hook", core.GetHooks().GetNames().*c.hook);
        c.trigger(core);
        ExpectLua("assert(calls == 1, calls)");
        EXPECT_EQ(1u, Count(std::string(c.line) + "[string \"...\"]:2: broke\n")) << Log();
        // After its one failing call, the hook's name is cleared.
        EXPECT_EQ("", core.GetHooks().GetNames().*c.hook) << "a failing hook is called once";
    }
}

// The second game never calls init; its onLoad hook exists only because the slot records the hook
// names.
TEST_F(LuaBindingTest, LoadHookNamedInASlotRunsAfterTheLoad)
{
    const std::string script = "[lua]\nfunction loaded(obj, t) loadedFrom = t.file end\n"
                               "function saving(obj, t) savedTo = t.file end\n"
                               "function init(obj) obj:setEventHandler{onLoad = 'loaded', onSave = 'saving'} end\n"
                               "[/lua]\n[stop]\n";
    CVelisto& first = Boot(script);
    Frame();
    ASSERT_FALSE(LuaOf(first).CallFunction("init"));
    first.DispatchTag(CScriptBlock("save", "file", "s1.dat"), false);
    ExpectLua("assert(savedTo == 's1.dat', savedTo)");

    // A fresh game has no hooks until the slot brings them.
    CVelisto& second = Boot(script);
    Frame();
    EXPECT_EQ("", second.GetHooks().GetNames().load);
    // The load restores the hook names from the slot and then calls the load hook with the load
    // tag's attributes, so t.file is the slot's name.
    second.DispatchTag(CScriptBlock("load", "file", "s1.dat"), false);
    EXPECT_EQ("loaded", second.GetHooks().GetNames().load);
    ExpectLua("assert(loadedFrom == 's1.dat', loadedFrom)");
}

// What a Lua title menu registers comes back with a slot loaded in a fresh game: a button's Lua handler,
// keys and window buttons running built-in tags, and a hook in a table of the game.
TEST_F(LuaBindingTest, RegistrationsAndHooksOfALuaMenuComeBackWithASlot)
{
    // The hook is named by a dotted path into a game table, and the button handler is a function
    // inside a nested table.
    const std::string lua = "[lua]\ngame = {menu = {}}\n"
                            "function game.menu.start(obj, t) started = t['function'] end\n"
                            "function game.onSave(obj, t) savedTo = t.file end\n"
                            "function init(obj) obj:setEventHandler{onSave = 'game.onSave'} end\n[/lua]\n";
    // Registers a layer click that runs [calllua], two key pushes that run built-in tags, and a
    // window-button event, then saves with all of them in place.
    Boot(lua +
         "[calllua function=init]\n[lyc id=btn width=8 height=8 color=FF0000]\n"
         "[setonclick id=btn handler=calllua function=game.menu.start]\n"
         "[setonpush key=27 handler=exec command=rclick]\n[setonpush key=65 handler=var name=pushed data=1]\n"
         "[setonwindowbutton handler=exec command=backlog]\n[save file=menu.dat]\n[stop]\n");
    Frame();
    ASSERT_TRUE(Exists("menu.dat")) << Log();

    CVelisto& core = Boot(lua + "[load file=menu.dat]\n[stop]\n");
    Frame();
    // The load logs no refusal to replay the slot's records.
    EXPECT_FALSE(Logged("ロードデータの記録を再生しません")) << Log();
    EXPECT_EQ("game.onSave", core.GetHooks().GetNames().save);
    std::map<std::int32_t, std::string> keys;
    // Maps each restored key event to the tag its handler runs.
    for (const auto& [key, block] : core.GetEventTags().GetKeyEvents()) keys[key] = block.GetParameter("handler");
    EXPECT_EQ((std::map<std::int32_t, std::string>{{27, "exec"}, {65, "var"}}), keys);
    // OnWindowButton returns true here because a window-button event came back with the slot.
    EXPECT_TRUE(core.OnWindowButton(1)) << "the window-button event came back";

    const auto button = core.GetStage().FindByPath("btn");
    ASSERT_TRUE(button);
    // FindByPath returns the general layer type; RaiseLayerEvent needs a CVelistoLayer.
    auto layer = std::dynamic_pointer_cast<CVelistoLayer>(button);
    ASSERT_TRUE(layer);
    RaiseLayerEvent(*layer, ILayer::EVENT_CLICK);
    // The click's handler runs over the next frames; the function receives its own dotted name in
    // t['function'].
    for (int i = 0; i < 3; ++i) Frame();
    ExpectLua("assert(started == 'game.menu.start', tostring(started))");
    // The restored onSave hook, named by its dotted path, still runs.
    core.DispatchTag(CScriptBlock("save", "file", "again.dat"), false);
    ExpectLua("assert(savedTo == 'again.dat', tostring(savedTo))");
}

TEST_F(LuaBindingTest, LuaValuesSavedInASlotComeBackOnLoad)
{
    // The hooks carry a graph of Lua values through a slot variable, hex-coded, as a game would.
    const std::string script =
        "[lua]\n"
        "local function hex(s) return (s:gsub('.', function(c) return string.format('%02x', c:byte()) end)) end\n"
        "local function unhex(h) return (h:gsub('..', function(x) return string.char(tonumber(x, 16)) end)) end\n"
        "function saving(obj)\n"
        "  obj:tag{'var', name = 'luastate', data = hex(pluto.persist({[coroutine.yield] = 'y'}, state))}\n"
        "end\n"
        "function loaded(obj) state = pluto.unpersist({y = coroutine.yield}, unhex(obj:var('luastate'))) end\n"
        "function init(obj)\n"
        "  local n = 0\n"
        "  state = {count = function() n = n + 1 return n end, name = 'saved'}\n"
        "  state.self = state state.count() state.count()\n"
        "  state.scene = coroutine.create(function(first)\n"
        "    local second = coroutine.yield('shown ' .. first)\n"
        "    return 'scene ended with ' .. second .. ' after ' .. state.count()\n"
        "  end)\n"
        "  assert(select(2, coroutine.resume(state.scene, 'title')) == 'shown title')\n"
        "  obj:setEventHandler{onSave = 'saving', onLoad = 'loaded'}\n"
        "end\n"
        "[/lua]\n[stop]\n";
    CVelisto& first = Boot(script);
    Frame();
    ASSERT_FALSE(LuaOf(first).CallFunction("init"));
    first.DispatchTag(CScriptBlock("save", "file", "lua.dat"), false);
    // The save logged no Lua error, so the closure and the coroutine persisted.
    EXPECT_FALSE(Logged("[Lua]")) << Log();

    CVelisto& second = Boot(script);
    Frame();
    // The fresh game has no state until the load brings it.
    ExpectLua("assert(state == nil)");
    second.DispatchTag(CScriptBlock("load", "file", "lua.dat"), false);
    EXPECT_FALSE(Logged("[Lua]")) << Log();
    ExpectLua("assert(state and state.name == 'saved' and state.self == state, 'the graph came back')");
    ExpectLua("assert(state.count() == 3, 'the closure kept its upvalue')");
    ExpectLua("local ok, text = coroutine.resume(state.scene, 'a click')\n"
              "assert(ok and text == 'scene ended with a click after 4', text)");

    // The closure was signed with the key made on first use, outside the save folder.
    const std::string key = m_config / "velisto/lua-persist.key";
    // The key is made on first use under XDG_CONFIG_HOME, readable and writable by its owner only.
    ASSERT_TRUE(std::filesystem::is_regular_file(key));
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(key).permissions());
    // Another installation (another key) refuses the closure in the slot, and says why.
    std::filesystem::remove(key);
    CVelisto& third = Boot(script);
    Frame();
    third.DispatchTag(CScriptBlock("load", "file", "lua.dat"), false);
    EXPECT_TRUE(Logged("its signature is not this installation's")) << Log();
    // The refused load leaves state unset rather than partly restored.
    ExpectLua("assert(state == nil)");
    // A key folder that others may write to signs nothing, and the log says why.
    chmod((m_config / "velisto").c_str(), 0770);
    CVelisto& fourth = Boot(script);
    Frame();
    ASSERT_FALSE(LuaOf(fourth).CallFunction("init"));
    fourth.DispatchTag(CScriptBlock("save", "file", "lua.dat"), false);
    EXPECT_TRUE(Logged("persisted code cannot be signed: " + m_config / "velisto can be written by other users"))
        << Log();
}

// A key kept in the save folder or the game folder would travel with them: none is made there, and
// persisted code is not signed, with the reason.
TEST_F(LuaBindingTest, TheKeyIsNeverMadeInTheSaveOrGameFolder)
{
    const std::filesystem::path game = m_dir.Path();
    struct Case {
        const char* name;
        std::filesystem::path saves;
        std::filesystem::path home; // XDG_CONFIG_HOME
        const char* what;           // the folder named in the reason; none where the key is made
    };
    // Each case sets the save folder and XDG_CONFIG_HOME. The key would go in home/velisto; in the
    // second case that folder is the save folder itself. Only the last case puts it outside both.
    const Case cases[] = {
        {"inside the save folder", game / "save", game / "save/config", "the save folder"},
        {"the save folder itself", game / "velisto", game, "the save folder"},
        {"inside the game folder", game / "save", game / "config", "the game folder"},
        {"beside them", game / "save", m_config.Path() / "elsewhere", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous game is dropped before the save path and the environment change under it.
        m_core.reset();
        std::filesystem::create_directories(c.saves);
        CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, c.saves.string());
        // Restored at the end of each iteration, so cases do not leak into each other.
        CScopedEnv home("XDG_CONFIG_HOME", c.home.string());
        Boot("[stop]\n");
        Frame();
        CLua& lua = LuaOf(*m_core);
        // Persisting a function needs a signature. Where no key may be made, pcall fails, the
        // assert raises, and refused is true.
        const bool refused = lua.DoString("assert(pcall(pluto.persist, {}, function() end))");
        const std::filesystem::path folder = c.home / "velisto";
        // The key file exists only where signing is allowed.
        EXPECT_EQ(c.what == nullptr, std::filesystem::exists(folder / "lua-persist.key"));
        if (!c.what) {
            EXPECT_FALSE(refused) << lua.GetLastError();
            continue;
        }
        EXPECT_TRUE(refused);
        EXPECT_NE(std::string::npos,
                  lua.GetLastError().find("persisted code cannot be signed: " + folder.string() + " lies in " + c.what))
            << lua.GetLastError();
    }
}

TEST_F(LuaBindingTest, MethodsSeenFromLua)
{
    // check drives the engine methods from Lua. var evaluates expressions, now is a non-negative
    // 32-bit integer and random lies in 0..65535. Bad arguments log "Lua: " plus a message and
    // give nil. A setEventHandler entry without a key raises. now with an extra argument raises.
    // CLua() builds a bare engine object whose random gives nil.
    Boot("[lua]\nfunction check(obj)\n"
         "  assert(obj:var('1+2') == '3')\n"
         "  local t = obj:now() assert(t >= 0 and t <= 2147483647 and t == math.floor(t))\n"
         "  local r = obj:random() assert(r >= 0 and r <= 65535)\n"
         "  assert(obj:getScriptStatus() == 0)\n"
         "  obj:setScriptStatus(3) assert(obj:getScriptStatus() == 3) obj:setScriptStatus(0)\n"
         "  assert(obj:var(5) == nil and obj:isDown('1') == nil)\n"
         "  obj:setTagFilter(nil) obj:tag(7)\n"
         "  obj:debug{level = 1, data = 'from lua', raw = true}\n"
         "  obj:debug{data = 'x', other = 1}\n"
         "  obj:tag{'var', name = 'big', data = 16777217.5}\n"
         "  obj:tag{'var', name = 'half', data = -0.5}\n"
         "  local zero = 0 obj:tag{'var', name = 'zero', data = zero * -1}\n"
         "  local ok, err = pcall(obj.setEventHandler, obj, {'f'})\n"
         "  assert(not ok and err:find('unable to make cast'), err)\n"
         "  obj:setEventHandler{onSave = 'kept', [2] = 5, onLoad = 7}\n"
         "  obj:enqueueTag{'var', name = 'queued', data = 'q'}\n"
         "  assert(not pcall(obj.now, obj, 1))\n"
         "  assert(type(socket) == 'table' and socket.gettime() > 0)\n"
         "  assert(not package.cpath:find('/usr'), package.cpath)\n"
         "  assert(CLua and tostring(CLua()) == 'Engine Object' and CLua():random() == nil)\n"
         "end\n[/lua]\n[calllua function=check]\n[stop]\n");
    Frame();
    // check ran to its end; any failed assert would log under its [calllua].
    EXPECT_FALSE(Logged("[calllua function=\"check\"] ")) << Log();
    // Numbers sent as tag data become the text of their floor, kept in double precision:
    // 16777217.5 gives 16777217 and -0.5 gives -1.
    EXPECT_EQ("16777217", Var("big")) << "numbers keep their precision past a float's";
    EXPECT_EQ("-1", Var("half"));
    EXPECT_EQ("0", Var("zero"));
    // onLoad=7 and [2]=5 are skipped, and onSave is kept.
    EXPECT_EQ("kept", m_core->GetHooks().GetNames().save) << "entries without a text value are skipped";
    EXPECT_EQ("q", Var("queued")) << "queued blocks run before the next script block";
    // A raw debug entry writes its data on a line of its own.
    EXPECT_TRUE(Logged("\nfrom lua\n")) << Log();
    for (const char* message : {"varの引数が不正です", "setTagFilterの引数が不正です", "tagの引数が不正です",
                                "debugの引数が不正です", "isDownの引数が不正です"}) {
        EXPECT_TRUE(Logged(std::string("Lua: ") + message + "\n")) << message << "\n" << Log();
    }
}

TEST_F(LuaBindingTest, ModulesLoadOnlyFromTheGameFolder)
{
    const std::string game = m_dir.Path().string();
    Write("mod.lua", "return {answer = 42}\n");
    Boot("[stop]\n");
    // Before a game folder is set, the module paths are relative to the working folder and native
    // modules have no path at all.
    ExpectLua("assert(package.cpath == '' and package.path == './?.lua;./?/init.lua', package.path)");
    SetGameFolder(game);
    Boot("[stop]\n");
    // Once the game folder is set, both paths are absolute under it.
    ExpectLua("assert(package.cpath == '" + game + "/?.so', package.cpath)");
    ExpectLua("assert(package.path == '" + game + "/?.lua;" + game + "/?/init.lua', package.path)");
    // The working folder is elsewhere: the module is found through the game folder.
    std::filesystem::current_path(m_oldFolder);
    ExpectLua("assert(require('mod').answer == 42)");
}

// Native code never comes from the save folder, whichever way Lua reaches it: require along package.cpath
// (the module's own file, or the file of its root), package.loadlib, or a link in the game folder; a module
// planted there or one the game copied there itself. Loading a library runs its code at once, so the test
// module notes each load in a file of its own.
TEST_F(LuaBindingTest, NativeModulesNeverLoadFromTheSaveFolder)
{
    // The test module writes a note to VELISTO_TEST_MODULE_LOG each time it is loaded or opened,
    // so the absence of that file proves no refused library ran.
    const std::string game = m_dir.Path().string();
    const std::string modules = m_config / "modules.log";
    CScopedEnv moduleLog("VELISTO_TEST_MODULE_LOG", modules);
    std::filesystem::create_directories(m_dir.Path() / "save");
    std::filesystem::copy_file(VELISTO_TEST_LUA_MODULE, m_dir / "gamemod.so");
    std::filesystem::copy_file(VELISTO_TEST_LUA_MODULE, m_dir / "save/evil.so");
    std::filesystem::copy_file(VELISTO_TEST_LUA_MODULE, m_dir / "save/cfg.so");
    // A link in the game folder that points into the save folder.
    std::filesystem::create_symlink(m_dir / "save/evil.so", m_dir / "linked.so");
    // A link in the save folder to a module of neither folder.
    const CTempDir outside;
    std::filesystem::copy_file(VELISTO_TEST_LUA_MODULE, outside / "ext.so");
    std::filesystem::create_symlink(outside / "ext.so", m_dir / "save/ext.so");
    Write("save/cfg.lua", "cfgRuns = (cfgRuns or 0) + 1\nreturn 'cfg source'\n");
    SetGameFolder(game);
    // The game's own copy tag puts a module into the save folder.
    Boot("[file command=copy src=gamemod.so dst=save/installed.so]\n[stop]\n");
    Frame();
    ASSERT_TRUE(std::filesystem::exists(m_dir / "save/installed.so")) << Log();
    // Lua source in the save folder is data a game may read as it likes.
    ExpectLua("assert(require('save.cfg') == 'cfg source' and cfgRuns == 1)");
    // With the source gone, require('save.cfg') would next reach cfg.so along package.cpath.
    std::filesystem::remove(m_dir / "save/cfg.lua");
    // refused(file, f, ...) expects the call to fail with an error naming the file and the
    // save-folder reason.
    ExpectLua("package.loaded['save.cfg'] = nil\n"
              "function refused(file, ...)\n"
              "  local ok, e = pcall(...)\n"
              "  assert(not ok, 'loaded')\n"
              "  assert(e:find(file, 1, true) and e:find('lies in the save folder', 1, true), e)\n"
              "end\n");
    struct Case {
        const char* name;
        std::string code;
    };
    const std::string saves = game + "/save/";
    const Case cases[] = {
        {"a planted module", "refused('" + saves + "evil.so', require, 'save.evil')"},
        {"a planted module where its source was", "refused('" + saves + "cfg.so', require, 'save.cfg')"},
        {"a module the game copied there", "refused('" + saves + "installed.so', require, 'save.installed')"},
        {"a link in the game folder", "refused('" + game + "/linked.so', require, 'linked')"},
        {"a save folder link to a module of neither folder", "refused('" + saves + "ext.so', require, 'save.ext')"},
        {"the file of its root, along a path the game set",
         "local path = package.cpath package.cpath = '" + saves + "?.so'\n" + "local ok, e = pcall(refused, '" + saves +
             "evil.so', require, 'evil.sub')\n" + "package.cpath = path assert(ok, e)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectLua(c.code);
    }
    // package.loadlib refuses each save-folder file before opening it: it returns nil with 'open'
    // as the failing step.
    for (const char* file : {"save/evil.so", "save/installed.so", "save/ext.so"}) {
        SCOPED_TRACE(file);
        ExpectLua("local f, e, where = package.loadlib('" + game + "/" + file +
                  "', 'luaopen_gamemod')\n"
                  "assert(f == nil and where == 'open', where)\n"
                  "assert(e:find('" +
                  file + "', 1, true) and e:find('lies in the save folder', 1, true), e)");
    }
    // No log file means none of the refused libraries' code ran.
    EXPECT_FALSE(std::filesystem::exists(modules)) << ReadFileBytes(modules);

    // The game's own module loads through both.
    ExpectLua("assert(require('gamemod') == true)");
    ExpectLua("local open = assert(package.loadlib('" + game + "/gamemod.so', 'luaopen_gamemod')) open()");
    // The library's load note appears once, and its open function runs twice: once through require
    // and once through loadlib.
    EXPECT_EQ("loaded\nluaopen_gamemod\nluaopen_gamemod\n", ReadFileBytes(modules));
}

} // namespace
} // namespace velisto::test
