// The HTTP request of [httpget] and [httppost]: one at a time, polled once per frame, never waited for.
#include "tags/velisto_http.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "core/tag_context.h"
#include "core/velisto_variables.h"
#include "framework/engine_messages.h"
#include "framework/file.h"
#include "framework/file_name.h"
#include "framework/save_folder.h"
#include "framework/serializer.h"
#include "net/http_socket.h"
#include "net/multipart.h"
#include "net/url.h"
#include "platform/tcp_socket.h"

namespace velisto {

namespace {

constexpr const char* kNotSent = "ドメインが見つからないか、不正なURLです";
constexpr const char* kSendFailed = "サーバとの通信に失敗しました";
constexpr const char* kReceiveFailed = "サーバからの受信に失敗しました";
constexpr const char* kFormFileMissing = "%sパラメータで指定されたファイルが見つかりません。";
constexpr const char* kFieldWithoutValue = "%sパラメータに対応する %sパラメータまたは %sパラメータがありません。";
constexpr const char* kSchemeRefused = "only http and https URLs are sent";
constexpr const char* kPortRefused = "the port of the URL is not a number from 1 to 65535";
constexpr const char* kHostRefused = "the URL names no host";
constexpr const char* kFormFileTooLarge = "the file of %s is larger than a form may send (64 MiB)";

// Each %llu gets its limit in whole MiB, filled in by ReceiveFailureText.
constexpr const char* kReplyTooLarge = "the reply is larger than %llu MiB, the most a reply kept in memory may hold";
constexpr const char* kDownloadTooLarge = "the download is larger than %llu MiB, the most one download may write";
constexpr const char* kDiskNearlyFull = "the download would leave less than %llu MiB free on the disk";

// A form file is read whole into memory; larger ones are refused before anything is allocated.
constexpr std::int64_t kMaxFormFileSize = 64 << 20;

// Compares the first eight characters as text, so only dotted addresses in 169.254.x.x match.
bool IsLinkLocal(const std::string& address) { return address.compare(0, 8, "169.254.") == 0; }

// What the log says of a URL refused before a socket exists.
const char* UrlRefusalReason(URL_REFUSAL refusal)
{
    const struct {
        URL_REFUSAL refusal;
        const char* reason;
    } kReasons[] = {
        {URL_REFUSED_SCHEME, kSchemeRefused},
        {URL_REFUSED_HOST, kHostRefused},
        {URL_REFUSED_PORT, kPortRefused},
    };
    for (const auto& entry : kReasons)
        if (entry.refusal == refusal) return entry.reason;
    // A refusal not listed reports the scheme reason.
    return kSchemeRefused;
}

// The result text of a failed receive: what the socket's code says, where it says more than the failure.
std::string ReceiveFailureText(int errorCode)
{
    // Each entry pairs an error code with its message and the limit it names.
    const struct {
        int code;
        const char* format;
        std::uint64_t bytes;
    } kTexts[] = {
        {HTTP_ERROR_BODY_TOO_LARGE, kReplyTooLarge, CHttpResponseParser::SLimits().memoryBody},
        {HTTP_ERROR_DOWNLOAD_TOO_LARGE, kDownloadTooLarge, CHttpSocket::SDownloadLimits().maxBytes},
        {HTTP_ERROR_DISK_NEARLY_FULL, kDiskNearlyFull, CHttpSocket::SDownloadLimits().keepFree},
    };
    for (const auto& text : kTexts) {
        if (text.code != errorCode) continue;
        char line[256];
        // The shift rounds down to whole MiB, e.g. 3670016 bytes prints 3.
        std::snprintf(line, sizeof(line), text.format, static_cast<unsigned long long>(text.bytes >> 20));
        return line;
    }
    return kReceiveFailed;
}

} // namespace

CVelistoHttp::CVelistoHttp(CTagContext& context) : m_context(context)
{
    const std::string address = platform::GetLocalIPv4Address();
    // With no local IPv4 address, or only a link-local one, host names are mapped to NAT64
    // addresses before connecting.
    m_useNat64 = address.empty() || IsLinkLocal(address);
}

CVelistoHttp::~CVelistoHttp() = default;

// Returns true only when a request already runs; otherwise false, even on refusal, because the
// result variables and event are then written at once.
bool CVelistoHttp::Request(const CScriptBlock& block)
{
    if (m_socket) return true;
    // The block is stored first because Refuse and WriteResult read the result variable names from
    // it, and the old download path is cleared.
    m_block = block;
    m_saveFile.clear();

    SRequestUrl request;
    if (const URL_REFUSAL refusal = AcceptRequestUrl(CUrl(block.GetParameter("url")), request)) {
        Refuse(RefusedUrlErrorCode(refusal), UrlRefusalReason(refusal));
        return false;
    }
    std::string saveFile;
    std::string refusal;
    // The filename is resolved for writing in the save folder; a true return is a refusal with its
    // reason in refusal.
    if (block.HasParameter("filename") &&
        CSaveFolder::ResolveScriptWrite(block.GetParameter("filename"), m_context.GetScriptEncoding(), saveFile,
                                        refusal)) {
        Refuse(HTTP_ERROR_FILE, refusal.c_str());
        return false;
    }

    std::string certificateName;
    if (m_useNat64) {
        const std::string nat64 = MakeNat64Address(request.host);
        // The mapped address replaces the host for connecting, while the original name is kept for
        // the certificate check; with no mapping the certificate name stays empty.
        if (!nat64.empty()) certificateName = std::exchange(request.host, nat64);
    }
    m_socket = std::make_shared<CHttpSocket>(request.host, request.port);
    m_socket->SetNonBlocking();
    m_socket->SetSecure(request.secure);
    m_socket->SetCertificateName(certificateName);

    std::map<std::string, std::string> headers;
    // Pairs are read from header_key0/header_value0 upward and stop at the first number missing
    // either half; a repeated key keeps the later value.
    for (int n = 0;; ++n) {
        const std::string key = "header_key" + std::to_string(n);
        const std::string value = "header_value" + std::to_string(n);
        if (!block.HasParameter(key) || !block.HasParameter(value)) break;
        headers[block.GetParameter(key)] = block.GetParameter(value);
    }
    if (!saveFile.empty()) {
        m_saveFile = saveFile;
        m_socket->SetSaveFileName(saveFile);
        m_socket->SetFileOpener([](const std::string& path, platform::CAtomicFileWriter& writer, std::string& error) {
            return CSaveFolder::Saves().BeginWriteResolved(path, writer, error);
        });
    }

    bool failed = false;
    // Only httppost sends a body; its Content-Type replaces any script header with exactly that
    // key.
    if (block.GetName() == "httppost") {
        std::string body;
        std::string contentType;
        BuildForm(body, contentType);
        headers["Content-Type"] = contentType;
        m_socket->SetRequestHeaders(headers);
        failed = m_socket->SendRequest(request.target, &body);
    } else {
        m_socket->SetRequestHeaders(headers);
        failed = m_socket->SendRequest(request.target, nullptr);
    }
    if (failed) {
        // The socket is cleared before the result runs the event, so the event may start a new
        // request.
        const std::shared_ptr<CHttpSocket> socket = m_socket;
        m_socket.reset();
        WriteFailure(*socket, RESULT_NOT_SENT, kNotSent);
    }
    return false;
}

// Fields are read from key0 upward and stop at the first missing key; value wins over file, and a
// failing file is reported and skipped.
void CVelistoHttp::BuildForm(std::string& body, std::string& contentType)
{
    std::string form;
    std::vector<std::shared_ptr<CMimeMultiPart>> parts;
    bool hasFile = false;
    for (int n = 0;; ++n) {
        const std::string number = std::to_string(n);
        const std::string key = "key" + number;
        const std::string value = "value" + number;
        const std::string file = "file" + number;
        if (!m_block.HasParameter(key)) break;
        const std::string name = m_block.GetParameter(key);
        if (m_block.HasParameter(value)) {
            // The plain form joins the pairs as given, e.g. key0 a value0 1 and key1 b value1 2
            // give "a=1&b=2"; the multipart parts are built alongside and used only when a file
            // exists.
            if (!form.empty()) form += '&';
            form += name + "=" + m_block.GetParameter(value);
            parts.push_back(std::make_shared<CMimeMultiPart>(FormDataHeader(name), m_block.GetParameter(value)));
        } else if (m_block.HasParameter(file)) {
            const std::string path = m_block.GetParameter(file);
            CFile input;
            if (input.Open(path)) {
                m_context.ScriptError(1, m_block, kFormFileMissing, file.c_str());
                continue;
            }
            const std::int64_t size = input.GetSize();
            if (size < 0 || size > kMaxFormFileSize) {
                m_context.ScriptError(1, m_block, kFormFileTooLarge, file.c_str());
                continue;
            }
            auto bytes = MakeMemory(static_cast<std::uint32_t>(size));
            // A short read is reported like a missing file.
            if (input.Read(bytes->Data(), bytes->Size()) != bytes->Size()) {
                m_context.ScriptError(1, m_block, kFormFileMissing, file.c_str());
                continue;
            }
            // Only the last path component is sent as the file name.
            const std::string header = FormDataHeader(name) + "; filename=\"" + CFileName(path).GetFileName() + "\"";
            parts.push_back(std::make_shared<CMimeMultiPart>(header, bytes));
            hasFile = true;
        } else {
            m_context.ScriptError(1, m_block, kFieldWithoutValue, key.c_str(), value.c_str(), file.c_str());
        }
    }
    if (!hasFile) {
        body = form;
        contentType = "application/x-www-form-urlencoded";
        return;
    }
    body = MultipartFormBody(parts, contentType);
}

bool CVelistoHttp::Update()
{
    // Returns true only when idle; nothing is read until the whole request has been flushed.
    if (!m_socket) return true;
    // The result runs the tag's event, which may start the next request: the finished socket goes first.
    const std::shared_ptr<CHttpSocket> socket = m_socket;
    if (socket->GetPendingSendSize() != 0) {
        if (socket->Flush()) {
            m_socket.reset();
            WriteFailure(*socket, RESULT_SEND_FAILED, kSendFailed);
        }
        return false;
    }
    std::string body;
    std::uint64_t length = 0;
    // Pending keeps the socket for the next poll; both other cases clear it before the result runs
    // the event.
    switch (socket->ReadResponse(&body, &length)) {
    case CHttpSocket::READ_FAILED:
        m_socket.reset();
        WriteFailure(*socket, RESULT_RECEIVE_FAILED, ReceiveFailureText(socket->GetErrorCode()));
        break;
    case CHttpSocket::READ_FINISHED: {
        m_socket.reset();
        std::string error;
        // A failed install record is reported, but the result is still written with the status.
        if (!m_saveFile.empty() && CSaveFolder::RecordInstall(m_saveFile, socket->GetSavedFileIdentity(), error))
            m_context.ScriptError(1, m_block, messages::kNotInstalled, m_block.GetParameter("filename").c_str(),
                                  error.c_str());
        WriteResult(socket->GetStatus(), body, 0, 0);
        break;
    }
    case CHttpSocket::READ_PENDING: break;
    }
    return false;
}

// No variables are written and no event runs.
void CVelistoHttp::Cancel() { m_socket.reset(); }

void CVelistoHttp::SetResult(int code, const std::string& text)
{
    // With no request running, both codes are 0.
    const int errorCode = m_socket ? m_socket->GetErrorCode() : 0;
    const int systemError = m_socket ? m_socket->GetSystemError() : 0;
    WriteResult(code, text, errorCode, systemError);
}

// The log carries the reason; the script sees -1 and the not-sent text.
void CVelistoHttp::Refuse(int errorCode, const char* reason)
{
    m_context.ScriptError(1, m_block, "%s (%s)", kNotSent, reason);
    WriteResult(RESULT_NOT_SENT, kNotSent, errorCode, 0);
}

void CVelistoHttp::WriteFailure(const CHttpSocket& socket, int code, std::string text)
{
    // Before the first byte of the request went out (the look-up, the connection or its handshake
    // failed) the request was not sent, however many polls that took.
    if (socket.GetSentBytes() == 0) {
        code = RESULT_NOT_SENT;
        text = kNotSent;
    }
    // A known description of the socket's error code replaces the text.
    if (const char* detail = DescribeRequestError(socket.GetErrorCode())) text = detail;
    WriteResult(code, text, socket.GetErrorCode(), socket.GetSystemError());
}

// An empty varname_code or varname_data skips that variable; the event always runs last.
void CVelistoHttp::WriteResult(int code, const std::string& text, int errorCode, int systemError)
{
    CVelistoVariables& variables = m_context.GetVariables();
    const std::string codeName = m_block.GetParameter("varname_code");
    const std::string dataName = m_block.GetParameter("varname_data");
    if (!codeName.empty()) variables.SetInt(codeName, code);
    if (!dataName.empty()) {
        // Negative codes add both error numbers, e.g. code -3 with error 5 and system error 0
        // gives "text (5,0)", after conversion to the script's encoding; the buffer bounds the
        // length.
        if (code < 0) {
            char line[1024];
            std::snprintf(line, sizeof(line), "%s (%d,%d)", m_context.Utf8ToScriptText(text).c_str(), errorCode,
                          systemError);
            variables.SetText(dataName, line);
        } else {
            // A successful body is cut at its first NUL byte.
            variables.SetText(dataName, text.substr(0, text.find('\0')));
        }
    }
    m_context.InvokeEvent(m_block);
}

} // namespace velisto
