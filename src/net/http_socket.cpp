// HTTP/1.1 GET and POST over a client socket; the response is read a piece per poll.
#include "net/http_socket.h"

#include "framework/string_util.h"
#include "net/url.h"

#include <cstdio>

namespace velisto {

namespace {

bool HasControlBreak(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool IsRedirectStatus(int status) { return status == 301 || status == 302 || status == 303 || status == 307; }

} // namespace

CHttpSocket::CHttpSocket(const std::string& host, std::uint16_t port, const CHttpResponseParser::SLimits& limits)
    : CClientSocket(host, port ? port : 80), m_parser(limits)
{}

void CHttpSocket::SetSaveFileName(const std::string& name)
{
    m_saveFileName = name;
    if (name.empty())
        m_parser.SetBodySink(nullptr);
    else
        m_parser.SetBodySink([this](const char* data, std::size_t length) { return WriteFile(data, length); });
}

CHttpSocket::~CHttpSocket() { Reset(false); }

std::string CHttpSocket::BuildRequestHead(const std::string& target, const std::string* body) const
{
    std::string head = body ? "POST " : "GET ";
    head += (!target.empty() && target[0] == '/') ? target : "/" + target;
    head += " HTTP/1.1\r\nHost: " + GetHost() + "\r\nUser-Agent: " + m_userAgent +
        "\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n";
    if (body) head += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    for (const auto& [name, value] : m_requestHeaders) head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

bool CHttpSocket::SendRequest(const std::string& target, const std::string* body)
{
    bool refused = HasControlBreak(target) || HasControlBreak(GetHost()) || GetHost().find(' ') != std::string::npos;
    for (const auto& [name, value] : m_requestHeaders)
        refused = refused || name.empty() || name.find_first_of(": \t") != std::string::npos || HasControlBreak(name) ||
            HasControlBreak(value);
    if (refused) {
        SetError(HTTP_ERROR_REQUEST_TEXT, 0);
        return true;
    }
    std::string request = BuildRequestHead(target, body);
    if (body) request += *body;
    QueueBuffer(std::move(request));
    m_lastTarget = target;
    if (Flush()) return true;
    m_lastWasPost = body != nullptr;
    return false;
}

CHttpSocket::READ CHttpSocket::Failed(int code)
{
    if (code) SetError(code, 0);
    Reset(false);
    return READ_FAILED;
}

void CHttpSocket::Reset(bool keepInput)
{
    DropFile();
    m_parser.Reset();
    m_reading = keepInput;
    if (!keepInput) m_input.clear();
}

bool CHttpSocket::WriteFile(const char* data, std::size_t length)
{
    if (m_saveFileName.empty()) return false;
    if (!m_file) {
        // The old file stays until the new body is complete.
        m_partName = m_saveFileName + ".part";
        m_file = std::fopen(m_partName.c_str(), "wb");
        if (!m_file) return true;
    }
    return std::fwrite(data, 1, length, m_file) != length;
}

void CHttpSocket::DropFile()
{
    if (!m_file) return;
    std::fclose(m_file);
    m_file = nullptr;
    std::remove(m_partName.c_str());
}

bool CHttpSocket::FollowRedirect(READ* outcome)
{
    const std::string* location = m_parser.FindHeader("location");
    if (m_lastWasPost || !IsRedirectStatus(m_parser.GetStatus()) || !location) return false;
    if (++m_redirects > kMaxRedirects) {
        *outcome = Failed(HTTP_ERROR_TOO_MANY_REDIRECTS);
        return true;
    }
    const CUrl url(*location);
    if (!url.IsPlainHttp()) {
        *outcome = Failed(HTTP_ERROR_SCHEME);
        return true;
    }
    std::string host = GetHost();
    std::uint16_t port = GetPort();
    std::string target;
    if (location->find("://") != std::string::npos) {
        host = url.GetHost();
        port = url.GetPort() > 0 ? static_cast<std::uint16_t>(url.GetPort() & 0xFFFF) : 80;
        if (!port) port = 80;
        target = url.GetRequestTarget();
    } else {
        // A reference without scheme and host: against the last target's folder unless it starts at
        // the root.
        std::string path = *location;
        if (path.empty() || path[0] != '/') {
            const auto slash = m_lastTarget.find_last_of('/', m_lastTarget.find_first_of("?#"));
            path = (slash == std::string::npos ? std::string("/") : m_lastTarget.substr(0, slash + 1)) + path;
            if (path[0] != '/') path = "/" + path;
        }
        target = CUrl("http://h" + path).GetRequestTarget();
    }
    Reset(false);
    Close();
    SetAddress(host, port);
    *outcome = SendRequest(target, nullptr) ? Failed(0) : READ_PENDING;
    return true;
}

CHttpSocket::READ CHttpSocket::ReadResponse(std::string* body, std::uint64_t* length)
{
    if (!m_reading) {
        Reset(false);
        m_reading = true;
    }
    // A request still on its way is sent first; nothing here waits for it.
    if (GetPendingSendSize() || GetState() == STATE_CONNECTING) {
        if (Flush()) return Failed(0);
        if (GetPendingSendSize() || GetState() == STATE_CONNECTING) return READ_PENDING;
    }
    if (m_input.empty()) {
        if (GetState() == STATE_CONNECTED) {
            if (Receive(&m_input)) return Failed(0);
            if (m_input.empty() && GetState() == STATE_CONNECTED) return READ_PENDING;
        }
        if (m_input.empty()) {
            const auto closed = m_parser.OnPeerClosed();
            if (closed == CHttpResponseParser::RESULT_FAILED) return Failed(m_parser.GetError());
            // A body cut short is not the answer: in memory it would pass for the whole text, in a file
            // it would replace a good file with part of one (the old file stays).
            if (m_parser.GetError() == HTTP_ERROR_CLOSED_EARLY) return Failed(HTTP_ERROR_CLOSED_EARLY);
        }
    }
    auto result = CHttpResponseParser::RESULT_HEAD;
    while (result == CHttpResponseParser::RESULT_HEAD) {
        std::size_t used = 0;
        result = m_parser.Feed(m_input.data(), m_input.size(), &used);
        m_input.erase(0, used);
        READ outcome = READ_PENDING;
        if (result == CHttpResponseParser::RESULT_HEAD) {
            m_status = m_parser.GetStatus();
            m_responseHeaders = m_parser.GetHeaders();
        }
        if (result == CHttpResponseParser::RESULT_HEAD && FollowRedirect(&outcome)) return outcome;
    }
    if (result == CHttpResponseParser::RESULT_FAILED) return Failed(m_parser.GetError());
    if (result == CHttpResponseParser::RESULT_MORE) return READ_PENDING;

    m_redirects = 0;
    if (m_saveFileName.empty()) {
        *body = m_parser.TakeBody();
        *length = body->size();
    } else {
        if (!m_file) return Failed(HTTP_ERROR_EMPTY_FILE);
        const bool failed = std::fclose(m_file) != 0;
        m_file = nullptr;
        if (failed || std::rename(m_partName.c_str(), m_saveFileName.c_str()) != 0) {
            std::remove(m_partName.c_str());
            return Failed(HTTP_ERROR_FILE);
        }
        *length = m_parser.GetBodySize();
        SetSaveFileName(std::string());
    }
    const std::string* connection = m_parser.FindHeader("connection");
    if (connection && LowerAsciiBytes(*connection) == "close") Close();
    Reset(true);
    return READ_FINISHED;
}

} // namespace velisto
