// The record of what the game installed in its save folder: whole with any number of processes installing,
// each change judged by what the name holds while the record is locked, names read back byte for byte, kept
// to what can still match and within what its reader takes, never waited on for long, and never kept where
// a shared folder takes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/dynamic_variables.h"
#include "framework/file.h"
#include "framework/installed_files.h"
#include "framework/save_folder.h"
#include "framework/setting_keys.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/process_state.h"
#include "support/test_env.h"

namespace velisto {

void PrintTo(EInstalled installed, std::ostream* out)
{
    *out << (installed == EInstalled::NONE ? "NONE" : installed == EInstalled::CHANGED ? "CHANGED" : "UNCHANGED");
}

namespace test {
namespace {

namespace fs = std::filesystem;

// What a process started by the test is given: the folders, and what it is to do.
constexpr const char* kChildGame = "VELISTO_TEST_CHILD_GAME";
constexpr const char* kChildSaves = "VELISTO_TEST_CHILD_SAVES";
constexpr const char* kInstallerPrefix = "VELISTO_TEST_INSTALLER_PREFIX";
constexpr const char* kWriterName = "VELISTO_TEST_WRITER_NAME";
constexpr const char* kWriterInstalls = "VELISTO_TEST_WRITER_INSTALLS";
constexpr const char* kHeldLock = "VELISTO_TEST_HELD_LOCK";
constexpr int kFilesPerInstaller = 25;
constexpr const char* kSource = "[return]\n";

void UseInstallFolders(const fs::path& game, const fs::path& saves)
{
    fs::create_directories(saves);
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    settings.SetString(settings::kGameDataPath, game.string());
    settings.SetString(settings::kSaveDataPath, saves.string());
    SetGameFolder(game.string());
}

// The file at source copied to path as [file] copy does; whether the copy is an install. recordError tells
// why the record could not be changed for it.
bool CopyAsTheTagDoes(const fs::path& source, const std::string& path, std::string& recordError)
{
    fs::create_directories(fs::path(path).parent_path());
    CFile file;
    EXPECT_FALSE(file.Open(source));
    std::string error;
    bool installs = false;
    EXPECT_FALSE(CSaveFolder::Saves().InstallCopy(file, path, error, installs, recordError)) << error;
    return installs;
}

// The game's source.iet copied into the save folder; the path written.
std::string InstallFromGame(const fs::path& game, const fs::path& saves, const std::string& name,
                            std::string& recordError)
{
    const std::string path = (saves / name).string();
    EXPECT_TRUE(CopyAsTheTagDoes(game / "source.iet", path, recordError));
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

// A process the test starts: this test binary again, running one of the InstalledFilesChild tests with the
// test's environment (but for GoogleTest's own settings: a shard would filter the test out) and what it is
// given, and talking with the test a byte at a time over a socket on its standard input. Closing the socket
// lets a child that waits for a word end.
class CChild {
public:
    CChild(const std::string& test, const fs::path& game, const fs::path& saves, const std::vector<std::string>& given,
           const fs::path& log)
        : m_log(log.string())
    {
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable) {
            if (std::string(*variable).rfind("GTEST_", 0) != 0) environment.push_back(*variable);
        }
        environment.push_back(std::string(kChildGame) + "=" + game.string());
        environment.push_back(std::string(kChildSaves) + "=" + saves.string());
        environment.insert(environment.end(), given.begin(), given.end());
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        int sockets[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
            ADD_FAILURE() << "no socket pair";
            return;
        }
        m_socket = sockets[0];
        std::string exe = "/proc/self/exe";
        std::string filter = "--gtest_filter=InstalledFilesChild." + test;
        char* argv[] = {exe.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            m_pid = -1;
            ADD_FAILURE() << "cannot start " << test;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(sockets[1]);
    }
    ~CChild()
    {
        if (m_socket >= 0) close(m_socket);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    // The child's word, which must be word; a child that ended without it reads as end of file.
    void Hear(char word)
    {
        char heard = 0;
        EXPECT_EQ(1, read(m_socket, &heard, 1)) << ReadFileBytes(m_log);
        EXPECT_EQ(word, heard);
    }
    void Say(char word) { EXPECT_EQ(1, send(m_socket, &word, 1, MSG_NOSIGNAL)); }

    // Waits for the child to end, which it must with its one test passed.
    void ExpectPassed()
    {
        int status = 0;
        ASSERT_EQ(m_pid, waitpid(m_pid, &status, 0));
        m_pid = -1;
        const std::string log = ReadFileBytes(m_log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
        EXPECT_NE(std::string::npos, log.find("[  PASSED  ] 1 test")) << log;
    }

private:
    std::string m_log;
    pid_t m_pid = -1;
    int m_socket = -1;
};

// What a child says, and what it waits to hear, on its standard input.
void ChildSays(char word) { ASSERT_EQ(1, write(0, &word, 1)); }
void ChildHears(char word)
{
    char heard = 0;
    ASSERT_EQ(1, read(0, &heard, 1));
    ASSERT_EQ(word, heard);
}

class InstalledFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFileBytes(m_game / "source.iet", kSource);
        UseInstallFolders(m_game.Path(), m_saves);
    }

    // As a process that starts now finds the record.
    void Restart()
    {
        platform::ResetProcessState();
        UseInstallFolders(m_game.Path(), m_saves);
    }

    CChild StartChild(const std::string& test, const std::vector<std::string>& given, const std::string& log)
    {
        return CChild(test, m_game.Path(), m_saves, given, m_data.Path() / log);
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

// Not tests of their own: the processes the tests below start, each doing nothing unless started so.
void UseChildFolders() { UseInstallFolders(std::getenv(kChildGame), std::getenv(kChildSaves)); }

// Installs its share of files once the test lets every process go at once.
TEST(InstalledFilesChild, InstallsItsShare)
{
    const char* prefix = std::getenv(kInstallerPrefix);
    if (!prefix) return;
    UseChildFolders();
    ASSERT_NO_FATAL_FAILURE(ChildSays('r'));
    ASSERT_NO_FATAL_FAILURE(ChildHears('g'));
    for (int i = 0; i < kFilesPerInstaller; ++i) {
        const std::string name = std::string(prefix) + "-" + std::to_string(i) + ".iet";
        std::string recordError;
        InstallFromGame(std::getenv(kChildGame), std::getenv(kChildSaves), name, recordError);
        EXPECT_EQ("", recordError) << name;
    }
}

// Writes a name, installing the game's file or writing data, and changes the record for it only when told:
// the two steps of an install, or of a copy of data, with the test's own in between.
TEST(InstalledFilesChild, WritesANameThenChangesItsRecord)
{
    const char* name = std::getenv(kWriterName);
    if (!name) return;
    UseChildFolders();
    const bool installs = std::string(std::getenv(kWriterInstalls)) == "1";
    const std::string path = (fs::path(std::getenv(kChildSaves)) / name).string();
    const std::string bytes = installs ? kSource : "data";
    ASSERT_NO_FATAL_FAILURE(ChildSays('r'));
    ASSERT_NO_FATAL_FAILURE(ChildHears('g'));
    std::string error;
    platform::CFileIdentity written;
    ASSERT_FALSE(platform::WriteFileAtomically(
        path,
        [&, done = false](platform::CByteSpan& chunk, std::string&) mutable {
            chunk = done ? platform::CByteSpan{nullptr, 0} : platform::CByteSpan{bytes.data(), bytes.size()};
            done = true;
            return false;
        },
        error, &written))
        << error;
    ASSERT_NO_FATAL_FAILURE(ChildSays('w'));
    ASSERT_NO_FATAL_FAILURE(ChildHears('g'));
    if (installs) {
        EXPECT_FALSE(CSaveFolder::RecordInstall(path, written, error)) << error;
    } else {
        EXPECT_FALSE(ForgetInstalledFile(path, error)) << error;
    }
}

// Holds the record's lock, as a copy of the game stopped in the middle of an install would, until the test
// says so (or a minute has passed, which fails).
TEST(InstalledFilesChild, HoldsTheRecordsLock)
{
    const char* path = std::getenv(kHeldLock);
    if (!path) return;
    const int lock = open(path, O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(0, flock(lock, LOCK_EX));
    ASSERT_NO_FATAL_FAILURE(ChildSays('l'));
    pollfd told{0, POLLIN, 0};
    EXPECT_EQ(1, poll(&told, 1, 60000)) << "not told to let go within a minute";
    close(lock);
}

// Processes installing into one save folder at once, each its own names or all the same ones: each install
// changes the record as it stands, so every file there is recorded, and a process started later finds them
// all.
TEST_F(InstalledFilesTest, ProcessesInstallingAtOnceLoseNoEntry)
{
    struct Case {
        const char* name;
        std::vector<std::string> prefixes; // one installer each
    };
    const Case cases[] = {
        {"two processes, names of their own", {"first", "second"}},
        {"four processes, the same names", {"same", "same", "same", "same"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<CChild>> installers;
        for (std::size_t i = 0; i < c.prefixes.size(); ++i) {
            installers.push_back(
                std::make_unique<CChild>("InstallsItsShare", m_game.Path(), m_saves,
                                         std::vector<std::string>{std::string(kInstallerPrefix) + "=" + c.prefixes[i]},
                                         m_data.Path() / ("installer" + std::to_string(i) + ".log")));
        }
        // All are ready before any goes.
        for (const auto& installer : installers) installer->Hear('r');
        for (const auto& installer : installers) installer->Say('g');
        for (const auto& installer : installers) installer->ExpectPassed();

        Restart();
        for (const std::string& prefix : c.prefixes) {
            for (int i = 0; i < kFilesPerInstaller; ++i) {
                const std::string path = (m_saves / (prefix + "-" + std::to_string(i) + ".iet")).string();
                ASSERT_TRUE(fs::exists(path));
                EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled(path)) << path;
            }
        }
    }
}

// Another process writes a name between this one's write and its change of the record (a game started
// twice, both copying to one name): the record is changed by what the name holds while it is locked, so the
// file there is recorded whenever its last writer installed it.
TEST_F(InstalledFilesTest, EachChangeIsJudgedByWhatTheNameHoldsThen)
{
    struct Case {
        const char* name;
        bool childInstalls;  // else it writes data, which ends the name's record
        bool testWritesLast; // the test installs between the child's write and its change, else before both
        EInstalled found;
    };
    const Case cases[] = {
        {"the other installs between this one's install and its record", true, true, EInstalled::UNCHANGED},
        {"the other installs between this one's data and its forget", false, true, EInstalled::UNCHANGED},
        {"this one installs after the other's install", true, false, EInstalled::UNCHANGED},
        {"this one writes data after the other's install", false, false, EInstalled::NONE},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string name = "same-" + std::to_string(i) + ".iet";
        CChild child = StartChild(
            "WritesANameThenChangesItsRecord",
            {std::string(kWriterName) + "=" + name, std::string(kWriterInstalls) + "=" + (c.childInstalls ? "1" : "0")},
            "writer.log");
        child.Hear('r');
        if (!c.testWritesLast) Install(name);
        child.Say('g');
        child.Hear('w');
        if (c.testWritesLast) Install(name);
        child.Say('g');
        child.ExpectPassed();
        EXPECT_EQ(c.testWritesLast || c.childInstalls ? kSource : "data", ReadFileBytes(m_saves / name));
        Restart();
        EXPECT_EQ(c.found, LookUpInstalled((m_saves / name).string()));
    }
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
        Restart();
        const std::string after = Install("after.iet");
        EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled(after));
        Restart();
        EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled(after));
    }
}

// The fields a line of the record gives the file of this identity, as the record writes them.
std::string RecordFields(const platform::CFileIdentity& identity)
{
    return std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " +
        std::to_string(identity.size) + " " + std::to_string(identity.modified) + " " +
        std::to_string(identity.changed) + " ";
}

platform::CFileIdentity IdentityOf(const std::string& path)
{
    platform::CFileIdentity identity;
    const platform::FileHandle file = platform::OpenFileForReading(path);
    EXPECT_TRUE(file && !platform::GetFileIdentity(fileno(file.get()), identity)) << path;
    return identity;
}

// A record brought to just under its size cap by long names, every one a link of one of two files: an install
// that would take it past the cap, which its reader refuses, first drops every entry that can no longer
// match; when that is not enough it is not made, and the record stays as it was, so what ran before runs in
// the next process.
TEST_F(InstalledFilesTest, NoWriteTakesTheRecordPastItsCap)
{
    constexpr std::size_t kCap = 8u << 20;
    constexpr std::size_t kNameLength = 4000;
    const std::string old = Install("old.iet");
    const std::string base = RecordText();
    struct Case {
        const char* name;
        int goneSince; // entries whose file is gone since: the last ones, past what one write looks at
        bool installed;
    };
    const Case cases[] = {
        {"every file still there", 0, false},
        {"the last 100 files gone since", 100, true},
    };
    for (std::size_t row = 0; row < std::size(cases); ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.name);
        // Each entry names a link to one of two files: "live/" ones stay, "zgone/" ones go, and sort last.
        for (const char* folder : {"live", "zgone"}) {
            fs::remove_all(m_saves / folder);
            fs::create_directories(m_saves / folder);
            WriteFileBytes(m_saves / folder / "file", folder);
        }
        const std::size_t fieldsLength = RecordFields(IdentityOf(m_saves / "live/file")).size();
        // A name of exactly length characters below folder, in folders of 200 characters.
        const auto nameOf = [&](const std::string& folder, std::size_t length, int index) {
            std::string name = folder + "/";
            while (length - name.size() > 212) name += std::string(200, 'p') + "/";
            fs::create_directories(m_saves / name);
            const std::string last = std::to_string(index);
            return name + last + std::string(length - name.size() - last.size(), 'f');
        };
        // As many lines of the longest length as fit, the rest split in two, leaving 8 bytes to the cap.
        const std::size_t line = fieldsLength + kNameLength + 1;
        const std::size_t budget = kCap - 8 - base.size();
        const std::size_t full = budget / line - 1;
        const std::size_t rest = budget - full * line;
        std::vector<std::pair<std::string, bool>> names; // and whether its file goes
        for (std::size_t i = 0; i < full + 2; ++i) {
            const std::size_t length =
                i < full ? kNameLength : (i == full ? rest / 2 : rest - rest / 2) - fieldsLength - 1;
            const bool gone = i >= full + 2 - static_cast<std::size_t>(c.goneSince);
            names.emplace_back(nameOf(gone ? "zgone" : "live", length, static_cast<int>(i)), gone);
            fs::create_hard_link(m_saves / (gone ? "zgone" : "live") / "file", m_saves / names.back().first);
        }
        const platform::CFileIdentity live = IdentityOf(m_saves / "live/file");
        const platform::CFileIdentity goneFile = IdentityOf(m_saves / "zgone/file");
        std::string text = base;
        for (const auto& [name, gone] : names) text += RecordFields(gone ? goneFile : live) + name + "\n";
        ASSERT_EQ(kCap - 8, text.size());
        WriteFileBytes(RecordFileIn(PrivateFolder()), text);
        fs::remove_all(m_saves / "zgone");

        std::string recordError;
        const std::string added =
            InstallFromGame(m_game.Path(), m_saves, "new-" + std::to_string(row) + ".iet", recordError);
        EXPECT_EQ(kSource, ReadFileBytes(added));
        const std::string after = RecordText();
        EXPECT_LE(after.size(), kCap);
        if (c.installed) {
            EXPECT_EQ("", recordError);
            EXPECT_EQ(std::string::npos, after.find(" zgone/"));
        } else {
            EXPECT_NE(std::string::npos, recordError.find("the record of installed files is full")) << recordError;
            EXPECT_TRUE(after == text) << "the record changed";
        }
        Restart();
        EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled(old));
        EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled((m_saves / names.front().first).string()));
        EXPECT_EQ(c.installed ? EInstalled::UNCHANGED : EInstalled::NONE, LookUpInstalled(added));
    }
}

std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Another process holds the record's lock for as long as it likes (a copy of the game stopped in the middle
// of an install). Eight changes in a row, as one frame of a script makes them, wait for it about one bound
// in all, not one each: each install leaves its file as data, each forget leaves its entry (matching no
// file), and each says why while the lock is still held; a forget of a name never installed needs no turn.
// Once the lock is let go, changes are made again, and a lock held later is waited for again.
TEST_F(InstalledFilesTest, ChangesInARowWaitForAHeldLockOnceInAll)
{
    const std::string first = Install("first.iet");
    const std::string replaced = Install("replaced.iet");
    const std::string deleted = Install("deleted.iet");
    const std::string planted = (m_saves / "planted.iet").string();
    WriteFileBytes(planted, "planted");
    const std::string lock = std::string(kHeldLock) + "=" + RecordFileIn(PrivateFolder()) + ".lock";
    std::vector<std::string> held;
    {
        CChild holder = StartChild("HoldsTheRecordsLock", {lock}, "holder.log");
        holder.Hear('l');
        std::vector<std::string> errors(8);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 6; ++i)
            held.push_back(InstallFromGame(m_game.Path(), m_saves, "held" + std::to_string(i) + ".iet", errors[i]));
        EXPECT_FALSE(CopyAsTheTagDoes(planted, replaced, errors[6]));
        fs::remove(deleted);
        EXPECT_TRUE(ForgetInstalledFile(deleted, errors[7]));
        const auto waited = MillisecondsSince(start);
        EXPECT_GE(waited, 1000) << "the first change waits its bound";
        EXPECT_LT(waited, 4000) << "eight bounds would be 8 s";
        for (const std::string& error : errors)
            EXPECT_NE(std::string::npos, error.find(".lock is held by another process")) << error;
        std::string unrecorded;
        EXPECT_FALSE(CopyAsTheTagDoes(planted, (m_saves / "never-installed.iet").string(), unrecorded));
        EXPECT_EQ("", unrecorded);
        for (const std::string& path : held) {
            EXPECT_EQ(kSource, ReadFileBytes(path));
            EXPECT_EQ(EInstalled::NONE, LookUpInstalled(path)) << path;
        }
        EXPECT_EQ(EInstalled::CHANGED, LookUpInstalled(replaced));
        EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled(first));
        holder.Say('g');
        holder.ExpectPassed();
    }

    EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled(Install("after.iet")));
    std::string recordError;
    EXPECT_FALSE(CopyAsTheTagDoes(planted, replaced, recordError));
    EXPECT_EQ("", recordError);
    {
        CChild holder = StartChild("HoldsTheRecordsLock", {lock}, "holder-again.log");
        holder.Hear('l');
        const auto again = std::chrono::steady_clock::now();
        InstallFromGame(m_game.Path(), m_saves, "held-again.iet", recordError);
        EXPECT_GE(MillisecondsSince(again), 1000) << "the wait is back";
        EXPECT_NE(std::string::npos, recordError.find(".lock is held by another process")) << recordError;
        holder.Say('g');
        holder.ExpectPassed();
    }

    Restart();
    EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled(first));
    EXPECT_EQ(EInstalled::NONE, LookUpInstalled(held[0]));
    EXPECT_EQ(EInstalled::NONE, LookUpInstalled(replaced));
}

// A writer killed inside a write of the record leaves its temporary beside it; the next write, under the
// lock, removes every one its record's writers left, and nothing of another record.
TEST_F(InstalledFilesTest, AWriteRemovesWhatKilledWritersLeft)
{
    Install("first.iet");
    const std::string record = RecordFileIn(PrivateFolder());
    const std::string others = PrivateFolder() + "/installed-0123456789abcdef";
    const std::vector<std::string> left = {record + ".new4194301", record + ".new12"};
    const std::vector<std::string> kept = {others + ".new12", record + ".newer", record + ".new", record + ".lock"};
    for (const auto* paths : {&left, &kept}) {
        for (const std::string& path : *paths) WriteFileBytes(path, "left");
    }
    Install("second.iet");
    for (const std::string& path : left) EXPECT_FALSE(fs::exists(path)) << path;
    for (const std::string& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(EInstalled::UNCHANGED, LookUpInstalled((m_saves / "first.iet").string()));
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

    Restart();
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
} // namespace test
} // namespace velisto
