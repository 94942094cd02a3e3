// Reading a persisted graph of Lua values back: pluto.unpersist over data that may be damaged or hostile.
//
// Code (functions, coroutines, restore functions) is read only from a stream this installation signed,
// settled from its trailer before anything is read; data is read from any. Every tag, count, reference
// and index is checked against the bytes present before use, every prototype passes Lua's bytecode
// checker, and objects are kept consistent for the collector at every step: a restore function may run
// any Lua code in the middle of a read. Lua errors unwind these
// functions with a long jump: nothing here holds an object with a destructor inside the protected call.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lua/lua_persist.h"
#include "lua/lua_persist_stream.h"

namespace velisto {

namespace {

using namespace persist;

// Stack of the protected reader.
constexpr int kPermanents = 1;
constexpr int kReferences = 4;
// Upvalue read closed (key) -> the open upvalue made for it on a thread's stack.
constexpr int kOpened = 5;
// Userdata read literally, checked at the end for their metatable's consent.
constexpr int kLiteralUserdata = 6;
// Functions whose parts are still being read (key) -> true.
constexpr int kUnfinished = 7;

// What a reference number stands for.
enum Kind : std::uint8_t {
    kPending,   // being read; reads as nil until it is recorded
    kValue,     // any Lua value
    kProtoOpen, // a prototype whose fields are being read
    kProtoDone, // a checked prototype
    kUpvalueBox // an upvalue
};

constexpr const char* kBadCustomFlag = "bad custom flag";
constexpr const char* kFrameBase = "frame base out of place";
constexpr const char* kFrameTop = "frame top out of place";
constexpr const char* kFramePosition = "frame position out of the code";
constexpr const char* kFrameNotLua = "frame of no Lua function";
constexpr const char* kTooDeep = "data nested too deeply";

enum Expect { kExpectValue, kExpectProto, kExpectUpvalue, kExpectUpvalueOrNil };

// What the stream's trailer says about who wrote it, found before any of the stream is read.
enum class ESignature : std::uint8_t {
    kNone,     // no trailer: data from anywhere
    kForeign,  // a trailer whose code is not this installation's (another key, or bytes changed since)
    kNoKey,    // a trailer, but the installation's key cannot be had
    kThisHost, // written by this installation: code may load
};

struct ReadContext {
    lua_State* L = nullptr;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    std::int32_t counter = 0;
    int depth = 0;
    bool opened = false;
    // The state's coroutine.yield: the one C function a suspended thread may wait in.
    lua_CFunction yield = nullptr;
    ESignature signature = ESignature::kNone;
    // Why the key cannot be had, for kNoKey.
    char keyError[256] = {};
    // Reserved before the read for every reference the data can hold, so it never grows inside it.
    std::vector<std::uint8_t> kinds;
};

[[noreturn]] void Fail(ReadContext& c, const char* what)
{
    lua_pushfstring(c.L, "bad persisted data: %s at byte %d", what, static_cast<int>(c.pos));
    lua_error(c.L);
    __builtin_unreachable();
}

// Code from a stream this installation did not sign is never made, let alone run: a Lua function read
// from data gets the reading state's globals (os, io, debug), a restore function runs in the middle of
// the read, and Lua's bytecode checker does not make hostile bytecode safe.
void RequireSigned(ReadContext& c, const char* what)
{
    switch (c.signature) {
    case ESignature::kThisHost: return;
    case ESignature::kNone:
        lua_pushfstring(c.L,
                        "persisted data refused: it carries code (%s) without this installation's signature; "
                        "only data loads from elsewhere",
                        what);
        break;
    case ESignature::kForeign:
        lua_pushfstring(c.L,
                        "persisted data refused: it carries code (%s) and its signature is not this "
                        "installation's (written elsewhere, or changed since)",
                        what);
        break;
    case ESignature::kNoKey:
        lua_pushfstring(c.L,
                        "persisted data refused: it carries code (%s) and this installation's key is "
                        "unavailable: %s",
                        what, c.keyError);
        break;
    }
    lua_error(c.L);
}

void Need(ReadContext& c, std::size_t count)
{
    if (count > c.size - c.pos) Fail(c, "data ends early");
}

std::int32_t ReadInt(ReadContext& c)
{
    Need(c, 4);
    const unsigned char* b = c.data + c.pos;
    c.pos += 4;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                     static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

int ReadByte(ReadContext& c)
{
    Need(c, 1);
    return c.data[c.pos++];
}

lua_Number ReadNumber(ReadContext& c)
{
    Need(c, 8);
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | c.data[c.pos + i];
    c.pos += 8;
    lua_Number number;
    std::memcpy(&number, &bits, sizeof number);
    return number;
}

// A count of elements that each take at least the given bytes of what is left.
int ReadCount(ReadContext& c, std::size_t bytesEach)
{
    const std::int32_t count = ReadInt(c);
    if (count < 0 || static_cast<std::uint64_t>(count) * bytesEach > c.size - c.pos)
        Fail(c, "count larger than the data");
    return count;
}

Proto* ProtoAt(lua_State* L, int index)
{
    return static_cast<Proto*>(static_cast<void*>(gcvalue(StackValue(L, index))));
}
UpVal* UpvalueAt(lua_State* L, int index) { return ngcotouv(gcvalue(StackValue(L, index))); }

void Record(ReadContext& c, std::int32_t ref, Kind kind)
{
    lua_pushvalue(c.L, -1);
    lua_rawseti(c.L, kReferences, ref);
    c.kinds[static_cast<std::size_t>(ref)] = kind;
}

// Lua code may have run (a restore function, a metamethod) and started the collector again.
void StopCollector(lua_State* L) { lua_gc(L, LUA_GCSTOP, 0); }

// A prototype that returns nothing, listed with every other one; stands in until the real one is read.
Proto* NewStandbyProto(lua_State* L, int upvalues)
{
    Proto* p = luaF_newproto(L);
    p->source = luaS_newliteral(L, "");
    p->code = luaM_newvector(L, 1, Instruction);
    p->code[0] = CREATE_ABC(OP_RETURN, 0, 1, 0);
    p->sizecode = 1;
    p->lineinfo = luaM_newvector(L, 1, int);
    p->lineinfo[0] = 1;
    p->sizelineinfo = 1;
    p->maxstacksize = 2;
    p->nups = static_cast<lu_byte>(upvalues);
    return p;
}

void ReadValue(ReadContext& c, Expect expect);

void ReadCustom(ReadContext& c)
{
    lua_State* L = c.L;
    RequireSigned(c, "a restore function");
    ReadValue(c, kExpectValue);
    lua_call(L, 0, 1);
    StopCollector(L);
}

void ReadTable(ReadContext& c, std::int32_t ref)
{
    lua_State* L = c.L;
    const std::int32_t custom = ReadInt(c);
    if (custom == 1) return ReadCustom(c);
    if (custom != 0) Fail(c, kBadCustomFlag);
    lua_newtable(L);
    Record(c, ref, kValue);
    ReadValue(c, kExpectValue);
    if (lua_istable(L, -1)) {
        lua_setmetatable(L, -2);
    } else {
        lua_pop(L, 1);
    }
    for (;;) {
        ReadValue(c, kExpectValue);
        if (lua_isnil(L, -1)) break;
        ReadValue(c, kExpectValue);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

void ReadUserdata(ReadContext& c, std::int32_t ref)
{
    lua_State* L = c.L;
    const std::int32_t custom = ReadInt(c);
    if (custom == 1) return ReadCustom(c);
    if (custom != 0) Fail(c, kBadCustomFlag);
    const int size = ReadCount(c, 1);
    void* block = lua_newuserdata(L, static_cast<std::size_t>(size));
    std::memcpy(block, c.data + c.pos, static_cast<std::size_t>(size));
    c.pos += static_cast<std::size_t>(size);
    Record(c, ref, kValue);
    ReadValue(c, kExpectValue);
    if (lua_istable(L, -1)) {
        lua_setmetatable(L, -2);
    } else if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
    } else {
        Fail(c, "userdata metatable is no table");
    }
    lua_pushvalue(L, -1);
    lua_rawseti(L, kLiteralUserdata, static_cast<int>(lua_objlen(L, kLiteralUserdata)) + 1);
}

void SetUnfinished(lua_State* L, bool unfinished)
{
    lua_pushvalue(L, -1);
    if (unfinished) {
        lua_pushboolean(L, 1);
    } else {
        lua_pushnil(L);
    }
    lua_rawset(L, kUnfinished);
}

void ReadFunction(ReadContext& c, std::int32_t ref)
{
    lua_State* L = c.L;
    RequireSigned(c, "a function");
    const int count = ReadByte(c);
    // Complete at every step: the collector or a restore function may meet it before its parts are read.
    Proto* standby = NewStandbyProto(L, count);
    UpVal* empty = luaF_newupval(L);
    Closure* closure = luaF_newLclosure(L, count, hvalue(gt(L)));
    closure->l.p = standby;
    for (int i = 0; i < count; ++i) closure->l.upvals[i] = empty;
    setclvalue(L, L->top, closure);
    ++L->top;
    Record(c, ref, kValue);
    SetUnfinished(L, true);

    ReadValue(c, kExpectProto);
    Proto* p = ProtoAt(L, -1);
    if (p->nups != count) Fail(c, "function and prototype disagree on upvalues");
    closure->l.p = p;
    luaC_objbarrier(L, closure, p);
    lua_pop(L, 1);
    for (int i = 0; i < count; ++i) {
        ReadValue(c, kExpectUpvalue);
        UpVal* uv = UpvalueAt(L, -1);
        closure->l.upvals[i] = uv;
        luaC_objbarrier(L, closure, uv);
        lua_pop(L, 1);
    }
    ReadValue(c, kExpectValue);
    if (lua_istable(L, -1)) {
        lua_setfenv(L, -2);
    } else if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
    } else {
        Fail(c, "function environment is no table");
    }
    SetUnfinished(L, false);
}

void ReadUpvalue(ReadContext& c, std::int32_t ref)
{
    lua_State* L = c.L;
    UpVal* uv = luaF_newupval(L);
    PushUpvalue(L, uv);
    Record(c, ref, kUpvalueBox);
    ReadValue(c, kExpectValue);
    setobj(L, uv->v, StackValue(L, -1));
    luaC_barrier(L, uv, StackValue(L, -1));
    lua_pop(L, 1);
}

// The string item on top as a name up to its first zero byte, popped.
TString* ReadName(ReadContext& c)
{
    lua_State* L = c.L;
    ReadValue(c, kExpectValue);
    if (lua_type(L, -1) != LUA_TSTRING) Fail(c, "name is no string");
    const char* text = lua_tostring(L, -1);
    TString* name = luaS_new(L, text);
    lua_pop(L, 1);
    return name;
}

void ReadProto(ReadContext& c, std::int32_t ref)
{
    lua_State* L = c.L;
    Proto* p = NewStandbyProto(L, 0);
    PushProto(L, p);
    Record(c, ref, kProtoOpen);

    int count = ReadCount(c, 8);
    TValue* constants = luaM_newvector(L, count, TValue);
    for (int i = 0; i < count; ++i) setnilvalue(&constants[i]);
    p->k = constants;
    p->sizek = count;
    for (int i = 0; i < count; ++i) {
        ReadValue(c, kExpectValue);
        const int type = lua_type(L, -1);
        if (type != LUA_TNIL && type != LUA_TBOOLEAN && type != LUA_TNUMBER && type != LUA_TSTRING)
            Fail(c, "constant of a kind the compiler never makes");
        setobj(L, &p->k[i], StackValue(L, -1));
        luaC_barrier(L, p, StackValue(L, -1));
        lua_pop(L, 1);
    }

    count = ReadCount(c, 8);
    Proto** inner = luaM_newvector(L, count, Proto*);
    std::fill(inner, inner + count, nullptr);
    p->p = inner;
    p->sizep = count;
    for (int i = 0; i < count; ++i) {
        ReadValue(c, kExpectProto);
        p->p[i] = ProtoAt(L, -1);
        luaC_objbarrier(L, p, p->p[i]);
        lua_pop(L, 1);
    }

    count = ReadCount(c, 4);
    if (count < 1) Fail(c, "function without code");
    Instruction* code = luaM_newvector(L, count, Instruction);
    for (int i = 0; i < count; ++i) code[i] = static_cast<Instruction>(ReadInt(c));
    luaM_freearray(L, p->code, p->sizecode, Instruction);
    p->code = code;
    p->sizecode = count;
    // Halts a restore function set on the stand-by code do not belong to this code.
    luaM_freearray(L, p->halts, p->sizehalts, Halt);
    p->halts = nullptr;
    p->sizehalts = 0;

    count = ReadCount(c, 8);
    TString** names = luaM_newvector(L, count, TString*);
    std::fill(names, names + count, nullptr);
    p->upvalues = names;
    p->sizeupvalues = count;
    for (int i = 0; i < count; ++i) {
        p->upvalues[i] = ReadName(c);
        luaC_objbarrier(L, p, p->upvalues[i]);
    }

    count = ReadCount(c, 16);
    LocVar* locals = luaM_newvector(L, count, LocVar);
    for (int i = 0; i < count; ++i) locals[i] = LocVar{nullptr, 0, 0};
    p->locvars = locals;
    p->sizelocvars = count;
    for (int i = 0; i < count; ++i) {
        p->locvars[i].varname = ReadName(c);
        luaC_objbarrier(L, p, p->locvars[i].varname);
        p->locvars[i].startpc = ReadInt(c);
        p->locvars[i].endpc = ReadInt(c);
    }

    p->source = ReadName(c);
    luaC_objbarrier(L, p, p->source);

    count = ReadCount(c, 4);
    int* lines = luaM_newvector(L, count, int);
    for (int i = 0; i < count; ++i) lines[i] = ReadInt(c);
    luaM_freearray(L, p->lineinfo, p->sizelineinfo, int);
    p->lineinfo = lines;
    p->sizelineinfo = count;

    p->linedefined = ReadInt(c);
    p->lastlinedefined = ReadInt(c);
    p->nups = static_cast<lu_byte>(ReadByte(c));
    p->numparams = static_cast<lu_byte>(ReadByte(c));
    p->is_vararg = static_cast<lu_byte>(ReadByte(c));
    p->maxstacksize = static_cast<lu_byte>(ReadByte(c));
    if (!luaG_checkcode(p)) Fail(c, "function fails the bytecode check");
    c.kinds[static_cast<std::size_t>(ref)] = kProtoDone;
}

struct Frame {
    std::int32_t base;
    std::int32_t func;
    std::int32_t top;
    std::int32_t results;
    std::int32_t pc;
};

// What the thread's parts read so far say, checked before any of it touches the thread.
struct ThreadImage {
    int size;       // stack values, in the table at stackTable
    int stackTable; // stack index
    Frame* frames;  // a C function's frame top is bounded to what the values present pay for
    int frameCount;
    int status;
    std::int32_t base;
    std::int32_t top;
    std::int32_t baseTop; // the base frame's top as installed
    int newSize;          // stack slots the thread gets
};

// The function of a frame, read completely: a Lua closure (proto set) or a C function (cFunction set).
struct FrameFunction {
    Proto* proto = nullptr;
    lua_CFunction cFunction = nullptr;
};

FrameFunction FrameFunctionAt(lua_State* L, const ThreadImage& image, int func)
{
    lua_rawgeti(L, image.stackTable, func + 1);
    lua_pushvalue(L, -1);
    lua_rawget(L, kUnfinished);
    const bool unfinished = !lua_isnil(L, -1);
    lua_pop(L, 1);
    const TValue* value = StackValue(L, -1);
    FrameFunction found;
    if (ttisfunction(value) && !unfinished) {
        if (clvalue(value)->c.isC) {
            found.cFunction = clvalue(value)->c.f;
        } else {
            found.proto = clvalue(value)->l.p;
        }
    }
    lua_pop(L, 1);
    return found;
}

bool IsDeadOfAnError(int status) { return status >= LUA_ERRRUN && status <= LUA_ERRERR; }

void CheckLuaFrame(ReadContext& c, const ThreadImage& image, const Frame& f, const Proto* p, bool last)
{
    const int lowest = f.func + 1 + ((p->is_vararg & VARARG_ISVARARG) ? p->numparams : 0);
    if (f.base < lowest || f.base > image.size || (!p->is_vararg && f.base != lowest)) Fail(c, kFrameBase);
    // A thread that died of an error keeps its frames as the error left them, the last one's top just
    // past the error value (lua_resume's doing), which coroutine.resume then took off; it never runs again.
    const bool topAtError = last && IsDeadOfAnError(image.status) && f.top >= f.base && f.top <= image.size + 1;
    if (f.top != f.base + p->maxstacksize && !topAtError) Fail(c, kFrameTop);
    if (f.pc < 1 || f.pc >= p->sizecode) Fail(c, kFramePosition);
}

// A C function's frame: only in a thread that died of an error, or coroutine.yield's at the top of a
// suspended one.
void CheckCFrame(ReadContext& c, ThreadImage& image, Frame& f, lua_CFunction function, bool last)
{
    const bool allowed =
        IsDeadOfAnError(image.status) || (image.status == LUA_YIELD && last && function && function == c.yield);
    if (!allowed) Fail(c, kFrameNotLua);
    if (f.base != f.func + 1 || f.base > image.size) Fail(c, kFrameBase);
    if (f.top < f.base) Fail(c, kFrameTop);
    if (f.pc != 0) Fail(c, kFramePosition);
    // As the base frame's: a bound on the C API's pushes, raised again on demand.
    f.top = std::min(f.top, image.size + LUA_MINSTACK);
}

// A suspended thread runs on from its frames when resumed: each must be where the call of the one above
// it left it, an OP_CALL whose register and result count match, down to the coroutine's own function.
void CheckSuspendedFrames(ReadContext& c, const ThreadImage& image)
{
    lua_State* L = c.L;
    if (image.frameCount < 3) Fail(c, "suspended thread without a yield");
    const Frame& body = image.frames[1];
    if (body.func != 1 || body.results != LUA_MULTRET) Fail(c, "suspended thread's function out of place");
    for (int i = 2; i < image.frameCount; ++i) {
        const Frame& caller = image.frames[i - 1];
        const Frame& callee = image.frames[i];
        const Proto* p = FrameFunctionAt(L, image, caller.func).proto;
        const Instruction call = luaG_codeat(p, caller.pc - 1);
        // coroutine.yield may also be called as a tail call: a C function's frame sits above its caller's.
        const bool isCall =
            GET_OPCODE(call) == OP_CALL || (i == image.frameCount - 1 && GET_OPCODE(call) == OP_TAILCALL);
        if (!isCall || caller.base + GETARG_A(call) != callee.func || GETARG_C(call) - 1 != callee.results)
            Fail(c, "suspended frame not at its call");
    }
}

void CheckThread(ReadContext& c, ThreadImage& image)
{
    lua_State* L = c.L;
    // Only threads that cannot run on, or that wait in coroutine.yield, are read with frames.
    if (image.status != 0 && image.status != LUA_YIELD && !IsDeadOfAnError(image.status)) Fail(c, "bad thread status");
    const Frame& first = image.frames[0];
    constexpr int kSlack = LUAI_MAXCSTACK + LUA_MINSTACK;
    if (first.func != 0 || first.base != 1 || first.top < 1 || first.top > image.size + kSlack)
        Fail(c, "bad base frame");
    // The base frame's top only bounds what the C API may push there, and Lua raises it again on demand
    // (lua_checkstack, a resume's arguments): beyond the values present it is memory the data never paid for.
    image.baseTop = std::min(first.top, image.size + LUA_MINSTACK);
    int highest = std::max(image.size, image.baseTop);
    for (int i = 1; i < image.frameCount; ++i) {
        Frame& f = image.frames[i];
        const bool last = i == image.frameCount - 1;
        if (f.func < image.frames[i - 1].base || f.func >= image.size) Fail(c, "frame function out of the stack");
        const FrameFunction function = FrameFunctionAt(L, image, f.func);
        if (function.proto) {
            CheckLuaFrame(c, image, f, function.proto, last);
        } else if (function.cFunction) {
            CheckCFrame(c, image, f, function.cFunction, last);
        } else {
            Fail(c, kFrameNotLua);
        }
        highest = std::max(highest, f.top);
    }
    if (image.status == LUA_YIELD) CheckSuspendedFrames(c, image);
    const Frame& last = image.frames[image.frameCount - 1];
    if (image.top != image.size || image.base != last.base || image.base > image.top) Fail(c, "bad thread base or top");
    image.newSize = highest + LUA_MINSTACK;
}

// Gives the fresh thread on the stack below the helpers its checked stack and frames. Runs no Lua code.
void InstallThread(ReadContext& c, lua_State* T, const ThreadImage& image)
{
    lua_State* L = c.L;
    // A restore function may have run it meanwhile; only a thread still as made can take the image.
    if (T->status != 0 || T->ci != T->base_ci || T->openupval != nullptr || T->nCcalls != 0)
        Fail(c, "thread ran while being read");
    const int realSize = image.newSize + 1 + EXTRA_STACK;
    TValue* stack = luaM_newvector(L, realSize, TValue);
    for (int i = 0; i < realSize; ++i) setnilvalue(stack + i);
    for (int i = 0; i < image.size; ++i) {
        lua_rawgeti(L, image.stackTable, i + 1);
        setobj(L, stack + i, StackValue(L, -1));
        lua_pop(L, 1);
    }
    // First the stack alone, with the thread as it was made, so a failing allocation below leaves it whole.
    luaM_freearray(L, T->stack, T->stacksize, TValue);
    T->stack = stack;
    T->stacksize = realSize;
    T->stack_last = stack + image.newSize;
    T->base_ci->func = stack;
    T->base_ci->base = T->base = stack + 1;
    T->base_ci->top = stack + 1 + LUA_MINSTACK;
    T->top = stack + 1;

    const int ciSize = std::max(BASIC_CI_SIZE, 2 * image.frameCount);
    CallInfo* frames = luaM_newvector(L, ciSize, CallInfo);
    for (int i = 0; i < ciSize; ++i) frames[i] = CallInfo{stack + 1, stack, stack + 1, nullptr, 0, 0};
    for (int i = 0; i < image.frameCount; ++i) {
        const Frame& f = image.frames[i];
        CallInfo& ci = frames[i];
        ci.base = stack + f.base;
        ci.func = stack + f.func;
        ci.top = stack + (i == 0 ? image.baseTop : f.top);
        ci.nresults = f.results;
        ci.tailcalls = 0;
        ci.savedpc = i == 0 || clvalue(ci.func)->c.isC ? nullptr : clvalue(ci.func)->l.p->code + f.pc;
    }
    luaM_freearray(L, T->base_ci, T->size_ci, CallInfo);
    T->base_ci = frames;
    T->size_ci = ciSize;
    T->end_ci = frames + ciSize - 1;
    T->ci = frames + image.frameCount - 1;
    // Under a C function the thread keeps its caller's position, as a call leaves it.
    T->savedpc = image.frameCount > 1 && T->ci->savedpc == nullptr ? T->ci[-1].savedpc : T->ci->savedpc;
    T->base = stack + image.base;
    T->top = stack + image.top;
    T->status = static_cast<lu_byte>(image.status);
    T->errfunc = 0;
}

// Opens the upvalues listed in the table on top (upvalue, stack index, ...) on the thread's stack.
void OpenUpvalues(ReadContext& c, lua_State* T, int listed)
{
    lua_State* L = c.L;
    global_State* g = G(L);
    GCObject** tail = &T->openupval;
    for (int i = 1; i <= listed; ++i) {
        lua_rawgeti(L, -1, 2 * i - 1);
        lua_rawgeti(L, -2, 2 * i);
        const int index = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        UpVal* uv = luaM_new(L, UpVal);
        uv->tt = LUA_TUPVAL;
        uv->marked = luaC_white(g);
        uv->v = T->stack + index;
        uv->next = nullptr;
        *tail = obj2gco(uv);
        tail = &uv->next;
        uv->u.l.prev = &g->uvhead;
        uv->u.l.next = g->uvhead.u.l.next;
        uv->u.l.next->u.l.prev = uv;
        g->uvhead.u.l.next = uv;
        // The closures that share the closed one are given this one when the read ends.
        PushUpvalue(L, uv);
        lua_rawset(L, kOpened);
        c.opened = true;
    }
}

void ReadThread(ReadContext& c, std::int32_t ref)
{
    lua_State* L = c.L;
    RequireSigned(c, "a coroutine");
    lua_State* T = lua_newthread(L);
    Record(c, ref, kValue);
    ThreadImage image{};
    image.size = ReadCount(c, 8);
    if (image.size < 1) Fail(c, "thread without a stack");
    lua_createtable(L, image.size, 0);
    image.stackTable = lua_gettop(L);
    for (int i = 1; i <= image.size; ++i) {
        ReadValue(c, kExpectValue);
        lua_rawseti(L, image.stackTable, i);
    }
    image.frameCount = ReadCount(c, sizeof(Frame));
    if (image.frameCount < 1 || image.frameCount > LUAI_MAXCALLS) Fail(c, "bad frame count");
    Frame* frames = static_cast<Frame*>(lua_newuserdata(L, sizeof(Frame) * static_cast<std::size_t>(image.frameCount)));
    for (int i = 0; i < image.frameCount; ++i) {
        frames[i].base = ReadInt(c);
        frames[i].func = ReadInt(c);
        frames[i].top = ReadInt(c);
        frames[i].results = ReadInt(c);
        frames[i].pc = ReadInt(c);
    }
    image.frames = frames;
    image.status = ReadByte(c);
    image.base = ReadInt(c);
    image.top = ReadInt(c);
    if (ReadInt(c) != 0) Fail(c, "thread inside a protected call");

    lua_newtable(L);
    int listed = 0;
    std::int32_t previous = image.size;
    for (;;) {
        ReadValue(c, kExpectUpvalueOrNil);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        const std::int32_t index = ReadInt(c);
        // The thread's list runs from the top of its stack down, one upvalue per slot.
        if (index < 0 || index >= previous) Fail(c, "open upvalue out of order or out of the stack");
        previous = index;
        lua_pushvalue(L, -1);
        lua_rawget(L, kOpened);
        if (!lua_isnil(L, -1)) Fail(c, "upvalue open twice");
        lua_pop(L, 1);
        // Marked at once, so the same upvalue twice in this list is caught too; opening replaces the mark.
        lua_pushvalue(L, -1);
        lua_pushboolean(L, 1);
        lua_rawset(L, kOpened);
        lua_rawseti(L, -2, 2 * listed + 1);
        lua_pushinteger(L, index);
        lua_rawseti(L, -2, 2 * listed + 2);
        ++listed;
    }
    // Checked before anything is installed, and with no Lua code running from here on.
    CheckThread(c, image);
    InstallThread(c, T, image);
    OpenUpvalues(c, T, listed);
    lua_settop(L, image.stackTable - 1);
}

bool TagFits(std::int32_t tag, Expect expect)
{
    switch (expect) {
    case kExpectProto: return tag == kProto;
    case kExpectUpvalue:
    case kExpectUpvalueOrNil: return tag == kUpvalue;
    case kExpectValue: return (tag >= kBoolean && tag <= kThread) || tag == kPermanent;
    }
    return false;
}

bool KindFits(Kind kind, Expect expect)
{
    switch (expect) {
    case kExpectProto: return kind == kProtoDone;
    case kExpectUpvalue:
    case kExpectUpvalueOrNil: return kind == kUpvalueBox;
    case kExpectValue: return kind == kValue || kind == kPending;
    }
    return false;
}

void ReadPayload(ReadContext& c, std::int32_t tag, std::int32_t ref)
{
    lua_State* L = c.L;
    switch (tag) {
    case kBoolean: lua_pushboolean(L, ReadInt(c) != 0); break;
    case kLightUserdata:
        lua_pushlightuserdata(
            L, reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(ReadInt(c)))));
        break;
    case kNumber: lua_pushnumber(L, ReadNumber(c)); break;
    case kString: {
        const int size = ReadCount(c, 1);
        lua_pushlstring(L, reinterpret_cast<const char*>(c.data + c.pos), static_cast<std::size_t>(size));
        c.pos += static_cast<std::size_t>(size);
        break;
    }
    case kTable: ReadTable(c, ref); break;
    case kFunction: ReadFunction(c, ref); break;
    case kUserdata: ReadUserdata(c, ref); break;
    case kThread: ReadThread(c, ref); break;
    case kProto: ReadProto(c, ref); break;
    case kUpvalue: ReadUpvalue(c, ref); break;
    case kPermanent:
        ReadValue(c, kExpectValue);
        lua_gettable(L, kPermanents);
        StopCollector(L);
        break;
    default: Fail(c, "unknown tag");
    }
}

// Reads one item and pushes its value.
void ReadValue(ReadContext& c, Expect expect)
{
    lua_State* L = c.L;
    if (++c.depth > kMaxDepth) Fail(c, kTooDeep);
    if (!lua_checkstack(L, 8)) Fail(c, kTooDeep);
    const std::int32_t first = ReadInt(c);
    const std::int32_t ref = ReadInt(c);
    if (first == 0) {
        if (ref == 0) {
            if (expect != kExpectValue && expect != kExpectUpvalueOrNil) Fail(c, "nil in place of a function part");
            lua_pushnil(L);
        } else {
            if (ref < 0 || ref > c.counter) Fail(c, "reference to nothing read before");
            if (!KindFits(static_cast<Kind>(c.kinds[static_cast<std::size_t>(ref)]), expect))
                Fail(c, "reference to the wrong kind of object");
            lua_rawgeti(L, kReferences, ref);
        }
        --c.depth;
        return;
    }
    if (first != 1) Fail(c, "bad item header");
    if (ref != c.counter + 1 || c.kinds.size() == c.kinds.capacity()) Fail(c, "reference number out of order");
    c.counter = ref;
    c.kinds.push_back(kPending);
    const std::int32_t tag = ReadInt(c);
    if (!TagFits(tag, expect)) Fail(c, "unexpected tag");
    ReadPayload(c, tag, ref);
    if (c.kinds[static_cast<std::size_t>(ref)] == kPending) Record(c, ref, kValue);
    --c.depth;
}

// Closures that shared an upvalue which a thread's stack holds share that thread's open upvalue.
void ShareOpenUpvalues(ReadContext& c)
{
    lua_State* L = c.L;
    for (std::int32_t ref = 1; ref <= c.counter; ++ref) {
        if (c.kinds[static_cast<std::size_t>(ref)] != kValue) continue;
        lua_rawgeti(L, kReferences, ref);
        const TValue* value = StackValue(L, -1);
        if (ttisfunction(value) && !clvalue(value)->c.isC) {
            Closure* closure = clvalue(value);
            for (int i = 0; i < closure->l.nupvalues; ++i) {
                PushUpvalue(L, closure->l.upvals[i]);
                lua_rawget(L, kOpened);
                if (!lua_isnil(L, -1)) {
                    closure->l.upvals[i] = UpvalueAt(L, -1);
                    luaC_objbarrier(L, closure, closure->l.upvals[i]);
                }
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
}

// A userdata is written literally only when its metatable allows it; data that says otherwise is forged.
void CheckLiteralUserdata(ReadContext& c)
{
    lua_State* L = c.L;
    const int count = static_cast<int>(lua_objlen(L, kLiteralUserdata));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, kLiteralUserdata, i);
        bool allowed = false;
        if (lua_getmetatable(L, -1)) {
            lua_pushliteral(L, "__persist");
            lua_rawget(L, -2);
            allowed = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
        if (!allowed) Fail(c, "userdata whose metatable does not allow persistence");
    }
}

// Protected: permanents (1), data (2), context (3).
int ReadRoot(lua_State* L)
{
    ReadContext& c = *static_cast<ReadContext*>(lua_touserdata(L, 3));
    lua_settop(L, 3);
    lua_newtable(L);
    lua_newtable(L);
    lua_newtable(L);
    lua_newtable(L);
    ReadValue(c, kExpectValue);
    // A trailer that did not authenticate is no part of the item, but may follow it.
    const bool unauthenticatedTrailer = c.signature == ESignature::kForeign || c.signature == ESignature::kNoKey;
    const bool trailerFollows = unauthenticatedTrailer && c.size - c.pos == kTrailerSize;
    if (c.pos != c.size && !trailerFollows) Fail(c, "data after the value");
    if (c.opened) ShareOpenUpvalues(c);
    CheckLiteralUserdata(c);
    return 1;
}

// Settles who wrote the stream from its trailer, before anything of it is read. A stream this
// installation signed is read without its trailer.
void CheckSignature(ReadContext& c, CPersistKey& key)
{
    if (c.size < kTrailerSize) return;
    const unsigned char* trailer = c.data + c.size - kTrailerSize;
    if (std::memcmp(trailer, kTrailerMagic, sizeof kTrailerMagic) != 0) return;
    const std::vector<std::uint8_t>* secret = nullptr;
    std::string error;
    platform::TMac mac{};
    if (key.Get(secret, error) || StreamMac(*secret, c.data, c.size - kTrailerSize, mac)) {
        if (error.empty()) error = kMacFailed;
        std::snprintf(c.keyError, sizeof c.keyError, "%s", error.c_str());
        c.signature = ESignature::kNoKey;
        return;
    }
    if (!platform::MacsEqual(mac.data(), trailer + sizeof kTrailerMagic)) {
        c.signature = ESignature::kForeign;
        return;
    }
    c.signature = ESignature::kThisHost;
    c.size -= kTrailerSize;
}

} // namespace

int UnpersistValue(lua_State* L)
{
    lua_settop(L, 2);
    luaL_checktype(L, 2, LUA_TSTRING);
    std::size_t size = 0;
    const char* data = lua_tolstring(L, 2, &size);
    if (size >= kMaxBlock) {
        lua_pushstring(L, kBlockTooBig);
        return lua_error(L);
    }
    luaL_checktype(L, 1, LUA_TTABLE);
    int status = 0;
    {
        ReadContext context;
        context.L = L;
        context.data = reinterpret_cast<const unsigned char*>(data);
        context.size = size;
        CheckSignature(context, *static_cast<CPersistKey*>(lua_touserdata(L, lua_upvalueindex(1))));
        context.yield = YieldFunction(L);
        bool reserved = true;
        try {
            // Every item that opens a reference takes at least 12 bytes.
            context.kinds.reserve(size / 12 + 2);
            context.kinds.push_back(kPending);
        } catch (const std::bad_alloc&) {
            reserved = false;
        }
        if (!reserved) {
            lua_pushliteral(L, "not enough memory");
            status = LUA_ERRMEM;
        } else {
            // Half-built objects are never collected; the collector runs again whatever the outcome.
            lua_gc(L, LUA_GCSTOP, 0);
            lua_pushcfunction(L, ReadRoot);
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 2);
            lua_pushlightuserdata(L, &context);
            status = lua_pcall(L, 3, 1, 0);
            lua_gc(L, LUA_GCRESTART, 0);
        }
    }
    if (status != 0) return lua_error(L);
    return 1;
}

} // namespace velisto
