// URLs split into scheme, host, port, path, query and fragment.
#pragma once

#include "framework/file_name.h"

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

} // namespace velisto
