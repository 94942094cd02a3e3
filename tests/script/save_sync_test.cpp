// [unison] against the save server of tests/data: the direction by file time, the form of the requests,
// the server's answers, and servers that fail, cut the file short, send a page or never answer.
#include "script/save_fixture.h"

#include "support/patience.h"
#include "support/python_server.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <utime.h>

namespace velisto::test {
namespace {

constexpr const char* kSyncPassword = "p&ss w%rd";
constexpr const char* kSyncConnectFailed = "サーバへの接続に失敗しました";
constexpr const char* kSyncTransferFailed = "サーバとの通信中に問題が発生しました";
constexpr const char* kSyncBadInfo = "情報取得中にサーバが不正な応答を返しました";
constexpr const char* kSyncCannotOpen = "指定されたファイルが開けません";
constexpr const char* kSyncBadUpload = "アップロード中にサーバが不正な応答を返しました";
// What s.result holds when [unison] did not write it.
constexpr const char* kSyncUntouched = "untouched";

std::int64_t SyncFileTime(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_mtime) : -1;
}

void SetSyncFileTime(const std::string& path, std::int64_t seconds)
{
    const utimbuf times{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
    ASSERT_EQ(0, utime(path.c_str(), &times)) << path;
}

class SaveSyncTest : public SaveTest {
protected:
    static void SetUpTestSuite()
    {
        s_store = new CTempDir;
        setenv("VELISTO_SYNC_STORE", s_store->Path().c_str(), 1);
        s_server = new CPythonServer(ReadFileBytes(std::string(VELISTO_TEST_DATA) + "/save_sync_server.py"));
        // Two different save files, made by a generator of our own format that is not the engine.
        MakeBows({{'S', 1002}, {'S', 1001}, {'G', 1002}});
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
        delete s_store;
        s_store = nullptr;
    }

    void SetUp() override
    {
        SaveTest::SetUp();
        ASSERT_NE(0, s_server->GetPort());
        MakeBow("server-copy.tmp", 'S', 1002);
        MakeBow("local-copy.tmp", 'G', 1002);
        m_serverBytes = SaveBytes("server-copy.tmp");
        m_localBytes = SaveBytes("local-copy.tmp");
        ClearSyncFiles();
    }

    // Each case of a table starts with empty folders here and on the server.
    void ClearSyncFiles()
    {
        std::filesystem::remove_all(SaveFolder());
        std::filesystem::create_directories(SaveFolder());
        std::filesystem::remove_all(s_store->Path() / "game");
        std::filesystem::remove(s_store->Path() / "requests.log");
        std::filesystem::remove(s_store->Path() / "last_upload.txt");
    }

    static std::string SyncServer(const std::string& fault = "")
    {
        return "http://127.0.0.1:" + std::to_string(s_server->GetPort()) + (fault.empty() ? "" : "/" + fault) +
            "/sync.cgi";
    }
    static std::string Stored(const std::string& name) { return s_store->Path() / "game" / "player" / name; }
    void PutOnServer(const std::string& name, const std::string& bytes, std::int64_t seconds)
    {
        std::filesystem::create_directories(std::filesystem::path(Stored(name)).parent_path());
        WriteFileBytes(Stored(name), bytes);
        SetSyncFileTime(Stored(name), seconds);
    }
    void PutLocal(const std::string& name, const std::string& bytes, std::int64_t seconds)
    {
        WriteSave(name, bytes);
        SetSyncFileTime(SavePath(name), seconds);
    }
    static std::string ServerLog(const std::string& name) { return ReadFileBytes(s_store->Path() / name); }

    // Boots a game whose script runs [unison], then the block after it.
    CVelisto& BootUnison(const std::string& file, const std::string& server, const std::string& pass,
                         std::uint32_t deadline)
    {
        CVelisto& core = Boot("[var name=s.result data=" + std::string(kSyncUntouched) + "]\n[unison file=\"" + file +
                              "\" server=\"" + server + "\" appname=game id=player pass=\"" + pass +
                              "\"]\n[var name=after data=1]\n[stop]\n");
        core.GetSaveData().SetSyncDeadline(deadline);
        return core;
    }

    // Runs [unison] frame by frame until the script goes on; s.result holds the error or kSyncUntouched.
    // The deadline is far beyond what a local exchange takes, unless the server is meant to hang; patience
    // keeps a fault from hanging the suite.
    std::string Unison(const std::string& file, const std::string& server, const std::string& pass = kSyncPassword,
                       std::uint32_t deadline = 60000)
    {
        CVelisto& core = BootUnison(file, server, pass, deadline);
        Frame();
        for (test::CPatience patience; patience.Lasts() && Var("after").empty();) {
            EXPECT_EQ(CVelisto::STATUS_WAIT, core.GetStatus()) << "the script waits for the sync";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Frame();
        }
        EXPECT_EQ("1", Var("after")) << "the game goes on after [unison]";
        EXPECT_FALSE(core.GetSaveData().IsSyncing());
        return Var("s.result");
    }

    // The save folder's files: nothing else may be left there, no temporary and no partial download.
    std::vector<std::string> SaveFolderFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(SaveFolder()))
            if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(SaveFolder()).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_serverBytes;
    std::string m_localBytes;
    static inline CTempDir* s_store = nullptr;
    static inline CPythonServer* s_server = nullptr;
};

TEST_F(SaveSyncTest, TheNewerCopyWinsAndEqualTimesTransferNothing)
{
    struct Case {
        const char* name;
        const char* file;
        std::int64_t serverTime; // 0: no copy on the server
        std::int64_t localTime;  // 0: no local file
        bool downloaded;
        bool uploaded;
        const char* fault = ""; // of the server's answers
    };
    const Case cases[] = {
        {"server newer", "slot1.dat", 2000000000, 1900000000, true, false},
        {"server newer, its copy in chunks named in capitals", "slot1.dat", 2000000000, 1900000000, true, false,
         "chunkedcapital"},
        {"server newer, its copy's length between blanks", "slot1.dat", 2000000000, 1900000000, true, false,
         "lengthblanks"},
        {"no local file", "slot1.dat", 1900000000, 0, true, false},
        {"local newer", "slot1.dat", 1900000000, 2000000000, false, true},
        {"local newer in a subfolder", "sub/slot1.dat", 1900000000, 2000000000, false, true},
        {"no copy on the server", "slot1.dat", 0, 1900000000, false, true},
        {"equal times", "slot1.dat", 1900000000, 1900000000, false, false},
        {"neither has one", "slot1.dat", 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearSyncFiles();
        if (c.serverTime) PutOnServer("slot1.dat", m_serverBytes, c.serverTime);
        if (c.localTime) PutLocal(c.file, m_localBytes, c.localTime);
        const auto folder = std::filesystem::current_path();

        EXPECT_EQ(kSyncUntouched, Unison(c.file, SyncServer(c.fault))) << Log();
        EXPECT_EQ(folder, std::filesystem::current_path()) << "the working folder never changes";

        const std::string localAfter = c.localTime || c.downloaded ? SaveBytes(c.file) : "";
        if (c.downloaded) {
            EXPECT_EQ(m_serverBytes, localAfter);
            EXPECT_EQ(c.serverTime, SyncFileTime(SavePath(c.file))) << "the copy keeps the server's time";
        } else if (c.localTime) {
            EXPECT_EQ(m_localBytes, localAfter);
            EXPECT_EQ(c.localTime, SyncFileTime(SavePath(c.file)));
        } else {
            EXPECT_FALSE(Exists(c.file));
        }
        if (c.uploaded) {
            EXPECT_EQ(m_localBytes, ReadFileBytes(Stored("slot1.dat")));
            EXPECT_EQ(c.localTime, SyncFileTime(Stored("slot1.dat")));
        } else if (c.serverTime) {
            EXPECT_EQ(m_serverBytes, ReadFileBytes(Stored("slot1.dat")));
            EXPECT_EQ(c.serverTime, SyncFileTime(Stored("slot1.dat")));
        }
        const std::string requests = ServerLog("requests.log");
        EXPECT_EQ(1, Count(requests, "mode=info")) << requests;
        EXPECT_EQ(c.downloaded ? 1 : 0, Count(requests, "mode=down")) << requests;
        EXPECT_EQ(c.uploaded, std::filesystem::exists(s_store->Path() / "last_upload.txt"));
    }
}

TEST_F(SaveSyncTest, RequestsCarryEncodedFieldsAndTheBaseNameOnly)
{
    PutLocal("sub/slot1.dat", m_localBytes, 2000000000);
    // The server's strict query parser accepts the password only when every "&", space and "%" is encoded.
    EXPECT_EQ(kSyncUntouched, Unison("sub/slot1.dat", SyncServer()));
    EXPECT_NE(std::string::npos,
              ServerLog("requests.log")
                  .find("/sync.cgi?mode=info&appname=game&id=player&pass="
                        "p%26ss%20w%25rd&filename=slot1.dat"));
    EXPECT_EQ("order=mode,appname,id,pass,filename,filetime,file\n"
              "mode=up\nappname=game\nid=player\nfilename=slot1.dat\nfiletime=2000000000\n"
              "upload_name=slot1.dat\nupload_type=application/octet-stream\n",
              ServerLog("last_upload.txt"));

    // The password is in no log line, the request trace and the error line included.
    Unison("sub/slot1.dat", SyncServer(), "wrong&secret");
    EXPECT_EQ("wrong password", Var("s.result"));
    EXPECT_NE(std::string::npos, Log().find("[unison] GET")) << Log();
    for (const char* secret : {"wrong&secret", "wrong%26secret", "p&ss", "p%26ss"})
        EXPECT_EQ(std::string::npos, Log().find(secret)) << secret << "\n" << Log();
}

TEST_F(SaveSyncTest, ServerAnswersBecomeTheResult)
{
    struct Case {
        const char* fault;
        bool localNewer;
        const char* result;
    };
    const Case cases[] = {
        // "NG" without a message, and a page in place of the answer.
        {"ngonly", false, kSyncBadInfo},
        {"garbage", false, kSyncBadInfo},
        {"upng", true, "disk full"},
        {"upgarbage", true, kSyncBadUpload},
        // "OK" with more fields after it.
        {"upokmore", true, kSyncUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ClearSyncFiles();
        PutOnServer("slot1.dat", m_serverBytes, c.localNewer ? 1900000000 : 2000000000);
        PutLocal("slot1.dat", m_localBytes, c.localNewer ? 2000000000 : 1900000000);
        EXPECT_EQ(c.result, Unison("slot1.dat", SyncServer(c.fault)));
        EXPECT_EQ(m_localBytes, SaveBytes("slot1.dat"));
        if (std::string(c.result) != kSyncUntouched) {
            EXPECT_TRUE(Logged(c.result)) << Log();
        }
    }
}

TEST_F(SaveSyncTest, ABadDownloadLeavesTheLocalSaveAsItWas)
{
    struct Case {
        const char* fault;
        int version; // of the server's copy; 1001 holds its archive unpacked, so a cut one still reads
    };
    // 500 with an error page, half the file then a close (also of a file whose first half still reads),
    // no answer at all (for the download, and for the time query), a 200 with no body (by length, by chunks),
    // a body framed both by chunks and by length, two lengths that differ, a status of four digits.
    const Case cases[] = {{"500", 1002},        {"half", 1002},      {"half", 1001},         {"hang", 1002},
                          {"hanginfo", 1002},   {"empty", 1002},     {"emptychunked", 1002}, {"bothframings", 1002},
                          {"twolengths", 1002}, {"status2000", 1002}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + std::to_string(c.version));
        MakeBow("server-copy.tmp", 'S', c.version);
        const std::string serverBytes = SaveBytes("server-copy.tmp");
        ClearSyncFiles();
        PutOnServer("slot1.dat", serverBytes, 2000000000);
        PutLocal("slot1.dat", m_localBytes, 1900000000);

        const bool hangs = std::string(c.fault).compare(0, 4, "hang") == 0;
        EXPECT_EQ(kSyncTransferFailed, Unison("slot1.dat", SyncServer(c.fault), kSyncPassword, hangs ? 300 : 60000));
        EXPECT_EQ(m_localBytes, SaveBytes("slot1.dat")) << "byte for byte";
        EXPECT_EQ(1900000000, SyncFileTime(SavePath("slot1.dat")));
        EXPECT_EQ(std::vector<std::string>{"slot1.dat"}, SaveFolderFiles());
        EXPECT_TRUE(Logged(kSyncTransferFailed)) << Log();
    }
    // Without a local file an empty answer makes no empty one either.
    ClearSyncFiles();
    PutOnServer("slot1.dat", m_serverBytes, 2000000000);
    EXPECT_EQ(kSyncTransferFailed, Unison("slot1.dat", SyncServer("empty")));
    EXPECT_EQ(std::vector<std::string>{}, SaveFolderFiles());
}

TEST_F(SaveSyncTest, AnyBodyThatArrivedWholeIsTakenAndItsReaderJudgesIt)
{
    // A page in place of a save: the sync copies what the server holds; a [load] of it is refused by the
    // reader of save files, and the game goes on.
    ClearSyncFiles();
    PutOnServer("slot1.dat", m_serverBytes, 2000000000);
    PutLocal("slot1.dat", m_localBytes, 1900000000);
    EXPECT_EQ(kSyncUntouched, Unison("slot1.dat", SyncServer("html")));
    EXPECT_EQ("<html><body>Down for maintenance</body></html>", SaveBytes("slot1.dat"));
    EXPECT_EQ(2000000000, SyncFileTime(SavePath("slot1.dat")));
    EXPECT_EQ(std::vector<std::string>{"slot1.dat"}, SaveFolderFiles());

    // Any file of the save folder syncs, not only slots.
    ClearSyncFiles();
    PutOnServer("notes.txt", "plain text\n", 2000000000);
    EXPECT_EQ(kSyncUntouched, Unison("notes.txt", SyncServer()));
    EXPECT_EQ("plain text\n", SaveBytes("notes.txt"));
}

TEST_F(SaveSyncTest, FramesGoOnWhileTheServerSaysNothingAndTheScriptWaits)
{
    ClearSyncFiles();
    PutLocal("slot1.dat", m_localBytes, 1900000000);
    CVelisto& core = BootUnison("slot1.dat", SyncServer("hanginfo"), kSyncPassword, 60000);
    // Every frame returns while the server holds the request; the script stays at [unison].
    for (int frame = 0; frame < 20; ++frame) {
        Frame();
        ASSERT_EQ(CVelisto::STATUS_WAIT, core.GetStatus()) << frame;
        ASSERT_TRUE(core.GetSaveData().IsSyncing()) << frame;
    }
    EXPECT_EQ("", Var("after"));
    EXPECT_EQ(kSyncUntouched, Var("s.result"));
    EXPECT_EQ(m_localBytes, SaveBytes("slot1.dat"));

    // A wait ended some other way (a load, a restart) drops the sync with no result.
    core.SetStatus(CVelisto::STATUS_RUNNING);
    Frame();
    EXPECT_FALSE(core.GetSaveData().IsSyncing());
    EXPECT_EQ("1", Var("after"));
    EXPECT_EQ(kSyncUntouched, Var("s.result"));
}

// An event handler that runs while the script waits for the sync is a call above the wait: the sync goes on, and
// the script finds its result when the handler returns.
TEST_F(SaveSyncTest, AnEventHandlerDuringTheSyncLeavesItRunning)
{
    ClearSyncFiles();
    PutOnServer("slot1.dat", m_serverBytes, 2000000000);
    PutLocal("slot1.dat", m_localBytes, 1900000000);
    CVelisto& core = BootUnison("slot1.dat", SyncServer(), kSyncPassword, 60000);
    Frame();
    ASSERT_TRUE(core.GetSaveData().IsSyncing());
    CScriptBlock event("event");
    event.SetParameter("handler", "var");
    event.SetParameter("name", "t.handled");
    event.SetParameter("data", "1");
    ASSERT_FALSE(core.InvokeEvent(event));
    for (test::CPatience patience; patience.Lasts() && Var("after").empty();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Frame();
    }
    EXPECT_EQ("1", Var("t.handled"));
    EXPECT_EQ("1", Var("after"));
    EXPECT_EQ(m_serverBytes, SaveBytes("slot1.dat")) << "the newer copy came down";
}

TEST_F(SaveSyncTest, AFastForwardWaitsForTheSyncAFrameAtATime)
{
    // A silent server: each frame ends at the sync rather than spin, and the fast-forward never passes it.
    ClearSyncFiles();
    PutOnServer("slot1.dat", m_serverBytes, 2000000000);
    PutLocal("slot1.dat", m_localBytes, 1900000000);
    CVelisto& silent = BootUnison("slot1.dat", SyncServer("hanginfo"), kSyncPassword, 60000);
    silent.GetDebugTags().SetSkipTarget(100);
    for (int frame = 0; frame < 5; ++frame) {
        Frame();
        ASSERT_EQ(CVelisto::STATUS_WAIT, silent.GetStatus()) << frame;
        ASSERT_TRUE(silent.IsSkipping()) << frame;
    }
    EXPECT_EQ("", Var("after"));

    // A server that answers: the copy is downloaded, then the fast-forward goes on to its stop.
    CVelisto& core = BootUnison("slot1.dat", SyncServer(), kSyncPassword, 60000);
    core.GetDebugTags().SetSkipTarget(100);
    for (test::CPatience patience; patience.Lasts() && Var("after").empty();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Frame();
    }
    EXPECT_EQ("1", Var("after"));
    EXPECT_EQ(kSyncUntouched, Var("s.result"));
    EXPECT_EQ(m_serverBytes, SaveBytes("slot1.dat"));
    EXPECT_FALSE(core.IsSkipping());
}

TEST_F(SaveSyncTest, NamesOutsideTheSaveFolderAndUnusableServersAreRefused)
{
    struct Case {
        const char* file;
        std::string server;
        const char* result;
    };
    const Case cases[] = {
        {"../outside.dat", SyncServer(), kSyncCannotOpen},
        {"/tmp/outside.dat", SyncServer(), kSyncCannotOpen},
        {"", SyncServer(), kSyncCannotOpen},
        {"slot1.dat", "https://127.0.0.1:" + std::to_string(s_server->GetPort()) + "/sync.cgi", kSyncConnectFailed},
        {"slot1.dat", "", kSyncConnectFailed},
        // A port nobody listens on: the one of a server that has just gone.
        {"slot1.dat", "http://127.0.0.1:1/sync.cgi", kSyncConnectFailed},
        // The port text is read whole, as the HTTP tags read it: no trailing junk, at most five digits.
        {"slot1.dat", "http://127.0.0.1:" + std::to_string(s_server->GetPort()) + "x/sync.cgi", kSyncConnectFailed},
        {"slot1.dat", "http://127.0.0.1:" + std::to_string(s_server->GetPort()) + ":1/sync.cgi", kSyncConnectFailed},
        {"slot1.dat", "http://127.0.0.1:" + std::to_string(s_server->GetPort()) + " /sync.cgi", kSyncConnectFailed},
        {"slot1.dat", "http://127.0.0.1:00000" + std::to_string(s_server->GetPort()) + "/sync.cgi", kSyncConnectFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (" " + c.server));
        ClearSyncFiles();
        PutOnServer("outside.dat", m_serverBytes, 2000000000);
        EXPECT_EQ(c.result, Unison(c.file, c.server));
        EXPECT_FALSE(std::filesystem::exists(m_dir / "outside.dat"));
        EXPECT_FALSE(std::filesystem::exists("/tmp/outside.dat"));
        EXPECT_TRUE(SaveFolderFiles().empty());
    }
    // A name that would break out of the upload form's part header between its quotes.
    for (const char* name : {"a\"b.dat", "a\r\nX-Part: 1.dat"}) {
        SCOPED_TRACE(name);
        ClearSyncFiles();
        PutLocal(name, m_localBytes, 2000000000);
        Boot("[stop]\n");
        EXPECT_EQ(kSyncCannotOpen,
                  m_core->GetSaveData().SyncWithServer(name, SyncServer(), "game", "player", kSyncPassword));
        EXPECT_FALSE(std::filesystem::exists(s_store->Path() / "last_upload.txt"));
    }
}

} // namespace
} // namespace velisto::test
