// [httpget] and [httppost] against a local Python server: results, events, files, forms, refusals, cancel.
#include "script/interpreter_fixture.h"

#include "platform/atomic_file.h"
#include "support/patience.h"
#include "support/python_server.h"
#include "support/requirement.h"
#include "support/tls_server.h"

#include <chrono>
#include <thread>
#include <vector>

namespace velisto::test {
namespace {

// /echo answers with the request it got, head and body; /hang sends part of a body and stalls.
const std::string kServer = std::string(test::kPythonHttpHandler) + R"PY(
    def answer(self):
        body = self.request_body()
        p = self.path
        if p == '/echo':
            self.echo(body)
        elif p == '/hello':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello\0tail')
        elif p == '/chunkedcapital':
            self.raw(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n')
        elif p == '/lengthblanks':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length:\t5 \r\n\r\nhello')
        elif p == '/status2000':
            self.raw(b'HTTP/1.1 2000 OK\r\nContent-Length: 5\r\n\r\nhello')
        elif p == '/empty':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n')
        elif p == '/toolarge':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % (16 * 1024 * 1024 + 1))
        elif p == '/hang':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial')
            time.sleep(60)
        else:
            self.raw(b'HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone')
    do_GET = answer
    do_POST = answer
)PY" +
    test::kPythonHttpServe;

// Prefix of the data text for every request that never reached a server, whether refused before
// sending or failed at look-up or connection; the tests match it followed by a number pair such as
// "146,0)", and the code is always -1.
constexpr const char* kNotSent = "ドメインが見つからないか、不正なURLです (";

// After the tag: a block the wait must hold back, and the label the event jumps to.
constexpr const char* kTail = "\n[var name=after data=1]\n[stop]\n*done\n[var name=done data=1]\n[stop]\n";

// One Python server is shared by the whole suite; the TLS server and its trust authority exist
// only when certificates could be made, and every test gets its own save folder.
class HttpTagTest : public InterpreterTest {
protected:
    static void SetUpTestSuite()
    {
        // The plain server starts unconditionally, so the plain-HTTP tests run even where openssl
        // is absent.
        s_server = new CPythonServer(kServer);
        // Without the tool or its certificates, s_trust and s_tls stay null, and NeedTls reports
        // that instead of using them.
        if (!CTestCertificates::HasTool() || !CTestCertificates::Get().IsMade()) return;
        s_trust = new CTrustTestAuthority();
        s_tls = new CTlsTestServer();
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this teardown works whether or not the TLS half
        // was set up.
        delete s_server;
        delete s_tls;
        delete s_trust;
        s_server = nullptr;
        s_tls = nullptr;
        s_trust = nullptr;
    }

    // The TLS server, or a failure (a skip outside CI) when the openssl program is missing.
    static bool NeedTls()
    {
        // A zero port for the "good" listener counts as no server.
        if (s_tls && s_tls->Port("good")) return true;
        // In CI, or when the tool exists but the server still failed, a missing server is a
        // failure; otherwise it only returns false so the test can be skipped.
        if (std::getenv("CI") || CTestCertificates::HasTool())
            ADD_FAILURE() << "no TLS test server: " << CTestCertificates::Get().GetLog();
        return false;
    }

    void SetUp() override
    {
        InterpreterTest::SetUp();
        // The save path setting points at this folder, so filename=save/... in a tag resolves
        // inside the test's own directory.
        std::filesystem::create_directories(m_dir.Path() / "save");
        CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, (m_dir.Path() / "save").string());
        // A zero port means the shared server never started, and the test stops here.
        ASSERT_NE(0, s_server->GetPort());
    }

    static std::string Url(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(s_server->GetPort()) + path;
    }

    // Boots a script of the tag with the result variables preset, then polls frame by frame until the wait
    // ends, or (a fault) patience runs out.
    CVelisto& Run(const std::string& tag)
    {
        // code=7 and data=old are preset so a test can tell whether the tag overwrote them.
        CVelisto& core = Boot("[var name=code data=7]\n[var name=data data=old]\n" + tag + kTail);
        // The first frame runs the script up to the tag, which starts the request and puts the
        // core into STATUS_HTTP.
        Frame();
        // Sleeping 1 ms between frames gives the request thread time; the loop stops once the
        // status leaves STATUS_HTTP.
        for (test::CPatience patience; patience.Lasts() && core.GetStatus() == CVelisto::STATUS_HTTP;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Frame();
        }
        // One more frame lets the script act on the ended wait, by jumping to the label or by
        // running the line after the tag.
        Frame();
        return core;
    }

    std::filesystem::path Saved(const std::string& name) const { return m_dir.Path() / "save" / name; }

    static inline CPythonServer* s_server = nullptr;
    static inline CTrustTestAuthority* s_trust = nullptr;
    static inline CTlsTestServer* s_tls = nullptr;
};

// Each case has label=done: done=1 with after still empty shows that the event jumped to *done
// instead of falling through.
TEST_F(HttpTagTest, GetWritesStatusAndBodyThenRunsTheEvent)
{
    struct Case {
        const char* path;
        const char* code;
        const char* data;
    };
    // /hello sends the 10 bytes "hello\0tail", but only "hello" reaches the variable; /status2000
    // gives -3 with the pair (234,0) and no body.
    const Case cases[] = {
        {"/hello", "200", "hello"}, // the text ends at the first 0 byte
        {"/empty", "200", ""},
        {"/missing", "404", "gone"},
        // Valid framings in their less usual forms; a status of four digits is no status.
        {"/chunkedcapital", "200", "hello"},
        {"/lengthblanks", "200", "hello"},
        {"/status2000", "-3", "サーバからの受信に失敗しました (234,0)"},
    };
    for (const Case& c : cases) {
        CVelisto& core = Run("[httpget url=\"" + Url(c.path) + "\" varname_code=code varname_data=data label=done]");
        EXPECT_NE(CVelisto::STATUS_HTTP, core.GetStatus()) << c.path;
        EXPECT_EQ(c.code, Var("code")) << c.path;
        EXPECT_EQ(c.data, Var("data")) << c.path;
        EXPECT_EQ("1", Var("done")) << c.path;
        EXPECT_EQ("", Var("after")) << c.path << ": the event's jump decides what runs next";
    }
}

TEST_F(HttpTagTest, DownloadGoesIntoTheSaveFolderOnly)
{
    // The name is the game folder's, as a later read of it.
    Run("[httpget url=\"" + Url("/missing") +
        "\" filename=save/page.txt varname_code=code varname_data=data]\n"
        "[var name=found system=file_exists file=save/page.txt]");
    // A download puts the body in the file and leaves the data variable empty, even for a 404.
    EXPECT_EQ("404", Var("code"));
    EXPECT_EQ("", Var("data"));
    EXPECT_EQ("gone", ReadFileBytes(Saved("page.txt").string()));
    // found=1 shows that file_exists resolves save/page.txt to the same file the download wrote.
    EXPECT_EQ("1", Var("found"));

    // A path in the test directory but outside the save folder; no refused name may ever create
    // it.
    const std::string outside = (m_dir.Path() / "outside.txt").string();
    // Inside, but a control character, or the form of the temporaries the next start-up's sweep removes.
    const std::string refusedInside[] = {"a\x01.txt", "a\x7F.txt", "g\xC2\x9B.txt", "page.txt.velisto-tmp-Ab12Cd",
                                         "page.txt.velisto-tmp-Ab12Cd/"};
    // The names are a relative escape, an absolute path and a bare name that lacks the save/
    // prefix, followed by each refusedInside entry under save/.
    std::vector<std::string> names = {"../outside.txt", outside, "outside.txt"};
    for (const std::string& name : refusedInside) names.push_back("save/" + name);
    for (const std::string& name : names) {
        Run("[httpget url=\"" + Url("/hello") + "\" filename=\"" + name +
            "\" varname_code=code varname_data=data label=done]");
        // Every refused name gives -1 and the not-sent text, and the event still runs.
        EXPECT_EQ("-1", Var("code")) << name;
        EXPECT_EQ(0u, Var("data").find(kNotSent)) << name << ": " << Var("data");
        EXPECT_EQ("1", Var("done")) << name;
        EXPECT_FALSE(std::filesystem::exists(outside)) << name;
    }
    for (const std::string& name : refusedInside) EXPECT_FALSE(std::filesystem::exists(Saved(name))) << name;
}

TEST_F(HttpTagTest, ReplyOverTheMemoryLimitSaysSo)
{
    // /toolarge announces 16 * 1024 * 1024 + 1 = 16777217 bytes, one byte over the limit, so the
    // reply is refused with -3 before the body is read.
    Run("[httpget url=\"" + Url("/toolarge") + "\" varname_code=code varname_data=data label=done]");
    EXPECT_EQ("-3", Var("code"));
    EXPECT_EQ("the reply is larger than 16 MiB, the most a reply kept in memory may hold (480,0)", Var("data"));
    EXPECT_EQ("1", Var("done"));
}

// Pairs are read from index 0 until the first missing key; a Content-Type header given in the tag
// does not replace the form's own type.
TEST_F(HttpTagTest, PostSendsTheFormUrlencodedOrAsMultipart)
{
    // key2 is missing, so key3 is never read.
    Run("[httppost url=\"" + Url("/echo") +
        "\" key0=a value0=1 key1=b value1=2 key3=c value3=3 header_key0=Content-Type header_value0=text/plain "
        "varname_code=code varname_data=data]");
    EXPECT_EQ("200", Var("code"));
    const std::string form = Var("data");
    EXPECT_EQ(0u, form.find("POST /echo HTTP/1.1\r\n")) << form;
    EXPECT_NE(std::string::npos, form.find("Content-Type: application/x-www-form-urlencoded\r\n")) << form;
    EXPECT_EQ(std::string::npos, form.find("text/plain")) << form;
    // The last 11 characters are the blank line ending the head (4) and "a=1&b=2" (7), so the body
    // holds only the pairs read before the gap.
    EXPECT_EQ("\r\n\r\na=1&b=2", form.substr(form.size() - 11)) << form;

    // The file holds CRLF and "--x" so that the test sees its bytes pass through unchanged, even
    // where they look like a boundary.
    Write("up.bin", "file bytes\r\n--x");
    // A file parameter switches the post to multipart; file2 names a missing file and key3 has
    // neither value nor file, so both are dropped with a log line.
    Run("[httppost url=\"" + Url("/echo") +
        "\" key0=a value0=x key1=up file1=up.bin key2=lost file2=none.bin key3=bare varname_code=code "
        "varname_data=data]");
    EXPECT_EQ("200", Var("code"));
    const std::string multipart = Var("data");
    EXPECT_NE(std::string::npos, multipart.find("Content-Type: multipart/form-data; boundary=")) << multipart;
    EXPECT_NE(std::string::npos, multipart.find("Content-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n"))
        << multipart;
    EXPECT_NE(std::string::npos,
              multipart.find("Content-Disposition: form-data; name=\"up\"; filename=\"up.bin\"\r\n\r\nfile "
                             "bytes\r\n--x\r\n"))
        << multipart;
    EXPECT_EQ(std::string::npos, multipart.find("lost")) << multipart;
    EXPECT_TRUE(Logged("file2パラメータで指定されたファイルが見つかりません。")) << Log();
    EXPECT_TRUE(Logged("key3パラメータに対応する value3パラメータまたは file3パラメータがありません。")) << Log();
}

TEST_F(HttpTagTest, RefusedUrlsAreNeverSent)
{
    const std::string port = std::to_string(s_server->GetPort());
    // Each row pairs a URL with the end of its expected message; the data must equal kNotSent plus
    // that end exactly.
    const std::pair<std::string, const char*> rows[] = {
        {"ftp://127.0.0.1:" + port + "/echo", "145,0)"}, // a scheme this client does not speak
        {"http://127.0.0.1:65616/echo", "146,0)"},       // 65616 would wrap around to port 80
        {"http://127.0.0.1:0/echo", "146,0)"},
        {"http://127.0.0.1:x" + port + "/echo", "146,0)"},
        {"http://127.0.0.1:" + port + "x/echo", "146,0)"}, // read whole, not up to the junk
        {"http://:" + port + "/echo", "115,0)"},           // no host: a look-up that cannot succeed
    };
    // Every row also logs the not-sent text and still runs the event.
    for (const auto& [url, pair] : rows) {
        Run("[httpget url=\"" + url + "\" varname_code=code varname_data=data label=done]");
        EXPECT_EQ("-1", Var("code")) << url;
        EXPECT_EQ(std::string(kNotSent) + pair, Var("data")) << url;
        EXPECT_EQ("1", Var("done")) << url;
        EXPECT_TRUE(Logged(kNotSent)) << url << "\n" << Log();
    }
}

TEST_F(HttpTagTest, HttpsGetAndPostOfAFile)
{
    VELISTO_REQUIRE(NeedTls(), "a TLS test server (the openssl program, Debian's openssl package)");
    // The query string must arrive in the request line unchanged over TLS.
    Run("[httpget url=\"" + s_tls->Url("good", "/echo?t=1") + "\" varname_code=code varname_data=data label=done]");
    EXPECT_EQ("200", Var("code")) << Var("data");
    EXPECT_EQ(0u, Var("data").find("GET /echo?t=1 HTTP/1.1\r\n")) << Var("data");
    EXPECT_EQ("1", Var("done"));

    Write("up.bin", "file bytes\r\n--x");
    Run("[httppost url=\"" + s_tls->Url("good", "/echo") +
        "\" key0=a value0=x key1=up file1=up.bin varname_code=code varname_data=data]");
    EXPECT_EQ("200", Var("code")) << Var("data");
    EXPECT_NE(std::string::npos,
              Var("data").find("Content-Disposition: form-data; name=\"up\"; filename=\"up.bin\"\r\n\r\nfile "
                               "bytes\r\n--x\r\n"))
        << Var("data");
}

// Only the start of each message up to the comma is compared, since the second number of the pair
// is not fixed for these causes.
TEST_F(HttpTagTest, FailedRequestsGiveTheCodeAndMessageOfTheirCause)
{
    VELISTO_REQUIRE(NeedTls(), "a TLS test server (the openssl program, Debian's openssl package)");
    struct Case {
        std::string url;
        const char* code;
        std::string data;
    };
    // Port 1 on loopback normally has no listener, so the connection fails before anything is
    // sent.
    const Case cases[] = {
        // Nothing was sent: the connection or its handshake failed, on whichever frame that showed.
        {"http://127.0.0.1:1/echo", "-1", std::string(kNotSent) + "298,"},
        // A name no resolver can hold (a label over 63 bytes): its look-up fails without asking a server.
        {"http://" + std::string(64, 'a') + ".test/echo", "-1", std::string(kNotSent) + "115,"},
        {s_tls->Url("untrusted", "/echo"), "-1",
         "https: the server's certificate is not signed by a trusted authority (173,"},
        {s_tls->Url("wronghost", "/echo", "localhost"), "-1",
         "https: the server's certificate is for another host name (176,"},
        {s_tls->Url("self", "/echo", "localhost"), "-1", "https: the server's certificate is self-signed (174,"},
        {s_tls->Url("expired", "/echo"), "-1", "https: the server's certificate has expired or is not valid yet (175,"},
        {s_tls->Url("good", "/to-plain"), "-3", "a redirect from https to plain http is refused (147,0)"},
    };
    for (const Case& c : cases) {
        Run("[httpget url=\"" + c.url + "\" varname_code=code varname_data=data label=done]");
        EXPECT_EQ(c.code, Var("code")) << c.url << " " << Var("data");
        EXPECT_EQ(0u, Var("data").find(c.data)) << c.url << ": " << Var("data");
        EXPECT_EQ("1", Var("done")) << c.url;
    }
    // The TLS server's log must show no GET on the refused listeners, proving that no request went
    // out after a failed check, and that the redirect target reached through the "plain" listener
    // was never fetched.
    for (const char* listener : {"untrusted GET", "wronghost GET", "self GET", "expired GET", "plain GET"})
        EXPECT_EQ(std::string::npos, s_tls->Log().find(listener)) << s_tls->Log();
}

// /hang sends 7 of its announced 100 bytes and then stalls, so the download stays unfinished until
// it is cancelled.
TEST_F(HttpTagTest, CancelDropsTheRequestWithoutResult)
{
    CVelisto& core = Boot("[var name=code data=7]\n[httpget url=\"" + Url("/hang") +
                          "\" filename=save/part.txt varname_code=code varname_data=data label=done]" + kTail);
    Frame();
    // The partial body lies in a temporary beside the file until the download ends.
    const auto temporaries = [this] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path() / "save"))
            count += platform::IsAtomicTemporaryName(entry.path().filename().string()) ? 1 : 0;
        return count;
    };
    // Frames go on until the first body bytes have created the temporary, so the cancel below hits
    // a download in progress.
    for (test::CPatience patience; patience.Lasts() && temporaries() == 0;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Frame();
    }
    ASSERT_EQ(CVelisto::STATUS_HTTP, core.GetStatus());
    ASSERT_EQ(1, temporaries());
    EXPECT_FALSE(std::filesystem::exists(Saved("part.txt")));

    // Setting s.http.cancel to 1 ends the wait on the next frame.
    core.GetVariables().SetInt("s.http.cancel", 1);
    Frame();
    EXPECT_NE(CVelisto::STATUS_HTTP, core.GetStatus());
    Frame();
    // code keeps its preset 7, data was never set, done stays empty because the event did not run,
    // and after=1 shows the script went on past the tag.
    EXPECT_EQ("7", Var("code"));
    EXPECT_EQ("", Var("data"));
    EXPECT_EQ("", Var("done"));
    EXPECT_EQ("1", Var("after"));
    // Cancelling removes the temporary and creates no final file, so the folder is empty.
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path() / "save"));
}

TEST_F(HttpTagTest, SecretsAreSentButNeverLogged)
{
    // The header value and the form value must reach the server while the log holds the tag
    // without either of them.
    Run("[httppost url=\"" + Url("/echo") +
        "\" header_key0=X-Token header_value0=sekrit1 key0=user value0=sekrit2 varname_code=code varname_data=data]");
    EXPECT_NE(std::string::npos, Var("data").find("X-Token: sekrit1")) << Var("data");
    EXPECT_NE(std::string::npos, Var("data").find("user=sekrit2")) << Var("data");
    EXPECT_TRUE(Logged("[httppost")) << Log();
    EXPECT_EQ(std::string::npos, Log().find("sekrit")) << Log();

    // A refused request logs the tag with its secrets masked.
    Run("[httppost url=\"ftp://127.0.0.1/\" header_key0=X-Token header_value0=sekrit3 key0=user value0=sekrit4 "
        "varname_code=code]");
    EXPECT_EQ("-1", Var("code"));
    EXPECT_TRUE(Logged(kNotSent)) << Log();
    EXPECT_EQ(std::string::npos, Log().find("sekrit")) << Log();
}

} // namespace
} // namespace velisto::test
