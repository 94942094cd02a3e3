// The record of what the game installed in its save folder: whole with any number of processes installing,
// names read back byte for byte, kept to what can still match, and never kept where a shared folder takes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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
#include "platform/file_system.h"
#include "platform/process_state.h"
#include "support/test_env.h"

namespace velisto::test {
namespace {

namespace fs = std::filesystem;

// What an installing process started by the test is given.
constexpr const char* kInstallerGame = "VELISTO_TEST_INSTALLER_GAME";
constexpr const char* kInstallerSaves = "VELISTO_TEST_INSTALLER_SAVES";
constexpr const char* kInstallerPrefix = "VELISTO_TEST_INSTALLER_PREFIX";
constexpr int kFilesPerInstaller = 25;

void UseInstallFolders(const fs::path& game, const fs::path& saves)
{
    fs::create_directories(saves);
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    settings.SetString(settings::kGameDataPath, game.string());
    settings.SetString(settings::kSaveDataPath, saves.string());
    SetGameFolder(game.string());
}

// The game's source.iet copied into the save folder as [file] copy does; the path written. recordError
// tells why it is not recorded as installed.
std::string InstallFromGame(const fs::path& game, const fs::path& saves, const std::string& name,
                            std::string& recordError)
{
    const std::string path = (saves / name).string();
    fs::create_directories(fs::path(path).parent_path());
    CFile source;
    EXPECT_FALSE(source.Open(game / "source.iet"));
    std::string error;
    EXPECT_FALSE(CSaveFolder::Saves().InstallCopy(source, path, error, recordError)) << error;
    return path;
}

// How the record sees the file at path as it opens now.
EInstalled LookUpInstalled(const std::string& path)
{
    const platform::FileHandle file = platform::OpenFileForReading(path);
    std::string real;
    platform::CFileIdentity identity;
    if (!file || platform::GetDescriptorRealPath(fileno(file.get()), real) ||
        platform::GetFileIdentity(fileno(file.get()), identity))
        return EInstalled::NONE;
    return FindInstalledFile(real, identity);
}

// The record file in the private folder at folder, empty when there is none.
std::string RecordFileIn(const fs::path& folder)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("installed-", 0) == 0 && name.find('.') == std::string::npos) return entry.path().string();
    }
    return std::string();
}

class InstalledFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFileBytes(m_game / "source.iet", "[return]\n");
        UseInstallFolders(m_game.Path(), m_saves);
    }

    std::string Install(const std::string& name)
    {
        std::string recordError;
        const std::string path = InstallFromGame(m_game.Path(), m_saves, name, recordError);
        EXPECT_EQ("", recordError) << name;
        return path;
    }

    std::string PrivateFolder() const { return m_home / "velisto"; }
    std::string RecordText() const { return ReadFileBytes(RecordFileIn(PrivateFolder())); }

    CTempDir m_game;
    CTempDir m_data;
    CTempDir m_home;
    CScopedEnv m_config{"XDG_CONFIG_HOME", m_home.Path().string()};
    fs::path m_saves = m_data.Path() / "save";
};

// Not a test of its own: one of the installing processes the next test starts, which installs its share of
// files once the test lets every process go at once.
TEST(InstalledFilesInstaller, InstallsItsShareWhenStartedByTheTest)
{
    const char* prefix = std::getenv(kInstallerPrefix);
    if (!prefix) return;
    const fs::path game = std::getenv(kInstallerGame);
    const fs::path saves = std::getenv(kInstallerSaves);
    UseInstallFolders(game, saves);
    // Ready; then waits for the word to go, which comes on the same socket.
    char word = 'r';
    ASSERT_EQ(1, write(0, &word, 1));
    ASSERT_EQ(1, read(0, &word, 1));
    for (int i = 0; i < kFilesPerInstaller; ++i) {
        const std::string name = std::string(prefix) + "-" + std::to_string(i) + ".iet";
        std::string recordError;
        InstallFromGame(game, saves, name, recordError);
        EXPECT_EQ("", recordError) << name;
    }
}

// Two processes installing into one save folder at once: each install changes the record as it stands, so
// every file is recorded, and a third process finds them all.
TEST_F(InstalledFilesTest, ProcessesInstallingAtOnceLoseNoEntry)
{
    const std::vector<std::string> prefixes = {"first", "second"};
    // The children get the test's environment but for GoogleTest's own settings (a shard would filter the
    // installer out) and with what they install.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        if (std::string(*variable).rfind("GTEST_", 0) != 0) environment.push_back(*variable);
    }
    environment.push_back(std::string(kInstallerGame) + "=" + m_game.Path().string());
    environment.push_back(std::string(kInstallerSaves) + "=" + m_saves.string());
    const std::string filter = "--gtest_filter=InstalledFilesInstaller.*";
    // Closing its end of the socket lets an installer that waits to go end, should the test stop early.
    struct CInstaller {
        pid_t pid = -1;
        int socket = -1;
        std::string log;
        CInstaller() = default;
        CInstaller(const CInstaller&) = delete;
        CInstaller& operator=(const CInstaller&) = delete;
        ~CInstaller()
        {
            if (socket >= 0) close(socket);
        }
    };
    std::vector<CInstaller> installers(prefixes.size());
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        int sockets[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets));
        installers[i].socket = sockets[0];
        installers[i].log = m_data / (prefixes[i] + ".log");
        std::vector<std::string> childEnvironment = environment;
        childEnvironment.push_back(std::string(kInstallerPrefix) + "=" + prefixes[i]);
        std::vector<char*> envp;
        for (std::string& variable : childEnvironment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string exe = "/proc/self/exe";
        std::string argument = filter;
        char* argv[] = {exe.data(), argument.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
        posix_spawn_file_actions_addopen(&actions, 1, installers[i].log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned = posix_spawn(&installers[i].pid, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(sockets[1]);
        ASSERT_EQ(0, spawned);
    }
    // Both are ready before either goes: a process that ended before it was ready reads as end of file.
    for (const CInstaller& installer : installers) {
        char word = 0;
        EXPECT_EQ(1, read(installer.socket, &word, 1)) << ReadFileBytes(installer.log);
    }
    for (const CInstaller& installer : installers) {
        const char go = 'g';
        EXPECT_EQ(1, send(installer.socket, &go, 1, MSG_NOSIGNAL));
    }
    for (const CInstaller& installer : installers) {
        int status = 0;
        ASSERT_EQ(installer.pid, waitpid(installer.pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileBytes(installer.log);
        EXPECT_NE(std::string::npos, ReadFileBytes(installer.log).find("[  PASSED  ] 1 test"))
            << ReadFileBytes(installer.log);
    }

    platform::ResetProcessState();
    UseInstallFolders(m_game.Path(), m_saves);
    int found = 0;
    for (const std::string& prefix : prefixes) {
        for (int i = 0; i < kFilesPerInstaller; ++i) {
            const std::string path = (m_saves / (prefix + "-" + std::to_string(i) + ".iet")).string();
            ASSERT_TRUE(fs::exists(path));
            found += LookUpInstalled(path) == EInstalled::UNCHANGED ? 1 : 0;
        }
    }
    EXPECT_EQ(kFilesPerInstaller * static_cast<int>(prefixes.size()), found);
}

// A file deleted or replaced behind the record's back can never match again: the next write leaves it out.
TEST_F(InstalledFilesTest, TheRecordKeepsOnlyEntriesThatCanStillMatch)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> meddle;
        bool kept;
    };
    const Case cases[] = {
        {"untouched.iet", [](const std::string&) {}, true},
        {"deleted.iet", [](const std::string& path) { fs::remove(path); }, false},
        {"replaced.iet",
         [](const std::string& path) {
             WriteFileBytes(path + ".new", ReadFileBytes(path));
             fs::rename(path + ".new", path);
         },
         false},
        {"appended.iet", [](const std::string& path) { std::ofstream(path, std::ios::app) << "[x]"; }, false},
        {"sub/deleted with its folder.iet",
         [](const std::string& path) { fs::remove_all(fs::path(path).parent_path()); }, false},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(Install(c.name));
    const std::string before = RecordText();
    for (std::size_t i = 0; i < paths.size(); ++i) cases[i].meddle(paths[i]);
    Install("later.iet");
    const std::string after = RecordText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(std::string::npos, before.find(std::string(" ") + c.name + "\n")) << before;
        EXPECT_EQ(c.kept, after.find(std::string(" ") + c.name + "\n") != std::string::npos) << after;
    }
    EXPECT_LT(after.size(), before.size());
    EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled((m_saves / "untouched.iet").string()));
    EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled((m_saves / "later.iet").string()));
}

// A record of more entries than one write looks at (256): each write looks at the next ones, so the files
// deleted behind its back are gone after a few writes all the same, behind any number of files still there.
TEST_F(InstalledFilesTest, ALargeRecordIsKeptToWhatCanMatchOverTheNextWrites)
{
    for (int i = 0; i < 260; ++i) Install("kept/" + std::to_string(i) + ".iet");
    for (int i = 0; i < 40; ++i) Install("many/" + std::to_string(i) + ".iet");
    fs::remove_all(m_saves / "many");
    Install("first later.iet");
    Install("second later.iet");
    const std::string record = RecordText();
    EXPECT_EQ(std::string::npos, record.find(" many/")) << record;
    EXPECT_NE(std::string::npos, record.find(" kept/259.iet\n"));
    EXPECT_NE(std::string::npos, record.find(" first later.iet\n"));
    EXPECT_NE(std::string::npos, record.find(" second later.iet\n"));
}

// A record that cannot be read as one does not stop the game from installing: installs go on into a new one.
TEST_F(InstalledFilesTest, ADamagedRecordGivesWayToANewOne)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& record)> damage;
    };
    const Case cases[] = {
        {"its header damaged", [](const std::string& record) { WriteFileBytes(record, "velisto\n"); }},
        {"past its size cap",
         [](const std::string& record) { std::ofstream(record, std::ios::app) << std::string(9u << 20, 'x'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install("before.iet");
        c.damage(RecordFileIn(PrivateFolder()));
        // As a process that starts now reads it.
        platform::ResetProcessState();
        UseInstallFolders(m_game.Path(), m_saves);
        const std::string after = Install("after.iet");
        EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled(after));
        platform::ResetProcessState();
        UseInstallFolders(m_game.Path(), m_saves);
        EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled(after));
    }
}

// A name goes into the record and comes back as it was, blanks and all, in a process that starts afresh;
// a name that could not stand in one line of the record is not recorded.
TEST_F(InstalledFilesTest, NamesComeBackFromTheRecordByteForByte)
{
    const char* const names[] = {
        " leading.iet", "  two leading.iet", "trailing.iet ", "in ner.iet", "sub/ leading in a folder.iet", " "};
    std::vector<std::string> paths;
    for (const char* name : names) paths.push_back(Install(name));
    std::string recordError;
    const std::string broken = InstallFromGame(m_game.Path(), m_saves, "line\nbreak.iet", recordError);
    EXPECT_NE("", recordError);

    platform::ResetProcessState();
    UseInstallFolders(m_game.Path(), m_saves);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled(paths[i])) << "'" << names[i] << "'";
    }
    EXPECT_EQ(EInstalled::NONE, LookUpInstalled(broken));
}

// A private folder in the save folder or the game folder would travel with them, and its record with it:
// nothing is recorded there, and a record found there is not believed.
TEST_F(InstalledFilesTest, ThePrivateFolderIsRefusedInTheSaveOrGameFolder)
{
    // Named as a private folder is, so that one row can make them one.
    m_saves = m_data.Path() / "velisto";
    UseInstallFolders(m_game.Path(), m_saves);
    const std::string installed = Install("installed.iet");
    const std::string record = RecordFileIn(PrivateFolder());
    ASSERT_NE("", record);
    struct Case {
        const char* name;
        fs::path home;    // XDG_CONFIG_HOME
        const char* what; // the folder named in the reason; none where the record is kept
    };
    const Case cases[] = {
        {"inside the save folder", m_saves / "config", "the save folder"},
        {"the save folder itself", m_data.Path(), "the save folder"},
        {"inside the game folder", m_game.Path() / "config", "the game folder"},
        {"beside them", m_home.Path() / "elsewhere", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = c.home / "velisto";
        // Someone put the record of this home there for the game to find.
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        fs::copy_file(record, folder / fs::path(record).filename(), fs::copy_options::overwrite_existing);
        CScopedEnv config("XDG_CONFIG_HOME", c.home.string());
        EXPECT_EQ(c.what ? EInstalled::NONE : EInstalled::UNCHANGED, LookUpInstalled(installed));

        std::string recordError;
        const std::string path = InstallFromGame(m_game.Path(), m_saves, "again.iet", recordError);
        if (!c.what) {
            EXPECT_EQ("", recordError);
            EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled(path));
            continue;
        }
        EXPECT_NE(std::string::npos, recordError.find(folder.string() + " lies in " + c.what)) << recordError;
        EXPECT_EQ(EInstalled::NONE, LookUpInstalled(path));
        EXPECT_EQ(std::string::npos, ReadFileBytes(folder / fs::path(record).filename()).find("again.iet"));
    }
}

} // namespace
} // namespace velisto::test
