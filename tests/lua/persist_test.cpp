// Lua value persistence: the stream bytes, round trips of every kind of value, the errors of persist,
// and unpersist over damaged and hostile data, after which the state must go on working.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lua/hostile_code.h"
#include "lua/lua_persist.h"
#include "platform/message_auth.h"
#include "support/test_env.h"

extern "C" {
#include "lauxlib.h"
#include "lualib.h"

#include "ldebug.h"
#include "lfunc.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
}

namespace {

// The key of "this installation" in these tests; the fuzz target and its seed maker use the same one.
std::vector<std::uint8_t> TestKey()
{
    // The key is exactly the 32 characters of the literal. Its terminating zero is left out.
    const char text[] = "velisto test key for persistence";
    return std::vector<std::uint8_t>(text, text + 32);
}

// A second key, different from TestKey. A state built with it stands for another installation, and
// what it signs fails the signature check of a TestKey state.
std::vector<std::uint8_t> OtherInstallationKey() { return std::vector<std::uint8_t>(32, 0x5A); }

// Only its 8 characters go into a trailer, never its terminating zero.
constexpr char kMagic[] = "VSIGNED1";

// The item followed by the trailer that marks it as written by the holder of key.
std::string Signed(const std::string& item, const std::vector<std::uint8_t>& key = TestKey())
{
    velisto::platform::TMac mac{};
    // The MAC covers the item and then the 8 magic bytes, fed as two spans in that order, so the
    // marker is bound by the signature as well. The test fails at this point if the call reports
    // an error.
    EXPECT_FALSE(velisto::platform::ComputeMac(key, {{item.data(), item.size()}, {kMagic, 8}}, mac));
    // The trailer follows the item: 8 magic bytes, then the MAC. ItemOf cuts 40 bytes, so a
    // trailer is 40 bytes long and the MAC 32.
    return item + std::string(kMagic, 8) + std::string(mac.begin(), mac.end());
}

// The item of a stream this state signed, without its trailer.
std::string ItemOf(const std::string& signedStream) { return signedStream.substr(0, signedStream.size() - 40); }

// Owns one Lua state with the standard libraries and the pluto table, opened with a persistence
// key built from the given installation key. Each test and row builds its own, so no global,
// reference number or hook carries over between cases.
struct LuaState {
    // Declared before L, so the key already exists when the constructor body hands it to
    // OpenPersistence. It is destroyed only after the destructor has closed the state.
    velisto::CPersistKey key;
    lua_State* L = luaL_newstate();
    // The key defaults to TestKey. Passing OtherInstallationKey gives a state of another
    // installation.
    explicit LuaState(std::vector<std::uint8_t> installationKey = TestKey())
        : key(velisto::CPersistKey::Fixed(std::move(installationKey)))
    {
        luaL_openlibs(L);
        velisto::OpenPersistence(L, key);
    }
    ~LuaState() { lua_close(L); }
    // Copying would close the same state twice.
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    // Runs a chunk; returns its error text, empty on success.
    std::string Run(const std::string& code, const char* chunk = "=test")
    {
        // A load error and a runtime error each leave exactly one message on the stack. It is
        // popped so the stack is back at its old height, which ExpectUsable checks.
        if (luaL_loadbuffer(L, code.data(), code.size(), chunk) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            // lua_isstring also accepts numbers. Any other error value, such as a table passed to
            // error, is reported as the fixed text.
            std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no text)";
            lua_pop(L, 1);
            return error;
        }
        return {};
    }
    std::string Global(const char* name)
    {
        lua_getglobal(L, name);
        std::size_t size = 0;
        // The length is read along with the text because persisted streams are binary and may hold
        // zero bytes that a C string would cut short. A global that is neither a string nor a
        // number gives the fixed text.
        const char* text = lua_tolstring(L, -1, &size);
        std::string value = text ? std::string(text, size) : "(no string)";
        lua_pop(L, 1);
        return value;
    }
    void SetGlobal(const char* name, const std::string& bytes)
    {
        // Pushed with its length so zero bytes inside a stream survive.
        lua_pushlstring(L, bytes.data(), bytes.size());
        lua_setglobal(L, name);
    }
    // unpersist({}, data) through Lua; its error text, empty on success. Damaged data may hold any code:
    // unless allowed, no Lua function read from it runs (a restore function fails at its call).
    std::string Unpersist(const std::string& data, const char* permanents = "{}", bool runCode = false)
    {
        SetGlobal("data", data);
        // The call hook fires on every function call made while the driver chunk runs. So a Lua
        // function that unpersist builds from the data, such as a __persist restore function, is
        // stopped the moment it is called.
        if (!runCode) lua_sethook(L, RefuseLuaCalls, LUA_MASKCALL, 0);
        // The chunk name "=driver" is the one source RefuseLuaCalls lets through, so this wrapper
        // chunk itself still runs.
        std::string error = Run(std::string("result = pluto.unpersist(") + permanents + ", data)", "=driver");
        // Cleared whether or not the call failed, since Run returns rather than throws. Later Run
        // calls in the same state, and the closures they call, must not be refused.
        lua_sethook(L, nullptr, 0, 0);
        return error;
    }
    static void RefuseLuaCalls(lua_State* L, lua_Debug* ar)
    {
        // Refuses only functions whose kind is "Lua". C functions such as pluto.unpersist and the
        // library functions report another kind and keep running.
        if (lua_getinfo(L, "S", ar) && std::strcmp(ar->what, "Lua") == 0 && std::strcmp(ar->source, "=driver") != 0)
            luaL_error(L, "no code from the data runs here");
    }
    // The state works on: the collector runs again, and more Lua runs and collects.
    void ExpectUsable()
    {
        // Lua's collector is stopped by raising the threshold to MAX_LUMEM. A threshold below it
        // shows the collector was started again, on error paths as well.
        EXPECT_LT(G(L)->GCthreshold, MAX_LUMEM) << "the collector was left stopped";
        EXPECT_EQ(0, lua_gettop(L));
        // Allocating a thousand tables, collecting in full, then compiling and calling a fresh
        // chunk exercises the heap, the collector and the compiler after whatever the test did
        // before.
        EXPECT_EQ("",
                  Run("local t = {} for i = 1, 1000 do t[i] = {i} end collectgarbage() "
                      "assert(loadstring('return 1 + 1')() == 2)"));
    }
};

// Builds streams by hand, as the format lays them out.
struct Stream {
    // The stream built so far. Each writer appends to it and returns the builder, so calls chain.
    std::string bytes;
    // Little-endian two's complement: Int(258) appends 02 01 00 00 and Int(-1) appends ff ff ff
    // ff.
    Stream& Int(std::int32_t value)
    {
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
        return *this;
    }
    Stream& Byte(int value)
    {
        bytes += static_cast<char>(value);
        return *this;
    }
    // The raw IEEE 754 bits of the double, low byte first: 0.5 gives 00 00 00 00 00 00 e0 3f.
    Stream& Number(double value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 8; ++i) bytes += static_cast<char>(bits >> (8 * i));
        return *this;
    }
    // A new object is the header word 1, its reference number, then its tag. The rows below use
    // the tag numbers of Lua's own types, and 101 for a permanent.
    Stream& Item(int ref, int tag) { return Int(1).Int(ref).Int(tag); }
    // Header word 0 introduces a reference, and reference 0 stands for nil, so a nil takes eight
    // bytes.
    Stream& Nil() { return Int(0).Int(0); }
    // A later mention of an object already read, by the number its item carried.
    Stream& Ref(int ref) { return Int(0).Int(ref); }
    // A tag 4 item: the length, then the raw bytes with no terminator. A short string such as "me"
    // takes 12 + 4 + 2 bytes.
    Stream& String(int ref, const std::string& text)
    {
        Item(ref, 4).Int(static_cast<std::int32_t>(text.size()));
        bytes += text;
        return *this;
    }
    // A prototype with the given code and nothing else but its source name and parameters.
    Stream& Proto(int ref, const std::vector<Instruction>& code, int sourceRef, int nups = 0, int maxStack = 2)
    {
        // A tag 9 item. The zero words are the parts this prototype leaves empty, and the code
        // words follow their count one by one.
        Item(ref, 9).Int(0).Int(0).Int(static_cast<std::int32_t>(code.size()));
        for (Instruction word : code) Int(static_cast<std::int32_t>(word));
        Int(0).Int(0).String(sourceRef, "=x").Int(static_cast<std::int32_t>(code.size()));
        for (std::size_t i = 0; i < code.size(); ++i) Int(1);
        // Closes with two more empty parts and four bytes that carry, among others, the upvalue
        // count and the maximum stack size passed in. A stack of 2 is enough for the RETURN and
        // LOADNIL words used here.
        return Int(0).Int(0).Byte(nups).Byte(0).Byte(2).Byte(maxStack);
    }
};

// RETURN with A 0 and B 1 returns no values. Every well-formed prototype built here ends with it,
// since the bytecode check wants a final return.
const Instruction kReturn = CREATE_ABC(OP_RETURN, 0, 1, 0);

// Shows bytes as two lowercase hex digits each, so a failed comparison is readable: the bytes 0a
// ff become "0aff".
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// --- the bytes persist writes --------------------------------------------------------------------------

TEST(LuaPersistStream, WritesTheFormatByteForByte)
{
    // Each row persists the Lua expression root with the given permanents and compares the bytes
    // with a stream built by hand. In "table holding itself", the table item (ref 1, tag 5)
    // carries custom flag 0, a nil metatable, the pair "me" and Ref(1), and a nil that ends its
    // pairs.
    struct Row {
        const char* name;
        const char* permanents;
        const char* root;
        std::string expected;
    } rows[] = {
        {"nil", "{}", "nil", Stream().Nil().bytes},
        {"true", "{}", "true", Stream().Item(1, 1).Int(1).bytes},
        {"number", "{}", "0.5", Stream().Item(1, 3).Number(0.5).bytes},
        {"table holding itself", "{}", "(function() local t = {} t.me = t return t end)()",
         Stream().Item(1, 5).Int(0).Nil().String(2, "me").Ref(1).Nil().bytes},
        {"same string twice", "{}", "{'a', 'a'}",
         Stream().Item(1, 5).Int(0).Nil().Item(2, 3).Number(1).String(3, "a").Item(4, 3).Number(2).Ref(3).Nil().bytes},
        {"C function as a permanent", "{[print] = 'p'}", "print", Stream().Item(1, 101).String(2, "p").bytes},
        {"metatable with __persist = true", "{}", "setmetatable({}, {__persist = true})",
         Stream().Item(1, 5).Int(0).Item(2, 5).Int(0).Nil().String(3, "__persist").Item(4, 1).Int(1).Nil().Nil().bytes},
        {"main chunk with the globals as environment", "{}", "loadstring('', '=x')",
         Signed(Stream().Item(1, 6).Byte(0).Proto(2, {kReturn}, 3).Nil().bytes)},
    };
    // A fresh state for each row. In "same string twice", the second 'a' is only Ref(3), while the
    // keys 1 and 2 are new number items with references 2 and 4. Only the row holding a Lua
    // function gets the signed trailer; plain data is bare.
    for (const Row& row : rows) {
        LuaState lua;
        ASSERT_EQ("", lua.Run(std::string("out = pluto.persist(") + row.permanents + ", " + row.root + ")"))
            << row.name;
        // Compared as hex so a mismatch prints readable bytes.
        EXPECT_EQ(Hex(row.expected), Hex(lua.Global("out"))) << row.name;
    }
}

TEST(LuaPersistStream, HaltsAreWrittenAsTheInstructionsTheyReplaced)
{
    LuaState lua;
    ASSERT_EQ("",
              lua.Run("f = loadstring('local a = 1\\nlocal b = a + 1\\nreturn b', '@h.lua')\n"
                      "clean = pluto.persist({}, f)\n"
                      "assert(debug.sethalt('@h.lua', 2))\n"
                      "halted = pluto.persist({}, f)\n"));
    // Equal bytes show the writer emits the instruction the halt replaced. A stream with a halt
    // word in it is refused by the bytecode check, as a row of HostileStreamsAreRefused shows.
    EXPECT_EQ(Hex(lua.Global("clean")), Hex(lua.Global("halted")));
    // Read back, the function is listed with every other one: a halt can be set in it.
    ASSERT_EQ("",
              lua.Run("debug.clearhalt('@h.lua') g = pluto.unpersist({}, halted)\n"
                      "f = nil collectgarbage()\n"
                      "assert(debug.sethalt('@h.lua', 3), 'no halt in the function read back')\n"
                      "local hit = 0 __halt__ = function() hit = hit + 1 end\n"
                      "assert(g() == 2 and hit == 1, hit)"));
}

TEST(LuaPersistStream, PersistRefusesWhatItCannotWrite)
{
    struct Row {
        const char* name;
        const char* code;
        const char* error;
    } rows[] = {
        {"permanents not a table", "pluto.persist(1, 2)", "bad argument #1 to 'persist' (table expected"},
        {"C function", "pluto.persist({}, {print})", "Attempt to persist a C function"},
        {"forbidden", "pluto.persist({}, setmetatable({}, {__persist = false}))", "Metatable forbade persistence"},
        {"userdata without __persist", "pluto.persist({}, newproxy(true))",
         "Type not literally persistable by default"},
        {"userdata without metatable", "pluto.persist({}, newproxy())", "Type not literally persistable by default"},
        {"__persist of a wrong type", "pluto.persist({}, setmetatable({}, {__persist = 1}))",
         "__persist not nil, boolean, or function"},
        {"__persist returning no function",
         "pluto.persist({}, setmetatable({}, {__persist = function() return 1 end}))",
         "__persist function did not return a function"},
        {"__persist error passes through",
         "pluto.persist({}, setmetatable({}, {__persist = function() error('mine', 0) end}))", "mine"},
        {"running thread", "coroutine.wrap(function() pluto.persist({}, coroutine.running()) end)()",
         "Can't persist currently running thread"},
        {"thread that resumed another",
         "local outer outer = coroutine.create(function() local _, e = coroutine.resume(coroutine.create("
         "function() pluto.persist({[coroutine.resume] = 1}, outer) end)) error(e, 0) end) "
         "local ok, e = coroutine.resume(outer) error(e, 0)",
         "Can't persist a thread with a C function call in progress"},
        {"suspended thread without coroutine.yield as a permanent",
         "local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co) "
         "pluto.persist({}, co)",
         "Can't persist a suspended thread unless coroutine.yield is in the permanents table"},
        {"deep nesting", "local t = {} for i = 1, 5000 do t = {t} end pluto.persist({}, t)",
         "value nested too deeply to persist"},
    };
    for (const Row& row : rows) {
        LuaState lua;
        // The row's code runs inside pcall. assert makes sure persist did fail, and error(e, 0)
        // rethrows the message without a position prefix, so Run returns it unchanged.
        const std::string error =
            lua.Run(std::string("local ok, e = pcall(function() ") + row.code + " end) assert(not ok) error(e, 0)");
        // Matched as a substring, since some messages, such as the bad-argument one, carry more
        // text around the part given.
        EXPECT_NE(std::string::npos, error.find(row.error)) << row.name << ": " << error;
        // A failed persist must still leave the stack balanced and the collector running.
        lua.ExpectUsable();
    }
}

// Yields from inside a count hook, which suspends the thread between two instructions of its body
// rather than at a call.
void YieldInHook(lua_State* L, lua_Debug*) { lua_yield(L, 0); }

// A thread that yielded inside a hook would go on in the middle of an instruction: not the common case.
TEST(LuaPersistStream, PersistRefusesAThreadThatYieldedInsideAHook)
{
    LuaState lua;
    // An endless loop: the only way out of the resume is the hook's yield.
    ASSERT_EQ("", lua.Run("co = coroutine.create(function() local n = 0 while true do n = n + 1 end end)"));
    lua_getglobal(lua.L, "co");
    lua_State* co = lua_tothread(lua.L, -1);
    lua_pop(lua.L, 1);
    // Hooks belong to one thread, so only co is hooked. With a count of 100 it yields after about
    // 100 instructions.
    lua_sethook(co, YieldInHook, LUA_MASKCOUNT, 100);
    ASSERT_EQ("", lua.Run("assert(coroutine.resume(co)) assert(coroutine.status(co) == 'suspended')"));
    // Removed so the suspended thread stays as the hook left it and no hook fires during the
    // persist.
    lua_sethook(co, nullptr, 0, 0);
    // coroutine.yield is in the permanents, so the refusal comes from the hook case and not from
    // the missing-yield case.
    EXPECT_EQ("Can't persist a thread that yielded inside a hook",
              lua.Run("local ok, e = pcall(pluto.persist, {[coroutine.yield] = 1}, co) assert(not ok) error(e, 0)"));
    lua.ExpectUsable();
}

// --- round trips -------------------------------------------------------------------------------------

// A graph with every kind of value, shared parts and cycles; `check` asserts on a copy read back.
const char kGraph[] =
    "local shared = {name = 'shared'}\n"
    "local counter = 0\n"
    "local function inc() counter = counter + 1 return counter end\n"
    "local function get() return counter end\n"
    "local ud = newproxy(true) getmetatable(ud).__persist = true getmetatable(ud).kind = 'proxy'\n"
    "local custom = setmetatable({}, {__persist = function(t) local v = t.v return function() return {v = v, "
    "restored = true} end end})\n"
    "custom.v = 42\n"
    "local env = {}\n"
    "local inEnv = setfenv(function() return here end, env) env.here = 'in env'\n"
    "local co = coroutine.create(function(a, b) return a + b end)\n"
    "graph = {\n"
    "  t = true, f = false, n = -1.5, big = 2^53, s = 'text\\0with zero', empty = '',\n"
    "  a = shared, b = shared, list = {shared, shared, 'x', 'x'},\n"
    "  inc = inc, get = get, ud = ud, custom = custom, inEnv = inEnv, co = co, print = print,\n"
    "  nested = {{{{'deep'}}}}, [1] = 'one', [2.5] = 'two and a half', [true] = 'yes',\n"
    "}\n"
    "graph.self = graph\n"
    "shared.back = graph\n"
    "inc()\n";

// Run after the copy is read into the global copy. The identity checks show that sharing and
// cycles survive. The counter checks show that inc and get of the copy share one upvalue, kept
// apart from the original's, which inc() in kGraph left at 1. The coroutine is still unstarted in
// both.
const char kCheck[] =
    "local g = copy\n"
    "assert(g ~= graph and g.self == g and g.a == g.b and g.a.back == g and g.a.name == 'shared')\n"
    "assert(g.t == true and g.f == false and g.n == -1.5 and g.big == 2^53)\n"
    "assert(g.s == 'text\\0with zero' and g.empty == '')\n"
    "assert(g.list[1] == g.a and g.list[2] == g.a and g.list[3] == 'x' and g.list[4] == 'x')\n"
    "assert(g.nested[1][1][1][1] == 'deep' and g[1] == 'one' and g[2.5] == 'two and a half' and g[true] == "
    "'yes')\n"
    "assert(g.get() == 1, 'upvalue value')\n"
    "assert(g.inc() == 2 and g.get() == 2, 'closures share their upvalue')\n"
    "assert(graph.get() == 1, 'the original is apart')\n"
    "assert(type(g.ud) == 'userdata' and getmetatable(g.ud).kind == 'proxy' and g.ud ~= graph.ud)\n"
    "assert(g.custom.v == 42 and g.custom.restored, 'restored through __persist')\n"
    "assert(g.inEnv() == 'in env' and getfenv(g.inEnv) ~= _G)\n"
    "assert(getfenv(g.inc) == _G, 'globals environment')\n"
    "assert(g.print == print, 'permanent')\n"
    "local ok, sum = coroutine.resume(g.co, 2, 3) assert(ok and sum == 5, sum)\n"
    "assert(coroutine.status(graph.co) == 'suspended')\n";

TEST(LuaPersistRoundTrip, EveryKindOfValueComesBackAsOneGraph)
{
    LuaState lua;
    ASSERT_EQ("", lua.Run(kGraph));
    // The two permanents tables are inverses: print is written as the name 'print', and that name
    // is read back as print.
    ASSERT_EQ("", lua.Run("copy = pluto.unpersist({print = print}, pluto.persist({[print] = 'print'}, graph))"));
    // kCheck calls g.inc once, so the copy's counter is 2 when it is written again below. The new
    // copy must read 2 and then 3, while the old copy stays at 2.
    EXPECT_EQ("", lua.Run(kCheck));
    // The copy written and read again is the same graph.
    ASSERT_EQ("",
              lua.Run("graph = copy copy = nil collectgarbage()\n"
                      "copy = pluto.unpersist({print = print}, pluto.persist({[print] = 'print'}, graph))\n"
                      "assert(copy.self == copy and copy.a.back == copy and copy.get() == 2)\n"
                      "assert(copy.inc() == 3 and copy.get() == 3 and graph.get() == 2)"));
    lua.ExpectUsable();
}

TEST(LuaPersistRoundTrip, ReadsIntoAnotherState)
{
    // Both states use TestKey, so the reader accepts the code the writer signed.
    LuaState writer, reader;
    ASSERT_EQ("", writer.Run(kGraph));
    ASSERT_EQ("", writer.Run("data = pluto.persist({[print] = 'print'}, graph)"));
    // runCode is true, so the stream's closures and its __persist restore function may run.
    ASSERT_EQ("", reader.Unpersist(writer.Global("data"), "{print = print}", true));
    EXPECT_EQ("",
              reader.Run("local g = result assert(g.self == g and g.a.back == g and g.list[1] == g.a)\n"
                         "assert(g.inc() == 2 and g.get() == 2 and g.print == print)\n"
                         "assert(getfenv(g.inc) == _G and g.inEnv() == 'in env')"));
    reader.ExpectUsable();
}

TEST(LuaPersistRoundTrip, UnstartedAndFinishedCoroutinesRunAsBefore)
{
    LuaState lua;
    // fresh has never run, so its copy starts from the beginning with the copied upvalue 10.
    // Resuming with 5 yields 15, and the next resume returns 15 * 2 = 30.
    ASSERT_EQ("",
              lua.Run("local up = 10\n"
                      "fresh = coroutine.create(function(x) up = up + x coroutine.yield(up) return up * 2 end)\n"
                      "done = coroutine.create(function() end) coroutine.resume(done)\n"
                      "failed = coroutine.create(function() error('x') end) coroutine.resume(failed)\n"
                      "copy = pluto.unpersist({[coroutine.yield] = 1}, "
                      "pluto.persist({}, {fresh = fresh, done = done}))\n"
                      "local ok, v = coroutine.resume(copy.fresh, 5) assert(ok and v == 15, v)\n"
                      "ok, v = coroutine.resume(copy.fresh) assert(ok and v == 30, v)\n"
                      "assert(coroutine.status(copy.done) == 'dead')\n"
                      "assert(not coroutine.resume(copy.done))\n"));
    lua.ExpectUsable();
}

// Every C function of the standard library as a permanent, and ipairs' iterator, as games persist
// coroutines: perms for persist, names for unpersist.
const char kLibraryPermanents[] =
    "perms, names = {}, {}\n"
    "for _, lib in ipairs{'_G', 'coroutine', 'string', 'table', 'math', 'os', 'io', 'debug'} do\n"
    "  local t = lib == '_G' and _G or _G[lib]\n"
    "  for k, v in pairs(t) do if type(v) == 'function' then perms[v] = lib .. '.' .. k names[lib .. '.' .. k] = v "
    "end end\n"
    "end\n"
    "perms[ipairs({})] = 'ipairs.iterator' names['ipairs.iterator'] = ipairs({})\n";

// Each row makes a coroutine die of an error, at once or after one yield, then writes and reads it
// with the library permanents. Its copy must be dead, refuse another resume, and survive a
// traceback and a collection.
TEST(LuaPersistRoundTrip, ACoroutineThatDiedOfAnErrorComesBackDead)
{
    struct Row {
        const char* name;
        const char* body;
    } rows[] = {
        {"error in its own function", "function(a) local b = a + 1 error('failed at ' .. b) end"},
        {"error two calls deep",
         "function(a) local function inner(x) local y = {x} error(y) end local function outer(x) inner(x * 2) "
         "return 1 end outer(a) end"},
        {"runtime fault", "function(a) local t = nil return t.field + a end"},
        {"error after a yield", "function(a) local b = coroutine.yield(a) error('after ' .. b) end"},
        {"error from a C function", "function(a) return ('x'):rep(-1, a, {}) .. nil end"},
    };
    for (const Row& row : rows) {
        LuaState lua;
        // perms maps each library function, and ipairs' iterator, to a name, and names maps the
        // name back. The sibling value after checks that reading goes on past the thread.
        const std::string error = lua.Run(std::string(kLibraryPermanents) + "co = coroutine.create(" + row.body +
                                          ")\n"
                                          "local ok = coroutine.resume(co, 1)\n"
                                          "if ok then ok = coroutine.resume(co, 2) end\n"
                                          "assert(not ok and coroutine.status(co) == 'dead')\n"
                                          "copy = pluto.unpersist(names, pluto.persist(perms, {co = co, after = "
                                          "'x'}))\n"
                                          "assert(copy.after == 'x' and coroutine.status(copy.co) == 'dead')\n"
                                          "local ok2, e = coroutine.resume(copy.co)\n"
                                          "assert(not ok2 and e == 'cannot resume dead coroutine', e)\n"
                                          "debug.traceback(copy.co) copy = nil collectgarbage()");
        EXPECT_EQ("", error) << row.name;
        lua.ExpectUsable();
    }
}

// Results of resuming a coroutine with each list of arguments in turn, as one text, and its status.
const char kDriver[] =
    "function run(co, inputs)\n"
    "  local out = {}\n"
    "  for _, args in ipairs(inputs) do\n"
    "    local r = {n = 0}\n"
    "    local function keep(...) r.n = select('#', ...) for i = 1, r.n do r[i] = select(i, ...) end end\n"
    "    keep(coroutine.resume(co, unpack(args, 1, args.n or #args)))\n"
    "    for i = 1, r.n do local v = r[i] local kind = type(v)\n"
    "      out[#out + 1] = (kind == 'table' or kind == 'function' or kind == 'thread') and kind or tostring(v)\n"
    "    end\n"
    "    out[#out + 1] = '|'\n"
    "  end\n"
    "  return table.concat(out, ' '), coroutine.status(co)\n"
    "end\n";

// The original coroutine is the oracle: its copy, resumed with the same values, gives the same results.
TEST(LuaPersistRoundTrip, ASuspendedCoroutineResumesWithTheValuesPassedToResume)
{
    struct Row {
        const char* name;
        const char* body;
        const char* before; // argument lists of the resumes before it is persisted
        const char* after;  // and after, for the original and the copy alike
    } rows[] = {
        {"yield in its body",
         "function(a) local b = coroutine.yield(a + 1) local c, d = coroutine.yield(b * 2) return a + b + c + d end",
         "{{1}}", "{{10}, {3, 4}, {5}}"},
        {"yield two calls deep",
         "function(a) local function inner(x) local r = coroutine.yield(x) return r * 3 end\n"
         "local function mid(x) local v = inner(x) return v + 1 end return mid(a) + mid(a + 1) end",
         "{{1}, {2}}", "{{3}, {4}}"},
        {"yield as a tail call",
         "function(a) local function t(x) return coroutine.yield(x) end local r = t(a) return t(r) end", "{{7}}",
         "{{8}, {9}, {10}}"},
        {"yield in a loop beside a closure on its locals",
         "function() local n = 0 local inc = function() n = n + 1 return n end\n"
         "for i = 1, 3 do coroutine.yield(inc(), i) end return n, inc end",
         "{{}, {}}", "{{}, {}, {}}"},
        {"yield in an ipairs loop",
         "function(t) local s = 0 for i, v in ipairs(t) do s = s + coroutine.yield(v) end return s end",
         "{{{5, 6, 7}}, {1}}", "{{2}, {3}, {4}}"},
        {"yield of no values and of many",
         "function() local a, b, c = coroutine.yield() coroutine.yield(1, nil, 3, nil) return a, b, c end", "{{}}",
         "{{'x', nil, 'z', n = 3}, {}, {}}"},
        {"vararg function",
         "function(...) local t = {...} local x = coroutine.yield(select('#', ...)) return x, ... end", "{{1, 2, 3}}",
         "{{'back'}, {}}"},
        {"error after the restore", "function(a) local b = coroutine.yield(a) error('failed with ' .. b, 0) end",
         "{{1}}", "{{2}, {3}}"},
    };
    // The original runs first with the before arguments. Then copy is made from it and twice from
    // copy, all before any of them runs again. args.n lets a list such as {'x', nil, 'z', n = 3}
    // pass its nils.
    for (const Row& row : rows) {
        LuaState lua;
        // In the first row, a = 1 yields 2 before persisting. Then 10 makes it yield 20, (3, 4)
        // returns 1 + 10 + 3 + 4 = 18, and 5 finds it dead. So all three runs read "true 20 | true
        // 18 | false cannot resume dead coroutine |".
        const std::string error = lua.Run(std::string(kLibraryPermanents) + kDriver + "co = coroutine.create(" +
                                          row.body + ")\n" + "run(co, " + row.before +
                                          ")\n"
                                          "assert(coroutine.status(co) == 'suspended')\n"
                                          "local copy = pluto.unpersist(names, pluto.persist(perms, co))\n"
                                          "assert(coroutine.status(copy) == 'suspended')\n"
                                          "local twice = pluto.unpersist(names, pluto.persist(perms, copy))\n"
                                          "local a, sa = run(co, " +
                                          row.after + ")\n" + "local b, sb = run(copy, " + row.after + ")\n" +
                                          "local c, sc = run(twice, " + row.after + ")\n" +
                                          "assert(a == b and sa == sb, a .. ' / ' .. b)\n"
                                          "assert(a == c and sa == sc, a .. ' / ' .. c)\n"
                                          "co, copy, twice = nil collectgarbage()");
        EXPECT_EQ("", error) << row.name;
        lua.ExpectUsable();
    }
}

TEST(LuaPersistRoundTrip, ASuspendedCoroutineResumesInAnotherState)
{
    LuaState writer, reader;
    // Both states load the same permanents and driver, so in the reader, names maps each library
    // name to that state's own function.
    const std::string body = std::string(kLibraryPermanents) + kDriver;
    ASSERT_EQ("",
              writer.Run(body +
                         "co = coroutine.create(function(a) local b = coroutine.yield(a) return a * b end)\n"
                         "coroutine.resume(co, 6) data = pluto.persist(perms, co)"));
    ASSERT_EQ("", reader.Run(body));
    // The stream carries code signed with TestKey, which both states share.
    ASSERT_EQ("", reader.Unpersist(writer.Global("data"), "names", true));
    // The writer resumed with 6, so a is 6. Resuming the copy with 7 returns 6 * 7 and finishes
    // it.
    EXPECT_EQ(
        "", reader.Run("local out, status = run(result, {{7}}) assert(out == 'true 42 |' and status == 'dead', out)"));
    reader.ExpectUsable();
}

// --- code loads only when this installation wrote it -------------------------------------------------

// A graph with a closure, a coroutine and a restore function that runs a shell command.
std::string CodeStream(LuaState& writer, const std::string& marker)
{
    // The restore function's shell command creates the marker file, an effect outside the Lua
    // state that shows whether code from the stream ran. It also sets the global ran.
    EXPECT_EQ("",
              writer.Run("local n = 0 local function count() n = n + 1 return n end\n"
                         "local co = coroutine.create(function(a) return a * 2 end)\n"
                         "local custom = setmetatable({}, {__persist = function() return function()\n"
                         "  os.execute('touch " +
                         marker +
                         "') ran = true return {restored = true} end end})\n"
                         "code = pluto.persist({}, {count = count, co = co, custom = custom})"));
    return writer.Global("code");
}

TEST(LuaPersistSigned, CodeLoadsOnlyWhenThisInstallationSignedIt)
{
    // Holds the shared save file and the marker path.
    velisto::test::CTempDir saves;
    const std::string marker = saves / "ran";
    LuaState here;
    LuaState elsewhere(OtherInstallationKey());
    // The same graph written by this installation and by the other one, each signed with its own
    // key.
    const std::string ours = CodeStream(here, marker);
    const std::string theirs = CodeStream(elsewhere, marker);
    // A different signed stream of this installation. Its trailer is spliced onto ours in a row
    // below.
    ASSERT_EQ("", here.Run("other = pluto.persist({}, function() end)"));
    const std::string other = here.Global("other");
    // Confirms the layout that Signed and ItemOf assume: the magic sits 40 bytes before the end.
    ASSERT_EQ(std::string(kMagic, 8), ours.substr(ours.size() - 40, 8));
    const std::string changedItem = [&] {
        std::string s = ours;
        // Flips one bit of the byte a third of the way in, which falls in the item rather than the
        // trailer.
        s[s.size() / 3] = static_cast<char>(s[s.size() / 3] ^ 0x20);
        return s;
    }();
    const std::string changedCode = [&] {
        std::string s = ours;
        // The last byte of a signed stream is the last byte of its MAC.
        s.back() = static_cast<char>(s.back() ^ 1);
        return s;
    }();
    struct Row {
        const char* name;
        std::string data;
        const char* error; // nullptr: loads, and its restore function runs
    } rows[] = {
        {"written here", ours, nullptr},
        {"written by another installation", theirs, "its signature is not this installation's"},
        {"signature cut off", ItemOf(ours), "without this installation's signature"},
        {"signature of another stream of this installation", ItemOf(ours) + other.substr(other.size() - 40),
         "its signature is not this installation's"},
        {"one byte of the item changed", changedItem, "its signature is not this installation's"},
        {"one byte of the signature changed", changedCode, "its signature is not this installation's"},
    };
    for (const Row& row : rows) {
        // Without removal, the control row's marker would make every later row look as if a
        // command ran.
        std::filesystem::remove(marker);
        // As a game reads a file a player was sent: from the save folder, through Lua's own io.
        {
            // Scoped so the file is written out and closed before the reader opens it.
            std::ofstream file(saves / "shared.sav", std::ios::binary);
            file << row.data;
        }
        LuaState reader;
        // Read through Lua's io in binary mode, so no byte changes on the way.
        const std::string error = reader.Run("local f = assert(io.open('" + (saves / "shared.sav") +
                                             "', 'rb')) local data = f:read('*a') f:close()\n"
                                             "copy = pluto.unpersist({}, data)");
        // The control row: the stream must load and its code must run.
        if (!row.error) {
            EXPECT_EQ("", error) << row.name;
            EXPECT_EQ("",
                      reader.Run("assert(copy.count() == 1 and copy.custom.restored and ran)\n"
                                 "assert(select(2, coroutine.resume(copy.co, 4)) == 8)"))
                << row.name;
            EXPECT_TRUE(std::filesystem::exists(marker)) << row.name << ": the control must run its command";
            continue;
        }
        // Every refusal shares this prefix, and the row's own text names the reason.
        EXPECT_NE(std::string::npos, error.find("persisted data refused: it carries code"))
            << row.name << ": " << error;
        EXPECT_NE(std::string::npos, error.find(row.error)) << row.name << ": " << error;
        EXPECT_FALSE(std::filesystem::exists(marker)) << row.name << ": a command ran";
        // Neither the restore function nor the assignment to copy took place.
        EXPECT_EQ("", reader.Run("assert(ran == nil and copy == nil)")) << row.name;
        reader.ExpectUsable();
    }
}

TEST(LuaPersistSigned, NoChangedByteOfASignedStreamLoads)
{
    LuaState lua;
    // A closure with an upvalue. Calling it would set ran.
    ASSERT_EQ("", lua.Run("local n = 0 data = pluto.persist({}, function() n = n + 1 ran = n end)"));
    const std::string data = lua.Global("data");
    for (std::size_t at = 0; at < data.size(); ++at) {
        std::string damaged = data;
        // Flips one bit of each byte in turn, trailer included. Code is allowed to run, yet every
        // damaged stream must be refused.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x04);
        const std::string error = lua.Unpersist(damaged, "{}", true);
        EXPECT_FALSE(error.empty()) << "byte " << at;
    }
    // No damaged stream got as far as running its function.
    EXPECT_EQ("", lua.Run("assert(ran == nil)"));
    lua.ExpectUsable();
}

TEST(LuaPersistSigned, DataFromAnotherInstallationLoads)
{
    LuaState elsewhere(OtherInstallationKey());
    ASSERT_EQ("",
              elsewhere.Run("local shared = {1, 2.5, 'three', true, false}\n"
                            "local t = {shared = shared, again = shared, [shared] = 'key', name = 'x\\0y'}\n"
                            "t.self = t setmetatable(t, {__index = shared})\n"
                            "data = pluto.persist({[print] = 'print'}, {t = t, p = print, n = 0/0})"));
    const std::string data = elsewhere.Global("data");
    // Data is written bare, as the format has always been.
    EXPECT_NE(std::string(kMagic, 8), data.size() < 40 ? std::string() : data.substr(data.size() - 40, 8));
    // NaN is the one value unequal to itself, so the last assert shows 0/0 came back as NaN.
    const char kCheck[] = "local t = result.t assert(t.self == t and t.shared == t.again and t[t.shared] == 'key')\n"
                          "assert(t.shared[3] == 'three' and t.shared[4] == true and t.name == 'x\\0y')\n"
                          "assert(getmetatable(t).__index == t.shared and result.p == print)\n"
                          "assert(result.n ~= result.n)";
    // The same data bare, signed by the other installation, and signed by this one. Data without
    // code loads in every form.
    for (const std::string& stream : {data, Signed(data, OtherInstallationKey()), Signed(data)}) {
        LuaState here;
        EXPECT_EQ("", here.Unpersist(stream, "{print = print}"));
        EXPECT_EQ("", here.Run(kCheck));
        here.ExpectUsable();
    }
}

TEST(LuaPersistSigned, AnAddressReadingFunctionFromElsewhereIsRefused)
{
    LuaState elsewhere(OtherInstallationKey());
    // The test relies only on this function's call returning a number that LooksLikeAnAddress
    // accepts.
    velisto::test::PushAddressReader(elsewhere.L);
    lua_setglobal(elsewhere.L, "reader");
    // The control: where it is trusted, the function hands out an address.
    ASSERT_EQ("", elsewhere.Run("address = reader() data = pluto.persist({}, reader)"));
    lua_getglobal(elsewhere.L, "address");
    EXPECT_TRUE(velisto::test::LooksLikeAnAddress(lua_tonumber(elsewhere.L, -1)));
    lua_pop(elsewhere.L, 1);

    const std::string data = elsewhere.Global("data");
    // Signed by the other installation, and with that trailer cut off: both must be refused with
    // the code message.
    for (const std::string& stream : {data, ItemOf(data)}) {
        LuaState here;
        const std::string error = here.Unpersist(stream);
        EXPECT_NE(std::string::npos, error.find("persisted data refused: it carries code (a function)")) << error;
        here.ExpectUsable();
    }
}

// --- unpersist over damaged data ---------------------------------------------------------------------

// A sample stream with every reader in it.
std::string SampleStream(LuaState& lua)
{
    // kGraph holds every kind of value, so the stream passes through every reader of unpersist.
    EXPECT_EQ("", lua.Run(kGraph));
    EXPECT_EQ("", lua.Run("sample = pluto.persist({[print] = 'print'}, graph)"));
    return lua.Global("sample");
}

// Damage as this installation's own writer could never sign it: each damaged item is signed again, so
// the reader's own checks, not the signature, must refuse it.
TEST(LuaUnpersistDamaged, EveryTruncationIsRefusedAndTheStateGoesOn)
{
    LuaState lua;
    // Only the item is kept. Each cut is signed again, so it passes the signature and the reader's
    // own bounds must refuse it.
    const std::string sample = ItemOf(SampleStream(lua));
    ASSERT_GT(sample.size(), 1000u);
    // Every length from 0, an empty item, up to one byte short of the whole.
    for (std::size_t size = 0; size < sample.size(); ++size) {
        const std::string error = lua.Unpersist(Signed(sample.substr(0, size)), "{print = print}", true);
        // ASSERT stops at the first cut that loads or fails in another way, and names its length.
        ASSERT_NE(std::string::npos, error.find("bad persisted data")) << "cut at " << size << ": " << error;
    }
    lua.ExpectUsable();
}

TEST(LuaUnpersistDamaged, FlippedBytesNeverHurtTheState)
{
    LuaState lua;
    const std::string sample = ItemOf(SampleStream(lua));
    int refused = 0;
    for (std::size_t at = 0; at < sample.size(); ++at) {
        // XOR with 0x01 changes the lowest bit and XOR with 0xFF every bit, giving two damaged
        // streams per byte.
        for (unsigned char mask : {0x01, 0xFF}) {
            std::string damaged = sample;
            damaged[at] = static_cast<char>(damaged[at] ^ mask);
            // A changed byte may still read as valid data, such as another number, so only the
            // number of refusals is counted.
            refused += !lua.Unpersist(Signed(damaged), "{print = print}").empty();
        }
    }
    // More refusals than bytes means more than half of the 2 × size streams were refused.
    EXPECT_GT(refused, static_cast<int>(sample.size()));
    lua.ExpectUsable();
}

TEST(LuaUnpersistDamaged, HostileStreamsAreRefused)
{
    // LOADNIL with no RETURN after it, for the prototype lacking a final return.
    const Instruction kLoadNil = CREATE_ABC(OP_LOADNIL, 0, 0, 0);
    // A function item (ref 1) with upvalue count 0, waiting for its prototype. Rows copy it and
    // append the rest.
    Stream function = Stream().Item(1, 6).Byte(0);
    struct Row {
        const char* name;
        std::string data;
        const char* error;
    } rows[] = {
        {"empty", "", "data ends early"},
        {"unknown tag", Stream().Item(1, 11).bytes, "unexpected tag"},
        {"bad header", Stream().Int(2).Int(1).Int(1).Int(1).bytes, "bad item header"},
        {"reference to nothing", Stream().Ref(1).bytes, "reference to nothing read before"},
        {"negative reference", Stream().Ref(-1).bytes, "reference to nothing read before"},
        {"reference number skipped", Stream().Item(2, 1).Int(1).bytes, "reference number out of order"},
        {"reference number reused", Stream().Item(1, 5).Int(0).Nil().Item(1, 1).Int(1).Item(2, 1).Int(1).Nil().bytes,
         "reference number out of order"},
        {"string longer than the data", Stream().Item(1, 4).Int(100).bytes, "count larger than the data"},
        {"negative string length", Stream().Item(1, 4).Int(-1).bytes, "count larger than the data"},
        {"bytes after the value", Stream().Nil().Byte(0).bytes, "data after the value"},
        {"a trailer's length of bytes after the value", Stream().Nil().bytes + std::string(40, '\0'),
         "data after the value"},
        {"prototype as a value", Stream().Proto(1, {kReturn}, 2).bytes, "unexpected tag"},
        {"upvalue as a value", Stream().Item(1, 10).Nil().bytes, "unexpected tag"},
        {"nil in place of a prototype", Stream().Item(1, 6).Byte(0).Nil().bytes, "nil in place of a function part"},
        {"table in place of a prototype", Stream().Item(1, 6).Byte(0).Item(2, 5).bytes, "unexpected tag"},
        {"back-reference to a value as a prototype", Stream().Item(1, 6).Byte(0).Ref(1).bytes,
         "reference to the wrong kind of object"},
        {"prototype back-reference as a value", Stream(function).Proto(2, {kReturn}, 3).Ref(2).bytes,
         "reference to the wrong kind of object"},
        {"prototype that fails the checker",
         Stream(function).Proto(2, {CREATE_ABx(OP_JMP, 0, MAXARG_sBx + 5), kReturn}, 3).Nil().bytes,
         "function fails the bytecode check"},
        {"prototype without a final return", Stream(function).Proto(2, {kLoadNil}, 3).Nil().bytes,
         "function fails the bytecode check"},
        {"prototype with a halt word", Stream(function).Proto(2, {CREATE_ABx(OP_HALT, 0, 0), kReturn}, 3).Nil().bytes,
         "function fails the bytecode check"},
        {"register past the stack size",
         Stream(function).Proto(2, {CREATE_ABC(OP_LOADNIL, 200, 200, 0), kReturn}, 3).Nil().bytes,
         "function fails the bytecode check"},
        {"upvalue counts disagree", Stream().Item(1, 6).Byte(1).Proto(2, {kReturn}, 3).bytes,
         "function and prototype disagree on upvalues"},
        {"environment no table", Stream(function).Proto(2, {kReturn}, 3).Item(4, 1).Int(1).bytes,
         "function environment is no table"},
        {"constant of a table", Stream(function).Item(2, 9).Int(1).Item(3, 5).Int(0).Nil().Nil().bytes,
         "constant of a kind the compiler never makes"},
        {"huge constant count", Stream(function).Item(2, 9).Int(0x7FFFFFFF).bytes, "count larger than the data"},
        {"userdata metatable no table", Stream().Item(1, 7).Int(0).Int(0).Item(2, 1).Int(1).bytes,
         "userdata metatable is no table"},
        {"userdata the metatable does not allow", Stream().Item(1, 7).Int(0).Int(2).Byte(1).Byte(2).Nil().bytes,
         "userdata whose metatable does not allow persistence"},
        {"bad custom flag", Stream().Item(1, 5).Int(2).bytes, "bad custom flag"},
        {"deep nesting",
         [] {
             Stream s;
             // Each table's first key is the next table, so none is ever closed. Nesting reaches
             // 3000 levels before the data runs out.
             for (int i = 1; i <= 3000; ++i) s.Item(i, 5).Int(0).Nil();
             return s.bytes;
         }(),
         "data nested too deeply"},
    };
    // Signed as this installation's: the reader's checks hold for its own streams too.
    for (const Row& row : rows) {
        // In "prototype that fails the checker", Bx is MAXARG_sBx + 5, so the signed jump is 5.
        // From instruction 0 it lands at 0 + 1 + 5 = 6, past the two instructions.
        LuaState lua;
        // Signed as this installation's own, so none is refused for its signature. Each must be
        // refused by the reader's checks with its row's text.
        const std::string error = lua.Unpersist(Signed(row.data));
        EXPECT_NE(std::string::npos, error.find(row.error)) << row.name << ": " << error;
        lua.ExpectUsable();
    }
}

// The fuzz seeds come from our own generator of the format, not from the writer: each reads back.
TEST(LuaUnpersistSeeds, EverySeedReadsAndClosuresShareTheirUpvalue)
{
    // The folder lives in the source tree. Directory order is unspecified, and the counts below do
    // not depend on it.
    const std::string folder = std::string(VELISTO_SOURCE_DIR) + "/fuzz/corpus/lua_unpersist_fuzz/";
    int read = 0;
    int refused = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        LuaState lua;
        // The seed maker signs with the tests' key; "refused_" seeds carry code it did not sign.
        if (entry.path().filename().string().rfind("refused_", 0) == 0) {
            EXPECT_NE(std::string::npos,
                      lua.Unpersist(bytes, "{print = print}", true).find("persisted data refused: it carries code"))
                << entry.path();
            ++refused;
            continue;
        }
        // Both names a seed may refer to are offered as permanents, and runCode lets its functions
        // run.
        EXPECT_EQ("", lua.Unpersist(bytes, "{print = print, yield = coroutine.yield}", true)) << entry.path();
        // In this seed, get and set are closures over one upvalue that starts at 7, so set must be
        // seen by get.
        if (entry.path().filename() == "shared_upvalue.bin") {
            EXPECT_EQ("", lua.Run("assert(result.get() == 7) result.set(9) assert(result.get() == 9)"));
        }
        ++read;
    }
    // At least 17 seeds must read and exactly 2 must be refused, so a seed lost from the folder
    // fails the test.
    EXPECT_GE(read, 17);
    EXPECT_EQ(2, refused);
}

// A thread item: stack values, frames (base, func, top, results, pc), status, base, top, open upvalues.
struct ThreadRow {
    const char* name;
    std::string stack; // the items of its values
    // The stack count written before the values. The last row makes it larger than the values
    // given.
    int size;
    // Each frame's five numbers are written in order, and the first frame is the thread's base
    // frame.
    std::vector<std::vector<int>> frames;
    // Written after the frames: the status as a byte, then base, top and the error function as
    // numbers.
    int status, base, top, errfunc;
    const char* error; // nullptr: read
};

TEST(LuaUnpersistDamaged, ThreadsAreReadOnlyWhenTheirFramesHold)
{
    // The thread is reference 1; its stack is nil and a function: a Lua one with two instructions, or print.
    const std::string lua =
        Stream().Nil().Item(2, 6).Byte(0).Proto(3, {CREATE_ABC(OP_LOADNIL, 0, 0, 0), kReturn}, 4).Nil().bytes;
    // A stack of nil and the permanent named 'print', resolved through the permanents that
    // Unpersist passes.
    const std::string print = Stream().Nil().Item(2, 101).String(3, "print").bytes;
    // The base frame that every row except "base frame moved" starts with.
    const std::vector<int> base = {1, 0, 21, 0, 0};
    // Waiting in coroutine.yield, called by the Lua function's CALL at pc 1 (after a LOADNIL).
    const Instruction kCall = CREATE_ABC(OP_CALL, 0, 1, 1);
    // The stack holds nil, the Lua function and coroutine.yield as a permanent: three values.
    const std::string suspended = Stream()
                                      .Nil()
                                      .Item(2, 6)
                                      .Byte(0)
                                      .Proto(3, {CREATE_ABC(OP_LOADNIL, 0, 0, 0), kCall, kReturn}, 4)
                                      .Nil()
                                      .Item(5, 101)
                                      .String(6, "yield")
                                      .bytes;
    // The Lua function's frame: function at slot 1, base 2, top 4, -1 results as for a coroutine
    // body called with LUA_MULTRET, and pc 2, just past the CALL at index 1.
    const std::vector<int> body = {2, 1, 4, -1, 2};
    // CALL with A 0, B 1 and C 1 passes no arguments and wants C - 1 = 0 results. So yield's frame
    // has its function in register 0 of base 2 (slot 2), its base at 3, and 0 results. Each error
    // row changes one of these, or the status or a count.
    ThreadRow rows[] = {
        {"suspended in coroutine.yield", suspended, 3, {base, body, {3, 2, 23, 0, 0}}, LUA_YIELD, 3, 3, 0, nullptr},
        {"suspended frame not at its call",
         suspended,
         3,
         {base, {2, 1, 4, -1, 1}, {3, 2, 23, 0, 0}},
         LUA_YIELD,
         3,
         3,
         0,
         "suspended frame not at its call"},
        {"yield expecting other results than its call",
         suspended,
         3,
         {base, body, {3, 2, 23, 1, 0}},
         LUA_YIELD,
         3,
         3,
         0,
         "suspended frame not at its call"},
        {"suspended function expecting fixed results",
         suspended,
         3,
         {base, {2, 1, 4, 0, 2}, {3, 2, 23, 0, 0}},
         LUA_YIELD,
         3,
         3,
         0,
         "suspended thread's function out of place"},
        {"yield frame with a position",
         suspended,
         3,
         {base, body, {3, 2, 23, 0, 1}},
         LUA_YIELD,
         3,
         3,
         0,
         "frame position out of the code"},
        {"yield frame base apart from its function",
         suspended,
         3,
         {base, body, {4, 2, 23, 0, 0}},
         LUA_YIELD,
         3,
         3,
         0,
         "frame base out of place"},
        {"unstarted thread", lua, 2, {base}, 0, 1, 2, 0, nullptr},
        {"a finished Lua frame below an error", lua, 2, {base, {2, 1, 4, -1, 1}}, LUA_ERRRUN, 2, 2, 0, nullptr},
        {"C function frame below an error", print, 2, {base, {2, 1, 22, -1, 0}}, LUA_ERRRUN, 2, 2, 0, nullptr},
        {"C function frame of a live thread",
         print,
         2,
         {base, {2, 1, 22, -1, 0}},
         0,
         2,
         2,
         0,
         "frame of no Lua function"},
        {"C function frame with a position",
         print,
         2,
         {base, {2, 1, 22, -1, 3}},
         LUA_ERRRUN,
         2,
         2,
         0,
         "frame position out of the code"},
        {"suspended thread without frames", lua, 2, {base}, LUA_YIELD, 1, 2, 0, "suspended thread without a yield"},
        {"suspended in another C function",
         print,
         2,
         {base, {2, 1, 22, -1, 0}},
         LUA_YIELD,
         2,
         2,
         0,
         "frame of no Lua function"},
        {"bad status", lua, 2, {base}, 9, 1, 2, 0, "bad thread status"},
        {"frame function out of the stack",
         lua,
         2,
         {base, {6, 5, 8, -1, 1}},
         LUA_ERRRUN,
         6,
         2,
         0,
         "frame function out of the stack"},
        {"frame position out of the code",
         lua,
         2,
         {base, {2, 1, 4, -1, 7}},
         LUA_ERRRUN,
         2,
         2,
         0,
         "frame position out of the code"},
        {"frame position before the code",
         lua,
         2,
         {base, {2, 1, 4, -1, 0}},
         LUA_ERRRUN,
         2,
         2,
         0,
         "frame position out of the code"},
        {"frame top out of place", lua, 2, {base, {2, 1, 9000, -1, 1}}, LUA_ERRRUN, 2, 2, 0, "frame top out of place"},
        {"base frame moved", lua, 2, {{0, 0, 21, 0, 0}}, 0, 1, 2, 0, "bad base frame"},
        {"top past the stack", lua, 2, {base}, 0, 1, 9, 0, "bad thread base or top"},
        {"error function set", lua, 2, {base}, 0, 1, 2, 16, "thread inside a protected call"},
        {"no frames", lua, 2, {}, 0, 1, 2, 0, "bad frame count"},
        {"stack count past the data", lua, 200, {base}, 0, 1, 2, 0, "count larger than the data"},
    };
    for (const ThreadRow& row : rows) {
        // A thread item (ref 1, tag 8) written field by field. It closes with the nil that ends
        // its open upvalues, a list no row fills.
        Stream t = Stream().Item(1, 8).Int(row.size);
        t.bytes += row.stack;
        t.Int(static_cast<std::int32_t>(row.frames.size()));
        for (const std::vector<int>& frame : row.frames) {
            for (int field : frame) t.Int(field);
        }
        t.Byte(row.status).Int(row.base).Int(row.top).Int(row.errfunc).Nil();
        LuaState state;
        // No code may run while reading. The row must still read, or fail with its text.
        const std::string error = state.Unpersist(Signed(t.bytes), "{print = print, yield = coroutine.yield}");
        if (row.error) {
            EXPECT_NE(std::string::npos, error.find(row.error)) << row.name << ": " << error;
        } else {
            EXPECT_EQ("", error) << row.name;
            // A thread that reads must survive a traceback, a resume whose result is ignored, and
            // a collection.
            EXPECT_EQ("",
                      state.Run("assert(type(result) == 'thread') debug.traceback(result) "
                                "coroutine.resume(result) result = nil collectgarbage()"))
                << row.name;
        }
        state.ExpectUsable();
    }
}

// Each thread asks through its base frame's top for a stack of 8,000 values that none of its bytes fill.
TEST(LuaUnpersistDamaged, AThreadsStackGrowsWithItsBytesNotWithWhatItsFramesAsk)
{
    constexpr int kThreads = 400;
    // The root table (ref 1) with custom flag 0 and a nil metatable. Its pairs follow, and the
    // final Nil closes them.
    Stream s = Stream().Item(1, 5).Int(0).Nil();
    int ref = 1;
    for (int i = 1; i <= kThreads; ++i) {
        // Key i of the table, a number item.
        s.Item(++ref, 3).Number(i);
        // Stack count 1 holding nil, then one base frame: base 1, func 0, top 8000, 0 results, pc
        // 0.
        s.Item(++ref, 8).Int(1).Nil().Int(1).Int(1).Int(0).Int(8000).Int(0).Int(0);
        // Status 0 with base and top both 1 leaves an empty stack, so the coroutine reports dead.
        s.Byte(0).Int(1).Int(1).Int(0).Nil();
    }
    s.Nil();
    LuaState lua;
    // A full collection first, so the baseline holds no garbage. collectgarbage('count') reports
    // kilobytes.
    ASSERT_EQ("", lua.Run("collectgarbage() before = collectgarbage('count')"));
    ASSERT_EQ("", lua.Unpersist(Signed(s.bytes)));
    ASSERT_EQ("",
              lua.Run("collectgarbage() grown = (collectgarbage('count') - before) * 1024\n"
                      "assert(#result == " +
                      std::to_string(kThreads) + " and coroutine.status(result[1]) == 'dead')"));
    lua_getglobal(lua.L, "grown");
    const double grown = lua_tonumber(lua.L, -1);
    lua_pop(lua.L, 1);
    // A thread of Lua's own takes some 1,300 bytes at least; the stream gives each about 70.
    EXPECT_LT(grown, 40.0 * static_cast<double>(s.bytes.size()))
        << grown / kThreads << " bytes a thread from " << s.bytes.size() / kThreads;
    lua.ExpectUsable();
}

} // namespace
