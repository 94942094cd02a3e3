// Parser of one HTTP/1.1 response at a time, fed the bytes in pieces of any size.
#include "net/http_response.h"

#include <algorithm>
#include <cstring>

#include "framework/string_util.h"
#include "net/http_field.h"

namespace velisto {

namespace {

// The largest body length or chunk size taken; past it a reply is malformed.
constexpr std::uint64_t kMaxLength = std::uint64_t(1) << 62;

// One more digit of a number in base; false when the number would pass kMaxLength. The check comes
// before the product, which would otherwise wrap round to a small number.
bool AppendDigit(std::uint64_t* number, unsigned base, int digit)
{
    if (*number > (kMaxLength - static_cast<std::uint64_t>(digit)) / base) return false;
    *number = *number * base + static_cast<std::uint64_t>(digit);
    return true;
}

// A decimal number of digits alone; false when empty, other bytes occur or it passes kMaxLength.
bool ReadDecimal(const std::string& text, std::uint64_t* value)
{
    if (text.empty()) return false;
    std::uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || !AppendDigit(&result, 10, c - '0')) return false;
    }
    *value = result;
    return true;
}

// The leading hexadecimal number of a chunk-size line; what follows it (extensions) is ignored.
// A sign or a line without digits is refused, as is a size past kMaxLength.
bool ReadChunkSize(const std::string& line, std::uint64_t* value)
{
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::uint64_t result = 0;
    const std::size_t first = i;
    for (; i < line.size() && HexDigitValue(line[i]) >= 0; ++i) {
        if (!AppendDigit(&result, 16, HexDigitValue(line[i]))) return false;
    }
    if (i == first) return false;
    *value = result;
    return true;
}

// A 1xx answer but 101, which would switch the connection to another protocol.
bool IsInterim(int status) { return status >= 100 && status < 200 && status != 101; }

} // namespace

void CHttpResponseParser::Reset()
{
    m_state = STATE_HEAD;
    m_error = 0;
    m_status = 0;
    m_head.clear();
    m_line.clear();
    m_headers.clear();
    m_remaining = 0;
    m_bodySize = 0;
    m_trailerSize = 0;
    m_interimAnswers = 0;
    m_body.clear();
}

const std::string* CHttpResponseParser::FindHeader(const std::string& name) const
{
    const auto found = m_headers.find(name);
    return found == m_headers.end() ? nullptr : &found->second;
}

CHttpResponseParser::RESULT CHttpResponseParser::Fail(int code)
{
    m_error = code;
    m_state = STATE_FAILED;
    m_body.clear();
    return RESULT_FAILED;
}

int CHttpResponseParser::ParseHead()
{
    // The head ends with CR LF CR LF, so every CR found here has a byte after it.
    const auto lineEnd = m_head.find('\r');
    const auto space = m_head.find(' ');
    if (space > lineEnd || m_head[lineEnd + 1] != '\n') return HTTP_ERROR_STATUS_LINE;
    // Three digits, then a space or the line's end: "2000" is no 200 with a digit to spare.
    const auto code = space + 1;
    if (lineEnd - code < 3 || (lineEnd - code > 3 && m_head[code + 3] != ' ')) return HTTP_ERROR_STATUS_LINE;
    int status = 0;
    for (auto i = code; i < code + 3; ++i) {
        if (m_head[i] < '0' || m_head[i] > '9') return HTTP_ERROR_STATUS_LINE;
        status = status * 10 + (m_head[i] - '0');
    }
    m_status = status;

    std::string* last = nullptr;
    for (auto at = lineEnd + 2;;) {
        const auto end = m_head.find("\r\n", at);
        const std::string line = m_head.substr(at, end - at);
        at = end + 2;
        if (line.empty()) return 0;
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return HTTP_ERROR_HEADER_VALUE;
        if (line[0] == ' ' || line[0] == '\t') {
            // A folded line goes on with the value, after a space as if on one line.
            if (!last) return HTTP_ERROR_HEADER_NAME;
            const std::string more = TrimFieldValue(line);
            if (!more.empty()) *last += ' ' + more;
            continue;
        }
        const auto colon = line.find(':');
        if (colon == 0 || colon == std::string::npos) return HTTP_ERROR_HEADER_NAME;
        const std::string name = LowerAsciiBytes(line.substr(0, colon));
        // A repeated header is one list, its values joined by commas; so two lengths read as no number.
        const auto [entry, fresh] = m_headers.try_emplace(name);
        last = &entry->second;
        if (!fresh) *last += ", ";
        *last += TrimFieldValue(line, colon + 1);
    }
}

CHttpResponseParser::RESULT CHttpResponseParser::StartBody()
{
    // These answers never carry a body, whatever their headers say.
    if (m_status == 204 || m_status == 304 || (m_status >= 100 && m_status < 200)) {
        m_state = STATE_DONE;
        return RESULT_DONE;
    }
    // Each would end the body elsewhere: a reader that took the other could read another response out of it.
    if (FindHeader("transfer-encoding") && FindHeader("content-length")) return Fail(HTTP_ERROR_TRANSFER_ENCODING);
    if (const std::string* length = FindHeader("content-length")) {
        std::uint64_t value = 0;
        if (!ReadDecimal(*length, &value)) return Fail(HTTP_ERROR_CONTENT_LENGTH);
        if (!m_sink && value > m_limits.memoryBody) return Fail(HTTP_ERROR_BODY_TOO_LARGE);
        // Within the cap the body is stored once, never moved as it grows.
        if (!m_sink) m_body.reserve(static_cast<std::size_t>(value));
        m_remaining = value;
        m_state = value ? STATE_LENGTH : STATE_DONE;
        return value ? RESULT_MORE : RESULT_DONE;
    }
    if (const std::string* encoding = FindHeader("transfer-encoding")) {
        // Coding names are not case-sensitive; any coding but chunked alone is refused.
        if (LowerAsciiBytes(*encoding) != "chunked") return Fail(HTTP_ERROR_TRANSFER_ENCODING);
        m_state = STATE_CHUNK_SIZE;
        return RESULT_MORE;
    }
    return Fail(HTTP_ERROR_NO_FRAMING);
}

bool CHttpResponseParser::WriteBody(const char* data, std::size_t length)
{
    m_bodySize += length;
    if (m_sink) return m_sink(data, length);
    if (m_bodySize > m_limits.memoryBody) return true;
    m_body.append(data, length);
    return false;
}

bool CHttpResponseParser::TakeLine(const char* data, std::size_t length, std::size_t* at, bool* tooLong)
{
    const char* start = data + *at;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', length - *at));
    const std::size_t take = lf ? static_cast<std::size_t>(lf - start) + 1 : length - *at;
    if (m_line.size() + take > m_limits.head) {
        *tooLong = true;
        return false;
    }
    m_line.append(start, take);
    *at += take;
    if (!lf) return false;
    // A bare LF is part of the line, as a line ends with CR LF only.
    if (m_line.size() < 2 || m_line[m_line.size() - 2] != '\r') return false;
    m_line.resize(m_line.size() - 2);
    return true;
}

CHttpResponseParser::RESULT CHttpResponseParser::Feed(const char* data, std::size_t length, std::size_t* used)
{
    std::size_t at = 0;
    RESULT result = RESULT_MORE;
    while (result == RESULT_MORE) {
        switch (m_state) {
        case STATE_HEAD: {
            if (at == length) break;
            // The head ends with the first CR LF CR LF, which may straddle pieces.
            const std::size_t before = m_head.size();
            const std::size_t look = std::min<std::size_t>(before, 3);
            const std::size_t take = std::min(length - at, m_limits.head + 1 - before);
            m_head.append(data + at, take);
            const auto end = m_head.find("\r\n\r\n", before - look);
            if (end == std::string::npos) {
                at += take;
                if (m_head.size() > m_limits.head) result = Fail(HTTP_ERROR_HEAD_TOO_LARGE);
                break;
            }
            m_head.resize(end + 4);
            at += m_head.size() - before;
            if (const int error = ParseHead()) {
                result = Fail(error);
                break;
            }
            if (IsInterim(m_status)) {
                // An interim answer (100 Continue, 103 Early Hints) precedes the real one; a server that
                // sends nothing else would hold the request for ever.
                if (++m_interimAnswers > kMaxInterimAnswers) {
                    result = Fail(HTTP_ERROR_TOO_MANY_INTERIM);
                    break;
                }
                m_head.clear();
                m_headers.clear();
                m_status = 0;
                break;
            }
            m_state = STATE_FRAMING;
            result = RESULT_HEAD;
            break;
        }
        case STATE_FRAMING: result = StartBody(); break;
        case STATE_LENGTH: {
            if (at == length) break;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, m_remaining));
            const bool last = take == m_remaining;
            if (WriteBody(data + at, take))
                result = Fail(m_bodySize > m_limits.memoryBody && !m_sink ? HTTP_ERROR_BODY_TOO_LARGE
                                  : last                                  ? HTTP_ERROR_WRITE_LAST
                                                                          : HTTP_ERROR_WRITE);
            at += take;
            m_remaining -= take;
            if (!m_remaining && result == RESULT_MORE) {
                m_state = STATE_DONE;
                result = RESULT_DONE;
            }
            break;
        }
        case STATE_CHUNK_SIZE: {
            if (at == length) break;
            bool tooLong = false;
            if (!TakeLine(data, length, &at, &tooLong)) {
                if (tooLong) result = Fail(HTTP_ERROR_CHUNK_SIZE);
                break;
            }
            std::uint64_t size = 0;
            if (!ReadChunkSize(m_line, &size)) {
                result = Fail(HTTP_ERROR_CHUNK_SIZE);
                break;
            }
            // Refused before its bytes arrive, so where the pieces end plays no part.
            if (!m_sink && size > m_limits.memoryBody - m_bodySize) {
                result = Fail(HTTP_ERROR_BODY_TOO_LARGE);
                break;
            }
            m_line.clear();
            m_remaining = size;
            m_state = size ? STATE_CHUNK_DATA : STATE_TRAILER;
            break;
        }
        case STATE_CHUNK_DATA: {
            if (at == length) break;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, m_remaining));
            const bool last = take == m_remaining;
            if (WriteBody(data + at, take))
                result = Fail(m_bodySize > m_limits.memoryBody && !m_sink ? HTTP_ERROR_BODY_TOO_LARGE
                                  : last                                  ? HTTP_ERROR_CHUNK_WRITE_LAST
                                                                          : HTTP_ERROR_CHUNK_WRITE);
            at += take;
            m_remaining -= take;
            if (!m_remaining && result == RESULT_MORE) m_state = STATE_CHUNK_END;
            break;
        }
        case STATE_CHUNK_END: {
            // Whatever stands between a chunk and its CR LF is skipped, within the line cap.
            if (at == length) break;
            bool tooLong = false;
            if (!TakeLine(data, length, &at, &tooLong)) {
                if (tooLong) result = Fail(HTTP_ERROR_CHUNK_SIZE);
                break;
            }
            m_line.clear();
            m_state = STATE_CHUNK_SIZE;
            break;
        }
        case STATE_TRAILER: {
            // Trailer fields are read past and dropped; an empty line ends the message.
            if (at == length) break;
            bool tooLong = false;
            const std::size_t before = at;
            const bool complete = TakeLine(data, length, &at, &tooLong);
            m_trailerSize += at - before;
            if (tooLong || m_trailerSize > m_limits.head) {
                result = Fail(HTTP_ERROR_HEAD_TOO_LARGE);
                break;
            }
            if (!complete) break;
            if (m_line.empty()) {
                m_state = STATE_DONE;
                result = RESULT_DONE;
            }
            m_line.clear();
            break;
        }
        case STATE_DONE: result = RESULT_DONE; break;
        case STATE_FAILED: result = RESULT_FAILED; break;
        }
        if (result == RESULT_MORE && at == length && m_state != STATE_FRAMING) break;
    }
    *used = at;
    return result;
}

CHttpResponseParser::RESULT CHttpResponseParser::OnPeerClosed()
{
    if (m_state == STATE_DONE) return RESULT_DONE;
    if (m_state == STATE_FAILED) return RESULT_FAILED;
    m_error = HTTP_ERROR_CLOSED_EARLY;
    if (m_state != STATE_LENGTH) return Fail(HTTP_ERROR_CLOSED_EARLY);
    m_state = STATE_DONE;
    return RESULT_DONE;
}

} // namespace velisto
