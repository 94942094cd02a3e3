// One frame that dispatches a million no-op tags, beside a bare hash lookup and call per tag.
#include <benchmark/benchmark.h>

#include "lua/lua_binding.h"
#include "ratio_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unordered_map>

#include "framework/dynamic_variables.h"
#include "framework/setting_keys.h"
#include "framework/text_encoding.h"
#include "framework/window.h"
#include "script/velisto.h"

namespace {

// Both the number of tags written to the boot script and the lookups per iteration in the
// reference, so the two per-item figures compare.
constexpr int kBlocks = 1000000;

// Reports no key pressed, no focus, no cursor and a zero client size, so the core runs without any
// input.
class CQuietKeys : public velisto::platform::IKeySource {
public:
    void Refresh() override {}
    bool IsKeyDown(int) const override { return false; }
    bool HasFocus() const override { return false; }
    bool GetCursor(int&, int&) const override { return false; }
    void GetClientSize(int& width, int& height) const override { width = height = 0; }
    void MoveCursor(int, int) override {}
};

// A game folder whose boot script is a million ignored tags; removed at exit.
struct CGame {
    CGame()
    {
        // A random suffix keeps separate runs from sharing a folder.
        folder = std::filesystem::temp_directory_path() /
            ("velisto-dispatch-bench-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        std::ofstream script(folder / "main.iet", std::ios::binary);
        for (int i = 0; i < kBlocks; ++i) script << "[vibrate]\n";
        script.close();
        // The boot setting below names the script by its bare file name, found relative to this
        // working directory.
        std::filesystem::current_path(folder);
        auto& settings = velisto::CDynamicVariables::GetInstance();
        settings.SetString(velisto::settings::kBoot, "main.iet");
        settings.SetInt(velisto::settings::kDebugMode, 0);
        velisto::SetProcessEncoding(velisto::ENCODING_UTF8);
        core = std::make_shared<velisto::CVelisto>(window, velisto::MakeLua, std::make_shared<CQuietKeys>());
    }
    ~CGame()
    {
        // The core goes first, before the working directory changes and the folder is removed.
        core.reset();
        // The error_code overloads report failure there instead of throwing out of a destructor.
        std::error_code error;
        std::filesystem::current_path(folder.parent_path(), error);
        std::filesystem::remove_all(folder, error);
    }

    std::filesystem::path folder;
    velisto::CWindow window;
    std::shared_ptr<velisto::CVelisto> core;
};

CGame& Game()
{
    // Built on the first call and destroyed at program exit, which removes the folder.
    static CGame game;
    return game;
}

void BM_HashLookupAndCall_Reference(benchmark::State& state)
{
    // The same names as the tag table, each bound to a plain function.
    static int calls = 0;
    std::unordered_map<std::string, void (*)()> table;
    // A captureless lambda converts to the function pointer the table stores; the counter is
    // static so the lambda reaches it without a capture.
    for (const auto& row : Game().core->GetTagTable()) table.emplace(row.first, [] { ++calls; });
    const std::string name = "vibrate";
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; ++i) {
            // Hides the name from the optimiser so the lookup is redone on every pass.
            benchmark::DoNotOptimize(name.data());
            auto found = table.find(name);
            if (found != table.end()) found->second();
        }
    }
    benchmark::DoNotOptimize(calls);
    state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_HashLookupAndCall_Reference)->Unit(benchmark::kMillisecond);

void BM_DispatchMillionTagsInOneFrame(benchmark::State& state)
{
    velisto::CVelisto& core = *Game().core;
    std::uint32_t now = 1;
    for (auto _ : state) {
        state.PauseTiming();
        // A true return from Start is treated as failure; restarting each iteration stays outside
        // the timed part.
        if (core.Start(true)) state.SkipWithError("the boot script did not load");
        state.ResumeTiming();
        // The clock moves 16 ms a frame, from 1 to 17, 33 and on.
        core.Update(now += 16);
        // All the tags must be dispatched within this one Update for the figure to count.
        if (core.GetStatus() != velisto::CVelisto::STATUS_END) state.SkipWithError("the frame did not reach the end");
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_DispatchMillionTagsInOneFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Called before any benchmark, so writing the script and building the core are never timed.
    Game();
    benchmark::Initialize(&argc, argv);
    velisto::bench::CRatioReporter reporter;
    reporter.CompareAllWith("BM_HashLookupAndCall_Reference", "hash lookup and call");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, ms] : reporter.FullNameTimes()) {
        // Milliseconds per iteration become nanoseconds per tag, e.g. 50 ms gives 50 × 1e6 / 1e6 =
        // 50 ns.
        std::printf("%s: %.1f ns per block\n", name.c_str(), ms * 1e6 / kBlocks);
    }
    benchmark::Shutdown();
    return 0;
}
