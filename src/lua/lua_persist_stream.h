// What the writer and the reader of persisted Lua values share: item tags, limits and Lua's internals.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/message_auth.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
}

namespace velisto::persist {

enum Tag : std::int32_t {
    kBoolean = LUA_TBOOLEAN,
    kLightUserdata = LUA_TLIGHTUSERDATA,
    kNumber = LUA_TNUMBER,
    kString = LUA_TSTRING,
    kTable = LUA_TTABLE,
    kFunction = LUA_TFUNCTION,
    kUserdata = LUA_TUSERDATA,
    kThread = LUA_TTHREAD,
    kProto = LUA_TPROTO,
    kUpvalue = LUA_TUPVAL,
    kPermanent = 101,
};

// Both sides recurse once per level of nesting; the bound keeps the C stack and Lua's limit on stack
// growth requests (LUAI_MAXCSTACK) out of reach.
constexpr int kMaxDepth = 2000;
// Lua's own bound for one block (MAX_SIZET minus two).
constexpr std::uint64_t kMaxBlock = 4294967293u;

constexpr const char* kBlockTooBig = "memory allocation error: block too big";

// A stream that carries code (a function, a coroutine, a restore function) ends in a trailer: these
// bytes, then HMAC-SHA256 under the installation's key over the item and these bytes. A reader of the
// bare format stops at the item's end and never meets it; ours checks it before reading anything.
constexpr unsigned char kTrailerMagic[8] = {'V', 'S', 'I', 'G', 'N', 'E', 'D', '1'};
constexpr std::size_t kTrailerSize = sizeof kTrailerMagic + platform::kMacSize;

constexpr const char* kMacFailed = "the signature could not be computed";

// The code of the trailer of the item's bytes. True on failure.
inline bool StreamMac(const std::vector<std::uint8_t>& key, const void* item, std::size_t size, platform::TMac& mac)
{
    return platform::ComputeMac(key, {{item, size}, {kTrailerMagic, sizeof kTrailerMagic}}, mac);
}

// Prototypes and upvalues are no Lua values; both sides keep them on the Lua stack and in tables as
// the collector's own TValues.
inline void PushProto(lua_State* L, Proto* p)
{
    setptvalue(L, L->top, p);
    ++L->top;
}

inline void PushUpvalue(lua_State* L, UpVal* uv)
{
    TValue* slot = L->top;
    slot->value.gc = obj2gco(uv);
    slot->tt = LUA_TUPVAL;
    ++L->top;
}

// The state's coroutine.yield, the persistence functions' second upvalue: the one C function a persisted
// suspended thread may wait in.
inline lua_CFunction YieldFunction(lua_State* L) { return lua_tocfunction(L, lua_upvalueindex(2)); }

inline const TValue* StackValue(lua_State* L, int index) { return index < 0 ? L->top + index : L->base + index - 1; }

} // namespace velisto::persist
