// Ini text reader: sections of key = value lines, ";" comment lines, escapes in names and keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace velisto {

class CIni {
public:
    using KeyMap = std::map<std::string, std::string>;
    using SectionMap = std::map<std::string, KeyMap>;

    CIni();
    virtual ~CIni() = default;

    // Decides which bytes start multibyte characters while parsing and trimming; starts as the
    // process encoding type.
    int GetEncodingType() const { return m_encodingType; }
    void SetEncodingType(int encodingType) { m_encodingType = encodingType; }

    // Replaces all content with the sections read from the text, which ends at its first NUL.
    // Any text is accepted, so this never fails (false, as every successful parse).
    bool Parse(const char* text);
    bool Parse(const std::string& text);

    const SectionMap& GetSections() const { return m_sections; }

    // Absent section or key: empty text.
    std::string GetString(const std::string& section, const std::string& key) const;
    // The value whenever the key is present, even when it is empty.
    std::string GetStringOr(const std::string& section, const std::string& key, const std::string& fallback) const;
    // The int getters convert like atoi, but saturate at the int range instead of overflowing;
    // an absent or empty value gives the fallback.
    std::int32_t GetIntOr(const std::string& section, const std::string& key, std::int32_t fallback) const;
    bool GetBoolOr(const std::string& section, const std::string& key, bool fallback) const;

    // Headers of pre-rendered fonts: the section "FONT".
    std::int32_t GetFontInt(const std::string& key) const;
    bool GetFontColor32() const;

    // Strips tab, line feed, carriage return and space at both ends; multibyte characters are
    // never white space, whatever their trail bytes are.
    std::string Trim(const std::string& text) const;

private:
    void ParseBytes(const char* text, std::size_t length);
    const std::string* Find(const std::string& section, const std::string& key) const;

    int m_encodingType;
    SectionMap m_sections;
};

} // namespace velisto
