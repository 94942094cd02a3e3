// The real executable runs a game that fetches a text with [httpget] and posts a form with [httppost] to a
// Python server the test starts, then uses both answers.
#include <gtest/gtest.h>

#include <string>

#include "e2e/game_runner.h"
#include "support/python_server.h"
#include "support/requirement.h"
#include "support/tls_server.h"

namespace velisto::test {
namespace {

// /motd answers a text; /form answers the names of the posted fields and the value of "name".
const std::string kHttpE2eServer = std::string(test::kPythonHttpHandler) + R"PY(
    def send(self, status, text):
        data = text.encode()
        self.wfile.write(b'HTTP/1.1 %d X\r\nContent-Length: %d\r\n\r\n' % (status, len(data)) + data)
    def do_GET(self):
        if self.path.startswith('/motd?'):
            self.send(200, 'welcome-back')
        else:
            self.send(404, 'gone')
    def do_POST(self):
        body = self.request_body().decode()
        fields = urllib.parse.parse_qs(body)
        ok = self.path == '/form' and self.headers.get('Content-Type') == 'application/x-www-form-urlencoded'
        self.send(200 if ok else 400, 'fields=%s;name=%s' % (','.join(sorted(fields)), fields.get('name', ['?'])[0]))
)PY" +
    test::kPythonHttpServe;

// The script's line numbers count labels too: main.iet(4) and (5) print the GET's code and body,
// (11) and (12) the POST's, (13) the end. Each [if] and label jump is reached only through an
// event, so a hang would end at the time limit with status 124.
TEST(HttpE2eTest, GameFetchesATextAndPostsAForm)
{
    // The test stops here rather than building URLs for port 0 when the Python server did not
    // start.
    const CPythonServer server(kHttpE2eServer);
    ASSERT_NE(0, server.GetPort());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.GetPort());
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 320, 240);
    // The game goes on only through the tags' events, so a wait that never ended would show.
    WriteFileBytes(dir / "game/main.iet",
                   "[httpget url=\"" + base +
                       "/motd?token=t-secret-1\" varname_code=gc varname_data=gd label=got]\n"
                       "[debugprint data=not-reached]\n"
                       "*got\n"
                       "[debugprint data=$gc]\n[debugprint data=$gd]\n"
                       "[if estimate=$gc==200]\n"
                       "[httppost url=\"" +
                       base +
                       "/form\" key0=name value0=$gd key1=password value1=p-secret-2 varname_code=pc "
                       "varname_data=pd label=posted]\n"
                       "[/if]\n"
                       "[debugprint data=not-reached]\n"
                       "*posted\n"
                       "[debugprint data=$pc]\n[debugprint data=$pd]\n"
                       "[debugprint data=finished]\n");

    // With no clicks and no closeAfter, PlayGame runs the game under SDL's offscreen driver from
    // /tmp, with a 60 second limit.
    const SGameResult run = PlayGame({dir / "game", dir / "xdg", {}, "", 60});
    EXPECT_EQ(0, run.status) << run.log;
    // The POST's answer, name=welcome-back, shows that the GET's body reached $gd and was sent
    // back as value0; the field list shows both keys arrived.
    for (const char* line : {"main.iet(4): 200\n", "main.iet(5): welcome-back\n", "main.iet(11): 200\n",
                             "main.iet(12): fields=name,password;name=welcome-back\n", "main.iet(13): finished\n"})
        EXPECT_NE(std::string::npos, run.log.find(line)) << line << run.log;
    // Printed matches only the print's own output, ending in "): not-reached\n". A hit would mean
    // a tag went on to its next line instead of jumping to its label.
    EXPECT_EQ(std::string::npos, run.log.find(Printed("not-reached"))) << run.log;
    // The traced tags carry the URL and the form, with their secrets masked.
    EXPECT_NE(std::string::npos, run.log.find("/motd?token=***\"")) << run.log;
    // Both the token and the password contain "-secret-", so this one search covers the masking of
    // the URL and of the form.
    EXPECT_EQ(std::string::npos, run.log.find("-secret-")) << run.log;
}

TEST(HttpE2eTest, GameSpeaksHttpsAndRefusesWhatItCannotVerify)
{
    // Without the openssl program the test is skipped, not failed.
    VELISTO_REQUIRE(CTestCertificates::HasTool(), "the openssl program (Debian's openssl package)");
    ASSERT_TRUE(CTestCertificates::Get().IsMade()) << CTestCertificates::Get().GetLog();
    const CTrustTestAuthority trust;
    const CTlsTestServer server;
    ASSERT_NE(0, server.Port("good"));
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 320, 240);
    // The upload is posted from this file as file0; the server's log must then show the POST to
    // /echo.
    WriteFileBytes(dir / "game/up.bin", "uploaded-bytes");
    WriteFileBytes(dir / "game/main.iet",
                   "[httpget url=\"" + server.Url("good", "/bytes/5") +
                       "\" varname_code=gc varname_data=gd label=got]\n"
                       "*got\n"
                       "[debugprint data=$gc]\n[debugprint data=$gd]\n"
                       "[httppost url=\"" +
                       server.Url("good", "/echo") +
                       "\" key0=up file0=up.bin varname_code=pc varname_data=pd label=posted]\n"
                       "*posted\n"
                       "[debugprint data=$pc]\n"
                       "[httpget url=\"" +
                       server.Url("untrusted", "/bytes/5") +
                       "\" varname_code=uc varname_data=ud label=refused]\n"
                       "*refused\n"
                       "[debugprint data=$uc]\n[debugprint data=$ud]\n"
                       "[debugprint data=finished]\n");

    const SGameResult run = PlayGame({dir / "game", dir / "xdg", {}, "", 60});
    EXPECT_EQ(0, run.status) << run.log;
    // A refused request sets the code to -1 and the data to the error text. Only that text's start
    // is compared, up to "(173,", with no line end, so the rest of the message may vary.
    for (const char* line : {"main.iet(3): 200\n", "main.iet(4): ddddd\n", "main.iet(7): 200\n", "main.iet(10): -1\n",
                             "main.iet(11): https: the server's certificate is not signed by a trusted authority (173,",
                             "main.iet(12): finished\n"})
        EXPECT_NE(std::string::npos, run.log.find(line)) << line << run.log;
    EXPECT_NE(std::string::npos, server.Log().find("good POST /echo\n")) << server.Log();
    // No GET is logged for the untrusted server: the refusal comes before any request reaches its
    // handler.
    EXPECT_EQ(std::string::npos, server.Log().find("untrusted GET")) << server.Log();
}

} // namespace
} // namespace velisto::test
