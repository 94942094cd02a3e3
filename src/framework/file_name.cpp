// A path split into folder, stem and extension at a chosen separator byte.
#include "framework/file_name.h"

#include "framework/text_encoding.h"

namespace velisto {

namespace {

// The last `wanted` byte that is a character of its own. Shift-JIS trail
// bytes include "\" (0x5C), so those encodings are walked forward from a character start;
// UTF-8 trail bytes never fall below 0x80, and a byte search is both correct there and
// immune to malformed lead bytes.
std::string::size_type FindLastCharacter(const std::string& text, char wanted, int encoding)
{
    if (encoding == ENCODING_UTF8) return text.rfind(wanted);
    std::string::size_type found = std::string::npos;
    for (std::string::size_type i = 0; i < text.size();) {
        int trail = 0;
        if (IsLeadByte(static_cast<unsigned char>(text[i]), encoding, &trail)) {
            i += 1 + static_cast<std::string::size_type>(trail);
            continue;
        }
        if (text[i] == wanted) found = i;
        ++i;
    }
    return found;
}

} // namespace

CFileName::CFileName(const std::string& path, char separator)
    : m_path(path), m_separator(separator), m_encodingType(GetProcessEncoding())
{}

std::string::size_type CFileName::FindLastSeparator() const
{
    return FindLastCharacter(m_path, m_separator, m_encodingType);
}

std::string CFileName::GetFileNamePart() const
{
    const auto separator = FindLastSeparator();
    return separator == std::string::npos ? m_path : m_path.substr(separator + 1);
}

std::string CFileName::GetDirectory() const
{
    const auto separator = FindLastSeparator();
    return separator == std::string::npos ? std::string() : m_path.substr(0, separator);
}

std::string CFileName::GetDirectoryWithSeparator() const
{
    std::string directory = GetDirectory();
    if (!directory.empty()) directory.push_back(m_separator);
    return directory;
}

std::string CFileName::GetStem() const
{
    const std::string name = GetFileNamePart();
    const auto dot = FindLastCharacter(name, '.', m_encodingType);
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string CFileName::GetExtension() const
{
    const std::string name = GetFileNamePart();
    const auto dot = FindLastCharacter(name, '.', m_encodingType);
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string CFileName::GetPathWithoutExtension() const { return GetDirectoryWithSeparator() + GetStem(); }

} // namespace velisto
