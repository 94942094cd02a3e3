// [unison]: one file of the save folder kept in step with a web server's copy by last-write time.
#include "core/save_data.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <vector>

#include "framework/file_name.h"
#include "framework/save_folder.h"
#include "framework/string_util.h"
#include "net/http_socket.h"
#include "net/multipart.h"
#include "net/url.h"
#include "platform/system.h"
#include "script/velisto.h"

namespace velisto {

namespace {

constexpr const char* kConnectFailed = "サーバへの接続に失敗しました";
constexpr const char* kTransferFailed = "サーバとの通信中に問題が発生しました";
constexpr const char* kBadInfo = "情報取得中にサーバが不正な応答を返しました";
constexpr const char* kCannotOpen = "指定されたファイルが開けません";
constexpr const char* kBadUpload = "アップロード中にサーバが不正な応答を返しました";

constexpr const char* kSyncOutsideSaves = "[unison] the file must be a name inside the save folder: %s";
constexpr const char* kSyncRefusedUrl =
    "[unison] the server URL is refused (http or https with a port from 1 to 65535 only)";
constexpr const char* kSyncRequestError = "[unison] %s (%d,%d)";
constexpr const char* kSyncTimedOut = "[unison] the server did not finish within %u ms";
constexpr const char* kSyncNotTaken = "[unison] the server's copy is not taken, the local file stays (%s)";
constexpr const char* kSyncNotWritten = "[unison] the server's copy cannot be written, the local file stays (%s)";
constexpr const char* kSyncTimeNotSet = "[unison] the time of the downloaded file cannot be set: %s";
constexpr const char* kSyncRequest = "[unison] %s %s";

using SyncClock = std::chrono::steady_clock;

} // namespace

enum EXCHANGE { EXCHANGE_PENDING, EXCHANGE_DONE, EXCHANGE_NOT_SENT, EXCHANGE_FAILED };

struct SSyncReply {
    int status = 0;
    std::string body;
    // The socket's error pair when the exchange failed.
    int errorCode = 0;
    int systemError = 0;
};

// One request and its whole response, advanced a poll at a time; nothing here waits.
class CSyncExchange {
public:
    // False when the request went out (or is on its way).
    bool Send(const SRequestUrl& server, const std::string& target, const std::string* body,
              const std::string& contentType)
    {
        CHttpResponseParser::SLimits limits;
        limits.memoryBody = CSaveData::kMaxFileSize;
        m_socket = std::make_unique<CHttpSocket>(server.host, server.port, limits);
        m_socket->SetNonBlocking();
        m_socket->SetSecure(server.secure);
        if (!contentType.empty()) m_socket->SetRequestHeaders({{"Content-Type", contentType}});
        return m_socket->SendRequest(target, body);
    }

    EXCHANGE Poll(SSyncReply& reply)
    {
        // A connection refused shows only on a later poll: it is still a request that was not sent.
        const bool connected = m_socket->GetState() == CClientSocket::STATE_CONNECTED;
        if (m_socket->GetPendingSendSize() != 0) {
            if (!m_socket->Flush()) return EXCHANGE_PENDING;
            return Failed(reply, connected ? EXCHANGE_FAILED : EXCHANGE_NOT_SENT);
        }
        std::uint64_t length = 0;
        const CHttpSocket::READ read = m_socket->ReadResponse(&reply.body, &length);
        if (read == CHttpSocket::READ_FAILED) return Failed(reply, EXCHANGE_FAILED);
        if (read == CHttpSocket::READ_PENDING) return EXCHANGE_PENDING;
        reply.status = m_socket->GetStatus();
        m_socket.reset();
        return EXCHANGE_DONE;
    }

    void Drop() { m_socket.reset(); }

private:
    EXCHANGE Failed(SSyncReply& reply, EXCHANGE outcome) const
    {
        reply.errorCode = m_socket->GetErrorCode();
        reply.systemError = m_socket->GetSystemError();
        return outcome;
    }

    std::unique_ptr<CHttpSocket> m_socket;
};

namespace {

// The fields of a reply between ","; a line end after the last one is no part of it.
std::vector<std::string> SplitReply(std::string body, int encoding)
{
    body = body.substr(0, body.find('\0'));
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    std::vector<std::string> fields;
    SplitString(body, fields, ",", encoding);
    return fields;
}

// The name after the last folder separator, either kind.
std::string SyncBaseName(const std::string& file)
{
    return CFileName(CFileName(file, '\\').GetFileName(), '/').GetFileName();
}

} // namespace

// The steps of one [unison]: the time query, then a download or an upload. Polled once a frame, so the
// game goes on drawing and a close request is served while the server takes its time.
class CSaveSync {
public:
    CSaveSync(CVelisto& engine, std::uint32_t deadline)
        : m_engine(engine), m_encoding(engine.GetScriptEncoding()), m_deadlineMilliseconds(deadline),
          m_deadline(SyncClock::now() + std::chrono::milliseconds(deadline))
    {}

    // The empty text when the time query went out, else the result (UTF-8), the sync then being over.
    // The server's target is its path and query, which the sync's fields extend.
    std::string Start(const std::string& file, const std::string& path, const SRequestUrl& server,
                      const std::string& appname, const std::string& id, const std::string& pass,
                      const std::string& baseName)
    {
        m_file = file;
        m_path = path;
        m_server = server;
        m_appname = appname;
        m_id = id;
        m_pass = pass;
        m_baseName = baseName;
        m_query = server.target;
        m_query += server.target.find('?') == std::string::npos ? '?' : '&';
        m_account = "&appname=" + UrlEncode(appname) + "&id=" + UrlEncode(id) + "&pass=";
        m_named = "&filename=" + UrlEncode(baseName);
        const char* failure = SendQuery("info");
        return failure ? failure : std::string();
    }

    // True when the sync is over; result then holds the empty text or the error (UTF-8 for this system's
    // own messages, the script encoding for the server's).
    bool Poll(std::string& result, bool& fromServer)
    {
        SSyncReply reply;
        const char* failure = nullptr;
        if (SyncClock::now() >= m_deadline) {
            m_engine.Log(1, kSyncTimedOut, m_deadlineMilliseconds);
            failure = kTransferFailed;
        } else {
            switch (m_exchange.Poll(reply)) {
            case EXCHANGE_PENDING: return false;
            case EXCHANGE_NOT_SENT: failure = kConnectFailed; break;
            case EXCHANGE_FAILED: failure = kTransferFailed; break;
            case EXCHANGE_DONE: return OnReply(reply, result, fromServer);
            }
            if (const char* cause = DescribeRequestError(reply.errorCode))
                m_engine.Log(1, kSyncRequestError, cause, reply.errorCode, reply.systemError);
        }
        m_exchange.Drop();
        result = failure;
        fromServer = false;
        return true;
    }

private:
    enum STEP { STEP_INFO, STEP_DOWN, STEP_UP };

    // Every failure is logged with its cause; the password never is.
    const char* SendQuery(const char* mode)
    {
        const std::string query = m_query + "mode=" + mode + m_account;
        m_engine.Log(3, kSyncRequest, "GET", (query + "***" + m_named).c_str());
        return m_exchange.Send(m_server, query + UrlEncode(m_pass) + m_named, nullptr, std::string()) ? kConnectFailed
                                                                                                      : nullptr;
    }

    bool OnReply(const SSyncReply& reply, std::string& result, bool& fromServer)
    {
        fromServer = false;
        const char* failure = nullptr;
        switch (m_step) {
        case STEP_INFO: failure = OnInfo(reply, result, fromServer); break;
        case STEP_DOWN: failure = OnDownload(reply); break;
        case STEP_UP: failure = OnUpload(reply, result, fromServer); break;
        }
        if (failure == kPending) return false;
        if (failure) result = failure;
        return true;
    }

    // "NG,message": the server's own refusal, which the script sees as the server wrote it.
    static bool ServerRefused(const std::vector<std::string>& fields, std::string& result, bool& fromServer)
    {
        if (fields.size() < 2 || fields[0] != "NG" || fields[1].empty()) return false;
        result = fields[1];
        fromServer = true;
        return true;
    }

    // kPending when the next step went out.
    const char* OnInfo(const SSyncReply& reply, std::string& result, bool& fromServer)
    {
        const std::vector<std::string> fields = SplitReply(reply.body, m_encoding);
        if (ServerRefused(fields, result, fromServer)) return nullptr;
        if (fields.size() < 2 || fields[0] != "OK") return kBadInfo;
        m_serverTime = std::strtoll(fields[1].c_str(), nullptr, 10);
        if (CSaveFolder::Saves().GetModifiedTime(m_file, m_encoding, m_localTime)) m_localTime = 0;
        if (m_serverTime > m_localTime) {
            m_step = STEP_DOWN;
            const char* failure = SendQuery("down");
            return failure ? failure : kPending;
        }
        if (m_serverTime == m_localTime) return nullptr;
        return SendUpload();
    }

    const char* SendUpload()
    {
        std::vector<std::uint8_t> bytes;
        if (CSaveFolder::Saves().ReadResolved(m_path, CSaveData::kMaxFileSize, bytes)) return kCannotOpen;
        const std::vector<std::shared_ptr<CMimeMultiPart>> parts = {
            std::make_shared<CMimeMultiPart>(FormDataHeader("mode"), "up"),
            std::make_shared<CMimeMultiPart>(FormDataHeader("appname"), m_appname),
            std::make_shared<CMimeMultiPart>(FormDataHeader("id"), m_id),
            std::make_shared<CMimeMultiPart>(FormDataHeader("pass"), m_pass),
            std::make_shared<CMimeMultiPart>(FormDataHeader("filename"), m_baseName),
            std::make_shared<CMimeMultiPart>(FormDataHeader("filetime"), std::to_string(m_localTime)),
            std::make_shared<CMimeMultiPart>(FormDataHeader("file") + "; filename=\"" + m_baseName +
                                                 "\"\r\nContent-Type: application/octet-stream",
                                             std::string(bytes.begin(), bytes.end())),
        };
        std::string contentType;
        const std::string body = MultipartFormBody(parts, contentType);
        m_step = STEP_UP;
        m_engine.Log(3, kSyncRequest, "POST", m_server.target.c_str());
        return m_exchange.Send(m_server, m_server.target, &body, contentType) ? kConnectFailed : kPending;
    }

    // Any body that arrived whole with status 200 replaces the local file; whoever reads the file checks
    // what it holds. An error page, a cut body or an empty one never does.
    const char* OnDownload(const SSyncReply& reply)
    {
        if (reply.status != 200) {
            m_engine.Log(1, kSyncNotTaken, "the answer's status is not 200");
            return kTransferFailed;
        }
        if (reply.body.empty()) {
            m_engine.Log(1, kSyncNotTaken, "the answer has no body");
            return kTransferFailed;
        }
        std::string error;
        if (CSaveFolder::Saves().WriteResolved(m_path, {{reply.body.data(), reply.body.size()}}, error)) {
            m_engine.Log(1, kSyncNotWritten, error.c_str());
            return kTransferFailed;
        }
        // The copy takes the server's time, so both sides agree until either changes: a later local save
        // uploads, and a stale copy is never sent back over a newer one.
        if (platform::SetFileModifiedTime(m_path, m_serverTime)) m_engine.Log(1, kSyncTimeNotSet, m_file.c_str());
        return nullptr;
    }

    const char* OnUpload(const SSyncReply& reply, std::string& result, bool& fromServer)
    {
        const std::vector<std::string> fields = SplitReply(reply.body, m_encoding);
        if (ServerRefused(fields, result, fromServer)) return nullptr;
        if (!fields.empty() && fields[0] == "OK") return nullptr;
        return kBadUpload;
    }

    static constexpr const char* kPending = "";

    CVelisto& m_engine;
    const int m_encoding;
    const std::uint32_t m_deadlineMilliseconds;
    const SyncClock::time_point m_deadline;
    STEP m_step = STEP_INFO;
    CSyncExchange m_exchange;
    std::string m_file;
    std::string m_path;
    SRequestUrl m_server;
    std::string m_appname;
    std::string m_id;
    std::string m_pass;
    std::string m_baseName;
    std::string m_query;
    std::string m_account;
    std::string m_named;
    std::int64_t m_serverTime = 0;
    std::int64_t m_localTime = 0;
};

std::string CSaveData::SyncWithServer(const std::string& file, const std::string& server, const std::string& appname,
                                      const std::string& id, const std::string& pass)
{
    m_sync.reset();
    if (!m_engine) return kConnectFailed;
    CVelisto& engine = *m_engine;

    std::string path;
    if (file.empty() || ResolveSaveFile(file, path)) {
        engine.Log(1, kSyncOutsideSaves, file.c_str());
        return engine.Utf8ToScriptText(kCannotOpen);
    }
    const CUrl url(server);
    SRequestUrl request;
    if (AcceptRequestUrl(url, request)) {
        engine.Log(1, "%s", kSyncRefusedUrl);
        return engine.Utf8ToScriptText(kConnectFailed);
    }
    // The sync's fields follow the query; a fragment has no place before them.
    request.target = url.GetPath() + url.GetQuery();
    // The name goes into the form's part headers between quotes.
    const std::string baseName = SyncBaseName(file);
    if (baseName.find_first_of("\"\r\n") != std::string::npos) {
        engine.Log(1, kSyncOutsideSaves, file.c_str());
        return engine.Utf8ToScriptText(kCannotOpen);
    }
    auto sync = std::make_shared<CSaveSync>(engine, m_syncDeadline);
    const std::string failure = sync->Start(file, path, request, appname, id, pass, baseName);
    if (!failure.empty()) return engine.Utf8ToScriptText(failure);
    m_sync = sync;
    return std::string();
}

bool CSaveData::PollSync(std::string& result)
{
    result.clear();
    if (!m_sync) return true;
    // Held for the poll: what it logs may reach code that starts or cancels another sync.
    const std::shared_ptr<CSaveSync> sync = m_sync;
    bool fromServer = false;
    if (!sync->Poll(result, fromServer)) return false;
    if (m_sync == sync) m_sync.reset();
    if (!fromServer && !result.empty() && m_engine) result = m_engine->Utf8ToScriptText(result);
    return true;
}

void CSaveData::CancelSync() { m_sync.reset(); }

} // namespace velisto
