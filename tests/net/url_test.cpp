// URL splitting, path normalisation and the acceptance of request URLs; multipart bodies read back by Python's email parser.
#include "net/multipart.h"
#include "net/url.h"

#include "framework/text_encoding.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velisto {
namespace {

// Holds one URL with the parts it must split into; the port text is kept as written, while the
// number reads its leading digits, so "1:2" gives 1 and "ab" or an overlong text gives 0.
struct UrlCase {
    const char* name;
    std::string text;
    std::string scheme, host, port;
    int portNumber;
    std::string path, query, fragment;
};

// GoogleTest prints a case by its name instead of dumping its bytes.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

const UrlCase kUrlCases[] = {
    {"HostOnly", "http://example.org", "http://", "example.org", "", 0, "", "", ""},
    {"HostAndPort", "http://h:8080/a", "http://", "h", "8080", 8080, "/a", "", ""},
    {"PortSplitAtFirstColon", "h:1:2/x", "", "h", "1:2", 1, "/x", "", ""},
    {"BracketedIPv6WithPort", "http://[::1]:81/p", "http://", "::1", "81", 81, "/p", "", ""},
    {"BracketedIPv6NoPort", "http://[fe80::2]/", "http://", "fe80::2", "", 0, "/", "", ""},
    {"UnclosedBracketStaysWhole", "http://[::1:80/p", "http://", "[::1:80", "", 0, "/p", "", ""},
    {"QueryAndFragment", "http://h/a?x=1#f", "http://", "h", "", 0, "/a", "?x=1", "#f"},
    {"FragmentAtLastHashAfterQuery", "http://h/a?x=#1#2", "http://", "h", "", 0, "/a", "?x=#1", "#2"},
    {"FragmentWithoutQuery", "http://h/a#f?g", "http://", "h", "", 0, "/a", "", "#f?g"},
    {"DotSegmentsNormalised", "http://h/a/./b/../c/", "http://", "h", "", 0, "/a/c/", "", ""},
    {"DotDotAtEnd", "http://h/a/b/..", "http://", "h", "", 0, "/a", "", ""},
    {"EmptySegmentsKept", "http://h//x", "http://", "h", "", 0, "//x", "", ""},
    {"NoScheme", "h/a", "", "h", "", 0, "/a", "", ""},
    {"BarePathHasEmptyHost", "/a/b", "", "", "", 0, "/a/b", "", ""},
    // The host part ends at "?" as well, so such a URL keeps its query.
    {"QueryWithoutPath", "http://h?x=/y", "http://", "h", "", 0, "", "?x=/y", ""},
    {"NonNumericPort", "http://h:ab/", "http://", "h", "ab", 0, "/", "", ""},
    {"OverlongPort", "http://h:99999999999/", "http://", "h", "99999999999", 0, "/", "", ""},
};

class UrlSplitTest : public ::testing::TestWithParam<UrlCase> {};

// Every getter is checked for each row, and the request target must equal path, query and fragment
// joined in that order.
TEST_P(UrlSplitTest, Splits)
{
    // Path splitting depends on the process encoding, as the Shift-JIS test shows, so each case
    // sets UTF-8 first.
    SetProcessEncoding(ENCODING_UTF8);
    const UrlCase& c = GetParam();
    const CUrl url(c.text);
    EXPECT_EQ(url.GetScheme(), c.scheme);
    EXPECT_EQ(url.GetHost(), c.host);
    EXPECT_EQ(url.GetPortText(), c.port);
    EXPECT_EQ(url.GetPort(), c.portNumber);
    EXPECT_EQ(url.GetPath(), c.path);
    EXPECT_EQ(url.GetQuery(), c.query);
    EXPECT_EQ(url.GetFragment(), c.fragment);
    EXPECT_EQ(url.GetRequestTarget(), c.path + c.query + c.fragment);
}

// Each case takes its name from the table, so a failure names its row.
INSTANTIATE_TEST_SUITE_P(Table, UrlSplitTest, ::testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UrlTest, NormalizePathExamples)
{
    const CUrl url("");
    // "/a/./b/../c/": "." is dropped and ".." removes "b", giving "/a/c/" with the trailing slash
    // kept.
    EXPECT_EQ(url.NormalizePath("/a/./b/../c/"), "/a/c/");
    EXPECT_EQ(url.NormalizePath("/a/b/.."), "/a");
    // A relative path stays relative.
    EXPECT_EQ(url.NormalizePath("a/b"), "a/b");
    // An empty path becomes the root "/".
    EXPECT_EQ(url.NormalizePath(""), "/");
    EXPECT_EQ(url.NormalizePath("//x"), "//x");
    // ".." above the root is dropped, and the result loses its leading slash: "/../../a" gives
    // "a".
    EXPECT_EQ(url.NormalizePath("/../../a"), "a");
}

TEST(UrlTest, ShiftJisTrailSlashDoesNotSplitSegment)
{
    // Shift-JIS makes 0x81 a lead byte, so the byte after it never counts as a path separator.
    SetProcessEncoding(ENCODING_SHIFT_JIS);
    // 0x81 0x2F is one character whose second byte is "/"; followed by ".." it must go as a whole.
    const std::string lead = "\x81/";
    // The path is "/a/", the two-byte character, "/../b"; the character is one whole segment, so
    // ".." removes it, leaving "/a/b".
    const CUrl url("http://h/a/" + lead + "/../b");
    EXPECT_EQ(url.GetPath(), "/a/b");
    const CUrl kept("http://h/" + lead + "x/y");
    EXPECT_EQ(kept.GetPath(), "/" + lead + "x/y");
    // The file name is the last segment; the "/" inside the lead character does not split "x".
    EXPECT_EQ(kept.GetFileName(), "y");
}

TEST(UrlTest, OnlyPlainHttpSchemesAreSpokenTo)
{
    // The scheme is compared without regard to case, and a URL with no scheme counts as plain
    // HTTP.
    EXPECT_TRUE(CUrl("http://h/").IsPlainHttp());
    EXPECT_TRUE(CUrl("HTTP://h/").IsPlainHttp());
    EXPECT_TRUE(CUrl("h/").IsPlainHttp());
    EXPECT_FALSE(CUrl("https://h/").IsPlainHttp());
    EXPECT_FALSE(CUrl("ftp://h/").IsPlainHttp());
}

// Holds a URL, the refusal AcceptRequestUrl must return and, when it is accepted, the host, port,
// security and request target it must fill in.
struct AcceptCase {
    const char* name;
    std::string text;
    URL_REFUSAL refusal;
    std::string host;
    std::uint16_t port;
    bool secure;
    std::string target;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

// A port text is read whole, never up to its first non-digit, and never wrapped into range.
const AcceptCase kAcceptCases[] = {
    {"PlainHttpGoesToPort80", "http://h/a", URL_ACCEPTED, "h", 80, false, "/a"},
    {"HttpsGoesToPort443", "https://h/a", URL_ACCEPTED, "h", 443, true, "/a"},
    {"SchemeInAnyCase", "HTTPS://h:8443/", URL_ACCEPTED, "h", 8443, true, "/"},
    {"NoSchemeIsPlainHttp", "h:81/x", URL_ACCEPTED, "h", 81, false, "/x"},
    {"OtherSchemeRefused", "ftp://h/", URL_REFUSED_SCHEME, "", 0, false, ""},
    {"SchemeWithoutSlashesReadAsHostAndPort", "mailto:a@b", URL_REFUSED_PORT, "", 0, false, ""},
    {"SchemeBeforePort", "ftp://h:0/", URL_REFUSED_SCHEME, "", 0, false, ""},
    {"EmptyHostRefused", "http:///a", URL_REFUSED_HOST, "", 0, false, ""},
    {"EmptyHostWithPortRefused", "http://:80/a", URL_REFUSED_HOST, "", 0, false, ""},
    {"BarePathHasNoHost", "/a/b", URL_REFUSED_HOST, "", 0, false, ""},
    {"PortBeforeHost", "http://:0/a", URL_REFUSED_PORT, "", 0, false, ""},
    {"EmptyPortTextIsTheDefault", "https://h:/a", URL_ACCEPTED, "h", 443, true, "/a"},
    {"LowestPort", "http://h:1/", URL_ACCEPTED, "h", 1, false, "/"},
    {"HighestPort", "http://h:65535/", URL_ACCEPTED, "h", 65535, false, "/"},
    {"PortZeroRefused", "http://h:0/", URL_REFUSED_PORT, "", 0, false, ""},
    {"PortPast65535Refused", "http://h:65536/", URL_REFUSED_PORT, "", 0, false, ""},
    {"PortThatWouldWrapRefused", "http://h:65616/", URL_REFUSED_PORT, "", 0, false, ""},
    {"OverlongPortRefused", "http://h:99999999999/", URL_REFUSED_PORT, "", 0, false, ""},
    {"FiveDigitsWithLeadingZeros", "http://h:00080/", URL_ACCEPTED, "h", 80, false, "/"},
    {"SixDigitsRefused", "http://h:000080/", URL_REFUSED_PORT, "", 0, false, ""},
    {"PlusSignRefused", "http://h:+80/", URL_REFUSED_PORT, "", 0, false, ""},
    {"MinusSignRefused", "http://h:-1/", URL_REFUSED_PORT, "", 0, false, ""},
    {"LeadingSpaceRefused", "http://h: 80/", URL_REFUSED_PORT, "", 0, false, ""},
    {"TrailingSpaceRefused", "http://h:80 /", URL_REFUSED_PORT, "", 0, false, ""},
    {"TrailingJunkRefused", "http://h:80x/", URL_REFUSED_PORT, "", 0, false, ""},
    {"SecondColonRefused", "http://h:1:2/", URL_REFUSED_PORT, "", 0, false, ""},
    {"LeadingJunkRefused", "http://h:x80/", URL_REFUSED_PORT, "", 0, false, ""},
    // No userinfo is read: a user name stays in the host (whose look-up fails), a password is the port.
    {"UserNameStaysInTheHost", "http://u@h/a", URL_ACCEPTED, "u@h", 80, false, "/a"},
    {"UserAndPasswordRefusedAsPort", "http://u:p@h/a", URL_REFUSED_PORT, "", 0, false, ""},
    {"IPv6LiteralWithPort", "http://[::1]:8080/p", URL_ACCEPTED, "::1", 8080, false, "/p"},
    {"IPv6LiteralDefaultPort", "https://[fe80::2]/", URL_ACCEPTED, "fe80::2", 443, true, "/"},
    {"IPv6LiteralBadPort", "http://[::1]:0/", URL_REFUSED_PORT, "", 0, false, ""},
    {"EmptyIPv6LiteralRefused", "http://[]/", URL_REFUSED_HOST, "", 0, false, ""},
    // Only a ":" after the bracket starts a port; anything else there is not read.
    {"TextAfterTheBracketIgnored", "http://[::1]x/p", URL_ACCEPTED, "::1", 80, false, "/p"},
    {"UnclosedBracketIsTheHost", "http://[::1:80/p", URL_ACCEPTED, "[::1:80", 80, false, "/p"},
    // The request line carries the fragment as the URL holds it.
    {"FragmentStaysInTheTarget", "http://h/a?x=1#f", URL_ACCEPTED, "h", 80, false, "/a?x=1#f"},
    {"MissingPathIsAnEmptyTarget", "http://h", URL_ACCEPTED, "h", 80, false, ""},
    {"QueryWithoutPath", "http://h:81?x=1", URL_ACCEPTED, "h", 81, false, "?x=1"},
};

class AcceptRequestUrlTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptRequestUrlTest, Accepts)
{
    SetProcessEncoding(ENCODING_UTF8);
    const AcceptCase& c = GetParam();
    SRequestUrl request;
    // These sentinel values show what a refusal leaves untouched.
    request.host = "untouched";
    request.port = 7;
    request.target = "untouched";
    ASSERT_EQ(AcceptRequestUrl(CUrl(c.text), request), c.refusal);
    if (c.refusal != URL_ACCEPTED) {
        // A refusal leaves the request as it was: a redirect keeps its last hop.
        EXPECT_EQ(request.host, "untouched");
        EXPECT_EQ(request.port, 7);
        EXPECT_EQ(request.target, "untouched");
        return;
    }
    // The port comes from the port text or, when that is empty, from the scheme: 80 for http, 443
    // for https.
    EXPECT_EQ(request.host, c.host);
    EXPECT_EQ(request.port, c.port);
    EXPECT_EQ(request.secure, c.secure);
    EXPECT_EQ(request.target, c.target);
}

INSTANTIATE_TEST_SUITE_P(Table, AcceptRequestUrlTest, ::testing::ValuesIn(kAcceptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Wraps the text's bytes in a memory stream, so a part can be built from a stream as well as from
// a string.
std::shared_ptr<CMemory> Bytes(const std::string& text)
{
    return MakeMemoryStream(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Joins the written stream into one string; a null result from Flatten becomes the empty string.
std::string Flat(CBinaryStream& stream)
{
    const auto memory = stream.Flatten();
    return memory ? std::string(reinterpret_cast<const char*>(memory->Data()), memory->Size()) : std::string();
}

TEST(MultipartTest, ExactBytes)
{
    CBinaryStream stream;
    const std::vector<std::shared_ptr<CMimeMultiPart>> parts = {
        std::make_shared<CMimeMultiPart>("Content-Disposition: form-data; name=\"a\"", "1"),
        std::make_shared<CMimeMultiPart>("H: x\r\nContent-Type: application/octet-stream",
                                         Bytes(std::string("\0b", 2))),
    };
    // The boundary is the given number in decimal and is returned, so the caller can put it in the
    // Content-Type header.
    EXPECT_EQ(WriteMultipartBody(parts, stream, 1700000000), "1700000000");
    // Each part is "--boundary", its headers, a blank line, its body and CRLF, and the body closes
    // with "--boundary--"; the NUL byte in the second body shows it is copied as binary.
    EXPECT_EQ(Flat(stream),
              "--1700000000\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
              "--1700000000\r\nH: x\r\nContent-Type: application/octet-stream\r\n\r\n" +
                  std::string("\0b", 2) + "\r\n--1700000000--\r\n");
    CBinaryStream empty;
    // With no parts the body is only the closing line.
    EXPECT_EQ(WriteMultipartBody({}, empty, 5), "5");
    EXPECT_EQ(Flat(empty), "--5--\r\n");
}

TEST(MultipartTest, SameSecondSharesBoundaryUnlessABodyHoldsIt)
{
    const std::vector<std::shared_ptr<CMimeMultiPart>> plain = {std::make_shared<CMimeMultiPart>("A: b", "x")};
    CBinaryStream one, two;
    // The same number with the same parts gives the same boundary, so the value depends on its
    // inputs alone.
    EXPECT_EQ(WriteMultipartBody(plain, one, 42), WriteMultipartBody(plain, two, 42));
    const std::vector<std::shared_ptr<CMimeMultiPart>> clash = {
        std::make_shared<CMimeMultiPart>("A: b", "text\r\n--42--\r\n"),
        std::make_shared<CMimeMultiPart>("A: c", Bytes("--42_1")),
    };
    CBinaryStream three;
    // "--42--" in the first body rules out 42 and "--42_1" in the second rules out 42_1, so the
    // writer moves on to 42_2.
    EXPECT_EQ(WriteMultipartBody(clash, three, 42), "42_2");
}

// Every row is written, then one Python process reads all bodies back with its email parser.
TEST(MultipartTest, PythonEmailParserReadsParts)
{
    struct Row {
        std::vector<std::pair<std::string, std::string>> parts; // name, body
    };
    // The rows cover no parts, an empty body, binary with CR, LF and dashes, a body that copies
    // the closing line for number 1234, and three parts.
    const std::vector<Row> rows = {
        {{}},
        {{{"a", "1"}}},
        {{{"a", ""}, {"b", "two\r\nlines"}}},
        {{{"bin", std::string("\0\xff\r\n--", 6)}, {"c", "--1234--"}}},
        {{{"a", "x"}, {"b", "y"}, {"c", "z"}}},
    };
    test::CTempDir dir;
    std::string expected;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::shared_ptr<CMimeMultiPart>> parts;
        expected += "row";
        for (const auto& [name, body] : rows[r].parts) {
            const std::string header = "Content-Disposition: form-data; name=\"" + name + "\"";
            // Odd rows build parts from text and even rows from streams, so both constructors are
            // read back.
            if (r % 2)
                parts.push_back(std::make_shared<CMimeMultiPart>(header, body));
            else
                parts.push_back(std::make_shared<CMimeMultiPart>(header, Bytes(body)));
            // The expected line mirrors the script's output: "row", then name and body in hex for
            // each part.
            expected += " " + name + "=" + test::ToHex(body);
        }
        expected += "\n";
        CBinaryStream stream;
        const std::string boundary = WriteMultipartBody(parts, stream, 1234);
        // Each file gets a Content-Type header with the quoted boundary, a blank line and the
        // body, so Python can read it as a message.
        test::WriteFileBytes(dir / (std::to_string(r) + ".txt"),
                             "Content-Type: multipart/form-data; boundary=\"" + boundary + "\"\r\n\r\n" + Flat(stream));
    }
    // The script reads each numbered file with the HTTP policy and prints one line per file; "or
    // []" covers a message with no parts.
    const std::string script = "import sys, email, email.policy\n"
                               "for i in range(int(sys.argv[2])):\n"
                               "    m = email.message_from_bytes(open(sys.argv[1] + '/%d.txt' % i, 'rb').read(),"
                               " policy=email.policy.HTTP)\n"
                               "    out = 'row'\n"
                               "    for p in (m.get_payload() or []):\n"
                               "        out += ' %s=%s' % (p.get_param('name', header='content-disposition'),"
                               " p.get_payload(decode=True).hex())\n"
                               "    print(out)\n";
    test::WriteFileBytes(dir / "read.py", script);
    // One Python run reads every file, and its whole output must match the expected lines exactly.
    EXPECT_EQ(test::RunCommand(std::string(VELISTO_PYTHON) + " " + test::Quote(dir / "read.py") + " " +
                               test::Quote(dir.Path().string()) + " " + std::to_string(rows.size())),
              expected);
}

} // namespace
} // namespace velisto
