// Fuzz target: any bytes loaded as a pack (headers, record tables, indexes), every entry opened and read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/pack_file.h"

namespace {

// One file per process, so parallel fuzzing jobs do not overwrite each other's input; removed at exit.
struct CPackPath {
    CPackPath()
    {
        std::random_device seed;
        path = (std::filesystem::temp_directory_path() / ("velisto_pack_fuzz_" + std::to_string(seed()) + ".pfs"))
                   .string();
    }
    ~CPackPath()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    std::string path;
};

const std::string& PackPath()
{
    static const CPackPath holder;
    return holder.path;
}

void ReadEntry(velisto::CPackFile& file)
{
    std::vector<std::uint8_t> buffer(64);
    const std::int64_t size = file.GetSize();
    std::int64_t total = 0;
    while (std::size_t n = file.Read(buffer.data(), 37)) total += static_cast<std::int64_t>(n);
    if (total > size) __builtin_trap();
    (void)file.Seek(7, SEEK_SET);
    file.Read(buffer.data(), 30);
    (void)file.Seek(-3, SEEK_END);
    file.Read(buffer.data(), buffer.size());
    (void)file.Seek(-5, SEEK_CUR);
    (void)file.Seek(0, 3);
    if (file.Read(buffer.data(), buffer.size()) > 0 && file.Tell() < 0) __builtin_trap();
    file.SetRawMode(true);
    (void)file.Seek(0, SEEK_SET);
    file.Read(buffer.data(), buffer.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream out(PackPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    velisto::ClearPackCaches();
    velisto::SetRootPackName(PackPath());
    velisto::CPackFile loader;
    velisto::CPackFile::TPackPtr pack;
    // Without patch probes; the pack stays cached, so the opens below find it as the root pack.
    if (loader.LoadPack(pack, PackPath(), true)) return 0;
    int opened = 0;
    for (const auto& [name, entry] : pack->entries) {
        // Names that would send the loose-file lookup around the real file system are skipped.
        if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find("..") != std::string::npos) continue;
        velisto::CVelistoPackFile file;
        if (!file.Open(name)) ReadEntry(file);
        std::shared_ptr<velisto::CFile> clone = file.Clone(true);
        char byte;
        clone->Read(&byte, 1);
        if (++opened == 64) break;
    }
    return 0;
}
