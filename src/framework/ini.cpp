// Ini text reader: sections of key = value lines, ";" comment lines, escapes in names and keys.
#include "framework/ini.h"

#include "framework/script_attributes.h"
#include "framework/text_encoding.h"

#include <algorithm>
#include <cstring>

namespace velisto {

namespace {

// The parser's states: LINE_START skips blanks and picks the kind of line, SECTION and KEY gather
// a name up to "]" or "=", VALUE runs to the line feed, and COMMENT drops bytes up to the line
// feed.
enum class State { LINE_START, SECTION, KEY, VALUE, COMMENT };

// Only these four ASCII bytes count as blanks, both for skipping the start of a line and in Trim.
bool IsIniSpace(unsigned char byte) { return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' '; }

} // namespace

CIni::CIni() : m_encodingType(GetProcessEncoding()) {}

bool CIni::Parse(const char* text)
{
    // A null pointer parses as empty text, which still clears every section.
    ParseBytes(text, text ? std::strlen(text) : 0);
    return false;
}

bool CIni::Parse(const std::string& text)
{
    // find gives npos when there is no NUL, so min keeps the whole size; "a=1\0b=2" (size 7)
    // parses only its first 3 bytes.
    ParseBytes(text.data(), std::min(text.size(), text.find('\0')));
    return false;
}

// Keys gather in collected and pass to m_sections only at the next "[" or at the end. Keys before
// any header go to the section named "". A repeated header replaces the earlier section's keys,
// and a repeated key keeps its last value.
void CIni::ParseBytes(const char* text, std::size_t length)
{
    m_sections.clear();
    State state = State::LINE_START;
    std::string section;
    std::string key;
    std::string value;
    KeyMap collected;

    std::size_t i = 0;
    while (i < length) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        int trail = 0;
        // A multibyte character is copied whole, so its trail bytes are never taken for "]", "=",
        // "\\" or a line feed.
        if (IsLeadByte(byte, m_encodingType, &trail)) {
            const std::size_t size = 1 + static_cast<std::size_t>(trail);
            // A character cut off by the end of the text is dropped.
            if (size > length - i) break;
            switch (state) {
            case State::LINE_START:
                key.append(text + i, size);
                state = State::KEY;
                break;
            case State::SECTION: section.append(text + i, size); break;
            case State::KEY: key.append(text + i, size); break;
            case State::VALUE: value.append(text + i, size); break;
            case State::COMMENT: break;
            }
            i += size;
            continue;
        }

        switch (state) {
        case State::LINE_START:
            if (IsIniSpace(byte)) break;
            if (byte == ';') {
                state = State::COMMENT;
            } else if (byte == '[') {
                // The keys read so far belong to the section before this header. The unnamed
                // section gets its entry here even when it holds no keys.
                m_sections[section] = std::move(collected);
                collected.clear();
                section.clear();
                state = State::SECTION;
            } else {
                key.push_back(static_cast<char>(byte));
                state = State::KEY;
            }
            break;
        case State::SECTION:
        case State::KEY: {
            std::string& target = state == State::SECTION ? section : key;
            // Carriage returns are dropped, so CRLF text reads like LF text.
            if (byte == '\r') break;
            if (state == State::SECTION && byte == ']') {
                state = State::LINE_START;
            } else if (state == State::KEY && byte == '=') {
                state = State::VALUE;
            } else if (byte == '\\') {
                // An escape with no byte left to take ends the text.
                if (i + 1 >= length) {
                    i = length;
                    continue;
                }
                // The escaped byte is kept as it is: "a\=b = 1" gives the key "a=b".
                target.push_back(text[++i]);
            } else {
                target.push_back(static_cast<char>(byte));
            }
            break;
        }
        case State::VALUE:
            if (byte == '\n') {
                // Both sides are trimmed: "  name = Alice \r\n" stores "name" -> "Alice".
                collected[Trim(key)] = Trim(value);
                key.clear();
                value.clear();
                state = State::LINE_START;
            } else if (byte != '\r') {
                value.push_back(static_cast<char>(byte));
            }
            break;
        case State::COMMENT:
            if (byte == '\n') state = State::LINE_START;
            break;
        }
        ++i;
    }

    // A last line with no line feed still counts, and a key there with no "=" gets an empty value.
    if (!key.empty()) collected[Trim(key)] = Trim(value);
    // The current section is always stored, even with no keys, so a parse leaves at least one
    // section.
    m_sections[section] = std::move(collected);
}

// Leading blanks move begin. end follows the end of the last character that is not a blank, so "\t
// ab \r" gives begin 2 and end 4, which is "ab".
std::string CIni::Trim(const std::string& text) const
{
    const std::size_t length = text.size();
    std::size_t begin = 0;
    while (begin < length && IsIniSpace(static_cast<unsigned char>(text[begin]))) ++begin;

    std::size_t end = begin;
    for (std::size_t i = begin; i < length;) {
        int trail = 0;
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (IsLeadByte(byte, m_encodingType, &trail)) {
            // A lead byte whose trail runs past the text keeps everything up to the end.
            i = std::min(length, i + 1 + static_cast<std::size_t>(trail));
            end = i;
        } else {
            ++i;
            if (!IsIniSpace(byte)) end = i;
        }
    }
    return text.substr(begin, end - begin);
}

// The pointer points into m_sections and lasts until the next Parse.
const std::string* CIni::Find(const std::string& section, const std::string& key) const
{
    auto sectionIt = m_sections.find(section);
    if (sectionIt == m_sections.end()) return nullptr;
    auto keyIt = sectionIt->second.find(key);
    return keyIt == sectionIt->second.end() ? nullptr : &keyIt->second;
}

std::string CIni::GetString(const std::string& section, const std::string& key) const
{
    const std::string* value = Find(section, key);
    return value ? *value : std::string();
}

std::string CIni::GetStringOr(const std::string& section, const std::string& key, const std::string& fallback) const
{
    const std::string* value = Find(section, key);
    return value ? *value : fallback;
}

std::int32_t CIni::GetIntOr(const std::string& section, const std::string& key, std::int32_t fallback) const
{
    const std::string* value = Find(section, key);
    // For numbers an empty value counts as absent, while GetStringOr returns it as it is.
    return value && !value->empty() ? attributes::ParseInt(*value) : fallback;
}

bool CIni::GetBoolOr(const std::string& section, const std::string& key, bool fallback) const
{
    const std::string* value = Find(section, key);
    // Any value that reads as a nonzero number is true.
    return value && !value->empty() ? attributes::ParseInt(*value) != 0 : fallback;
}

std::int32_t CIni::GetFontInt(const std::string& key) const { return GetIntOr("FONT", key, 0); }

bool CIni::GetFontColor32() const { return GetBoolOr("FONT", "COLOR_32", false); }

} // namespace velisto
