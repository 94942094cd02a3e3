// Lua code that passes Lua's bytecode checker and still reads what no script may: the tests' hostile input.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

extern "C" {
#include "lauxlib.h"

#include "ldebug.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
}

namespace velisto::test {

// Leaves on the stack a function that returns a table's address as a number: its loop jumps over the
// type checks of FORPREP straight to FORLOOP, which adds to the table as if it were a number.
inline void PushAddressReader(lua_State* L)
{
    ASSERT_EQ(0, luaL_loadstring(L, "local t, limit, step = {}, -1e308, 0 for i = t, limit, step do return i end"));
    Proto* p = clvalue(L->top - 1)->l.p;
    int patched = 0;
    for (int pc = 0; pc < p->sizecode; ++pc) {
        if (GET_OPCODE(p->code[pc]) != OP_FORPREP) continue;
        SET_OPCODE(p->code[pc], OP_JMP);
        ++patched;
    }
    ASSERT_EQ(1, patched);
    ASSERT_NE(0, luaG_checkcode(p)) << "the checker lets it pass";
}

// Whether the number's bits look like an address of the heap rather than a number code could make.
inline bool LooksLikeAnAddress(double number)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    return bits > 0x10000u && bits < (std::uint64_t{1} << 48);
}

} // namespace velisto::test
