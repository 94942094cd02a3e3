// The server side of HTTP: requests parsed into OnGet and OnPost, refusals, and the response text.
#include "net/http_actor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velisto {
namespace {

// Records each request and answers it with its own target, so that the order shows in the output.
class CRecordingHttpActor : public CHttpActor {
public:
    // The base gets a null first argument and a loopback address as text; each test reads what was
    // queued through GetPendingSend.
    CRecordingHttpActor() : CHttpActor(nullptr, "127.0.0.1") {}

    // Each GET is answered with its own target as the body, so a pipelined series shows its order
    // both in calls and in the queued output.
    void OnGet(const std::string& target) override
    {
        calls.push_back("GET " + target);
        // A false last argument makes the reply say Connection: close, as the response test shows;
        // the GET piped after /close is then never served, so that case expects one call and the
        // bare status line HTTP/1.1 200, since the status given is only the code.
        if (target == "/close") return SendResponse("200", target.data(), target.size(), false);
        SendOk(target.data(), target.size());
    }
    // Echoes the body back, so one status line is queued per request served.
    void OnPost(const std::string& target, const char* body, std::size_t length) override
    {
        // Building the string from body and length keeps inner NULs, so the body ab\0cd is
        // recorded whole; the expected rows use the s suffix for the same reason.
        calls.push_back("POST " + target + " [" + std::string(body, length) + "]");
        // Checks that the byte just past the body is a NUL, even for an empty body, where body[0]
        // must be it; the flag stays true only if every POST so far met this.
        terminated = terminated && body[length] == '\0';
        SendOk(body, length);
    }

    // Targets and bodies in the order the actor handed them over, compared whole against each
    // case's calls.
    std::vector<std::string> calls;
    // Starts true and only ever falls, so one unterminated body fails the row.
    bool terminated = true;
};

// The status lines of every response queued, in order.
std::vector<std::string> HttpActorStatusLines(const std::string& sent)
{
    // A status line is taken to begin at each HTTP/1.1 followed by a blank; no target or body in
    // these cases contains that text, so only real status lines are found.
    std::vector<std::string> lines;
    for (std::size_t at = sent.find("HTTP/1.1 "); at != std::string::npos; at = sent.find("HTTP/1.1 ", at + 1))
        lines.push_back(sent.substr(at, sent.find("\r\n", at) - at));
    return lines;
}

// One row of the table: raw bytes in, then the calls, status lines and closing state they must
// give.
struct SHttpActorCase {
    const char* name;
    std::string input;
    // Expected calls in order; empty when the request is refused before OnGet or OnPost.
    std::vector<std::string> calls;
    // Expected status lines, one per response queued, in order.
    std::vector<std::string> statuses;
    bool closing; // the connection ends once the answer is sent
};

// A well-formed GET with a loopback Host, appended after a refused request so a row can show that
// nothing after a refusal is served.
const std::string kGetA = "GET /a HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";

TEST(HttpActorTest, RequestsGiveTheirCallsAndAnswersWhicheverWayTheBytesArrive)
{
    using namespace std::string_literals;
    // One more than the body cap, written as decimal text, so the Content-Length alone is over the
    // limit and the POST gets 413 without any body sent.
    const std::string kBig = std::to_string(CHttpActor::kMaxBodyBytes + 1);
    // Rows that end in a refusal expect no calls, one error status and a closing actor; rows that
    // serve everything expect the actor back at the start.
    const SHttpActorCase cases[] = {
        {"two pipelined GETs in order",
         kGetA + "get /b HTTP/1.0\r\n\r\n",
         {"GET /a", "GET /b"},
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
         false},
        {"POST with a body",
         "POST /lua/f HTTP/1.1\r\nContent-Length: 5\r\n\r\nab\0cd"s + kGetA,
         {"POST /lua/f [ab\0cd]"s, "GET /a"},
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
         false},
        {"POST with an empty body",
         "POST /x HTTP/1.1\r\ncontent-length: 0\r\n\r\n",
         {"POST /x []"},
         {"HTTP/1.1 200 OK"},
         false},
        // Blanks and tabs around a value are no part of it: of the length, Host or fetch mark read.
        {"blanks and tabs around values served",
         "POST /x HTTP/1.1\r\nHost:\t127.0.0.1:8080 \r\nContent-Length: 5 \r\n\r\nhello"
         "POST /y HTTP/1.1\r\nContent-Length:\t2\t\r\n\r\nhi"
         "GET /z HTTP/1.1\r\nHost: localhost\t\r\nSec-Fetch-Site: none \r\nReferer: http://localhost/ \r\n\r\n",
         {"POST /x [hello]", "POST /y [hi]", "GET /z"},
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
         false},
        {"a foreign Host with blanks after it still refused",
         "GET /a HTTP/1.1\r\nHost: evil.example \t\r\n\r\n",
         {},
         {"HTTP/1.1 403 Forbidden"},
         true},
        {"a length of blanks alone refused",
         "POST /x HTTP/1.1\r\nContent-Length: \t\r\n\r\n",
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"a reply that says close ends the connection",
         "GET /close HTTP/1.1\r\n\r\n" + kGetA,
         {"GET /close"},
         {"HTTP/1.1 200"},
         true},
        {"two lengths refused",
         "POST /x HTTP/1.1\r\nContent-Length: 20\r\nContent-Length: 1\r\n\r\nx" + kGetA,
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"two equal lengths refused",
         "GET /a HTTP/1.1\r\nContent-Length: 0\r\ncontent-length: 0\r\n\r\n" + kGetA,
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"a blank before a header's colon refused",
         "POST /x HTTP/1.1\r\nContent-Length : 5\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"a blank inside a header's name refused",
         "GET /a HTTP/1.1\r\nOri gin: http://elsewhere\r\n\r\n",
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"two Hosts refused",
         "GET /a HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1:8080\r\n\r\n" + kGetA,
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"two Origins refused as malformed",
         "GET /a HTTP/1.1\r\nHost: localhost\r\nOrigin: http://a.example\r\norigin: null\r\n\r\n" + kGetA,
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"two fetch marks refused",
         "GET /var HTTP/1.1\r\nHost: localhost\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Site: none\r\n\r\n" + kGetA,
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"a line folded onto the header before refused",
         "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: 1\r\n 2\r\n\r\n" + kGetA,
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"a folded line before any header refused",
         "GET /a HTTP/1.1\r\n\tX-A: 1\r\nHost: 127.0.0.1\r\n\r\n" + kGetA,
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"Transfer-Encoding refused",
         "POST /x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"Transfer-Encoding on a GET refused",
         "GET /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"unknown method answered", "PUT /x HTTP/1.1\r\n\r\n" + kGetA, {}, {"HTTP/1.1 501 Not Implemented"}, true},
        {"CR without LF", "GET /x HTTP/1.1\rX\r\n\r\n" + kGetA, {}, {"HTTP/1.1 400 Bad Request"}, true},
        {"line ended by LF alone", "GET /x HTTP/1.1\nHost: a\n\n", {}, {"HTTP/1.1 400 Bad Request"}, true},
        {"request line without version", "GET /x\r\n\r\n", {}, {"HTTP/1.1 400 Bad Request"}, true},
        {"NUL in the head", "GET /x\0 HTTP/1.1\r\n\r\n"s, {}, {"HTTP/1.1 400 Bad Request"}, true},
        {"POST without a length", "POST /x HTTP/1.1\r\n\r\nbody", {}, {"HTTP/1.1 411 Length Required"}, true},
        {"length not a number",
         "POST /x HTTP/1.1\r\nContent-Length: 4x\r\n\r\nbody",
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"negative length", "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", {}, {"HTTP/1.1 400 Bad Request"}, true},
        {"body over the cap",
         "POST /x HTTP/1.1\r\nContent-Length: " + kBig + "\r\n\r\n",
         {},
         {"HTTP/1.1 413 Payload Too Large"},
         true},
        {"head over the cap",
         "GET /" + std::string(CHttpActor::kMaxHeadBytes, 'a') + " HTTP/1.1\r\n\r\n",
         {},
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"Origin refused",
         "GET /var HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n\r\n",
         {},
         {"HTTP/1.1 403 Forbidden"},
         true},
        {"foreign Host refused",
         "POST /lua/f HTTP/1.1\r\nHost: evil.example:8080\r\nContent-Length: 1\r\n\r\nx",
         {},
         {"HTTP/1.1 403 Forbidden"},
         true},
        {"sent from another site refused",
         "GET /font_cache HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nSec-Fetch-Site: cross-site\r\n\r\n",
         {},
         {"HTTP/1.1 403 Forbidden"},
         true},
        {"sent from the same site on another port refused",
         "GET /var HTTP/1.1\r\nHost: localhost:8080\r\nSec-Fetch-Site: same-site\r\n\r\n",
         {},
         {"HTTP/1.1 403 Forbidden"},
         true},
        {"a fetch mark of an unknown kind refused",
         "GET /var HTTP/1.1\r\nHost: localhost:8080\r\nSec-Fetch-Site: \r\n\r\n",
         {},
         {"HTTP/1.1 403 Forbidden"},
         true},
        {"a POST marked cross-site refused before its body",
         "POST /lua/f HTTP/1.1\r\nHost: localhost\r\nSec-Fetch-Site: cross-site\r\nContent-Length: 1\r\n\r\nx",
         {},
         {"HTTP/1.1 403 Forbidden"},
         true},
        {"Referer of another site refused",
         "GET /font_cache HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nReferer: http://evil.example/page\r\n\r\n",
         {},
         {"HTTP/1.1 403 Forbidden"},
         true},
        {"Referer of another port here refused",
         "GET /font_cache HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nReferer: http://127.0.0.1:9000/\r\n\r\n",
         {},
         {"HTTP/1.1 403 Forbidden"},
         true},
        {"Referer whose host only begins with the server's refused",
         "GET /var HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nReferer: http://127.0.0.1:8080.evil.example/\r\n\r\n",
         {},
         {"HTTP/1.1 403 Forbidden"},
         true},
        {"Referer without a Host refused",
         "GET /var HTTP/1.1\r\nReferer: http://localhost/\r\n\r\n",
         {},
         {"HTTP/1.1 403 Forbidden"},
         true},
        {"typed in the address bar, or from the server's own pages, served",
         "GET /1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nSec-Fetch-Site: none\r\n\r\n"
         "GET /2 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nSec-Fetch-Site: same-origin\r\nReferer: "
         "http://127.0.0.1:8080/var\r\n\r\n"
         "GET /3 HTTP/1.1\r\nHost: LOCALHOST:8080\r\nReferer: http://localhost:8080\r\n\r\n",
         {"GET /1", "GET /2", "GET /3"},
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
         false},
        {"loopback Hosts served",
         "GET /1 HTTP/1.1\r\nHost: LocalHost:99\r\n\r\nGET /2 HTTP/1.1\r\nHost: [::1]:8080\r\n\r\nGET /3 "
         "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {"GET /1", "GET /2", "GET /3"},
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
         false},
    };
    // Each row runs on a fresh actor, so no parse state carries over between rows or between the
    // two ways of feeding.
    for (const SHttpActorCase& row : cases) {
        // Whole, then one byte a read: the parse must not depend on where the reads split.
        for (const bool byteWise : {false, true}) {
            CRecordingHttpActor actor;
            if (byteWise) {
                for (const char c : row.input) actor.OnReceive(&c, 1);
            } else {
                actor.OnReceive(row.input.data(), row.input.size());
            }
            // Names the row and the way it was fed in every failure message.
            const std::string trace = std::string(row.name) + (byteWise ? " (byte-wise)" : "");
            EXPECT_EQ(row.calls, actor.calls) << trace;
            EXPECT_EQ(row.statuses, HttpActorStatusLines(actor.GetPendingSend())) << trace;
            // A row counts as closing when the actor is closing or has not returned to STATE_NEW;
            // a served row must therefore leave no request half read.
            EXPECT_EQ(row.closing, actor.IsClosing() || actor.GetState() != CHttpActor::STATE_NEW) << trace;
            // Every POST body handed over must have been NUL-terminated, whichever way the bytes
            // came.
            EXPECT_TRUE(actor.terminated) << trace;
        }
    }
}

// Names are lower-cased, a value loses the blanks and tabs at its ends but keeps inner ones, as in
// Value One, a repeated x-name keeps its last value, and a line without a colon maps to an empty
// value.
TEST(HttpActorTest, HeaderNamesAreLowerCasedValuesLoseTheirBlanksAndARepeatedHeaderOfNoConsequenceTakesItsLastValue)
{
    CRecordingHttpActor actor;
    const std::string request =
        "GET / HTTP/1.1\r\nX-Name: Value One\r\nHOST:\t localhost \t\r\nx-name: Later Wins\t\r\nBare\r\n\r\n";
    // The whole request arrives in one read.
    actor.OnReceive(request.data(), request.size());
    const std::map<std::string, std::string> expected = {{"x-name", "Later Wins"}, {"host", "localhost"}, {"bare", ""}};
    EXPECT_EQ(expected, actor.GetHeaders());
    // Lower-cased names and a repeated x-name do not stop the request from being served.
    EXPECT_EQ(std::vector<std::string>{"GET /"}, actor.calls);
}

// Only the fields set here reach the formatted date: weekday 0 gives Sun and month 0 gives Jan.
TEST(HttpActorTest, ResponseCarriesDateLengthConnectionAndDefaultType)
{
    std::tm at{};
    at.tm_year = 2026 - 1900;
    at.tm_mon = 0;
    at.tm_mday = 4;
    at.tm_wday = 0;
    at.tm_hour = 9;
    at.tm_min = 5;
    at.tm_sec = 7;
    // The hour comes out without a leading zero, as 9, while day, minutes and seconds keep two
    // digits.
    EXPECT_EQ("Sun, 04 Jan 2026 9:05:07 GMT", CHttpActor::FormatDate(at));

    CRecordingHttpActor actor;
    // A false last argument queues Connection: close, and with no type given the body is sent as
    // text/html.
    actor.SendResponse("404", "nope", 4, false);
    // A true last argument queues Connection: Keep-Alive; the extra headers keep the case of their
    // names as given.
    actor.WriteResponse("200", "a", 1, true, {{"content-TYPE", "image/png"}, {"A-First", "1"}});
    const std::string sent = actor.GetPendingSend();
    // The second response is found by its status line, and everything before it is the first
    // response.
    const std::size_t second = sent.find("HTTP/1.1 200");
    ASSERT_NE(std::string::npos, second) << sent;
    const std::string first = sent.substr(0, second);
    // The first response must start at offset zero with the bare status code and then its Date
    // line.
    EXPECT_EQ(0u, first.find("HTTP/1.1 404\r\nDate: ")) << first;
    // Connection, Content-Length and Content-Type follow in that order, then the blank line and
    // the four body bytes.
    EXPECT_NE(std::string::npos,
              first.find("\r\nConnection: close\r\nContent-Length: 4\r\nContent-Type: "
                         "text/html\r\n\r\nnope"))
        << first;
    // The given headers come out after Content-Length, A-First before content-TYPE though listed
    // the other way round, so they are ordered by the bytes of their names.
    EXPECT_NE(std::string::npos,
              sent.find("\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\nA-First: "
                        "1\r\ncontent-TYPE: image/png\r\n\r\na",
                        second))
        << sent;
    // The default type is found by a name match that ignores case, since content-TYPE still
    // replaces text/html.
    EXPECT_EQ(std::string::npos, sent.find("text/html", second)) << "a given type replaces the default";
}

} // namespace
} // namespace velisto
