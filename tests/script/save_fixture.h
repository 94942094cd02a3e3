// A headless interpreter with a save folder of its own, and helpers to look into the files it writes.
#pragma once

#include <cstdint>
#include <string>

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
        std::filesystem::create_directories(SaveFolder());
        const std::string command = std::string("python3 ") + VELISTO_SOURCE_DIR + "/tests/tools/make_bow.py '" +
                                    SavePath(name) + "' " + type + " " + std::to_string(version) + " && echo ok";
        ASSERT_EQ("ok\n", RunCommand(command));
    }

    static std::uint32_t U32At(const std::string& bytes, std::size_t offset)
    {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(offset + i));
        return value;
    }
};

} // namespace velisto::test
