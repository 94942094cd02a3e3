// Fuzz target: the HTTP response parser over any bytes, cut into pieces where the first byte says.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/http_response.h"

namespace {

// Parses bytes fed at the given cut (0: whole) and then closes; the outcome and body in one text.
std::string Parse(const std::string& bytes, std::size_t cut, bool sink)
{
    velisto::CHttpResponseParser::SLimits limits;
    limits.head = 512;
    limits.memoryBody = 4096;
    velisto::CHttpResponseParser parser(limits);
    std::string sunk;
    if (sink)
        parser.SetBodySink([&sunk](const char* data, std::size_t length) {
            sunk.append(data, length);
            return false;
        });
    std::string outcome;
    std::size_t at = 0;
    auto result = velisto::CHttpResponseParser::RESULT_MORE;
    for (std::size_t end : {cut, bytes.size()}) {
        if (end < at) continue;
        do {
            std::size_t used = 0;
            result = parser.Feed(bytes.data() + at, end - at, &used);
            if (used > end - at) __builtin_trap();
            at += used;
        } while (result == velisto::CHttpResponseParser::RESULT_HEAD);
        if (result != velisto::CHttpResponseParser::RESULT_MORE) break;
    }
    if (result == velisto::CHttpResponseParser::RESULT_MORE) result = parser.OnPeerClosed();
    if (!sink && parser.GetBody().size() > limits.memoryBody) __builtin_trap();
    // After a failure the connection is dropped, so where the parser stopped plays no part.
    const bool failed = result == velisto::CHttpResponseParser::RESULT_FAILED;
    return std::to_string(result) + " " + std::to_string(parser.GetError()) + " " + std::to_string(parser.GetStatus()) +
        " " + (failed ? std::string() : std::to_string(at)) + " " +
        (failed     ? std::string()
             : sink ? sunk
                    : parser.GetBody());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::size_t cut = bytes.empty() ? 0 : (std::size_t(data[0]) << 8 | data[1]) % bytes.size();
    const bool sink = data[0] & 0x80;
    // Where the pieces end plays no part in the outcome.
    if (Parse(bytes, cut, sink) != Parse(bytes, 0, sink)) __builtin_trap();
    return 0;
}
