// Parser of one HTTP/1.1 response at a time, fed the bytes in pieces of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace velisto {

// Codes of the error pair for responses the parser refuses (system error 0).
enum : int {
    HTTP_ERROR_CLOSED_EARLY = 164,
    HTTP_ERROR_STATUS_LINE = 234,
    HTTP_ERROR_HEADER_NAME = 254,
    HTTP_ERROR_HEADER_VALUE = 268,
    HTTP_ERROR_TRANSFER_ENCODING = 322,
    HTTP_ERROR_NO_FRAMING = 332,
    HTTP_ERROR_CONTENT_LENGTH = 336,
    HTTP_ERROR_WRITE_LAST = 352,
    HTTP_ERROR_WRITE = 367,
    HTTP_ERROR_CHUNK_SIZE = 412,
    HTTP_ERROR_CHUNK_WRITE_LAST = 425,
    HTTP_ERROR_CHUNK_WRITE = 440,
    HTTP_ERROR_HEAD_TOO_LARGE = 470,
    HTTP_ERROR_TOO_MANY_INTERIM = 474,
    HTTP_ERROR_BODY_TOO_LARGE = 480,
};

class CHttpResponseParser {
public:
    enum RESULT { RESULT_MORE, RESULT_HEAD, RESULT_DONE, RESULT_FAILED };

    // Interim (1xx) answers skipped before one response; one more is a malformed reply.
    static constexpr int kMaxInterimAnswers = 16;

    struct SLimits {
        // The head, and each of the chunk-size line, the bytes after a chunk and the trailer.
        std::size_t head = 64 * 1024;
        // A body held in memory; a body written through a sink is not capped.
        std::uint64_t memoryBody = 16 * 1024 * 1024;
    };
    // Takes body bytes in file mode; returns true on failure.
    using BodySink = std::function<bool(const char* data, std::size_t length)>;

    CHttpResponseParser() = default;
    explicit CHttpResponseParser(const SLimits& limits) : m_limits(limits) {}

    // Ready for the next response; the sink stays.
    void Reset();
    void SetBodySink(BodySink sink) { m_sink = std::move(sink); }

    // Takes bytes from data and sets *used to their count. Returns RESULT_HEAD once when the head is
    // complete (status and headers readable; the caller may stop there, as for a redirect) and
    // RESULT_DONE at the end of the body; bytes after it stay unused for a following response. Call
    // again with the rest, also with nothing left, after RESULT_HEAD.
    RESULT Feed(const char* data, std::size_t length, std::size_t* used);
    // The peer closed the connection: a body framed by length ends there, anything else failed.
    RESULT OnPeerClosed();

    int GetError() const { return m_error; }
    int GetStatus() const { return m_status; }
    // Names lower-cased, values without the blanks around them; the values of a repeated header joined by ", ".
    const std::map<std::string, std::string>& GetHeaders() const { return m_headers; }
    // The value of a header by its lower-case name; nullptr when absent.
    const std::string* FindHeader(const std::string& name) const;
    const std::string& GetBody() const { return m_body; }
    std::string TakeBody() { return std::move(m_body); }
    std::uint64_t GetBodySize() const { return m_bodySize; }

private:
    enum STATE {
        STATE_HEAD,
        STATE_FRAMING,
        STATE_LENGTH,
        STATE_CHUNK_SIZE,
        STATE_CHUNK_DATA,
        STATE_CHUNK_END,
        STATE_TRAILER,
        STATE_DONE,
        STATE_FAILED
    };

    RESULT Fail(int code);
    // 0, or the code of the fault.
    int ParseHead();
    RESULT StartBody();
    bool WriteBody(const char* data, std::size_t length);
    // Collects bytes into m_line up to CR LF; true when the line is complete (without its CR LF).
    bool TakeLine(const char* data, std::size_t length, std::size_t* at, bool* tooLong);

    SLimits m_limits;
    BodySink m_sink;
    STATE m_state = STATE_HEAD;
    int m_error = 0;
    int m_status = 0;
    std::string m_head;
    std::string m_line;
    std::map<std::string, std::string> m_headers;
    std::uint64_t m_remaining = 0;
    std::uint64_t m_bodySize = 0;
    std::size_t m_trailerSize = 0;
    int m_interimAnswers = 0;
    std::string m_body;
};

} // namespace velisto
