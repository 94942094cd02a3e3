// Test fixture for pack files: a temporary folder, packs written by our Python generator, byte helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/pack_file.h"

namespace velisto::pack_test {

// One file of a pack to be generated; both fields are raw bytes and are hex-encoded into the
// recipe, so names and data may hold NUL or any other byte.
struct PackEntry {
    std::string name;
    std::string data;
};

// Turns each byte into two lowercase hex digits, high half first: the byte 0xA5 becomes "a5", and
// an empty string gives an empty string.
inline std::string ToHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        // Shifting an unsigned char keeps bytes of 0x80 and above from sign-extending into an
        // index past the table.
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The key's bytes in hex, the form MakePacks puts into a recipe when the recipe names no key of
// its own.
inline std::string KeyHex(const TPackKey& key) { return ToHex(std::string(key.begin(), key.end())); }

// Deterministic bytes of every value, different per seed.
inline std::string PatternBytes(std::size_t n, unsigned seed)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    // Only the low byte of each 32-bit draw is used, so every byte value 0 to 255 can occur.
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

inline std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // If the file cannot be opened, the stream delivers nothing and the result is an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes)
{
    // Parent folders are made first so a path into a nested folder can be written.
    std::filesystem::create_directories(path.parent_path());
    // Truncation means a shorter write never leaves the tail of an earlier, longer file behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void PutU32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    // Stores the value little-endian: 0x11223344 at offset 0 gives the bytes 44 33 22 11. at()
    // throws if any of the four bytes lies past the end.
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i));
}

// Everything the file delivers from its current position on.
inline std::string ReadRest(CFile& file, std::size_t chunk = 4096)
{
    std::string out;
    std::vector<char> buffer(chunk);
    while (std::size_t n = file.Read(buffer.data(), buffer.size())) out.append(buffer.data(), n);
    return out;
}

// Each test gets an empty folder, empty caches, a root pack that does not exist and the
// built-in index key; all of it is restored afterwards.
class PackFixture : public ::testing::Test {
protected:
    // The random number in the folder name keeps repeated or parallel runs of the same test from
    // sharing a folder.
    void SetUp() override
    {
        std::random_device seed;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("velisto_pack_") + info->name() + "_" + std::to_string(seed());
        for (char& c : name) {
            // Parameterised test names contain '/', which would otherwise turn the name into
            // nested folders.
            if (c == '/') c = '_';
        }
        m_dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(m_dir);
        // The key is saved before anything can change it, so TearDown can hand the next test the
        // key this one started with.
        m_savedKey = GetPackIndexKey();
        ClearPackCaches();
        // Points the root pack at a file inside the empty folder that is never created.
        SetRootPackName(Path("no_root.pfs"));
    }

    void TearDown() override
    {
        ClearPackCaches();
        // Sets the name back to "root.pfs" and the key back to the saved one, so settings a test
        // changed do not carry over.
        SetRootPackName("root.pfs");
        SetPackIndexKey(m_savedKey);
        // Errors from removing the folder are collected here so that clean-up never throws.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::string Path(const std::string& relative) const { return (m_dir / relative).string(); }

    // A recipe names the output file and everything make_pack.py needs; the constructor lets
    // MakePack build one from a brace list with the last two fields left out.
    struct PackRecipe {
        PackRecipe(std::string packFile, int packVersion, std::vector<PackEntry> packEntries, std::string exeForm = "",
                   std::string key = "")
            : file(std::move(packFile)), version(packVersion), entries(std::move(packEntries)), exe(std::move(exeForm)),
              keyHex(std::move(key))
        {}

        std::string file;
        int version = 0;
        std::vector<PackEntry> entries;
        std::string exe;    // "", "header" or "tail"
        std::string keyHex; // empty: the current index key
    };

    // Writes packs with make_pack.py, all in one run (starting Python is the slow part). Packs are kept
    // by recipe for the whole test binary, so a recipe made before is not made again.
    void MakePacks(const std::vector<PackRecipe>& recipes) const
    {
        // Maps the recipe's JSON text, not its output file, to the bytes made for it, so recipes
        // that differ only in file name share one generation.
        std::map<std::string, std::string>& made = PackCache();
        std::vector<std::string> contents;
        std::vector<std::string> missing;
        for (const PackRecipe& recipe : recipes) {
            std::string content = "\"version\": " + std::to_string(recipe.version);
            // An empty keyHex is replaced by the index key current at this call, so a test that
            // changed the key gets its own cache entry.
            content += ", \"key\": \"" + (recipe.keyHex.empty() ? KeyHex(GetPackIndexKey()) : recipe.keyHex) + "\"";
            if (!recipe.exe.empty()) content += ", \"exe\": \"" + recipe.exe + "\"";
            content += ", \"entries\": [";
            for (std::size_t i = 0; i < recipe.entries.size(); ++i) {
                if (i) content += ", ";
                content += "{\"name_hex\": \"" + ToHex(recipe.entries[i].name) + "\", \"hex\": \"" +
                    ToHex(recipe.entries[i].data) + "\"}";
            }
            content += "]";
            // Recipes repeated within one call are generated only once.
            if (!made.count(content) && std::find(missing.begin(), missing.end(), content) == missing.end())
                missing.push_back(content);
            // contents[i] belongs to recipes[i]; the final loop relies on this pairing.
            contents.push_back(std::move(content));
        }
        if (!missing.empty()) {
            std::filesystem::path folder = m_dir;
            // The output folder sits beside the test folder (its name with ".made" added), so
            // generated files never mix with the test's own files.
            folder += ".made";
            std::filesystem::create_directories(folder);
            std::string json = "[";
            for (std::size_t i = 0; i < missing.size(); ++i) {
                if (i) json += ", ";
                json += "{\"out\": \"" + (folder / std::to_string(i)).string() + "\", " + missing[i] + "}";
            }
            json += "]";
            const auto recipeFile = folder / "packs.json";
            WriteFileBytes(recipeFile, json);
            const std::string command = VELISTO_PYTHON " \"" VELISTO_SOURCE_DIR
                                                       "/tests/tools/make_pack.py\" --json \"" +
                recipeFile.string() + "\"";
            // Any nonzero status from the shell counts as failure.
            const bool failed = std::system(command.c_str()) != 0;
            // On failure nothing is cached, so a later call tries those recipes again.
            for (std::size_t i = 0; i < missing.size() && !failed; ++i)
                made[missing[i]] = ReadFileBytes(folder / std::to_string(i));
            std::error_code ignored;
            // The temporary folder is removed whether or not generation worked, before the
            // exception is thrown.
            std::filesystem::remove_all(folder, ignored);
            if (failed) throw std::runtime_error("make_pack.py failed: " + command);
        }
        // Every content is now in the cache, either from before or from this run, so at() finds
        // it.
        for (std::size_t i = 0; i < recipes.size(); ++i) WriteFileBytes(recipes[i].file, made.at(contents[i]));
    }

    void MakePack(const std::string& file, int version, const std::vector<PackEntry>& entries,
                  const std::string& exe = "", const std::string& keyHex = "") const
    {
        MakePacks({{file, version, entries, exe, keyHex}});
    }

    std::filesystem::path m_dir;
    TPackKey m_savedKey{};

private:
    // A function-local static, made on first use and kept for the whole test binary, shared by
    // every test that uses this fixture.
    static std::map<std::string, std::string>& PackCache()
    {
        static std::map<std::string, std::string> packs;
        return packs;
    }
};

} // namespace velisto::pack_test
