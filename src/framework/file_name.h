// A path split into folder, stem and extension at a chosen separator byte.
#pragma once

#include <string>

namespace velisto {

class CFileName {
public:
    // The encoding type is the process value at construction.
    explicit CFileName(const std::string& path, char separator = '\\');
    virtual ~CFileName() = default;

    std::string GetPath() const { return m_path; }
    char GetSeparator() const { return m_separator; }
    int GetEncodingType() const { return m_encodingType; }

    // The path before its last separator; empty when there is none.
    std::string GetDirectory() const;
    // GetDirectory and the separator; empty when the directory is empty.
    std::string GetDirectoryWithSeparator() const;
    // The file-name part up to its last "."; all of it when it has none.
    std::string GetStem() const;
    // The file-name part after its last "." (without it); empty when it has none.
    std::string GetExtension() const;
    std::string GetPathWithoutExtension() const;
    // The text after the last separator; the whole path when it has none.
    std::string GetFileName() const { return GetFileNamePart(); }

protected:
    std::string m_path;
    char m_separator;
    int m_encodingType;

private:
    std::string::size_type FindLastSeparator() const;
    std::string GetFileNamePart() const;
};

} // namespace velisto
