// [callnative] against small modules built with the tests: with and without a "Delete" export.
#include "script/interpreter_fixture.h"
#include "tags/native_module.h"

namespace velisto::test {
namespace {

class NativeModuleTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        std::filesystem::copy_file(VELISTO_TEST_NATIVE, m_dir / "native.so");
        std::filesystem::copy_file(VELISTO_TEST_NATIVE_NODELETE, m_dir / "nodelete.so");
    }

    std::string m_refusal;
};

TEST_F(NativeModuleTest, ResultsAndFailuresAllSetTheResultVariable)
{
    struct Case {
        const char* name;
        const char* module;
        const char* method;
        const char* expected;
        bool refused;
    };
    const Case cases[] = {
        {"a .dll name loads the .so", "native.dll", "Reverse", "cba", false},
        {"the .so name as well", "native.so", "Reverse", "cba", false},
        {"every returned text was given back", "native.so", "Live", "0", false},
        {"no Delete export gives nothing", "nodelete.so", "Reverse", "", false},
        {"missing method", "native.so", "Absent", "", false},
        {"null return", "native.so", "Nothing", "", false},
        {"missing module", "absent.dll", "Reverse", "", false},
        {"parent folder refused", "../native.so", "Reverse", "", true},
        {"path refused", "sub/native.so", "Reverse", "", true},
        {"backslash path refused", "sub\\\\native.dll", "Reverse", "", true},
    };
    for (const Case& c : cases) {
        Boot(std::string("[var name=r data=old]\n[callnative module=\"") + c.module + "\" method=" + c.method +
             " param=abc result=r]\n[stop]\n");
        Frame();
        EXPECT_EQ(c.expected, Var("r")) << c.name;
        EXPECT_EQ(c.refused, Logged("bare file name")) << c.name << "\n" << Log();
    }
}

// The module links the C library, whose exports a plain lookup would find through the module.
TEST_F(NativeModuleTest, OnlyTheModulesOwnFunctionsAreCalled)
{
    struct Case {
        const char* name;
        const char* method;
        const char* param;
    };
    const Case cases[] = {
        {"a shell command", "system", "touch ran"},
        {"a C library text function", "strdup", "ran"},
    };
    for (const Case& c : cases) {
        Boot(std::string("[var name=r data=old]\n[callnative module=native.so method=") + c.method + " param=\"" +
             c.param + "\" result=r]\n[stop]\n");
        Frame();
        EXPECT_EQ("", Var("r")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(m_dir / "ran")) << c.name;
        std::filesystem::remove(m_dir / "ran");
    }
    // The module's own exports still answer.
    EXPECT_EQ("ba", CallNativeFunction("native.so", "Reverse", "ab", m_refusal));
}

TEST_F(NativeModuleTest, ModulesStayLoadedUntilReleased)
{
    Boot("[callnative module=native.so method=Reverse param=xy result=a]\n[stop]\n");
    Frame();
    ASSERT_EQ("yx", Var("a"));
    // The loaded module answers from the map even when its file is gone.
    std::filesystem::remove(m_dir / "native.so");
    EXPECT_EQ("zw", CallNativeFunction("native.so", "Reverse", "wz", m_refusal));
    ReleaseNativeModules();
    EXPECT_EQ("", CallNativeFunction("native.so", "Reverse", "wz", m_refusal));
}

// Native code never comes from the save folder, through a link in the game folder either: neither a module
// planted there nor one the game copied there itself.
TEST_F(NativeModuleTest, ModulesInTheSaveFolderNeverLoad)
{
    CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, m_dir / "save");
    std::filesystem::create_directories(m_dir.Path() / "save");
    std::filesystem::copy_file(VELISTO_TEST_NATIVE, m_dir / "save/planted.so");
    std::filesystem::create_symlink(m_dir / "save/planted.so", m_dir / "planted.so");
    std::filesystem::create_symlink(m_dir / "save/installed.so", m_dir / "installed.so");
    // A link in the save folder to a module of neither folder, reached through a link of the game's.
    const CTempDir outside;
    std::filesystem::copy_file(VELISTO_TEST_NATIVE, outside / "outside.so");
    std::filesystem::create_symlink(outside / "outside.so", m_dir / "save/outside.so");
    std::filesystem::create_symlink(m_dir / "save/outside.so", m_dir / "outside.so");
    Boot("[file command=copy src=native.so dst=save/installed.so]\n"
         "[var name=planted data=old]\n[var name=installed data=old]\n[var name=outside data=old]\n"
         "[callnative module=planted.so method=Reverse param=abc result=planted]\n"
         "[callnative module=installed.so method=Reverse param=abc result=installed]\n"
         "[callnative module=outside.so method=Reverse param=abc result=outside]\n"
         "[callnative module=native.so method=Reverse param=abc result=game]\n[stop]\n");
    Frame();
    ASSERT_TRUE(std::filesystem::exists(m_dir / "save/installed.so")) << Log();
    EXPECT_EQ("", Var("planted"));
    EXPECT_EQ("", Var("installed"));
    EXPECT_EQ("", Var("outside"));
    EXPECT_EQ("cba", Var("game"));
    for (const char* module : {"planted.so", "installed.so", "outside.so"}) {
        EXPECT_TRUE(Logged(m_dir / module + " is refused: it lies in the save folder")) << module << "\n" << Log();
    }
}

} // namespace
} // namespace velisto::test
