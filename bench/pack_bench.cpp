// Reading every entry of a 200 MB version-9 pack through the pack file object against plain fread of the same
// bytes: whole, in the small pieces decoders ask for, without the content XOR, and opening alone.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "framework/pack_file.h"
#include "framework/pack_format.h"

namespace {

// The pack holds 200 entries of 1 MiB each (2^20 = 1,048,576 bytes), so one pass over g_names
// moves 200 MiB. The SetBytesProcessed lines below multiply by these two constants.
constexpr int kEntries = 200;
constexpr std::size_t kEntrySize = 1u << 20;

// These are filled once, before any benchmark runs. g_pack and g_names come from MakeBenchPack,
// and g_offsets from main in g_names order, so the fread benchmarks walk the same entries in the
// same order.
std::string g_pack;
std::vector<std::string> g_names;
std::vector<std::uint32_t> g_offsets;

// Builds the name with one backslash and a three-digit index: 7 gives bench\e007.bin.
std::string EntryName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "bench\\e%03d.bin", i);
    return name;
}

// Writes the pack with our Python generator unless a pack of the right size is already there.
bool MakeBenchPack()
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "velisto_pack_bench";
    std::filesystem::create_directories(folder);
    g_pack = (folder / "v9.pfs").string();
    // Names are pushed even when the pack already exists, so this function must run only once or
    // g_names would list every entry twice.
    for (int i = 0; i < kEntries; ++i) g_names.push_back(EntryName(i));
    std::error_code error;
    const auto size = std::filesystem::file_size(g_pack, error);
    // An existing pack is kept only when it is larger than the bare 200 MiB of entry data. A
    // missing file sets error, and a file of 200 MiB or less is written again. Returning false
    // here means the pack is ready, and main treats true as failure.
    if (!error && size > std::uint64_t{kEntries} * kEntrySize) return false;

    std::string json = "{\"out\": \"" + g_pack + "\", \"version\": 9, \"entries\": [";
    for (int i = 0; i < kEntries; ++i) {
        std::string escaped = g_names[i];
        // JSON needs the backslash doubled, and each name holds exactly one, so replacing the
        // first is enough: bench\e007.bin becomes bench\\e007.bin in the string.
        escaped.replace(escaped.find('\\'), 1, "\\\\");
        json += (i ? ", " : "") + std::string("{\"name\": \"") + escaped +
            "\", \"random\": " + std::to_string(kEntrySize) + ", \"seed\": " + std::to_string(i) + "}";
    }
    json += "]}";
    const std::string recipe = (folder / "packs.json").string();
    std::ofstream(recipe) << json;
    const std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "tools" / "make_pack.py";
    const std::string command = "python3 \"" + script.string() + "\" --json \"" + recipe + "\"";
    // Any nonzero status from std::system, including a missing python3, makes this return true,
    // and main then reports an unwritten pack.
    return std::system(command.c_str()) != 0;
}

void BM_PackEntries(benchmark::State& state)
{
    // One 1 MiB buffer serves every entry. Read must return exactly kEntrySize, and a short or
    // failed read stops the benchmark with an error.
    std::vector<char> buffer(kEntrySize);
    for (auto _ : state) {
        for (const std::string& name : g_names) {
            // A fresh object per entry makes each pass pay for Open as well as Read, like the
            // fopen and fseek in BM_FreadSameBytes. A nonzero Open result counts as failure.
            velisto::CVelistoPackFile file;
            if (file.Open(name) || file.Read(buffer.data(), buffer.size()) != kEntrySize) {
                state.SkipWithError("entry did not read");
                return;
            }
            // DoNotOptimize keeps the buffer live so the read cannot be removed as unused.
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries * kEntrySize);
}

// The same reads with the content XOR left on the bytes: the cost of the read path alone.
void BM_PackEntriesRaw(benchmark::State& state)
{
    std::vector<char> buffer(kEntrySize);
    for (auto _ : state) {
        for (const std::string& name : g_names) {
            velisto::CVelistoPackFile file;
            // Raw mode is set before Open here, so the difference from BM_PackEntries is the XOR's
            // share.
            file.SetRawMode(true);
            if (file.Open(name) || file.Read(buffer.data(), buffer.size()) != kEntrySize) {
                state.SkipWithError("entry did not read");
                return;
            }
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries * kEntrySize);
}

// The content XOR alone over the same number of bytes, already in memory: the floor of "ours" above "raw".
void BM_ContentXor(benchmark::State& state)
{
    // The buffer starts as all 1 bytes and is XORed in place each pass, so its contents alternate;
    // the work per pass is the same either way.
    std::vector<std::uint8_t> buffer(kEntrySize, 1);
    velisto::CPackFile::CPackFileInfo pack;
    // The key is pack_format::Sha1 over the five bytes of "bench"; any key serves for timing.
    pack.SetContentKey(velisto::pack_format::Sha1("bench", 5));
    for (auto _ : state) {
        for (int i = 0; i < kEntries; ++i) {
            // Each 1 MiB pass starts at key stream offset 0.
            velisto::pack_format::XorWithKeyStream(buffer.data(), buffer.size(), pack.KeyStream(), 0);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries * kEntrySize);
}

// 4096 divides kEntrySize exactly: 1,048,576 / 4096 = 256 reads per entry.
constexpr std::size_t kSmallRead = 4096;

// Every entry in the pieces an image or sound decoder reads.
void BM_PackEntriesSmallReads(benchmark::State& state)
{
    std::vector<char> buffer(kSmallRead);
    for (auto _ : state) {
        for (const std::string& name : g_names) {
            velisto::CVelistoPackFile file;
            std::size_t total = 0;
            // Read is repeated until it returns 0, so each entry takes 256 reads of 4096 bytes
            // plus one empty read. Only then must total equal kEntrySize.
            if (!file.Open(name)) {
                while (std::size_t n = file.Read(buffer.data(), buffer.size())) total += n;
            }
            if (total != kEntrySize) {
                state.SkipWithError("entry did not read");
                return;
            }
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries * kEntrySize);
}

void BM_FreadSmallReads(benchmark::State& state)
{
    std::vector<char> buffer(kSmallRead);
    for (auto _ : state) {
        for (std::uint32_t offset : g_offsets) {
            // Reopening and seeking per entry mirrors the per-entry Open in
            // BM_PackEntriesSmallReads.
            std::FILE* file = std::fopen(g_pack.c_str(), "rb");
            if (!file || std::fseek(file, offset, SEEK_SET) != 0) {
                if (file) std::fclose(file);
                state.SkipWithError("fread failed");
                return;
            }
            // 256 freads of 4096 bytes cover one entry from its offset.
            for (std::size_t done = 0; done < kEntrySize; done += kSmallRead) {
                if (std::fread(buffer.data(), 1, kSmallRead, file) != kSmallRead) break;
            }
            std::fclose(file);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries * kEntrySize);
}

// Opening every entry without reading it, against opening the pack and seeking to the entry.
void BM_OpenEntries(benchmark::State& state)
{
    // No byte count is set, so only the time is reported.
    for (auto _ : state) {
        for (const std::string& name : g_names) {
            velisto::CVelistoPackFile file;
            if (file.Open(name)) {
                state.SkipWithError("entry did not open");
                return;
            }
        }
    }
}

void BM_FopenSameFile(benchmark::State& state)
{
    for (auto _ : state) {
        for (std::uint32_t offset : g_offsets) {
            // Opens the pack and seeks to each recorded offset without reading, as the counterpart
            // of BM_OpenEntries.
            std::FILE* file = std::fopen(g_pack.c_str(), "rb");
            if (!file || std::fseek(file, offset, SEEK_SET) != 0) {
                if (file) std::fclose(file);
                state.SkipWithError("fopen failed");
                return;
            }
            std::fclose(file);
        }
    }
}

void BM_FreadSameBytes(benchmark::State& state)
{
    std::vector<char> buffer(kEntrySize);
    for (auto _ : state) {
        for (std::uint32_t offset : g_offsets) {
            std::FILE* file = std::fopen(g_pack.c_str(), "rb");
            // The || chain runs fread only after fopen and fseek succeed. Any of the three
            // failures closes the file if it is open.
            if (!file || std::fseek(file, offset, SEEK_SET) != 0 ||
                std::fread(buffer.data(), 1, buffer.size(), file) != kEntrySize) {
                if (file) std::fclose(file);
                state.SkipWithError("fread failed");
                return;
            }
            std::fclose(file);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries * kEntrySize);
}

// Five repetitions give CRatioReporter five runs of each benchmark, and it keeps the fastest.
BENCHMARK(BM_PackEntries)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_FreadSameBytes)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PackEntriesRaw)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ContentXor)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PackEntriesSmallReads)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_FreadSmallReads)->Unit(benchmark::kMillisecond)->Repetitions(5);
// The ratio reporter divides times in each benchmark's own unit. Every pair in main shares a unit:
// milliseconds for reads, microseconds for opens.
BENCHMARK(BM_OpenEntries)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_FopenSameFile)->Unit(benchmark::kMicrosecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // A true result means the pack could not be written, so nothing is opened.
    if (MakeBenchPack()) {
        std::fprintf(stderr, "could not write the benchmark pack\n");
        return 1;
    }
    // The root pack is named before the loop below, since Open receives only an entry name.
    velisto::SetRootPackName(g_pack);
    // The reference reads the same windows the pack index gives; reading them once warms the page cache.
    std::vector<char> buffer(kEntrySize);
    for (const std::string& name : g_names) {
        // This pass fills g_offsets in g_names order, and the fread benchmarks depend on it.
        velisto::CPackFile file;
        if (file.Open(name)) {
            std::fprintf(stderr, "entry %s missing from %s\n", name.c_str(), g_pack.c_str());
            return 1;
        }
        g_offsets.push_back(file.GetFileInfo().offset);
        file.Read(buffer.data(), buffer.size());
    }
    velisto::bench::CRatioReporter reporter;
    // Each line prints the best time of the first benchmark divided by the second, so values above
    // 1 mean the pack path is slower.
    reporter.AddRatio("ours / fread", "BM_PackEntries", "BM_FreadSameBytes");
    reporter.AddRatio("raw reads / fread", "BM_PackEntriesRaw", "BM_FreadSameBytes");
    reporter.AddRatio("content XOR alone / fread", "BM_ContentXor", "BM_FreadSameBytes");
    reporter.AddRatio("4 KiB reads / fread", "BM_PackEntriesSmallReads", "BM_FreadSmallReads");
    reporter.AddRatio("opens / fopen and fseek", "BM_OpenEntries", "BM_FopenSameFile");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
