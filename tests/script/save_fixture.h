// A headless interpreter with a save folder of its own, and helpers to look into the files it writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "script/interpreter_fixture.h"

namespace velisto::test {

class SaveTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        settings.SetString(settings::kSaveDataPath, SaveFolder());
        settings.SetBool(settings::kNoSave, false);
    }

    std::string SaveFolder() const { return m_dir / "save"; }
    std::string SavePath(const std::string& name) const { return SaveFolder() + "/" + name; }
    bool Exists(const std::string& name) const { return std::filesystem::exists(SavePath(name)); }
    std::string SaveBytes(const std::string& name) const { return ReadFileBytes(SavePath(name)); }
    void WriteSave(const std::string& name, const std::string& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(SavePath(name)).parent_path());
        WriteFileBytes(SavePath(name), bytes);
    }
    // A file of ours built by the Python generator (tests/tools/make_bow.py).
    void MakeBow(const std::string& name, char type, int version)
    {
        MakeBows({{type, version}});
        const auto made = BowCache().find({type, version});
        ASSERT_NE(made, BowCache().end());
        WriteSave(name, made->second);
    }
    // Makes the kinds not made yet in one Python run and keeps them for the whole test binary: starting
    // Python is the slow part.
    static void MakeBows(const std::vector<std::pair<char, int>>& kinds)
    {
        CTempDir dir;
        std::string command = std::string(VELISTO_PYTHON " ") + VELISTO_SOURCE_DIR + "/tests/tools/make_bow.py";
        std::vector<std::pair<char, int>> missing;
        for (const auto& kind : kinds) {
            if (BowCache().count(kind) || std::find(missing.begin(), missing.end(), kind) != missing.end()) continue;
            missing.push_back(kind);
            command += " '" + BowName(dir, kind) + "' " + kind.first + " " + std::to_string(kind.second);
        }
        if (missing.empty()) return;
        ASSERT_EQ("ok\n", RunCommand(command + " && echo ok"));
        for (const auto& kind : missing) BowCache()[kind] = ReadFileBytes(BowName(dir, kind));
    }

    static std::uint32_t U32At(const std::string& bytes, std::size_t offset)
    {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(offset + i));
        return value;
    }

private:
    static std::map<std::pair<char, int>, std::string>& BowCache()
    {
        static std::map<std::pair<char, int>, std::string> cache;
        return cache;
    }
    static std::string BowName(const CTempDir& dir, const std::pair<char, int>& kind)
    {
        return dir / (kind.first + std::to_string(kind.second) + ".dat");
    }
};

} // namespace velisto::test
