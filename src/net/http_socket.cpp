// HTTP/1.1 GET and POST over a client socket; the response is read a piece per poll.
#include "net/http_socket.h"

#include "framework/string_util.h"

#include <algorithm>

namespace velisto {

namespace {

bool HasControlBreak(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool IsRedirectStatus(int status) { return status == 301 || status == 302 || status == 303 || status == 307; }

struct SRequestErrorText {
    int code;
    const char* text;
};

const SRequestErrorText kRequestErrorTexts[] = {
    {SOCKET_ERROR_TLS_SETUP, "https: the secure connection could not be set up"},
    {SOCKET_ERROR_TLS_UNTRUSTED, "https: the server's certificate is not signed by a trusted authority"},
    {SOCKET_ERROR_TLS_SELF_SIGNED, "https: the server's certificate is self-signed"},
    {SOCKET_ERROR_TLS_EXPIRED, "https: the server's certificate has expired or is not valid yet"},
    {SOCKET_ERROR_TLS_HOST_NAME, "https: the server's certificate is for another host name"},
    {SOCKET_ERROR_TLS_VERIFY, "https: the server's certificate was refused"},
    {SOCKET_ERROR_TLS_HANDSHAKE, "https: the secure handshake with the server failed"},
    {HTTP_ERROR_REDIRECT_TO_PLAIN, "a redirect from https to plain http is refused"},
    {SOCKET_ERROR_LOCAL_ADDRESS, "a redirect from a public address to a local or private one is refused"},
};

// A URL without a host is a look-up that can never succeed.
const struct {
    URL_REFUSAL refusal;
    int code;
} kRefusedUrlCodes[] = {
    {URL_REFUSED_SCHEME, HTTP_ERROR_SCHEME},
    {URL_REFUSED_HOST, SOCKET_ERROR_LOOKUP},
    {URL_REFUSED_PORT, HTTP_ERROR_PORT},
};

} // namespace

int RefusedUrlErrorCode(URL_REFUSAL refusal)
{
    for (const auto& entry : kRefusedUrlCodes)
        if (entry.refusal == refusal) return entry.code;
    return 0;
}

const char* DescribeRequestError(int code)
{
    for (const SRequestErrorText& entry : kRequestErrorTexts)
        if (entry.code == code) return entry.text;
    return nullptr;
}

CHttpSocket::CHttpSocket(const std::string& host, std::uint16_t port, const CHttpResponseParser::SLimits& limits)
    : CClientSocket(host, port), m_parser(limits)
{}

void CHttpSocket::DropCredentials()
{
    for (auto it = m_requestHeaders.begin(); it != m_requestHeaders.end();) {
        const std::string name = LowerAsciiBytes(it->first);
        const bool credential = name == "authorization" || name == "proxy-authorization" || name == "cookie";
        it = credential ? m_requestHeaders.erase(it) : std::next(it);
    }
}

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
    m_fileError = 0;
    m_parser.Reset();
    m_reading = keepInput;
    if (!keepInput) m_input.clear();
}

bool CHttpSocket::WriteFile(const char* data, std::size_t length)
{
    if (m_saveFileName.empty()) return false;
    std::string error;
    if (!m_file.IsOpen()) {
        const bool failed =
            m_openFile ? m_openFile(m_saveFileName, m_file, error) : m_file.Begin(m_saveFileName, error);
        if (failed) {
            m_fileError = HTTP_ERROR_FILE;
            return true;
        }
        m_checkedAt = 0;
    }
    m_fileError = CheckDownloadBound(length);
    if (m_fileError) {
        m_file.Abort();
        return true;
    }
    return m_file.Append(data, length, error);
}

int CHttpSocket::CheckDownloadBound(std::size_t length)
{
    const std::uint64_t total = m_file.GetWritten() + length;
    if (total > m_downloadLimits.maxBytes) return HTTP_ERROR_DOWNLOAD_TOO_LARGE;
    // The disk is asked at the start and then once a step, and what is written before the next look
    // must fit as well.
    if (m_file.GetWritten() != 0 && total - m_checkedAt < m_downloadLimits.checkStep) return 0;
    m_checkedAt = m_file.GetWritten();
    std::uint64_t free = 0;
    const std::string folder = m_file.GetTemporaryPath().substr(0, m_file.GetTemporaryPath().rfind('/') + 1);
    if (platform::GetFreeDiskSpace(folder.empty() ? "." : folder, free)) return 0;
    const std::uint64_t ahead = std::max<std::uint64_t>(length, m_downloadLimits.checkStep);
    return free < m_downloadLimits.keepFree || free - m_downloadLimits.keepFree < ahead ? HTTP_ERROR_DISK_NEARLY_FULL
                                                                                        : 0;
}

void CHttpSocket::DropFile() { m_file.Abort(); }

bool CHttpSocket::FollowRedirect(READ* outcome)
{
    const std::string* location = m_parser.FindHeader("location");
    if (m_lastWasPost || !IsRedirectStatus(m_parser.GetStatus()) || !location) return false;
    if (++m_redirects > kMaxRedirects) {
        *outcome = Failed(HTTP_ERROR_TOO_MANY_REDIRECTS);
        return true;
    }
    SRequestUrl next;
    next.secure = IsSecure();
    next.host = GetHost();
    next.port = GetPort();
    if (location->find("://") != std::string::npos) {
        const CUrl url(*location);
        const URL_REFUSAL refusal = AcceptRequestUrl(url, next);
        // What the script asked to go protected never goes on in clear; only a scheme that is no
        // HTTP at all has a code before that one.
        if (refusal != URL_REFUSED_SCHEME && IsSecure() && !url.IsHttps()) {
            *outcome = Failed(HTTP_ERROR_REDIRECT_TO_PLAIN);
            return true;
        }
        if (refusal) {
            *outcome = Failed(RefusedUrlErrorCode(refusal));
            return true;
        }
    } else {
        // A reference without scheme and host: against the last target's folder unless it starts at
        // the root.
        std::string path = *location;
        if (path.empty() || path[0] != '/') {
            const auto slash = m_lastTarget.find_last_of('/', m_lastTarget.find_first_of("?#"));
            path = (slash == std::string::npos ? std::string("/") : m_lastTarget.substr(0, slash + 1)) + path;
            if (path[0] != '/') path = "/" + path;
        }
        next.target = CUrl("http://h" + path).GetRequestTarget();
    }
    if (next.secure != IsSecure() || next.port != GetPort() || LowerAsciiBytes(next.host) != LowerAsciiBytes(GetHost()))
        DropCredentials();
    // A server out on the network may not point the request at this machine or its local networks;
    // once a hop was public, every later one is held to that.
    const bool refuseLocal = RefusesLocalAddresses() || IsPublicAddress(GetAddressText());
    Reset(false);
    Close();
    SetAddress(next.host, next.port);
    SetSecure(next.secure);
    SetRefuseLocalAddresses(refuseLocal);
    *outcome = SendRequest(next.target, nullptr) ? Failed(0) : READ_PENDING;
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
    // A fast stream is taken a piece at a time, up to a poll's budget: the text that holds a piece is made
    // once, where a whole budget's worth of fresh pages would be touched in the first frame.
    for (std::size_t taken = 0;;) {
        if (m_input.empty()) {
            if (GetState() == STATE_CONNECTED) {
                if (Receive(&m_input, kReceivePiece)) return Failed(0);
                if (m_input.empty() && GetState() == STATE_CONNECTED) return READ_PENDING;
                taken += m_input.size();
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
        if (result == CHttpResponseParser::RESULT_FAILED)
            return Failed(m_fileError ? m_fileError : m_parser.GetError());
        if (result == CHttpResponseParser::RESULT_DONE) break;
        const bool more = m_input.empty() && taken != 0 && taken < kReceiveBudget && GetState() == STATE_CONNECTED;
        if (!more) return READ_PENDING;
    }

    m_redirects = 0;
    if (m_saveFileName.empty()) {
        *body = m_parser.TakeBody();
        *length = body->size();
    } else {
        if (!m_file.IsOpen()) return Failed(HTTP_ERROR_EMPTY_FILE);
        std::string error;
        if (m_file.Commit(error, &m_savedIdentity)) return Failed(HTTP_ERROR_FILE);
        *length = m_parser.GetBodySize();
        SetSaveFileName(std::string());
    }
    const std::string* connection = m_parser.FindHeader("connection");
    if (connection && LowerAsciiBytes(*connection) == "close") Close();
    Reset(true);
    return READ_FINISHED;
}

} // namespace velisto
