// [unison]: one save file kept in step with a web server's copy by last-write time.
#include "script/save_data.h"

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
#include "platform/sleep.h"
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

enum EXCHANGE { EXCHANGE_DONE, EXCHANGE_NOT_SENT, EXCHANGE_FAILED, EXCHANGE_TIMED_OUT };

struct SSyncReply {
    int status = 0;
    std::string body;
    // The socket's error pair when the exchange failed.
    int errorCode = 0;
    int systemError = 0;
};

// One request and its whole response, polled until the deadline; the socket goes with the call.
EXCHANGE ExchangeWithServer(const CUrl& url, const std::string& target, const std::string* body,
                            const std::string& contentType, SyncClock::time_point deadline, SSyncReply& reply)
{
    CHttpResponseParser::SLimits limits;
    limits.memoryBody = CSaveData::kMaxFileSize;
    CHttpSocket socket(url.GetHost(), static_cast<std::uint16_t>(url.GetPort()), limits);
    socket.SetNonBlocking();
    socket.SetSecure(url.IsHttps());
    const auto failed = [&](EXCHANGE outcome) {
        reply.errorCode = socket.GetErrorCode();
        reply.systemError = socket.GetSystemError();
        return outcome;
    };
    if (!contentType.empty()) socket.SetRequestHeaders({{"Content-Type", contentType}});
    if (socket.SendRequest(target, body)) return failed(EXCHANGE_NOT_SENT);
    for (;;) {
        if (SyncClock::now() >= deadline) return EXCHANGE_TIMED_OUT;
        // A connection refused shows only on a later poll: it is still a request that was not sent.
        const bool connected = socket.GetState() == CClientSocket::STATE_CONNECTED;
        if (socket.GetPendingSendSize() != 0) {
            if (socket.Flush()) return failed(connected ? EXCHANGE_FAILED : EXCHANGE_NOT_SENT);
        } else {
            std::uint64_t length = 0;
            const CHttpSocket::READ read = socket.ReadResponse(&reply.body, &length);
            if (read == CHttpSocket::READ_FAILED) return failed(EXCHANGE_FAILED);
            if (read == CHttpSocket::READ_FINISHED) {
                reply.status = socket.GetStatus();
                return EXCHANGE_DONE;
            }
        }
        platform::SleepMilliseconds(1);
    }
}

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

std::string CSaveData::SyncWithServer(const std::string& file, const std::string& server, const std::string& appname,
                                      const std::string& id, const std::string& pass)
{
    if (!m_engine) return kConnectFailed;
    CVelisto& engine = *m_engine;
    const int encoding = engine.GetScriptEncoding();
    const SyncClock::time_point deadline = SyncClock::now() + std::chrono::milliseconds(m_syncDeadline);

    std::string path;
    if (file.empty() || ResolveSaveFile(file, path)) {
        engine.Log(1, kSyncOutsideSaves, file.c_str());
        return engine.Utf8ToScriptText(kCannotOpen);
    }
    const CUrl url(server);
    if ((!url.IsPlainHttp() && !url.IsHttps()) || url.GetHost().empty() ||
        (!url.GetPortText().empty() && url.GetPort() <= 0) || url.GetPort() > 65535) {
        engine.Log(1, "%s", kSyncRefusedUrl);
        return engine.Utf8ToScriptText(kConnectFailed);
    }

    // The name goes into the form's part headers between quotes.
    const std::string baseName = SyncBaseName(file);
    if (baseName.find_first_of("\"\r\n") != std::string::npos) {
        engine.Log(1, kSyncOutsideSaves, file.c_str());
        return engine.Utf8ToScriptText(kCannotOpen);
    }
    std::string target = url.GetPath() + url.GetQuery();
    target += url.GetQuery().empty() ? '?' : '&';
    const std::string account = "&appname=" + UrlEncode(appname) + "&id=" + UrlEncode(id) + "&pass=";
    const std::string named = "&filename=" + UrlEncode(baseName);

    // Every failure past here is logged with its cause; the password never is.
    const auto exchange = [&](const std::string& mode, const std::string* body, const std::string& contentType,
                              SSyncReply& reply) -> const char* {
        std::string fullTarget = url.GetPath() + url.GetQuery();
        std::string shown = fullTarget;
        if (!body) {
            const std::string query = target + "mode=" + mode + account;
            fullTarget = query + UrlEncode(pass) + named;
            shown = query + "***" + named;
        }
        engine.Log(3, kSyncRequest, body ? "POST" : "GET", shown.c_str());
        const EXCHANGE outcome = ExchangeWithServer(url, fullTarget, body, contentType, deadline, reply);
        if (const char* cause = DescribeRequestError(reply.errorCode))
            engine.Log(1, kSyncRequestError, cause, reply.errorCode, reply.systemError);
        switch (outcome) {
        case EXCHANGE_DONE: return nullptr;
        case EXCHANGE_NOT_SENT: return kConnectFailed;
        case EXCHANGE_FAILED: return kTransferFailed;
        case EXCHANGE_TIMED_OUT: engine.Log(1, kSyncTimedOut, m_syncDeadline); return kTransferFailed;
        }
        return kTransferFailed;
    };

    SSyncReply info;
    if (const char* failure = exchange("info", nullptr, std::string(), info)) return engine.Utf8ToScriptText(failure);
    const std::vector<std::string> infoFields = SplitReply(info.body, encoding);
    if (infoFields.size() >= 2 && infoFields[0] == "NG" && !infoFields[1].empty()) return infoFields[1];
    if (infoFields.size() < 2 || infoFields[0] != "OK") return engine.Utf8ToScriptText(kBadInfo);
    const std::int64_t serverTime = std::strtoll(infoFields[1].c_str(), nullptr, 10);

    std::int64_t localTime = 0;
    if (CSaveFolder::Saves().GetModifiedTime(file, encoding, localTime)) localTime = 0;

    if (serverTime > localTime) {
        SSyncReply down;
        if (const char* failure = exchange("down", nullptr, std::string(), down))
            return engine.Utf8ToScriptText(failure);
        // Only a whole save file the engine reads replaces the local one: an error page or a cut body never does.
        CSaveFileContent content;
        const char* refusal = nullptr;
        if (down.status != 200)
            refusal = "the answer's status is not 200";
        else if (DecodeFile(reinterpret_cast<const std::uint8_t*>(down.body.data()), down.body.size(), content))
            refusal = "the body is no save file";
        if (refusal) {
            engine.Log(1, kSyncNotTaken, refusal);
            return engine.Utf8ToScriptText(kTransferFailed);
        }
        std::string error;
        if (CSaveFolder::Saves().WriteResolved(path, {{down.body.data(), down.body.size()}}, error)) {
            engine.Log(1, kSyncNotWritten, error.c_str());
            return engine.Utf8ToScriptText(kTransferFailed);
        }
        // The copy takes the server's time, so both sides agree until either changes: a later local save
        // uploads, and a stale copy is never sent back over a newer one.
        if (platform::SetFileModifiedTime(path, serverTime)) engine.Log(1, kSyncTimeNotSet, file.c_str());
        return std::string();
    }
    if (serverTime == localTime) return std::string();

    std::vector<std::uint8_t> bytes;
    if (CSaveFolder::Saves().ReadResolved(path, kMaxFileSize, bytes)) return engine.Utf8ToScriptText(kCannotOpen);
    const std::vector<std::shared_ptr<CMimeMultiPart>> parts = {
        std::make_shared<CMimeMultiPart>(FormDataHeader("mode"), "up"),
        std::make_shared<CMimeMultiPart>(FormDataHeader("appname"), appname),
        std::make_shared<CMimeMultiPart>(FormDataHeader("id"), id),
        std::make_shared<CMimeMultiPart>(FormDataHeader("pass"), pass),
        std::make_shared<CMimeMultiPart>(FormDataHeader("filename"), baseName),
        std::make_shared<CMimeMultiPart>(FormDataHeader("filetime"), std::to_string(localTime)),
        std::make_shared<CMimeMultiPart>(FormDataHeader("file") + "; filename=\"" + baseName +
                                             "\"\r\nContent-Type: application/octet-stream",
                                         std::string(bytes.begin(), bytes.end())),
    };
    std::string contentType;
    const std::string body = MultipartFormBody(parts, contentType);

    SSyncReply up;
    if (const char* failure = exchange("up", &body, contentType, up)) return engine.Utf8ToScriptText(failure);
    const std::vector<std::string> upFields = SplitReply(up.body, encoding);
    if (upFields.size() >= 2 && upFields[0] == "NG" && !upFields[1].empty()) return upFields[1];
    if (!upFields.empty() && upFields[0] == "OK") return std::string();
    return engine.Utf8ToScriptText(kBadUpload);
}

} // namespace velisto
