// URLs split into scheme, host, port, path, query and fragment.
#pragma once

#include "framework/file_name.h"

#include <cstdint>
#include <string>

namespace velisto {

class CUrl : public CFileName {
public:
    explicit CUrl(const std::string& text);
    ~CUrl() override = default;

    const std::string& GetScheme() const { return m_scheme; }
    const std::string& GetHost() const { return m_host; }
    const std::string& GetPortText() const { return m_port; }
    // The port text as a decimal number; 0 when it is empty or not a number that fits.
    int GetPort() const;
    const std::string& GetQuery() const { return m_query; }
    const std::string& GetFragment() const { return m_fragment; }
    std::string GetRequestTarget() const { return m_path + m_query + m_fragment; }
    // True when the scheme is absent or "http://" (any case).
    bool IsPlainHttp() const;
    // True when the scheme is "https://" (any case): the client speaks TLS to such a URL.
    bool IsHttps() const;

    std::string NormalizePath(const std::string& path) const;

private:
    std::string m_scheme;
    std::string m_host;
    std::string m_port;
    std::string m_query;
    std::string m_fragment;
};

// Why a URL is no request this client sends.
enum URL_REFUSAL { URL_ACCEPTED = 0, URL_REFUSED_SCHEME, URL_REFUSED_HOST, URL_REFUSED_PORT };

// Where a request to an accepted URL goes, and what its request line carries.
struct SRequestUrl {
    std::string host;
    // The URL's port, else the scheme's (80, or 443 when secure).
    std::uint16_t port = 0;
    bool secure = false;
    // Path, query and fragment as the URL holds them; an empty one goes out as "/".
    std::string target;
};

// Takes http and https URLs (no scheme counts as http) with a host, and a port text that is empty or a
// number from 1 to 65535 in at most five decimal digits; anything else in the port text is refused,
// never read up to its first non-digit.
URL_REFUSAL AcceptRequestUrl(const CUrl& url, SRequestUrl& request);

} // namespace velisto
