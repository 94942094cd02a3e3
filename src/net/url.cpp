// URLs split into scheme, host, port, path, query and fragment.
#include "net/url.h"

#include "framework/string_util.h"
#include "framework/text_encoding.h"

#include <algorithm>
#include <vector>

namespace velisto {

CUrl::CUrl(const std::string& text) : CFileName(std::string(), '/')
{
    std::string::size_type start = 0;
    const auto schemeEnd = text.find("://");
    if (schemeEnd != std::string::npos) {
        // The scheme keeps its "://" and its case, which IsPlainHttp and IsHttps compare against.
        m_scheme = text.substr(0, schemeEnd + 3);
        start = schemeEnd + 3;
    }
    // The host part also ends at "?" or "#": a URL without a path may still carry a query.
    auto hostEnd = text.find_first_of("/?#", start);
    if (hostEnd == std::string::npos) hostEnd = text.size();
    const std::string hostPart = text.substr(start, hostEnd - start);
    if (!hostPart.empty() && hostPart[0] == '[') {
        const auto close = hostPart.find(']');
        if (close == std::string::npos) {
            // An unclosed bracket leaves the whole part, bracket included, as the host, with no
            // port.
            m_host = hostPart;
        } else {
            m_host = hostPart.substr(1, close - 1);
            // Text after "]" counts as a port only when it starts with ":".
            if (close + 1 < hostPart.size() && hostPart[close + 1] == ':') m_port = hostPart.substr(close + 2);
        }
    } else {
        const auto colon = hostPart.find(':');
        // Split at the first colon: "a:b:c" gives host "a" and port "b:c".
        m_host = hostPart.substr(0, colon);
        if (colon != std::string::npos) m_port = hostPart.substr(colon + 1);
    }
    // Nothing follows the host, so there is no path, query or fragment to read.
    if (hostEnd == text.size()) return;

    std::string path;
    // A "?" inside the fragment starts no query.
    const auto question = text.find_first_of("?#", hostEnd);
    if (question != std::string::npos && text[question] == '?') {
        path = text.substr(hostEnd, question - hostEnd);
        const auto hash = text.rfind('#');
        if (hash != std::string::npos && hash > question) {
            m_query = text.substr(question, hash - question);
            m_fragment = text.substr(hash);
        } else {
            // The query keeps its "?" and the fragment its "#", so GetRequestTarget can join them
            // back unchanged.
            m_query = text.substr(question);
        }
    } else {
        const auto hash = text.find('#', hostEnd);
        path = text.substr(hostEnd, hash == std::string::npos ? std::string::npos : hash - hostEnd);
        if (hash != std::string::npos) m_fragment = text.substr(hash);
    }
    m_path = path.empty() ? path : NormalizePath(path);
}

int CUrl::GetPort() const
{
    long value = 0;
    for (char c : m_port) {
        // Reads leading digits only: "80x" gives 80, while AcceptRequestUrl refuses that text.
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > 0x7FFFFFFF) return 0;
    }
    return static_cast<int>(value);
}

bool CUrl::IsPlainHttp() const
{
    if (m_scheme.empty()) return true;
    return LowerAsciiBytes(m_scheme) == "http://";
}

bool CUrl::IsHttps() const { return LowerAsciiBytes(m_scheme) == "https://"; }

namespace {

// The port of a URL that names none.
std::uint16_t DefaultPort(bool secure) { return secure ? 443 : 80; }

// Empty for no port; false for a text that is no port at all.
bool ReadRequestPort(const std::string& text, std::uint16_t& port)
{
    port = 0;
    if (text.empty()) return true;
    // At most five digits, so stol cannot overflow; "08080" reads as 8080.
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long value = std::stol(text);
    // "0" and "65536" are refused, as no port at all is marked by an empty text.
    if (value < 1 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

} // namespace

URL_REFUSAL AcceptRequestUrl(const CUrl& url, SRequestUrl& request)
{
    if (!url.IsPlainHttp() && !url.IsHttps()) return URL_REFUSED_SCHEME;
    // The port before the host, so that a URL refused for both keeps the port's reason.
    std::uint16_t port = 0;
    if (!ReadRequestPort(url.GetPortText(), port)) return URL_REFUSED_PORT;
    if (url.GetHost().empty()) return URL_REFUSED_HOST;
    request.secure = url.IsHttps();
    request.host = url.GetHost();
    request.port = port ? port : DefaultPort(request.secure);
    request.target = url.GetRequestTarget();
    return URL_ACCEPTED;
}

std::string CUrl::NormalizePath(const std::string& path) const
{
    std::vector<std::string> segments;
    auto take = [&segments](const std::string& segment) {
        if (segment == ".") return;
        if (segment == "..") {
            // A ".." at the top has nothing to remove and is dropped, so the path never climbs
            // above its start.
            if (!segments.empty()) segments.pop_back();
            return;
        }
        segments.push_back(segment);
    };
    std::string current;
    bool endedWithSeparator = false;
    for (std::string::size_type i = 0; i < path.size();) {
        const auto byte = static_cast<unsigned char>(path[i]);
        int trail = 0;
        endedWithSeparator = false;
        if (IsLeadByte(byte, m_encodingType, &trail)) {
            // A lead byte's trail bytes are copied whole, so a trail byte equal to the separator
            // never splits a segment; min keeps a cut-off sequence at the end within the path.
            const auto end = std::min(path.size(), i + 1 + static_cast<std::string::size_type>(trail));
            current.append(path, i, end - i);
            i = end;
            continue;
        }
        if (path[i] == m_separator) {
            // A leading separator takes an empty first segment, which the join turns back into the
            // leading "/".
            take(current);
            current.clear();
            endedWithSeparator = true;
        } else {
            current.push_back(path[i]);
        }
        ++i;
    }
    if (!current.empty()) take(current);
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) joined.push_back(m_separator);
        joined += segments[i];
    }
    // "/a/./b/../c/" gives segments "", "a", "c" and so "/a/c/": the trailing separator is put
    // back.
    if (endedWithSeparator || path.empty()) joined.push_back(m_separator);
    return joined;
}

} // namespace velisto
