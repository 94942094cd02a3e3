// Our Lua VM (with its halt opcode) running CPU-bound Lua with no halt set, beside an unpatched build of
// the same Lua sources; both are loaded as modules built alike, and our static library runs too.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cstdio>
#include <string>

#include <dlfcn.h>

extern "C" {
#include "lauxlib.h"
#include "lualib.h"
}

namespace {

// Calls, table writes and reads, floating-point loops, metatables and strings.
const char kProgram[] = R"(
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local function sieve(n)
  local composite, count = {}, 0
  for i = 2, n do
    if not composite[i] then
      count = count + 1
      for j = i * i, n, i do composite[j] = true end
    end
  end
  return count
end

local function mandelbrot(size)
  local inside = 0
  for y = 0, size - 1 do
    local ci = 2 * y / size - 1
    for x = 0, size - 1 do
      local cr = 2.5 * x / size - 2
      local zr, zi, n = 0, 0, 0
      while n < 50 and zr * zr + zi * zi < 4 do
        zr, zi = zr * zr - zi * zi + cr, 2 * zr * zi + ci
        n = n + 1
      end
      if n == 50 then inside = inside + 1 end
    end
  end
  return inside
end

local Point = {}
Point.__index = Point
function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end
function Point:add(other) return Point.new(self.x + other.x, self.y + other.y) end

local function points(n)
  local sum = Point.new(0, 0)
  for i = 1, n do sum = sum:add(Point.new(i, -i)) end
  return sum.x + sum.y
end

local function strings(n)
  local parts = {}
  for i = 1, n do parts[#parts + 1] = string.format("%d:%s", i, ("x"):rep(i % 7)) end
  return #table.concat(parts)
end

function run()
  return fib(24), sieve(200000), mandelbrot(120), points(100000), strings(20000)
end
)";

// The entry points a run needs, from our static library or from the loaded reference module.
struct LuaApi {
    lua_State* (*newstate)();
    void (*openlibs)(lua_State*);
    int (*loadbuffer)(lua_State*, const char*, size_t, const char*);
    int (*pcall)(lua_State*, int, int, int);
    void (*getfield)(lua_State*, int, const char*);
    const char* (*tolstring)(lua_State*, int, size_t*);
    void (*settop)(lua_State*, int);
    void (*close)(lua_State*);
};

const LuaApi kOurs = {luaL_newstate, luaL_openlibs, luaL_loadbuffer, lua_pcall,
                      lua_getfield,  lua_tolstring, lua_settop,      lua_close};

template <typename T>
bool Find(void* module, const char* name, T& function)
{
    function = reinterpret_cast<T>(dlsym(module, name));
    return function != nullptr;
}

const LuaApi* Load(const char* path)
{
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) return nullptr;
    auto* api = new LuaApi{}; // lives as long as the module, which stays loaded
    const bool found = Find(module, "luaL_newstate", api->newstate) && Find(module, "luaL_openlibs", api->openlibs) &&
        Find(module, "luaL_loadbuffer", api->loadbuffer) && Find(module, "lua_pcall", api->pcall) &&
        Find(module, "lua_getfield", api->getfield) && Find(module, "lua_tolstring", api->tolstring) &&
        Find(module, "lua_settop", api->settop) && Find(module, "lua_close", api->close);
    return found ? api : nullptr;
}

#ifdef VELISTO_LUA_STOCK
const LuaApi* Stock()
{
    static const LuaApi* api = Load(VELISTO_LUA_STOCK);
    return api;
}
const LuaApi* OursAsModule()
{
    static const LuaApi* api = Load(VELISTO_LUA_MODULE);
    return api;
}
#else
const LuaApi* Stock() { return nullptr; }
const LuaApi* OursAsModule() { return nullptr; }
#endif

void RunProgram(benchmark::State& state, const LuaApi* api)
{
    if (!api) {
        state.SkipWithError("the Lua modules are not built (scripts/fetch-sources.sh unpacks their sources)");
        return;
    }
    lua_State* L = api->newstate();
    api->openlibs(L);
    bool failed = api->loadbuffer(L, kProgram, sizeof kProgram - 1, "=bench") != 0 || api->pcall(L, 0, 0, 0) != 0;
    for (auto _ : state) {
        if (failed) break;
        api->getfield(L, LUA_GLOBALSINDEX, "run");
        failed = api->pcall(L, 0, 0, 0) != 0;
    }
    if (failed) state.SkipWithError(api->tolstring(L, -1, nullptr));
    api->close(L);
}

void BM_LuaVm_Stock(benchmark::State& state) { RunProgram(state, Stock()); }
void BM_LuaVm_OursAsModule(benchmark::State& state) { RunProgram(state, OursAsModule()); }
void BM_LuaVm_Ours(benchmark::State& state) { RunProgram(state, &kOurs); }

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Alternating rounds: the best of each is compared, so a busy moment on the machine hits both alike.
    for (int round = 0; round < 5; ++round) {
        benchmark::RegisterBenchmark("BM_LuaVm_Stock", BM_LuaVm_Stock)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_LuaVm_OursAsModule", BM_LuaVm_OursAsModule)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_LuaVm_Ours", BM_LuaVm_Ours)->Unit(benchmark::kMillisecond);
    }
    velisto::bench::CRatioReporter reporter;
    // The goal: the patch's own cost, both builds alike. Then the library the engine links, for information.
    reporter.AddRatio("lua vm, no halts: ours / unpatched, both modules", "BM_LuaVm_OursAsModule", "BM_LuaVm_Stock");
    reporter.AddRatio("lua vm linked in the engine / unpatched module", "BM_LuaVm_Ours", "BM_LuaVm_Stock");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
