// Halts in our Lua VM: where a halt goes, what reaching it does, the debug library's halt functions,
// and what dumping and loading make of halt words.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include "lauxlib.h"
#include "lualib.h"

#include "ldebug.h"
#include "lfunc.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "support/requirement.h"
}

namespace {

// Unlike ChunkState, this state is not confined; only the standard libraries are opened. It is
// closed when it goes out of scope and cannot be copied.
struct LuaState {
    lua_State* L = luaL_newstate();
    LuaState() { luaL_openlibs(L); }
    ~LuaState() { lua_close(L); }
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    // Runs a chunk; returns its error text, empty on success.
    std::string Run(const std::string& code, const char* chunk = "=test")
    {
        if (luaL_loadbuffer(L, code.data(), code.size(), chunk) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_pop(L, 1);
            return error;
        }
        return {};
    }
    double Number(const char* global)
    {
        lua_getglobal(L, global);
        const double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }
    std::string String(const char* global)
    {
        lua_getglobal(L, global);
        std::size_t size = 0;
        const char* text = lua_isstring(L, -1) ? lua_tolstring(L, -1, &size) : nullptr;
        // The length is read with the text, so dumped bytes that contain NULs come back whole.
        std::string value = text ? std::string(text, size) : "(not a string)";
        lua_pop(L, 1);
        return value;
    }
    // The prototype of a global Lua function.
    Proto* ProtoOf(const char* global)
    {
        lua_getglobal(L, global);
        const Closure* closure = static_cast<const Closure*>(lua_topointer(L, -1));
        lua_pop(L, 1);
        return closure->l.p;
    }
};

// Thin wrappers over the instruction macros, so the test cases read as opcode followed by
// operands.
Instruction ABC(OpCode op, int a, int b, int c) { return CREATE_ABC(op, a, b, c); }
Instruction ABx(OpCode op, int a, int bx) { return CREATE_ABx(op, a, bx); }

// --- luaG_haltpc on hand-made code ----------------------------------------------------------------------

// A prototype around hand-written code; every CLOSURE in it makes a function with `nups` upvalues.
struct HandProto {
    // proto points into code, halts and inners of this same object, so a HandProto is used only
    // where it was built.
    std::vector<Instruction> code;
    std::vector<Halt> halts;
    // inner is the single nested function every CLOSURE in the code refers to. Only its nups is
    // set, because that count is all the cases depend on.
    Proto inner{}, proto{};
    Proto* inners[1] = {&inner};

    HandProto(std::vector<Instruction> words, int nups, int haltAt) : code(std::move(words))
    {
        inner.nups = static_cast<lu_byte>(nups);
        // A halt already placed is imitated: the original word and its pc go into a Halt entry,
        // and the word itself becomes HALT with A 0 and Bx 0.
        if (haltAt >= 0) {
            halts.push_back({code[haltAt], haltAt, nullptr, 0});
            code[haltAt] = ABx(OP_HALT, 0, 0);
        }
        proto.code = code.data();
        proto.sizecode = static_cast<int>(code.size());
        proto.halts = halts.empty() ? nullptr : halts.data();
        proto.sizehalts = static_cast<int>(halts.size());
        proto.p = inners;
        proto.sizep = 1;
    }
};

// asked is the pc passed to luaG_haltpc, and expected is the pc it must return.
struct HaltPcCase {
    const char* name;
    std::vector<Instruction> code;
    int nups;   // upvalues of the function every CLOSURE makes
    int haltAt; // a halt already there, or -1
    int asked, expected;
};

const Instruction kReturn = ABC(OP_RETURN, 0, 1, 0);
// The Bx field stores sBx with MAXARG_sBx added, so this is a jump that skips one instruction.
const Instruction kJump = CREATE_ABx(OP_JMP, 0, 1 + MAXARG_sBx);

std::vector<HaltPcCase> HaltPcCases()
{
    // Each case shows where a halt asked for at a pc lands. Words that belong to the instruction
    // before them go back to it. These are the count word after a SETLIST with C 0, the upvalue
    // MOVE or GETUPVAL words after a CLOSURE (nups of them), and a jump after an instruction that
    // may skip it. When SETLIST's C is not 0, the next word goes back only if its own C field is
    // 0: Bx 512 leaves C at 0, while Bx 3 does not.
    std::vector<HaltPcCase> cases = {
        {"pc 0 stays", {kJump, kReturn}, 0, -1, 0, 0},
        {"plain jump stays", {ABC(OP_MOVE, 0, 1, 0), kJump, kReturn}, 0, -1, 1, 1},
        {"jump after a halted comparison goes to it", {ABC(OP_LT, 1, 0, 1), kJump, kReturn}, 0, 0, 1, 0},
        {"count word of SETLIST goes to it", {ABC(OP_SETLIST, 0, 1, 0), 600, kReturn}, 0, -1, 1, 0},
        {"count word with C bits set goes to SETLIST too", {ABC(OP_SETLIST, 0, 1, 0), 20000, kReturn}, 0, -1, 1, 0},
        {"instruction after SETLIST whose C field is 0 goes to it",
         {ABC(OP_SETLIST, 0, 1, 1), ABx(OP_GETGLOBAL, 0, 512), kReturn},
         0,
         -1,
         1,
         0},
        {"instruction after SETLIST whose C field is not 0 stays",
         {ABC(OP_SETLIST, 0, 1, 1), ABx(OP_GETGLOBAL, 0, 3), kReturn},
         0,
         -1,
         1,
         1},
        {"first upvalue MOVE goes to its CLOSURE",
         {ABx(OP_LOADK, 0, 0), ABx(OP_CLOSURE, 1, 0), ABC(OP_MOVE, 0, 0, 0), ABC(OP_MOVE, 0, 2, 0), kReturn},
         2,
         -1,
         2,
         1},
        {"last upvalue MOVE goes to its CLOSURE",
         {ABx(OP_LOADK, 0, 0), ABx(OP_CLOSURE, 1, 0), ABC(OP_MOVE, 0, 0, 0), ABC(OP_MOVE, 0, 2, 0), kReturn},
         2,
         -1,
         3,
         1},
        {"upvalue GETUPVAL goes to its CLOSURE",
         {ABx(OP_CLOSURE, 0, 0), ABC(OP_GETUPVAL, 0, 0, 0), kReturn},
         1,
         -1,
         1,
         0},
        {"upvalue MOVE of a halted CLOSURE goes to it",
         {ABx(OP_CLOSURE, 0, 0), ABC(OP_MOVE, 0, 1, 0), kReturn},
         1,
         0,
         1,
         0},
        {"MOVE past the CLOSURE's upvalues stays",
         {ABx(OP_CLOSURE, 0, 0), ABC(OP_MOVE, 0, 1, 0), ABC(OP_MOVE, 2, 0, 0), kReturn},
         1,
         -1,
         2,
         2},
        {"MOVE after other instructions stays", {ABC(OP_ADD, 0, 1, 2), ABC(OP_MOVE, 1, 0, 0), kReturn}, 0, -1, 1, 1},
    };
    // Each of these instructions may skip the word after it. A jump asked for at pc 2 must
    // therefore land on the test at pc 1, even when no halt is set.
    for (OpCode test : {OP_EQ, OP_LT, OP_LE, OP_TEST, OP_TESTSET, OP_TFORLOOP}) {
        cases.push_back({luaP_opnames[test], {ABC(OP_MOVE, 0, 1, 0), ABC(test, 0, 0, 1), kJump, kReturn}, 0, -1, 2, 1});
    }
    return cases;
}

TEST(LuaHaltPc, KeepsHaltsOffOperandWords)
{
    for (const HaltPcCase& row : HaltPcCases()) {
        HandProto hand(row.code, row.nups, row.haltAt);
        // The prototype is built by hand, not by Lua, so only the fields luaG_haltpc reads are
        // filled in.
        EXPECT_EQ(row.expected, luaG_haltpc(&hand.proto, row.asked)) << row.name;
    }
}

// --- luaG_findlinepc and debug.sethalt on compiled code -------------------------------------------------

// As luac lists it: main [1] LOADK, [7] CLOSURE, [7] MOVE, [3] SETGLOBAL, [8] GETGLOBAL ... [8] RETURN;
// f (lines 3-7) [4] GETUPVAL, [4] ADD, [6] RETURN, [7] RETURN.
const char kTwoFunctions[] = "local x = 1\n"
                             "-- comment only\n"
                             "function f(a)\n"
                             "  local b = a + x\n"
                             "\n"
                             "  return b\n"
                             "end\n"
                             "print(f(2))\n";

TEST(LuaHaltLines, FindsTheFirstInstructionOfALine)
{
    LuaState lua;
    // The length excludes the array's terminating NUL.
    ASSERT_EQ(0, luaL_loadbuffer(lua.L, kTwoFunctions, sizeof kTwoFunctions - 1, "@two.lua"));
    const Proto* main = static_cast<const Closure*>(lua_topointer(lua.L, -1))->l.p;
    const Proto* f = main->p[0];
    const std::string chunk = "@two.lua";
    struct Row {
        const char* name;
        const Proto* function;
        const char* chunk;
        int line, expected;
    } rows[] = {
        {"main: first line", main, "@two.lua", 1, 1},
        {"main: comment line before a later line", main, "@two.lua", 2, 0},
        {"main: the line a function ends on", main, "@two.lua", 7, 2},
        {"main: a line whose instruction follows a later line is missed", main, "@two.lua", 3, 0},
        {"main: last line", main, "@two.lua", 8, 5},
        {"main: past the end", main, "@two.lua", 9, 0},
        {"main: chunk name without its @", main, "two.lua", 1, 0},
        {"f: its header line holds no instruction", f, "@two.lua", 3, 0},
        {"f: first body line", f, "@two.lua", 4, 1},
        {"f: blank line", f, "@two.lua", 5, 0},
        {"f: return line", f, "@two.lua", 6, 3},
        {"f: end line", f, "@two.lua", 7, 4},
        {"f: line outside the function", f, "@two.lua", 8, 0},
        {"f: line before the function", f, "@two.lua", 1, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, luaG_findlinepc(row.chunk, std::strlen(row.chunk), row.function, row.line)) << row.name;
    }
    // A null function gives 0 rather than a pc.
    EXPECT_EQ(0, luaG_findlinepc(chunk.data(), chunk.size(), nullptr, 1));
    lua_pop(lua.L, 1);
}

TEST(LuaHaltLines, SetHaltTakesTheNewestFunctionOfTheLine)
{
    LuaState lua;
    // The source is kept as a string, and the script compiles it under the name "@two.lua" inside
    // the VM.
    ASSERT_EQ("", lua.Run(std::string("chunk = ") + "[[" + kTwoFunctions + "]]"));
    ASSERT_EQ("", lua.Run(R"(
        local run = assert(loadstring(chunk, "@two.lua"))
        results = table.concat({
            tostring(debug.sethalt("@two.lua", 7)),  -- f's last RETURN, not main's CLOSURE
            tostring(debug.sethalt("@two.lua", 8)),
            tostring(debug.sethalt("@two.lua", 2)),
            tostring(debug.sethalt("two.lua", 1)),
        }, " ")
    )"));
    EXPECT_EQ("4 5 nil nil", lua.String("results"));
}

// --- Reaching halts ---------------------------------------------------------------------------------------

TEST(LuaHalts, HandlerRunsOnceEachTimeTheLineIsReachedAndResultsStay)
{
    LuaState lua;
    ASSERT_EQ("",
              lua.Run(R"(
        local function work(n)
          local total = 0
          for i = 1, n do
            if i % 2 == 0 then total = total + i end
          end
          return total
        end
        plain = work(10)
        reached = 0
        function __halt__() reached = reached + 1 end
        pc = debug.sethalt("=work", 5)
        halted = work(10)
    )",
                      "=work"));
    EXPECT_GT(lua.Number("pc"), 0);
    EXPECT_EQ(10, lua.Number("reached"));
    EXPECT_EQ(lua.Number("plain"), lua.Number("halted"));
}

TEST(LuaHalts, SettingALineTwiceKeepsOneEntry)
{
    // The same chunk and line set twice returns the same pc. gethalts then lists a single entry,
    // whose field s holds the chunk name and l the line.
    LuaState lua;
    ASSERT_EQ("",
              lua.Run("function f()\n  return 1\nend\n"
                      "first = debug.sethalt('=twice', 2)\n"
                      "second = debug.sethalt('=twice', 2)\n"
                      "local list = debug.gethalts()\n"
                      "count, name, line = #list, list[1].s, list[1].l\n",
                      "=twice"));
    EXPECT_EQ(lua.Number("first"), lua.Number("second"));
    EXPECT_EQ(1, lua.Number("count"));
    EXPECT_EQ("=twice", lua.String("name"));
    EXPECT_EQ(2, lua.Number("line"));
}

TEST(LuaHalts, ClearingRestoresEveryFunctionAndDumpsNeverCarryHalts)
{
    // Nine lines hold f and g. The seven that hold instructions each get a halt, while the blank
    // or instruction-free lines give none, which is where the 7 below comes from.
    LuaState lua;
    ASSERT_EQ("",
              lua.Run("function f(a, b)\n  if a < b then return a end\n  return b\nend\n"
                      "function g(t)\n  local s = 0\n  for k, v in pairs(t) do s = s + v end\n  return s\nend\n",
                      "@two.lua"));
    ASSERT_EQ("", lua.Run(R"(
        local before = {f = string.dump(f), g = string.dump(g)}
        for line = 1, 9 do debug.sethalt("@two.lua", line) end
        halts = #debug.gethalts()
        dumpWhileHalted = string.dump(f) == before.f and string.dump(g) == before.g
        debug.clearhalt("@anything")
        left = #debug.gethalts()
        dumpAfter = string.dump(f) == before.f and string.dump(g) == before.g
    )"));
    EXPECT_EQ(7, lua.Number("halts"));
    EXPECT_EQ(0, lua.Number("left"));
    lua_getglobal(lua.L, "dumpWhileHalted");
    lua_getglobal(lua.L, "dumpAfter");
    EXPECT_TRUE(lua_toboolean(lua.L, -2));
    EXPECT_TRUE(lua_toboolean(lua.L, -1));
    lua_pop(lua.L, 2);
    for (const char* name : {"f", "g"}) {
        const Proto* p = lua.ProtoOf(name);
        EXPECT_EQ(0, p->sizehalts) << name;
        for (int pc = 0; pc < p->sizecode; ++pc) EXPECT_NE(OP_HALT, GET_OPCODE(p->code[pc])) << name << " pc " << pc;
    }
}

TEST(LuaHalts, ArgumentErrorsAreTheStandardOnes)
{
    // Errors from the chunk "=test" are shown as "test:1: ...", so "=" is put back in front of
    // Run's result to compare with the full name.
    LuaState lua;
    const struct {
        const char *code, *error;
    } rows[] = {
        {"debug.sethalt(1, 2)", "bad argument #1 to 'sethalt' (string expected, got number)"},
        {"debug.sethalt('=x')", "bad argument #2 to 'sethalt' (number expected, got no value)"},
        {"debug.sethalt(1, 'x')", "bad argument #2 to 'sethalt' (number expected, got string)"},
        {"debug.clearhalt()", "bad argument #1 to 'clearhalt' (string expected, got no value)"},
    };
    for (const auto& row : rows) EXPECT_EQ(std::string("=test:1: ") + row.error, "=" + lua.Run(row.code)) << row.code;
}

TEST(LuaHalts, NoHandlerIsALuaErrorInTheHaltedCode)
{
    LuaState lua;
    ASSERT_EQ("", lua.Run("function f()\n  return 1\nend\n", "=f"));
    ASSERT_EQ("", lua.Run("debug.sethalt('=f', 2)"));
    // The halt in f raises a Lua error inside f, which pcall catches. error(message, 0) then
    // raises it again without adding a position, so the message can be compared as it is.
    EXPECT_EQ("halt handler not found: _G.__halt__", lua.Run("ok, message = pcall(f) error(message, 0)"));
}

TEST(LuaHalts, NoHaltFiresInsideTheHandlerOrAHook)
{
    LuaState lua;
    ASSERT_EQ("",
              lua.Run("calls = 0\n"
                      "function __halt__()\n"
                      "  calls = calls + 1\n"
                      "end\n"
                      "function body()\n"
                      "  return 1\n"
                      "end\n"
                      "function hook()\n"
                      "  body()\n"
                      "end\n",
                      "=h"));
    ASSERT_EQ("", lua.Run("debug.sethalt('=h', 3) debug.sethalt('=h', 6)"));
    ASSERT_EQ("", lua.Run("body() body()"));
    EXPECT_EQ(2, lua.Number("calls")); // the handler's own halted line did not call it again
    ASSERT_EQ("", lua.Run("debug.sethook(hook, 'l') local x = 1 debug.sethook()"));
    EXPECT_EQ(2, lua.Number("calls")); // body() ran inside the line hook
}

TEST(LuaHalts, AHookTheHandlerInstallsStaysAndOtherwiseThePreviousOneReturns)
{
    LuaState lua;
    ASSERT_EQ("", lua.Run("function f()\n  return 1\nend\n", "=f"));
    // A handler that leaves the hooks alone gets the caller's call hook back afterwards. A handler
    // that sets a line hook keeps it, as the lines it counts show.
    ASSERT_EQ("", lua.Run(R"(
        debug.sethalt("=f", 2)
        function previous() end
        function __halt__() end
        debug.sethook(previous, "c")
        f()
        local hook, mask = debug.gethook()
        kept = hook == previous and mask == "c"
        debug.sethook()
        lines = 0
        function __halt__()
          debug.sethook(function() lines = lines + 1 end, "l")
        end
        f()
        local after = debug.gethook()
        debug.sethook()
        installed = after ~= nil and lines > 0
    )"));
    lua_getglobal(lua.L, "kept");
    lua_getglobal(lua.L, "installed");
    EXPECT_TRUE(lua_toboolean(lua.L, -2));
    EXPECT_TRUE(lua_toboolean(lua.L, -1));
    lua_pop(lua.L, 2);
}

TEST(LuaHalts, AFailingHandlerLeavesTheHooksAsTheyWere)
{
    LuaState lua;
    ASSERT_EQ("", lua.Run("function f()\n  return 1\nend\n", "=f"));
    // The handler's error reaches pcall(f) as f's error, and the call hook set before is back
    // afterwards.
    ASSERT_EQ("", lua.Run(R"(
        debug.sethalt("=f", 2)
        function previous() end
        function __halt__() error("handler failed", 0) end
        debug.sethook(previous, "c")
        ok, message = pcall(f)
        local hook, mask = debug.gethook()
        debug.sethook()
        kept = hook == previous and mask == "c"
    )"));
    EXPECT_EQ("handler failed", lua.String("message"));
    lua_getglobal(lua.L, "kept");
    EXPECT_TRUE(lua_toboolean(lua.L, -1));
    lua_pop(lua.L, 1);
}

TEST(LuaHalts, TheCountHookGoesOnAfterAHandlerRan)
{
    LuaState lua;
    ASSERT_EQ("", lua.Run("function f()\n  return 1\nend\n", "=f"));
    // The hook fires every 10 instructions. Over 10 calls before the halt and over 100 during the
    // 1000-step loop after it show that counting resumed after the handler ran.
    ASSERT_EQ("", lua.Run(R"(
        debug.sethalt("=f", 2)
        -- Long enough for the count to run out while the handler runs.
        function __halt__() local x = 0 for i = 1, 1000 do x = x + i end end
        counts = 0
        debug.sethook(function() counts = counts + 1 end, "", 10)
        local y = 0 for i = 1, 100 do y = y + i end
        before = counts
        f()
        local mark = counts
        for i = 1, 1000 do y = y + i end
        after = counts - mark
        debug.sethook()
    )"));
    EXPECT_GT(lua.Number("before"), 10);
    EXPECT_GT(lua.Number("after"), 100) << "the count hook stopped after the halt";
}

TEST(LuaHalts, ChunkNamesListFilesAndStrings)
{
    LuaState lua;
    ASSERT_EQ("", lua.Run("function a() end", "@one.lua"));
    ASSERT_EQ("", lua.Run("function b() end", "@two.lua"));
    // The table is keyed by chunk name. It includes the running "=list" chunk but no name that was
    // never loaded.
    ASSERT_EQ("",
              lua.Run("local names = debug.getchunknames()\n"
                      "found = tostring(names['@one.lua']) .. tostring(names['@two.lua'])"
                      " .. tostring(names['=list']) .. tostring(names['@three.lua'])",
                      "=list"));
    EXPECT_EQ("truetruetruenil", lua.String("found"));
}

TEST(LuaHalts, ErrorTextsNameThingsThroughAHaltedCall)
{
    LuaState lua;
    ASSERT_EQ("",
              lua.Run("local function inner() error('boom') end\n"
                      "function outer()\n  inner()\nend\n",
                      "=names"));
    Proto* outer = lua.ProtoOf("outer");
    // Finds the pc of outer's call to inner by scanning for the first CALL.
    int call = 0;
    while (GET_OPCODE(outer->code[call]) != OP_CALL) ++call;
    ASSERT_EQ(call, luaG_installhalt(outer, lua.L, call, 3, [](lua_State*, lua_Debug*) {}));
    ASSERT_EQ("", lua.Run("trace = select(2, xpcall(outer, debug.traceback))"));
    // The traceback still names inner, so naming code reads the instruction the halt replaced.
    EXPECT_NE(std::string::npos, lua.String("trace").find("in function 'inner'")) << lua.String("trace");
}

// --- Halt words that no halt entry backs ------------------------------------------------------------------

// A dumped function with its first instruction replaced by `word`.
std::string DumpWithFirstWord(LuaState& lua, Instruction word)
{
    EXPECT_EQ("", lua.Run("dumped = string.dump(function(a) return a end)"));
    std::string dump = lua.String("dumped");
    // The function's code is "RETURN 0 2, RETURN 0 1"; its first word appears nowhere before it.
    const Instruction first = CREATE_ABC(OP_RETURN, 0, 2, 0);
    // Lua 5.1 dumps instructions in the host's byte order, so the word's in-memory bytes can be
    // searched for and overwritten in place.
    const std::size_t at = dump.find(std::string(reinterpret_cast<const char*>(&first), sizeof first));
    EXPECT_NE(std::string::npos, at);
    if (at != std::string::npos) std::memcpy(&dump[at], &word, sizeof word);
    return dump;
}

TEST(LuaHalts, PrecompiledChunksWithAHaltWordAreRefused)
{
    // Both a HALT word with Bx 0 and one with Bx 7 are refused at load time with the same message.
    for (const Instruction word : {ABx(OP_HALT, 0, 0), ABx(OP_HALT, 0, 7)}) {
        LuaState lua;
        const std::string dump = DumpWithFirstWord(lua, word);
        ASSERT_NE(0, luaL_loadbuffer(lua.L, dump.data(), dump.size(), "=dump"));
        EXPECT_STREQ("dump: halt opcode in precompiled chunk", lua_tostring(lua.L, -1));
        lua_pop(lua.L, 1);
    }
}

// Debian's luac5.1 compiles a constructor of 27,451 items: its last SETLIST's block number, 550, stands in
// the word after it and reads as opcode 38, the halt opcode, if taken for an instruction.
TEST(LuaHalts, AConstructorsBlockNumberIsNoHaltWord)
{
    VELISTO_REQUIRE(std::system("command -v luac5.1 >/dev/null 2>&1") == 0, "luac5.1 (Debian's lua5.1)");
    char folder[] = "/tmp/velisto-luac-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string source = std::string(folder) + "/big.lua";
    const std::string compiled = std::string(folder) + "/big.luac";
    // 27,451 items gives the block-number case, and 30,000 is a further size checked the same way.
    // Every item is a single digit, i % 7.
    for (const int items : {27451, 30000}) {
        {
            std::ofstream file(source);
            file << "return {";
            for (int i = 1; i <= items; ++i) file << i % 7 << ",";
            file << "}\n";
        }
        ASSERT_EQ(0, std::system(("luac5.1 -o " + compiled + " " + source).c_str()));
        std::ifstream file(compiled, std::ios::binary);
        const std::string chunk{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        LuaState lua;
        // The chunk must load and run, and its table must hold every item, the last equal to items
        // % 7.
        ASSERT_EQ(0, luaL_loadbuffer(lua.L, chunk.data(), chunk.size(), "=big")) << lua_tostring(lua.L, -1);
        ASSERT_EQ(0, lua_pcall(lua.L, 0, 1, 0));
        EXPECT_EQ(static_cast<std::size_t>(items), lua_objlen(lua.L, -1));
        lua_rawgeti(lua.L, -1, items);
        EXPECT_EQ(items % 7, lua_tointeger(lua.L, -1));
    }
    std::remove(source.c_str());
    std::remove(compiled.c_str());
    rmdir(folder);
}

TEST(LuaHalts, CheckerAndVmRefuseAHaltWordWithoutItsEntry)
{
    LuaState lua;
    ASSERT_EQ("", lua.Run("function f(a)\n  return a\nend\n", "=f"));
    Proto* f = lua.ProtoOf("f");
    // luaG_checkcode gives 1 for code it accepts. A bare HALT word with no entry behind it gives
    // 0.
    EXPECT_EQ(1, luaG_checkcode(f));
    const Instruction saved = f->code[0];
    f->code[0] = ABx(OP_HALT, 0, 0);
    EXPECT_EQ(0, luaG_checkcode(f));
    EXPECT_EQ("halt opcode without a halt entry", lua.Run("ok, message = pcall(f, 1) error(message, 0)").substr(5));
    // The original word is restored before a real halt is set, so the check that follows sees a
    // halt with its entry.
    f->code[0] = saved;

    ASSERT_EQ("", lua.Run("debug.sethalt('=f', 2)"));
    ASSERT_EQ(1, f->sizehalts);
    EXPECT_EQ(1, luaG_checkcode(f)); // a halt reads as the instruction it replaced
}

// --- The list of all prototypes ---------------------------------------------------------------------------

int ListLength(lua_State* L)
{
    // Walks G(L)->protolist through nextproto, checking that each prevproto points back to the one
    // before it. The first entry's prevproto is null.
    int n = 0;
    const Proto* previous = nullptr;
    for (const Proto* p = G(L)->protolist; p; previous = p, p = p->nextproto, ++n) EXPECT_EQ(previous, p->prevproto);
    return n;
}

TEST(LuaHalts, EveryPrototypeIsListedUntilItIsFreed)
{
    LuaState lua;
    EXPECT_EQ(0, ListLength(lua.L));
    // After the run and a full collection, only keep and its inner function remain listed, so the
    // count is 2.
    ASSERT_EQ("", lua.Run("function keep() return function() end end"));
    lua_gc(lua.L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(2, ListLength(lua.L)); // keep and its inner function; the chunk itself is gone
    ASSERT_EQ("", lua.Run("local f = loadstring('return 1') f = nil"));
    // loadstring adds at least one more prototype, and the collection that follows removes it
    // again.
    EXPECT_GE(ListLength(lua.L), 3);
    lua_gc(lua.L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(2, ListLength(lua.L));
}

TEST(LuaHalts, NumberingIsFixed)
{
    // HALT is the last of 39 opcodes, number 38. Its mask, 32, is 1 << 5, matching hook event 5.
    EXPECT_EQ(38, OP_HALT);
    EXPECT_EQ(39, NUM_OPCODES);
    EXPECT_STREQ("HALT", luaP_opnames[OP_HALT]);
    EXPECT_EQ(0, luaP_opmodes[OP_HALT]);
    EXPECT_EQ(5, LUA_HOOKHALT);
    EXPECT_EQ(32, LUA_MASKHALT);
}

} // namespace
