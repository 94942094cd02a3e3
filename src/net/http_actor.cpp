// The HTTP/1.1 side of a server connection: requests parsed a piece at a time into OnGet and OnPost,
// and responses queued in order.
#include "net/http_actor.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "framework/string_util.h"
#include "net/http_field.h"

namespace velisto {

namespace {

constexpr std::size_t kMaxMethodBytes = 16;
constexpr std::size_t kMaxLengthDigits = 18;

// A plain decimal number; false for anything else, signs and blanks included.
bool ReadContentLength(const std::string& text, std::size_t* value)
{
    if (text.empty() || text.size() > kMaxLengthDigits) return false;
    std::size_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<std::size_t>(c - '0');
    }
    *value = result;
    return true;
}

// Headers a request may carry once: where its body ends and whom it comes from. Of two, one reader
// would take the first and another the last.
const char* const kSingleHeaders[] = {"content-length", "host", "origin", "sec-fetch-site"};

bool IsSingleHeader(const std::string& name)
{
    return std::find(std::begin(kSingleHeaders), std::end(kSingleHeaders), name) != std::end(kSingleHeaders);
}

} // namespace

bool CHttpActor::OnReceive(const char* data, std::size_t length)
{
    ParseRequest(data, length);
    return false;
}

void CHttpActor::SendOk(const char* body, std::size_t length) { SendResponse("200 OK", body, length, true); }

void CHttpActor::SendResponse(const std::string& status, const char* body, std::size_t length, bool keepAlive)
{
    WriteResponse(status, body, length, keepAlive, {});
}

std::string CHttpActor::FormatDate(const std::tm& utc)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %d %d:%02d:%02d GMT", kDays[std::clamp(utc.tm_wday, 0, 6)],
                  utc.tm_mday, kMonths[std::clamp(utc.tm_mon, 0, 11)], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

void CHttpActor::WriteResponse(const std::string& status, const char* body, std::size_t length, bool keepAlive,
                               const std::map<std::string, std::string>& headers)
{
    std::string lines;
    bool hasType = false;
    for (const auto& [name, value] : headers) {
        lines += name + ": " + value + "\r\n";
        hasType = hasType || LowerAsciiBytes(name) == "content-type";
    }
    if (!hasType) lines += "Content-Type: text/html\r\n";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::string response = "HTTP/1.1 " + status + "\r\nDate: " + FormatDate(utc) +
        "\r\nConnection: " + (keepAlive ? "Keep-Alive" : "close") + "\r\nContent-Length: " + std::to_string(length) +
        "\r\n" + lines + "\r\n";
    if (length) response.append(body, length);
    QueueSend(std::move(response));
    // The reply says the connection ends: requests after it are not read.
    if (!keepAlive) CloseAfterSending();
}

bool CHttpActor::IsLoopbackHost(const std::string& host)
{
    if (host.empty()) return true;
    std::string name = LowerAsciiBytes(host);
    if (name[0] == '[') {
        const std::size_t end = name.find(']');
        if (end == std::string::npos) return false;
        const std::string rest = name.substr(end + 1);
        name = name.substr(1, end - 1);
        if (!rest.empty() && rest[0] != ':') return false;
        return name == "::1";
    }
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos) name.resize(colon);
    return name == "localhost" || name == "127.0.0.1";
}

bool CHttpActor::IsSentFromAnotherSite(const std::map<std::string, std::string>& headers)
{
    // Browsers mark what a page makes them send (an image, a form, a script); a development tool sends
    // neither mark. "none" is an address typed by the user.
    const auto site = headers.find("sec-fetch-site");
    if (site != headers.end() && site->second != "none" && site->second != "same-origin") return true;
    const auto referer = headers.find("referer");
    if (referer == headers.end()) return false;
    const auto host = headers.find("host");
    if (host == headers.end() || host->second.empty()) return true;
    // The referring page must be one of this server's own, by scheme, host and port.
    const std::string own = "http://" + LowerAsciiBytes(host->second);
    const std::string from = LowerAsciiBytes(referer->second);
    return from.compare(0, own.size(), own) != 0 || (from.size() > own.size() && from[own.size()] != '/');
}

void CHttpActor::Refuse(const char* status)
{
    const std::string body = status;
    SendResponse(status, body.data(), body.size(), false);
    CloseAfterSending();
}

void CHttpActor::ParseRequest(const char* data, std::size_t length)
{
    std::size_t i = 0;
    while (i < length && !IsClosing()) {
        if (m_state == STATE_NEW) {
            // The next request waits until the client has read enough of the answers before it.
            if (IsSendQueueFull()) return HoldBack(data + i, length - i);
            m_method.clear();
            m_target.clear();
            m_line.clear();
            m_headerLines.clear();
            m_headers.clear();
            m_body.clear();
            m_contentLength = 0;
            m_headBytes = 0;
            m_isPost = false;
            m_crSeen = false;
            m_state = STATE_METHOD;
        }
        if (m_state == STATE_BODY) {
            i += ReadBody(data + i, length - i);
            continue;
        }
        const char c = data[i++];
        if (++m_headBytes > kMaxHeadBytes || c == '\0') return Refuse("400 Bad Request");
        switch (m_state) {
        case STATE_METHOD:
            if (c != ' ') {
                if (c == '\r' || c == '\n' || m_method.size() >= kMaxMethodBytes) return Refuse("400 Bad Request");
                m_method += c;
                break;
            }
            m_method = UpperAsciiBytes(m_method);
            if (m_method != "GET" && m_method != "POST") return Refuse("501 Not Implemented");
            m_isPost = m_method == "POST";
            m_state = STATE_TARGET;
            break;
        case STATE_TARGET:
            if (c == '\r' || c == '\n') return Refuse("400 Bad Request");
            if (c == ' ')
                m_state = STATE_VERSION;
            else
                m_target += c;
            break;
        default:
            if (m_crSeen) {
                if (c != '\n') return Refuse("400 Bad Request");
                m_crSeen = false;
                if (m_state == STATE_VERSION)
                    m_state = STATE_HEADERS;
                else
                    EndLine();
            } else if (c == '\r') {
                m_crSeen = true;
            } else if (c == '\n') {
                return Refuse("400 Bad Request");
            } else if (m_state != STATE_VERSION) {
                // The version is not looked at: every answer is HTTP/1.1.
                m_line += c;
            }
            break;
        }
    }
}

void CHttpActor::EndLine()
{
    std::string line;
    line.swap(m_line);
    if (line.empty()) return EndHead();
    // A folded line is read as part of the header before by some readers and as a header of its own by others.
    if (line[0] == ' ' || line[0] == '\t') return Refuse("400 Bad Request");
    m_headerLines.push_back(std::move(line));
}

void CHttpActor::EndHead()
{
    for (const std::string& line : m_headerLines) {
        const std::size_t colon = line.find(':');
        const std::string name = LowerAsciiBytes(line.substr(0, colon));
        // "Content-Length :" would pass for another header here and for the length to another reader.
        if (name.find_first_of(" \t") != std::string::npos) return Refuse("400 Bad Request");
        if (IsSingleHeader(name) && m_headers.count(name)) return Refuse("400 Bad Request");
        m_headers[name] = colon == std::string::npos ? std::string() : TrimFieldValue(line, colon + 1);
    }
    // A coding of the body leaves unclear where this request ends and the next begins.
    if (m_headers.count("transfer-encoding")) return Refuse("400 Bad Request");
    // A page of another site may not reach the server, not even through a name that points here.
    const auto host = m_headers.find("host");
    if (m_headers.count("origin") || (host != m_headers.end() && !IsLoopbackHost(host->second)) ||
        IsSentFromAnotherSite(m_headers))
        return Refuse("403 Forbidden");
    if (!m_isPost) {
        m_state = STATE_NEW;
        return OnGet(m_target);
    }
    const auto length = m_headers.find("content-length");
    if (length == m_headers.end()) return Refuse("411 Length Required");
    if (!ReadContentLength(length->second, &m_contentLength)) return Refuse("400 Bad Request");
    if (m_contentLength > kMaxBodyBytes) return Refuse("413 Payload Too Large");
    if (m_contentLength == 0) {
        m_state = STATE_NEW;
        return OnPost(m_target, "", 0);
    }
    m_state = STATE_BODY;
}

std::size_t CHttpActor::ReadBody(const char* data, std::size_t length)
{
    const std::size_t take = std::min(length, m_contentLength - m_body.size());
    m_body.append(data, take);
    if (m_body.size() == m_contentLength) {
        m_state = STATE_NEW;
        std::string body;
        body.swap(m_body);
        OnPost(m_target, body.c_str(), body.size());
    }
    return take;
}

} // namespace velisto
