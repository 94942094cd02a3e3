// Where a file opened to run as code comes from, told from the open file itself: the game folder, the save
// folder, which lends no code but for what the game installed there and is unchanged since, or neither.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/dynamic_variables.h"
#include "framework/file.h"
#include "framework/installed_files.h"
#include "framework/save_folder.h"
#include "framework/setting_keys.h"
#include "framework/text_encoding.h"
#include "platform/file_system.h"
#include "platform/process_state.h"
#include "support/test_env.h"

namespace velisto::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChangedSince = "changed since the game installed it there";
constexpr const char* kNotInstalled = "the game did not install it there";
constexpr const char* kThroughSaves = "opened through a name in the save folder";

// Where start-up finds the save folder: in the game folder, in a data folder of its own under the game's name
// for it, or there through a link (a SAVEPATH naming a link, a data folder that is one).
enum class ELayout { IN_GAME, ELSEWHERE, THROUGH_LINK };

// Flips the file's last byte in place, then sets its times back: only the change time, which nobody sets,
// tells. File times move by the clock's tick, so the times are set back until the change time is another
// than before, as that of any later change is.
void RewriteByteKeepingSizeAndTimes(const std::string& path)
{
    struct stat before {};
    ASSERT_EQ(0, stat(path.c_str(), &before));
    {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(-1, std::ios::end);
        const char last = static_cast<char>(file.get());
        file.seekp(-1, std::ios::end);
        file.put(static_cast<char>(last ^ 1));
    }
    struct stat after {};
    do {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
        ASSERT_EQ(0, stat(path.c_str(), &after));
    } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
    ASSERT_EQ(before.st_size, after.st_size);
    ASSERT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    ASSERT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

class CodeOriginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFileBytes(m_game / "scenario.iet", "[return]\n");
        WriteFileBytes(m_outside / "outside.iet", "[return]\n");
    }

    // The folders as start-up sets them.
    void UseFolders(ELayout layout)
    {
        const bool elsewhere = layout != ELayout::IN_GAME;
        m_saves = elsewhere ? m_data.Path() / "save" : m_game.Path() / "save";
        if (layout == ELayout::THROUGH_LINK) {
            m_saves = m_data.Path() / "linked-save";
            fs::create_directories(m_data.Path() / "real-save");
            if (!fs::is_symlink(m_saves)) fs::create_directory_symlink(m_data.Path() / "real-save", m_saves);
        }
        fs::create_directories(m_saves);
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        settings.SetString(settings::kGameDataPath, m_game.Path().string());
        settings.SetString(settings::kSaveDataPath, m_saves.string());
        SetGameFolder(m_game.Path().string());
        SetSaveFolderAlias(elsewhere ? "save" : "", elsewhere ? m_saves.string() : "");
    }

    // The game's scenario copied into the save folder as [file] copy does; the path written.
    std::string Install(const std::string& name) const
    {
        std::string path;
        EXPECT_FALSE(CSaveFolder::Saves().Resolve(name, ENCODING_UTF8, path));
        CFile source;
        EXPECT_FALSE(source.Open(m_game / "scenario.iet"));
        std::string error;
        bool installs = false;
        std::string recordError;
        EXPECT_FALSE(CSaveFolder::Saves().InstallCopy(source, path, error, installs, recordError)) << error;
        EXPECT_EQ("", recordError);
        return path;
    }

    // A link at path to target, made anew; its path.
    static std::string Link(const fs::path& target, const fs::path& path)
    {
        fs::remove(path);
        fs::create_symlink(target, path);
        return path.string();
    }

    // A short name that the kernel opens step by step: a game-folder link into a folder deeper than the longest
    // path the system takes, whose last link leads to target. Past that depth no step can be read by its
    // whole path, so a walk that joins the steps cannot follow it.
    std::string DeepNameThrough(const std::string& target) const
    {
        const fs::path deep = m_outside / "deep";
        fs::remove_all(deep);
        fs::create_directories(deep);
        const std::string step(200, 'd');
        constexpr int kDepth = 24;
        std::string half;
        int folder = open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int depth = 1; depth <= kDepth && folder >= 0; ++depth) {
            EXPECT_EQ(0, mkdirat(folder, step.c_str(), 0700));
            const int next = openat(folder, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(folder);
            folder = next;
            if (depth > kDepth / 2) continue;
            half += (depth == 1 ? "" : "/") + step;
            // Halfway down, a link on to the bottom: no link body is longer than the system takes.
            if (depth == kDepth / 2) {
                EXPECT_EQ(0, symlinkat(half.c_str(), folder, "on"));
                Link(deep / half, m_game / "to-deep");
            }
        }
        EXPECT_GE(folder, 0);
        EXPECT_EQ(0, symlinkat(target.c_str(), folder, "last"));
        close(folder);
        const std::string name = m_game / "to-deep/on/last";
        EXPECT_GT(fs::path(deep / half / half).string().size(), std::size_t{PATH_MAX});
        return name;
    }

    // The origin of the file at path as it opens, and the reason given.
    static std::pair<CSaveFolder::ORIGIN, std::string> Origin(const std::string& path)
    {
        std::string opened;
        const platform::FileHandle file = platform::OpenFileForReading(path, &opened);
        if (!file) return {CSaveFolder::ORIGIN_SHARED, "cannot open " + path};
        std::string reason;
        const CSaveFolder::ORIGIN origin = CSaveFolder::GetCodeOrigin(fileno(file.get()), opened, reason);
        return {origin, reason};
    }

    CTempDir m_game;
    CTempDir m_data;
    CTempDir m_outside;
    CTempDir m_home;
    CTempDir m_otherHome;
    CScopedEnv m_config{"XDG_CONFIG_HOME", m_home.Path().string()};
    fs::path m_saves;
};

TEST_F(CodeOriginTest, TheSaveFolderLendsCodeOnlyForFilesTheGameInstalledThereUnchangedSince)
{
    struct Case {
        const char* name;
        std::function<std::string()> make; // the file, made; its path
        CSaveFolder::ORIGIN origin;
        const char* reason; // a part of it, for a refusal
    };
    const Case cases[] = {
        {"a game file", [&] { return m_game / "scenario.iet"; }, CSaveFolder::ORIGIN_GAME, ""},
        {"neither folder's", [&] { return m_outside / "outside.iet"; }, CSaveFolder::ORIGIN_ELSEWHERE, ""},
        {"installed", [&] { return Install("installed.iet"); }, CSaveFolder::ORIGIN_INSTALLED, ""},
        {"installed into a subfolder", [&] { return Install("sub/installed.iet"); }, CSaveFolder::ORIGIN_INSTALLED, ""},
        {"installed, then appended to",
         [&] {
             const std::string path = Install("appended.iet");
             std::ofstream(path, std::ios::binary | std::ios::app) << "[x]";
             return path;
         },
         CSaveFolder::ORIGIN_SHARED, kChangedSince},
        {"installed, then a byte rewritten with the size and modification time kept",
         [&] {
             const std::string path = Install("rewritten.iet");
             RewriteByteKeepingSizeAndTimes(path);
             return path;
         },
         CSaveFolder::ORIGIN_SHARED, kChangedSince},
        {"installed, then replaced by an identical file",
         [&] {
             const std::string path = Install("replaced.iet");
             WriteFileBytes(m_saves / "replacing.iet", ReadFileBytes(path));
             fs::rename(m_saves / "replacing.iet", path);
             return path;
         },
         CSaveFolder::ORIGIN_SHARED, kChangedSince},
        {"installed under another name, then renamed",
         [&] {
             fs::rename(Install("before.iet"), m_saves / "renamed.iet");
             return (m_saves / "renamed.iet").string();
         },
         CSaveFolder::ORIGIN_SHARED, kNotInstalled},
        {"installed, then deleted by the game and planted again",
         [&] {
             const std::string path = Install("forgotten.iet");
             fs::remove(path);
             std::string error;
             EXPECT_FALSE(ForgetInstalledFile(path, error)) << error;
             WriteFileBytes(path, "[return]\n");
             return path;
         },
         CSaveFolder::ORIGIN_SHARED, kNotInstalled},
        {"installed, then forgotten while still the file written",
         [&] {
             const std::string path = Install("kept.iet");
             std::string error;
             EXPECT_FALSE(ForgetInstalledFile(path, error)) << error;
             return path;
         },
         CSaveFolder::ORIGIN_INSTALLED, ""},
        {"planted",
         [&] {
             WriteFileBytes(m_saves / "planted.iet", "[return]\n");
             return (m_saves / "planted.iet").string();
         },
         CSaveFolder::ORIGIN_SHARED, kNotInstalled},
        {"a game folder link to a planted file",
         [&] {
             WriteFileBytes(m_saves / "linked.iet", "[return]\n");
             fs::remove(m_game / "to-planted.iet");
             fs::create_symlink(m_saves / "linked.iet", m_game / "to-planted.iet");
             return m_game / "to-planted.iet";
         },
         CSaveFolder::ORIGIN_SHARED, kNotInstalled},
        {"a game folder link to an installed file",
         [&] {
             fs::remove(m_game / "to-installed.iet");
             fs::create_symlink(Install("linked-installed.iet"), m_game / "to-installed.iet");
             return m_game / "to-installed.iet";
         },
         CSaveFolder::ORIGIN_INSTALLED, ""},
        // A name that enters the save folder is its own wherever links there lead.
        {"a save folder link to a file of neither folder",
         [&] { return Link(m_outside / "outside.iet", m_saves / "to-outside.iet"); }, CSaveFolder::ORIGIN_SHARED,
         kThroughSaves},
        {"a save folder link to a game file", [&] { return Link(m_game / "scenario.iet", m_saves / "to-game.iet"); },
         CSaveFolder::ORIGIN_SHARED, kThroughSaves},
        {"a file in a folder of neither, through a save folder link to it",
         [&] { return (fs::path(Link(m_outside.Path(), m_saves / "outdir")) / "outside.iet").string(); },
         CSaveFolder::ORIGIN_SHARED, kThroughSaves},
        {"a game folder link to a save folder link to a file of neither",
         [&] { return Link(Link(m_outside / "outside.iet", m_saves / "chained.iet"), m_game / "chain.iet"); },
         CSaveFolder::ORIGIN_SHARED, kThroughSaves},
        {"a file of neither, through a walk too long to follow before a link into the save folder",
         [&] { return DeepNameThrough(Link(m_outside / "outside.iet", m_saves / "deep-target.iet")); },
         CSaveFolder::ORIGIN_SHARED, kThroughSaves},
        {"a save folder link to an installed file",
         [&] { return Link(Install("link-target.iet"), m_saves / "to-installed.iet"); }, CSaveFolder::ORIGIN_INSTALLED,
         ""},
    };
    for (const ELayout layout : {ELayout::IN_GAME, ELayout::ELSEWHERE, ELayout::THROUGH_LINK}) {
        SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(layout));
        UseFolders(layout);
        std::vector<std::string> paths;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            paths.push_back(c.make());
            const auto [origin, reason] = Origin(paths.back());
            EXPECT_EQ(c.origin, origin) << reason;
            if (c.origin == CSaveFolder::ORIGIN_SHARED) {
                EXPECT_NE(std::string::npos, reason.find(c.reason)) << reason;
            }
        }

        // The save folder carried to another home, where nothing was installed: none of it is the game's.
        {
            CScopedEnv otherConfig("XDG_CONFIG_HOME", m_otherHome.Path().string());
            for (std::size_t i = 0; i < paths.size(); ++i) {
                SCOPED_TRACE(cases[i].name);
                if (cases[i].origin != CSaveFolder::ORIGIN_INSTALLED) continue;
                const auto [origin, reason] = Origin(paths[i]);
                EXPECT_EQ(CSaveFolder::ORIGIN_SHARED, origin);
                EXPECT_NE(std::string::npos, reason.find(kNotInstalled)) << reason;
            }
        }

        // The record is read again from the installation's folder by a process that starts afresh.
        platform::ResetProcessState();
        UseFolders(layout);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(cases[i].origin, Origin(paths[i]).first);
        }
    }
}

} // namespace
} // namespace velisto::test
