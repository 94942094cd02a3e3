// HTTP response parsing: every scripted response gives one outcome at every split into two pieces.
#include "net/http_response.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velisto {
namespace {

// Holds everything the parser exposes after one drive, so the whole-feed, two-piece and
// byte-by-byte runs can be compared with one equality. The result is kept as a name rather than
// the enum so that mismatches print readably.
struct ResponseOutcome {
    std::string result;
    int status = 0;
    int error = 0;
    std::string headers;
    std::string body;
    std::size_t left = 0;

    // All six fields must match. left catches a parser that consumes bytes past the end of its
    // response, or stops short of it.
    bool operator==(const ResponseOutcome& o) const
    {
        return result == o.result && status == o.status && error == o.error && headers == o.headers && body == o.body &&
            left == o.left;
    }
};

// Google Test uses this to print both outcomes when an EXPECT_EQ or ASSERT_EQ on them fails.
std::ostream& operator<<(std::ostream& os, const ResponseOutcome& o)
{
    return os << o.result << " status " << o.status << " error " << o.error << " headers [" << o.headers << "] body ["
              << o.body << "] left " << o.left;
}

// Feeds bytes in the pieces that the cut positions make, then reports a close when asked.
ResponseOutcome Drive(const std::string& bytes, const std::vector<std::size_t>& cuts, bool close,
                      const CHttpResponseParser::SLimits& limits)
{
    CHttpResponseParser parser(limits);
    // Reset is the same call that readies the parser for the next response in
    // SecondResponseOnSameBytesAfterReset.
    parser.Reset();
    // The last end is always the full size, so no cuts means one piece and {k} means the two
    // pieces [0, k) and [k, size). For example, 10 bytes with cuts {3} give ends {3, 10}.
    std::vector<std::size_t> ends = cuts;
    ends.push_back(bytes.size());
    std::size_t at = 0;
    CHttpResponseParser::RESULT result = CHttpResponseParser::RESULT_MORE;
    for (std::size_t end : ends) {
        // The parser returns RESULT_HEAD after a head and wants the rest of the same piece fed
        // again. Looping here means result is never RESULT_HEAD after the loop, so "head" is never
        // reported.
        while (true) {
            std::size_t used = 0;
            // used tells how many bytes the parser took, and at advances only by that, so untaken
            // bytes are offered again.
            result = parser.Feed(bytes.data() + at, end - at, &used);
            at += used;
            if (result != CHttpResponseParser::RESULT_HEAD) break;
        }
        // On done or failed, feeding stops; the bytes not taken are what left counts.
        if (result != CHttpResponseParser::RESULT_MORE) break;
        // A parser that asks for more must have taken the whole piece, or bytes would be lost
        // between pieces.
        EXPECT_EQ(at, end);
    }
    // A close only matters while the parser still wants bytes. OnPeerClosed decides whether the
    // end of the stream finishes the response (CloseInLengthBodyFinishes) or fails it
    // (CloseInChunkFails, CloseInHeadFails).
    if (close && result == CHttpResponseParser::RESULT_MORE) result = parser.OnPeerClosed();
    ResponseOutcome outcome;
    // Indexed by the result enum, so the order must stay more, head, done, failed.
    static const char* const kNames[] = {"more", "head", "done", "failed"};
    outcome.result = kNames[result];
    outcome.status = parser.GetStatus();
    outcome.error = parser.GetError();
    // The expected strings list names lowercased in sorted order and join repeated fields with ",
    // ", as in "content-length=5, 5;".
    for (const auto& [name, value] : parser.GetHeaders()) outcome.headers += name + "=" + value + ";";
    // Only the in-memory body. Failed rows expect it empty even when body bytes arrived, as in
    // LengthOverMemoryCap.
    outcome.body = parser.GetBody();
    // Bytes not taken. In BytesAfterBodyStay, "hiNEXT" with a length of 2 leaves the 4 bytes of
    // NEXT.
    outcome.left = bytes.size() - at;
    return outcome;
}

// One table row. Only the last three rows change the head and in-memory body caps from their 64
// KiB and 1 MiB defaults.
struct ResponseCase {
    const char* name;
    std::string bytes;
    bool close;
    ResponseOutcome expected;
    std::size_t headLimit = 64 * 1024;
    std::uint64_t bodyLimit = 1 << 20;
};

// Names each parameter by its row name instead of dumping its bytes in test output.
void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }

// 26 letters, which is hex 1a, so the chunk sizes "1a" and "1A" in ChunksWithExtensionsAndTrailer
// each cover exactly one copy.
const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";
// The status line is 17 bytes long.
const std::string kOk = "HTTP/1.1 200 OK\r\n";
// Ends with the blank line that closes the head. ChunkedWithLengthRefused drops its last two bytes
// to add one more header to the same head.
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";
// A complete final answer, used after runs of interim answers.
const std::string kShortReply = kOk + "Content-Length: 2\r\n\r\nhi";

// A times of zero or less gives an empty string.
std::string Repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Each row's outcome must hold at every split. In ChunkSizePastTwoTo64WrapsToNothingSmall, hex
// 40000000000000005 is 2^66 + 5, which would wrap to 5 and fit "abcde". The parser instead fails
// on the 19-byte size line and leaves the 12 bytes after it. In ChunksOverMemoryCap, the second
// size line fails because 5 + 5 exceeds the cap of 8, leaving 12 of the 25 body bytes. In
// SeventeenInterimAnswersFail, sixteen 100 answers pass and the seventeenth fails with status 100,
// leaving all of kShortReply.
const ResponseCase kResponseCases[] = {
    {"LengthBody", kOk + "Content-Length: 5\r\n\r\nhello", false, {"done", 200, 0, "content-length=5;", "hello", 0}},
    {"ZeroLength", kOk + "Content-Length: 0\r\n\r\n", false, {"done", 200, 0, "content-length=0;", "", 0}},
    {"BytesAfterBodyStay",
     kOk + "Content-Length: 2\r\n\r\nhiNEXT",
     false,
     {"done", 200, 0, "content-length=2;", "hi", 4}},
    {"ChunksWithExtensionsAndTrailer",
     kChunked + "1a;x=y\r\n" + kAlphabet + "\r\n1A\r\n" + kAlphabet + "\r\n0\r\nX-Sum: 1\r\n\r\nZ",
     false,
     {"done", 200, 0, "transfer-encoding=chunked;", kAlphabet + kAlphabet, 1}},
    {"ChunkSizeLineEndsPieceNotData",
     kChunked + "3\r\n\r\nx\r\n0\r\n\r\n",
     false,
     {"done", 200, 0, "transfer-encoding=chunked;", "\r\nx", 0}},
    {"CodingNameInAnyCase",
     kOk + "Transfer-Encoding: Chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
     false,
     {"done", 200, 0, "transfer-encoding=Chunked;", "hi", 0}},
    {"BlanksAroundValuesLeftOut",
     kOk + "Transfer-Encoding:\t chunked \t\r\nLocation: /a \r\n\r\n2\r\nhi\r\n0\r\n\r\n",
     false,
     {"done", 200, 0, "location=/a;transfer-encoding=chunked;", "hi", 0}},
    {"BlankAfterLength",
     kOk + "Content-Length: 5 \r\n\r\nhello",
     false,
     {"done", 200, 0, "content-length=5;", "hello", 0}},
    {"TabsAroundLength",
     kOk + "Content-Length:\t5\t\r\n\r\nhello",
     false,
     {"done", 200, 0, "content-length=5;", "hello", 0}},
    {"LengthOfBlanksOnlyRefused",
     kOk + "Content-Length: \t \r\n\r\nhello",
     false,
     {"failed", 200, 336, "content-length=;", "", 5}},
    {"OtherCodingRefused",
     kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
     false,
     {"failed", 200, 322, "transfer-encoding=gzip, chunked;", "", 5}},
    {"CodingInCapitalsWithLengthRefused",
     kOk + "Transfer-Encoding: CHUNKED\r\nContent-Length: 5 \r\n\r\nhello",
     false,
     {"failed", 200, 322, "content-length=5;transfer-encoding=CHUNKED;", "", 5}},
    {"EqualLengthsWithBlanksRefused",
     kOk + "Content-Length: 5\r\nContent-Length:  5 \r\n\r\nhello",
     false,
     {"failed", 200, 336, "content-length=5, 5;", "", 5}},
    {"NoFramingFailsEvenWhenClosed", kOk + "Server: x\r\n\r\nbody", true, {"failed", 200, 332, "server=x;", "", 4}},
    {"CloseInLengthBodyFinishes",
     kOk + "Content-Length: 10\r\n\r\nabc",
     true,
     {"done", 200, 164, "content-length=10;", "abc", 0}},
    {"CloseInChunkFails", kChunked + "5\r\nab", true, {"failed", 200, 164, "transfer-encoding=chunked;", "", 0}},
    {"CloseInHeadFails", kOk + "Content-Le", true, {"failed", 0, 164, "", "", 0}},
    {"NegativeChunkSize",
     kChunked + "-5\r\nabcde\r\n0\r\n\r\n",
     false,
     {"failed", 200, 412, "transfer-encoding=chunked;", "", 12}},
    {"OverflowingChunkSize",
     kChunked + "fffffffffffffffff\r\nab\r\n",
     false,
     {"failed", 200, 412, "transfer-encoding=chunked;", "", 4}},
    {"ChunkSizePastTwoTo64WrapsToNothingSmall",
     kChunked + "40000000000000005\r\nabcde\r\n0\r\n\r\n",
     false,
     {"failed", 200, 412, "transfer-encoding=chunked;", "", 12}},
    {"ChunkSizeJustPastTheLargest",
     kChunked + "4000000000000001\r\nab\r\n",
     false,
     {"failed", 200, 412, "transfer-encoding=chunked;", "", 4}},
    {"ChunkSizeWithoutDigits", kChunked + ";x\r\n", false, {"failed", 200, 412, "transfer-encoding=chunked;", "", 0}},
    {"ContentLengthNotDecimal",
     kOk + "Content-Length: 1x\r\n\r\nab",
     false,
     {"failed", 200, 336, "content-length=1x;", "", 2}},
    {"ContentLengthPastTwoTo64WrapsToNothingSmall",
     kOk + "Content-Length: 18446744073709551617\r\n\r\nab",
     false,
     {"failed", 200, 336, "content-length=18446744073709551617;", "", 2}},
    {"ContentLengthJustPastTheLargest",
     kOk + "Content-Length: 4611686018427387905\r\n\r\nab",
     false,
     {"failed", 200, 336, "content-length=4611686018427387905;", "", 2}},
    {"ContentLengthOfManyDigits",
     kOk + "Content-Length: 000000000000000000000000000005\r\n\r\nhello",
     false,
     {"done", 200, 0, "content-length=000000000000000000000000000005;", "hello", 0}},
    {"ContentLengthNegative",
     kOk + "Content-Length: -1\r\n\r\n",
     false,
     {"failed", 200, 336, "content-length=-1;", "", 0}},
    {"StatusLineWithoutSpace", "HTTP/1.1\r\nA: b c\r\n\r\n", false, {"failed", 0, 234, "", "", 0}},
    // A status is three digits, then a space or the line's end; "2000" is no 200 with a digit to spare.
    {"StatusOfFourDigits", "HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nhi", false, {"failed", 0, 234, "", "", 2}},
    {"StatusOfTwoDigits", "HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nhi", false, {"failed", 0, 234, "", "", 2}},
    {"StatusRunOnToText", "HTTP/1.1 200OK\r\nContent-Length: 2\r\n\r\nhi", false, {"failed", 0, 234, "", "", 2}},
    {"StatusWithSign", "HTTP/1.1 +20 OK\r\nContent-Length: 2\r\n\r\nhi", false, {"failed", 0, 234, "", "", 2}},
    {"StatusAtLineEnd", "HTTP/1.1 204\r\n\r\nNEXT", false, {"done", 204, 0, "", "", 4}},
    {"StatusWithEmptyReason",
     "HTTP/1.1 200 \r\nContent-Length: 2\r\n\r\nhi",
     false,
     {"done", 200, 0, "content-length=2;", "hi", 0}},
    {"HeaderLineStartsWithColon", kOk + ": x\r\n\r\n", false, {"failed", 200, 254, "", "", 0}},
    {"BareLineFeedInHeader", kOk + "A: b\nC: d\r\nContent-Length: 0\r\n\r\n", false, {"failed", 200, 268, "", "", 0}},
    {"RepeatedAndFoldedHeaders",
     kOk + "X-N: 1\r\nx-n: 2\r\n\t 3\r\nContent-Length: 0\r\n\r\n",
     false,
     {"done", 200, 0, "content-length=0;x-n=1, 2 3;", "", 0}},
    // Read by one framing the body would hold the start of another response.
    {"ChunkedWithLengthRefused",
     kChunked.substr(0, kChunked.size() - 2) + "Content-Length: 10\r\n\r\n0\r\n\r\nHTTP/",
     false,
     {"failed", 200, 322, "content-length=10;transfer-encoding=chunked;", "", 10}},
    {"LengthWithChunkedRefused",
     kOk + "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
     false,
     {"failed", 200, 322, "content-length=0;transfer-encoding=chunked;", "", 15}},
    {"DifferingLengthsRefused",
     kOk + "Content-Length: 0\r\nContent-Length: 5\r\n\r\nhello",
     false,
     {"failed", 200, 336, "content-length=0, 5;", "", 5}},
    {"EqualLengthsRefused",
     kOk + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
     false,
     {"failed", 200, 336, "content-length=5, 5;", "", 5}},
    {"EmptyLengthThenALengthRefused",
     kOk + "Content-Length:\r\nContent-Length: 5\r\n\r\nhello",
     false,
     {"failed", 200, 336, "content-length=, 5;", "", 5}},
    {"InterimContinueSkipped",
     "HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 2\r\n\r\nhi",
     false,
     {"done", 200, 0, "content-length=2;", "hi", 0}},
    {"SeveralInterimAnswersWithHeadersSkipped",
     "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kChunked +
         "2\r\nhi\r\n0\r\n\r\n",
     false,
     {"done", 200, 0, "transfer-encoding=chunked;", "hi", 0}},
    {"SixteenInterimAnswersSkipped",
     Repeated("HTTP/1.1 100 Continue\r\n\r\n", 16) + kShortReply,
     false,
     {"done", 200, 0, "content-length=2;", "hi", 0}},
    // A server could go on with interim answers for ever and hold the request.
    {"SeventeenInterimAnswersFail",
     Repeated("HTTP/1.1 100 Continue\r\n\r\n", 17) + kShortReply,
     false,
     {"failed", 100, 474, "", "", kShortReply.size()}},
    {"InterimAnswerThenCloseFails", "HTTP/1.1 100 Continue\r\n\r\n", true, {"failed", 0, 164, "", "", 0}},
    {"NoContentAnswerHasNoBody", "HTTP/1.1 204 No Content\r\n\r\nNEXT", false, {"done", 204, 0, "", "", 4}},
    {"HeadOverCap",
     kOk + "A: 0123456789012345678901234567890123456789\r\n\r\n",
     false,
     {"failed", 0, 470, "", "", 15},
     48},
    {"LengthOverMemoryCap",
     kOk + "Content-Length: 9\r\n\r\n123456789",
     false,
     {"failed", 200, 480, "content-length=9;", "", 9},
     1024,
     8},
    {"ChunksOverMemoryCap",
     kChunked + "5\r\n12345\r\n5\r\n67890\r\n0\r\n\r\n",
     false,
     {"failed", 200, 480, "transfer-encoding=chunked;", "", 12},
     1024,
     8},
};

// A parameterised fixture with no state of its own; every run builds its own parser through Drive.
class ResponseSplitTest : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseSplitTest, SameOutcomeAtEverySplit)
{
    const ResponseCase& c = GetParam();
    CHttpResponseParser::SLimits limits;
    limits.head = c.headLimit;
    limits.memoryBody = c.bodyLimit;
    // No cuts: the whole response in one Feed.
    EXPECT_EQ(Drive(c.bytes, {}, c.close, limits), c.expected) << "whole";
    // Cuts run from 0 to the size inclusive, so an empty first piece and an empty last piece are
    // both tried. ASSERT stops at the first bad cut rather than reporting every later one.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut)
        ASSERT_EQ(Drive(c.bytes, {cut}, c.close, limits), c.expected) << "split at " << cut;
    std::vector<std::size_t> everyByte;
    // Cuts 1 to size - 1 give one-byte pieces throughout.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) everyByte.push_back(cut);
    EXPECT_EQ(Drive(c.bytes, everyByte, c.close, limits), c.expected) << "byte by byte";
}

// Google Test accepts only letters, digits and underscores in parameter names, which every row
// name keeps to.
INSTANTIATE_TEST_SUITE_P(Table, ResponseSplitTest, ::testing::ValuesIn(kResponseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two responses back to back in one buffer. DONE must stop exactly at the end of the first body (1
// byte) for the second head to parse.
TEST(HttpResponseTest, SecondResponseOnSameBytesAfterReset)
{
    const std::string first = kOk + "Content-Length: 1\r\n\r\na";
    const std::string second = kChunked + "2\r\nbc\r\n0\r\n\r\n";
    const std::string bytes = first + second;
    CHttpResponseParser parser;
    std::size_t used = 0, at = 0;
    std::vector<std::string> bodies;
    // A RESULT_HEAD simply leads to the next Feed from the new position. The loop ends once every
    // byte is taken.
    while (at < bytes.size()) {
        const auto result = parser.Feed(bytes.data() + at, bytes.size() - at, &used);
        at += used;
        ASSERT_NE(result, CHttpResponseParser::RESULT_FAILED);
        if (result == CHttpResponseParser::RESULT_DONE) {
            // The body is taken before Reset, which starts the parser on the next response.
            bodies.push_back(parser.TakeBody());
            parser.Reset();
        }
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"a", "bc"}));
}

// A sink replaces the in-memory body. Its return value reports failure: false lets the response
// finish, true fails it with HTTP_ERROR_WRITE.
TEST(HttpResponseTest, SinkTakesBodyAndItsFailureIsReported)
{
    std::string sunk;
    CHttpResponseParser parser;
    // Returning false lets the chunked response finish normally.
    parser.SetBodySink([&sunk](const char* data, std::size_t length) {
        sunk.append(data, length);
        return false;
    });
    const std::string bytes = kChunked + "3\r\nabc\r\n0\r\n\r\n";
    std::size_t used = 0, at = 0;
    // Starting at RESULT_HEAD makes the loop feed at least once; it then feeds again for as long
    // as the parser stops after a head.
    auto result = CHttpResponseParser::RESULT_HEAD;
    while (result == CHttpResponseParser::RESULT_HEAD) {
        result = parser.Feed(bytes.data() + at, bytes.size() - at, &used);
        at += used;
    }
    EXPECT_EQ(result, CHttpResponseParser::RESULT_DONE);
    EXPECT_EQ(sunk, "abc");
    // Bytes handed to the sink still count: 3 for the one chunk "abc".
    EXPECT_EQ(parser.GetBodySize(), 3u);

    // Announces 4 body bytes but holds only 2.
    const std::string length = kOk + "Content-Length: 4\r\n\r\nab";
    parser.Reset();
    // Returning true tells the parser the write failed.
    parser.SetBodySink([](const char*, std::size_t) { return true; });
    at = 0;
    result = CHttpResponseParser::RESULT_HEAD;
    while (result == CHttpResponseParser::RESULT_HEAD) {
        result = parser.Feed(length.data() + at, length.size() - at, &used);
        at += used;
    }
    // The parser fails as soon as the sink refuses "ab", rather than waiting for the 2 missing
    // bytes.
    EXPECT_EQ(result, CHttpResponseParser::RESULT_FAILED);
    EXPECT_EQ(parser.GetError(), HTTP_ERROR_WRITE);
}

} // namespace
} // namespace velisto
