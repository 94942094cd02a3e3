// Writing a graph of Lua values into one string: pluto.persist and the registration of "pluto".
//
// Lua errors unwind these functions with a long jump: nothing here holds an object with a destructor
// between the protected call and the writers.
#include <cstdio>
#include <cstring>
#include <string>

#include "lua/lua_persist.h"
#include "lua/lua_persist_stream.h"

namespace velisto {

namespace {

using namespace persist;

// Stack of the protected writer: 1 permanents, 2 reference table, 3 root.
constexpr int kPermanents = 1;
constexpr int kReferences = 2;

constexpr const char* kStackOverflow = "stack overflow while persisting";
constexpr const char* kNotByDefault = "Type not literally persistable by default";

struct WriteContext {
    lua_State* L = nullptr;
    std::int32_t counter = 0;
    int depth = 0;
    char* buffer = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    // Set by every function, coroutine and restore function written: the stream is then signed.
    bool carriesCode = false;
    CPersistKey* key = nullptr;
    // The state's coroutine.yield: the one C function a suspended thread may wait in.
    lua_CFunction yield = nullptr;
};

[[noreturn]] void Fail(lua_State* L, const char* message)
{
    lua_pushstring(L, message);
    lua_error(L);
    __builtin_unreachable();
}

void Write(WriteContext& c, const void* bytes, std::size_t count)
{
    if (c.size + count >= kMaxBlock) Fail(c.L, kBlockTooBig);
    if (c.size + count > c.capacity) {
        std::size_t grown = c.capacity < 64 ? 64 : c.capacity * 2;
        while (grown < c.size + count) grown *= 2;
        if (grown >= kMaxBlock) grown = kMaxBlock - 1;
        // Through the state's allocator: counted in its total, and a failure is Lua's memory error.
        c.buffer = static_cast<char*>(luaM_realloc_(c.L, c.buffer, c.capacity, grown));
        c.capacity = grown;
    }
    std::memcpy(c.buffer + c.size, bytes, count);
    c.size += count;
}

void WriteInt(WriteContext& c, std::int32_t value)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    Write(c, bytes, 4);
}

void WriteByte(WriteContext& c, int value)
{
    const unsigned char byte = static_cast<unsigned char>(value);
    Write(c, &byte, 1);
}

void WriteNumber(WriteContext& c, lua_Number number)
{
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof number, "numbers are IEEE doubles");
    std::memcpy(&bits, &number, sizeof bits);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    Write(c, bytes, 8);
}

void WriteNilItem(WriteContext& c)
{
    WriteInt(c, 0);
    WriteInt(c, 0);
}

void WriteValue(WriteContext& c);

// The value on top, written and popped.
void WritePopped(WriteContext& c)
{
    WriteValue(c);
    lua_pop(c.L, 1);
}

// The string, or the empty string for a missing one, as an item.
void WriteName(WriteContext& c, TString* name)
{
    lua_State* L = c.L;
    if (name) {
        setsvalue2s(L, L->top, name);
        ++L->top;
    } else {
        lua_pushliteral(L, "");
    }
    WritePopped(c);
}

// The __persist test of a table or userdata on top; true when a restore function was written.
bool WriteCustom(WriteContext& c, bool defaultAllowed)
{
    lua_State* L = c.L;
    if (!lua_checkstack(L, 4)) Fail(L, kStackOverflow);
    if (!lua_getmetatable(L, -1)) {
        if (!defaultAllowed) Fail(L, kNotByDefault);
        WriteInt(c, 0);
        return false;
    }
    lua_pushliteral(L, "__persist");
    lua_rawget(L, -2);
    const int type = lua_type(L, -1);
    if (type == LUA_TNIL) {
        lua_pop(L, 2);
        if (!defaultAllowed) Fail(L, kNotByDefault);
        WriteInt(c, 0);
        return false;
    }
    if (type == LUA_TBOOLEAN) {
        if (!lua_toboolean(L, -1)) Fail(L, "Metatable forbade persistence");
        lua_pop(L, 2);
        WriteInt(c, 0);
        return false;
    }
    if (type != LUA_TFUNCTION) Fail(L, "__persist not nil, boolean, or function");
    // The call takes __persist and its argument: the metatable and the restore function stay above v.
    lua_pushvalue(L, -3);
    lua_call(L, 1, 1);
    if (!lua_isfunction(L, -1)) Fail(L, "__persist function did not return a function");
    c.carriesCode = true;
    WriteInt(c, 1);
    WriteValue(c);
    lua_pop(L, 2);
    return true;
}

void WriteTable(WriteContext& c)
{
    lua_State* L = c.L;
    if (WriteCustom(c, true)) return;
    if (!lua_getmetatable(L, -1)) lua_pushnil(L);
    WritePopped(c);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        lua_pushvalue(L, -2);
        WritePopped(c);
        WritePopped(c);
    }
    WriteNilItem(c);
}

void WriteUserdata(WriteContext& c)
{
    lua_State* L = c.L;
    if (WriteCustom(c, false)) return;
    const std::size_t size = lua_objlen(L, -1);
    WriteInt(c, static_cast<std::int32_t>(size));
    Write(c, lua_touserdata(L, -1), size);
    if (!lua_getmetatable(L, -1)) lua_pushnil(L);
    WritePopped(c);
}

void WriteFunction(WriteContext& c)
{
    lua_State* L = c.L;
    if (lua_iscfunction(L, -1)) Fail(L, "Attempt to persist a C function");
    c.carriesCode = true;
    Closure* closure = clvalue(StackValue(L, -1));
    const int count = closure->l.p->nups;
    WriteByte(c, count);
    PushProto(L, closure->l.p);
    WritePopped(c);
    for (int i = 0; i < count && i < closure->l.nupvalues; ++i) {
        PushUpvalue(L, closure->l.upvals[i]);
        WritePopped(c);
    }
    lua_getfenv(L, -1);
    if (lua_equal(L, -1, LUA_GLOBALSINDEX)) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    WritePopped(c);
}

void WriteUpvalue(WriteContext& c)
{
    lua_State* L = c.L;
    UpVal* uv = ngcotouv(gcvalue(StackValue(L, -1)));
    setobj2s(L, L->top - 1, uv->v);
    WriteValue(c);
}

void WriteProto(WriteContext& c)
{
    lua_State* L = c.L;
    Proto* p = static_cast<Proto*>(static_cast<void*>(gcvalue(StackValue(L, -1))));
    WriteInt(c, p->sizek);
    for (int i = 0; i < p->sizek; ++i) {
        setobj2s(L, L->top, &p->k[i]);
        ++L->top;
        WritePopped(c);
    }
    WriteInt(c, p->sizep);
    for (int i = 0; i < p->sizep; ++i) {
        PushProto(L, p->p[i]);
        WritePopped(c);
    }
    // A halt is no part of the function: the instruction it replaced is written in its place.
    WriteInt(c, p->sizecode);
    for (int pc = 0; pc < p->sizecode; ++pc) WriteInt(c, static_cast<std::int32_t>(luaG_codeat(p, pc)));
    WriteInt(c, p->sizeupvalues);
    for (int i = 0; i < p->sizeupvalues; ++i) WriteName(c, p->upvalues[i]);
    WriteInt(c, p->sizelocvars);
    for (int i = 0; i < p->sizelocvars; ++i) {
        WriteName(c, p->locvars[i].varname);
        WriteInt(c, p->locvars[i].startpc);
        WriteInt(c, p->locvars[i].endpc);
    }
    WriteName(c, p->source);
    WriteInt(c, p->sizelineinfo);
    for (int i = 0; i < p->sizelineinfo; ++i) WriteInt(c, p->lineinfo[i]);
    WriteInt(c, p->linedefined);
    WriteInt(c, p->lastlinedefined);
    WriteByte(c, p->nups);
    WriteByte(c, p->numparams);
    WriteByte(c, p->is_vararg);
    WriteByte(c, p->maxstacksize);
}

// What may not change while a thread's parts are written (a __persist function could resume it).
struct ThreadShape {
    StkId stack;
    StkId top;
    CallInfo* ci;
    int status;
    bool operator==(const ThreadShape& o) const
    {
        return stack == o.stack && top == o.top && ci == o.ci && status == o.status;
    }
};

ThreadShape ShapeOf(lua_State* T) { return {T->stack, T->top, T->ci, T->status}; }

void CheckShape(lua_State* L, lua_State* T, const ThreadShape& shape)
{
    if (!(ShapeOf(T) == shape)) Fail(L, "thread changed while being persisted");
}

bool IsCFrame(const CallInfo* ci) { return !ttisfunction(ci->func) || clvalue(ci->func)->c.isC; }

// A C function's frame has no position a file could keep, so a thread holding one is written only
// when it can never run again (it died of an error), or when it waits in coroutine.yield at its top:
// resuming it then completes that call as Lua does.
void CheckThreadFrames(WriteContext& c, lua_State* T)
{
    lua_State* L = c.L;
    const bool dead = T->status >= LUA_ERRRUN && T->status <= LUA_ERRERR;
    if (T->status == LUA_YIELD) {
        if (!IsCFrame(T->ci)) Fail(L, "Can't persist a thread that yielded inside a hook");
        if (!c.yield || clvalue(T->ci->func)->c.f != c.yield)
            Fail(L, "Can't persist a thread suspended in a C function other than coroutine.yield");
        setobj2s(L, L->top, T->ci->func);
        ++L->top;
        lua_gettable(L, kPermanents);
        const bool permanent = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!permanent) Fail(L, "Can't persist a suspended thread unless coroutine.yield is in the permanents table");
    }
    for (CallInfo* ci = T->base_ci + 1; ci <= T->ci; ++ci) {
        const bool waitsInYield = T->status == LUA_YIELD && ci == T->ci;
        if (IsCFrame(ci) && !dead && !waitsInYield)
            Fail(L, "Can't persist a thread with a C function call in progress");
    }
}

void WriteThread(WriteContext& c)
{
    lua_State* L = c.L;
    lua_State* T = lua_tothread(L, -1);
    if (T == L) Fail(L, "Can't persist currently running thread");
    c.carriesCode = true;
    CheckThreadFrames(c, T);
    const ThreadShape shape = ShapeOf(T);
    const int size = static_cast<int>(T->top - T->stack);
    WriteInt(c, size);
    for (int i = 0; i < size; ++i) {
        CheckShape(L, T, shape);
        setobj2s(L, L->top, T->stack + i);
        ++L->top;
        WritePopped(c);
    }
    CheckShape(L, T, shape);
    WriteInt(c, static_cast<std::int32_t>(T->ci - T->base_ci + 1));
    for (CallInfo* ci = T->base_ci; ci <= T->ci; ++ci) {
        WriteInt(c, static_cast<std::int32_t>(ci->base - T->stack));
        WriteInt(c, static_cast<std::int32_t>(ci->func - T->stack));
        WriteInt(c, static_cast<std::int32_t>(ci->top - T->stack));
        WriteInt(c, ci == T->base_ci ? 0 : ci->nresults);
        std::int32_t pc = 0;
        if (ci != T->base_ci && !IsCFrame(ci)) {
            // The running frame keeps its position in the thread, the others in their frame.
            const Instruction* saved = ci == T->ci ? T->savedpc : ci->savedpc;
            pc = static_cast<std::int32_t>(saved - clvalue(ci->func)->l.p->code);
        }
        WriteInt(c, pc);
    }
    WriteByte(c, T->status);
    WriteInt(c, static_cast<std::int32_t>(T->base - T->stack));
    WriteInt(c, static_cast<std::int32_t>(T->top - T->stack));
    WriteInt(c, static_cast<std::int32_t>(T->errfunc));
    // Taken first: writing runs Lua code, and the list must not be walked while it may change.
    lua_newtable(L);
    int count = 0;
    for (GCObject* o = T->openupval; o; o = o->gch.next) {
        PushUpvalue(L, gco2uv(o));
        lua_rawseti(L, -2, ++count);
    }
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, -1, i);
        const UpVal* uv = ngcotouv(gcvalue(StackValue(L, -1)));
        const std::int32_t index = static_cast<std::int32_t>(uv->v - T->stack);
        WritePopped(c);
        CheckShape(L, T, shape);
        WriteInt(c, index);
    }
    lua_pop(L, 1);
    WriteNilItem(c);
}

void WritePayload(WriteContext& c, int type)
{
    lua_State* L = c.L;
    switch (type) {
    case LUA_TBOOLEAN: WriteInt(c, lua_toboolean(L, -1)); break;
    case LUA_TLIGHTUSERDATA: {
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(lua_touserdata(L, -1));
        // The stream holds 32 bits: an address that does not fit would come back as another one.
        if (address > 0xFFFFFFFFu) Fail(L, "light userdata does not fit in 32 bits");
        WriteInt(c, static_cast<std::int32_t>(static_cast<std::uint32_t>(address)));
        break;
    }
    case LUA_TNUMBER: WriteNumber(c, lua_tonumber(L, -1)); break;
    case LUA_TSTRING: {
        std::size_t size = 0;
        const char* text = lua_tolstring(L, -1, &size);
        WriteInt(c, static_cast<std::int32_t>(size));
        Write(c, text, size);
        break;
    }
    case LUA_TTABLE: WriteTable(c); break;
    case LUA_TUSERDATA: WriteUserdata(c); break;
    case LUA_TFUNCTION: WriteFunction(c); break;
    case LUA_TTHREAD: WriteThread(c); break;
    case LUA_TPROTO: WriteProto(c); break;
    case LUA_TUPVAL: WriteUpvalue(c); break;
    default: break;
    }
}

// Writes the item of the value on top, which stays there.
void WriteValue(WriteContext& c)
{
    lua_State* L = c.L;
    if (++c.depth > kMaxDepth) Fail(L, "value nested too deeply to persist");
    if (!lua_checkstack(L, 4)) Fail(L, kStackOverflow);
    lua_pushvalue(L, -1);
    lua_rawget(L, kReferences);
    if (!lua_isnil(L, -1)) {
        WriteInt(c, 0);
        WriteInt(c, static_cast<std::int32_t>(lua_tointeger(L, -1)));
        lua_pop(L, 1);
        --c.depth;
        return;
    }
    lua_pop(L, 1);
    const int type = lua_type(L, -1);
    if (type == LUA_TNIL) {
        WriteNilItem(c);
        --c.depth;
        return;
    }
    WriteInt(c, 1);
    ++c.counter;
    // NaN cannot be a table key; it is never referred back to, but still takes its number.
    if (type != LUA_TNUMBER || lua_tonumber(L, -1) == lua_tonumber(L, -1)) {
        lua_pushvalue(L, -1);
        lua_pushinteger(L, c.counter);
        lua_rawset(L, kReferences);
    }
    WriteInt(c, c.counter);
    // Prototypes and upvalues never reach Lua code, so a permanents metamethod never sees them.
    if (type != LUA_TPROTO && type != LUA_TUPVAL) {
        lua_pushvalue(L, -1);
        lua_gettable(L, kPermanents);
        if (!lua_isnil(L, -1)) {
            WriteInt(c, kPermanent);
            WritePopped(c);
            --c.depth;
            return;
        }
        lua_pop(L, 1);
    }
    WriteInt(c, type);
    WritePayload(c, type);
    --c.depth;
}

// The trailer that marks the item written so far as this installation's; true on failure, with the
// reason in why. Returns before the caller raises any Lua error, so its strings are gone by then.
bool SignItem(WriteContext& c, unsigned char (&trailer)[kTrailerSize], char (&why)[256])
{
    const std::vector<std::uint8_t>* key = nullptr;
    std::string error;
    platform::TMac mac{};
    if (c.key->Get(key, error) || StreamMac(*key, c.buffer, c.size, mac)) {
        if (error.empty()) error = kMacFailed;
        std::snprintf(why, sizeof why, "%s", error.c_str());
        return true;
    }
    std::memcpy(trailer, kTrailerMagic, sizeof kTrailerMagic);
    std::memcpy(trailer + sizeof kTrailerMagic, mac.data(), mac.size());
    return false;
}

void WriteTrailer(WriteContext& c)
{
    unsigned char trailer[kTrailerSize];
    char why[256];
    if (SignItem(c, trailer, why)) {
        lua_pushfstring(c.L, "persisted code cannot be signed: %s", why);
        lua_error(c.L);
    }
    Write(c, trailer, sizeof trailer);
}

// Protected: permanents (1), root (2), context (3).
int WriteRoot(lua_State* L)
{
    WriteContext& c = *static_cast<WriteContext*>(lua_touserdata(L, 3));
    lua_settop(L, 2);
    lua_newtable(L);
    lua_insert(L, kReferences);
    WriteValue(c);
    if (c.carriesCode) WriteTrailer(c);
    lua_settop(L, 0);
    lua_pushlstring(L, c.buffer ? c.buffer : "", c.size);
    return 1;
}

} // namespace

int PersistValue(lua_State* L)
{
    lua_settop(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    WriteContext context;
    context.L = L;
    context.key = static_cast<CPersistKey*>(lua_touserdata(L, lua_upvalueindex(1)));
    context.yield = YieldFunction(L);
    lua_pushcfunction(L, WriteRoot);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushlightuserdata(L, &context);
    const int status = lua_pcall(L, 3, 1, 0);
    // The buffer goes on failure too.
    if (context.buffer) luaM_realloc_(L, context.buffer, context.capacity, 0);
    if (status != 0) return lua_error(L);
    return 1;
}

void OpenPersistence(lua_State* L, CPersistKey& key)
{
    static const luaL_Reg functions[] = {{"persist", PersistValue}, {"unpersist", UnpersistValue}, {nullptr, nullptr}};
    // A light userdata: no Lua code can read the key through the functions' upvalue.
    lua_pushlightuserdata(L, &key);
    lua_getglobal(L, "coroutine");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "yield");
    } else {
        lua_pushnil(L);
    }
    lua_remove(L, -2);
    luaL_openlib(L, "pluto", functions, 2);
    lua_pop(L, 1);
}

} // namespace velisto
