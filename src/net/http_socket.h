// HTTP/1.1 GET and POST over a client socket; the response is read a piece per poll.
#pragma once

#include "net/client_socket.h"
#include "net/http_response.h"
#include "net/url.h"
#include "platform/atomic_file.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace velisto {

// Codes of the error pair for requests refused before anything is sent, and for redirects.
enum : int {
    HTTP_ERROR_REQUEST_TEXT = 140,
    HTTP_ERROR_SCHEME = 145,
    HTTP_ERROR_PORT = 146,
    HTTP_ERROR_REDIRECT_TO_PLAIN = 147,
    HTTP_ERROR_TOO_MANY_REDIRECTS = 186,
    HTTP_ERROR_DOWNLOAD_TOO_LARGE = 490,
    HTTP_ERROR_DISK_NEARLY_FULL = 495,
    HTTP_ERROR_EMPTY_FILE = 521,
    HTTP_ERROR_FILE = 530,
};

class CHttpSocket : public CClientSocket {
public:
    enum READ { READ_FAILED, READ_PENDING, READ_FINISHED };

    static constexpr int kMaxRedirects = 5;

    // What one download may write: at most maxBytes, and never so much that less than keepFree bytes stay
    // free on the disk, looked at again after every checkStep bytes.
    struct SDownloadLimits {
        std::uint64_t maxBytes = std::uint64_t(256) << 20;
        std::uint64_t keepFree = std::uint64_t(64) << 20;
        std::uint64_t checkStep = std::uint64_t(1) << 20;
    };
    // Begins the file of a download (the path SetSaveFileName was given); true on failure.
    using FileOpener =
        std::function<bool(const std::string& path, platform::CAtomicFileWriter& writer, std::string& error)>;

    // The port is the one connected to: a URL's effective port comes from AcceptRequestUrl.
    CHttpSocket(const std::string& host, std::uint16_t port,
                const CHttpResponseParser::SLimits& limits = CHttpResponseParser::SLimits());
    ~CHttpSocket() override;

    void SetRequestHeaders(const std::map<std::string, std::string>& headers) { m_requestHeaders = headers; }
    // Later bodies go to this file, written whole or not at all: the old file stays until a body has
    // arrived whole, and a failed download leaves nothing behind.
    void SetSaveFileName(const std::string& name);
    // How the download file is begun; by default any path is. A caller that keeps writes inside a
    // folder begins them through it.
    void SetFileOpener(FileOpener opener) { m_openFile = std::move(opener); }
    void SetDownloadLimits(const SDownloadLimits& limits) { m_downloadLimits = limits; }
    // A GET without a body, a POST with one (also an empty one); true on failure. A header name or
    // value, target or host holding CR, LF or NUL is refused before anything is queued.
    bool SendRequest(const std::string& target, const std::string* body);
    // In memory mode body gets the body; in file mode length gets the size of the file written.
    READ ReadResponse(std::string* body, std::uint64_t* length);
    // The identity of the file the last finished download wrote, read from the file itself.
    const platform::CFileIdentity& GetSavedFileIdentity() const { return m_savedIdentity; }
    // Drops the response under way, and the file of an unfinished download.
    void Reset(bool keepInput);

    // The status and headers of the last response whose head was read.
    int GetStatus() const { return m_status; }
    const std::map<std::string, std::string>& GetResponseHeaders() const { return m_responseHeaders; }
    // The request text as it is queued, for tests and logs.
    std::string BuildRequestHead(const std::string& target, const std::string* body) const;

private:
    READ Failed(int code);
    // Starts the request of a redirect the head asks for; true when the head is one.
    bool FollowRedirect(READ* outcome);
    // The script's credentials are for the origin they were given for; a redirect elsewhere drops them.
    void DropCredentials();
    bool WriteFile(const char* data, std::size_t length);
    // 0, or the code of the download bound the next length bytes would pass.
    int CheckDownloadBound(std::size_t length);
    void DropFile();

    std::map<std::string, std::string> m_requestHeaders;
    std::string m_userAgent = "CHttpSocket/1.0 (Windows) Velisto Framework";
    bool m_lastWasPost = false;
    std::string m_lastTarget;
    int m_redirects = 0;
    CHttpResponseParser m_parser;
    bool m_reading = false;
    std::string m_input;
    int m_status = 0;
    std::map<std::string, std::string> m_responseHeaders;
    std::string m_saveFileName;
    FileOpener m_openFile;
    SDownloadLimits m_downloadLimits;
    platform::CAtomicFileWriter m_file;
    platform::CFileIdentity m_savedIdentity;
    std::uint64_t m_checkedAt = 0;
    // Why the download failed, where its sink's code would not say.
    int m_fileError = 0;
};

// The code of the error pair of a request refused for its URL (the script's or a redirect's).
int RefusedUrlErrorCode(URL_REFUSAL refusal);

// The message of a failure code that says more than the general message of its result (TLS and
// redirect refusals); nullptr for the others.
const char* DescribeRequestError(int code);

} // namespace velisto
