// Saving a 50 KB slot (archive, compression and the "BOW" bytes) against zlib's compress2 at level 9 alone.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "framework/dynamic_variables.h"
#include "framework/setting_keys.h"
#include "framework/text_encoding.h"
#include "framework/window.h"
#include "lua/lua_binding.h"
#include "ratio_reporter.h"
#include "script/velisto.h"

namespace {

using namespace velisto;

// Members are destroyed in reverse order, so core goes before the window it was built with.
struct CGame {
    CWindow window;
    std::shared_ptr<CVelisto> core;
};

// A game whose slot holds about 50 KB: variables of mixed text, as a long game keeps.
CGame& Game()
{
    // Built on the first call and kept, so every benchmark shares one started game and setup stays
    // outside the timed loops.
    static std::unique_ptr<CGame> game = [] {
        // Dummy SDL drivers let the game start with no display or sound device.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const auto folder = std::filesystem::temp_directory_path() / "velisto-save-bench";
        std::filesystem::create_directories(folder);
        // The working directory becomes the temp folder, so the relative boot script written next,
        // holding only [stop], is found there.
        std::filesystem::current_path(folder);
        std::ofstream("main.iet") << "[stop]\n";
        SetProcessEncoding(ENCODING_UTF8);
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        settings.SetString(settings::kBoot, "main.iet");
        settings.SetString(settings::kGameDataPath, folder.string());
        settings.SetString(settings::kSaveDataPath, (folder / "save").string());
        auto made = std::make_unique<CGame>();
        made->core = std::make_shared<CVelisto>(made->window, MakeLua);
        made->core->Start(false);
        std::mt19937 random(7);
        // The fixed seed 7 makes each run save the same 2150 variables. Every third one (i % 3 ==
        // 0) gets " seen" appended.
        for (int i = 0; i < 2150; ++i) {
            made->core->GetVariables().SetText("flag" + std::to_string(i),
                                               std::to_string(random() % 100000) + (i % 3 ? "" : " seen"));
        }
        return made;
    }();
    return *game;
}

std::shared_ptr<CMemory> PlainSlot()
{
    // Writes slot 1 into a fresh archive and returns the finished plain bytes that both
    // compression benchmarks work from.
    auto archive = CSerializer::CreateForWrite(20480);
    Game().core->GetSaveData().WriteSlot(*archive, 1);
    return archive->Finish();
}

void BM_SaveSlotBytes(benchmark::State& state)
{
    CSaveData& data = Game().core->GetSaveData();
    std::vector<std::uint8_t> encoded;
    for (auto _ : state) {
        auto archive = CSerializer::CreateForWrite(81920);
        data.WriteSlot(*archive, 1);
        // A nonzero EncodeFile result counts as failure.
        if (CSaveData::EncodeFile(*archive->Finish(), 'S', encoded)) state.SkipWithError("the slot does not encode");
        benchmark::DoNotOptimize(encoded.data());
    }
    // The plain size is measured once, outside the timed loop.
    state.counters["plain bytes"] = PlainSlot()->Size();
}

void BM_Reference_Compress2(benchmark::State& state)
{
    const auto plain = PlainSlot();
    // compressBound sizes the output for the worst case, so compress2 always has room.
    std::vector<Bytef> out(compressBound(plain->Size()));
    for (auto _ : state) {
        // size is reset every pass because compress2 overwrites it with the compressed length.
        uLongf size = out.size();
        compress2(out.data(), &size, plain->Data(), plain->Size(), 9);
        benchmark::DoNotOptimize(out.data());
    }
}

// The whole save with its write, flush and rename; for information, the disk decides it.
void BM_SaveToDisk(benchmark::State& state)
{
    CSaveData& data = Game().core->GetSaveData();
    // Each iteration saves slot 1 under bench.dat again.
    for (auto _ : state) data.Save(1, false, "bench.dat");
}

BENCHMARK(BM_SaveSlotBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reference_Compress2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveToDisk)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    velisto::bench::CRatioReporter reporter;
    // Prints best slot-save time divided by best compress2 time.
    reporter.AddRatio("slot save / compress2 level 9", "BM_SaveSlotBytes", "BM_Reference_Compress2");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
