// The HTTP/1.1 side of a server connection: requests parsed a piece at a time into OnGet and OnPost,
// and responses queued in order.
#pragma once

#include "net/server_socket.h"

#include <cstddef>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace velisto {

class CHttpActor : public CActor {
public:
    // Caps against runaway input: the request line and headers, and a POST body.
    static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
    static constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

    enum STATE { STATE_NEW, STATE_METHOD, STATE_TARGET, STATE_VERSION, STATE_HEADERS, STATE_BODY };

    using CActor::CActor;

    bool OnReceive(const char* data, std::size_t length) override;

    virtual void SendOk(const char* body, std::size_t length);
    // A reply that is not keepAlive says "Connection: close" and ends the connection once it is sent.
    virtual void WriteResponse(const std::string& status, const char* body, std::size_t length, bool keepAlive,
                               const std::map<std::string, std::string>& headers);
    virtual void SendResponse(const std::string& status, const char* body, std::size_t length, bool keepAlive);
    virtual void OnGet(const std::string& target) = 0;
    // body holds length bytes and a 0 byte after them.
    virtual void OnPost(const std::string& target, const char* body, std::size_t length) = 0;

    // Feeds received bytes through the parser; pipelined requests are handled in order, each once the send
    // queue has room. A request that cannot be served is answered with an error status, and the
    // connection then ends.
    void ParseRequest(const char* data, std::size_t length);

    STATE GetState() const { return m_state; }
    // The headers of the request last read whole, names lower-cased, values without the blanks around them.
    const std::map<std::string, std::string>& GetHeaders() const { return m_headers; }

    // The "Date" value of a response at that UTC time.
    static std::string FormatDate(const std::tm& utc);
    // Whether a Host value names this machine's loopback (or is absent).
    static bool IsLoopbackHost(const std::string& host);
    // Whether a browser marked the request as made by a page of another site (Sec-Fetch-Site, or a
    // Referer that is no page of the server named by Host).
    static bool IsSentFromAnotherSite(const std::map<std::string, std::string>& headers);

private:
    void Refuse(const char* status);
    void EndLine();
    void EndHead();
    std::size_t ReadBody(const char* data, std::size_t length);

    STATE m_state = STATE_NEW;
    std::string m_method;
    bool m_isPost = false;
    std::string m_target;
    bool m_crSeen = false;
    std::string m_line;
    std::vector<std::string> m_headerLines;
    std::map<std::string, std::string> m_headers;
    std::size_t m_contentLength = 0;
    std::size_t m_headBytes = 0;
    std::string m_body;
};

} // namespace velisto
