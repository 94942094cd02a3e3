// The bundled demo game plays itself headless from start to end, saving a slot and a screen shot.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

TEST(DemoGame, RunsToTheEndHeadless)
{
    // Saves go below the XDG data folder: a temporary one, so the run leaves nothing behind.
    char folder[] = "/tmp/velisto-demo-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(folder));
    const std::string command = std::string("cd /tmp && env XDG_DATA_HOME='") + folder +
                                "' SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy '" + VELISTO_EXE + "' '" +
                                VELISTO_SOURCE_DIR + "/examples/demo' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    std::array<char, 4096> buffer{};
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(0, WEXITSTATUS(status)) << output;
    for (const char* step : {"Velisto demo: title", "Velisto demo: saved", "Velisto demo: the end"})
        EXPECT_NE(std::string::npos, output.find(step)) << step << "\n" << output;
    EXPECT_EQ(std::string::npos, output.find("ラインタグ")) << "no text line is taken for a line tag\n" << output;
    for (const char* file : {"demo.dat", "demo_last.png"})
        EXPECT_TRUE(std::filesystem::exists(std::string(folder) + "/velisto-demo/" + file)) << file;
    std::filesystem::remove_all(folder);
    EXPECT_EQ(std::string::npos, output.find("未知のタグ")) << "the demo uses only tags the engine has\n" << output;
}

} // namespace
