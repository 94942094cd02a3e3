// Generic reader of the tag language: character tables as data, one virtual hook per element.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velisto {

class CScriptParser {
public:
    using ParameterMap = std::map<std::string, std::string>;

    CScriptParser();
    virtual ~CScriptParser() = default;
    CScriptParser(const CScriptParser&) = delete;
    CScriptParser& operator=(const CScriptParser&) = delete;

    // The text stays the caller's and must outlive the parse; reading stops at its first NUL.
    virtual void SetText(const char* text);
    virtual int GetEncoding() const { return m_encoding; }
    virtual void SetEncoding(int encoding) { m_encoding = encoding; }
    virtual void Parse();

    std::int32_t GetLine() const { return m_line; }

protected:
    virtual void OnClickWaitChar(char) {}
    virtual void OnLineCommand(char, const std::string&, const std::vector<std::string>&) {}
    virtual void OnTag(char, char, const std::string&, const ParameterMap&) {}
    virtual void OnLineHead() {}
    virtual void OnText(const std::string&) {}
    virtual void OnLineEnd(const std::string&) {}
    virtual void OnBlankLine() {}

    virtual void ReadLineCommand(char introducer);
    virtual void ReadTag(char opener);
    virtual void ReadText();
    // Skips tabs, carriage returns and comments, and spaces / line feeds when asked; true when
    // anything was skipped.
    virtual bool SkipSpace(bool spaces, bool lineFeeds);
    // Up to a terminator (not consumed); the escape character takes the next character literally.
    virtual void ReadQuoted(const char* terminators, std::string& out);
    // As ReadQuoted, also ending (consumed) where SkipSpace skips something.
    virtual void ReadToken(const char* terminators, std::string& out);

    // Passes one byte, counting lines and line starts.
    void Advance();
    // Bytes in the character at the cursor, never past the NUL.
    std::size_t CharLength(const char* cursor) const;
    // Appends the character at the cursor and passes it.
    void TakeChar(std::string& out);
    void PassChar();
    // Rebuilds the per-byte lookups from the tables; Parse calls it.
    void UpdateTables();
    bool StartsWith(const std::string& opener) const;
    static bool IsTerminator(char c, const char* terminators);

    const char* m_start = nullptr;
    const char* m_cursor = nullptr;
    const char* m_end = nullptr;
    std::int32_t m_line = 1;
    std::int32_t m_lineStart = 1;
    int m_encoding;
    std::set<char> m_clickWaitChars;
    std::set<char> m_lineCommandChars;
    std::map<char, char> m_tagOpeners;
    std::vector<std::string> m_lineComments;
    std::vector<std::pair<std::string, std::string>> m_blockComments;
    bool m_lettersStartLineTags = true;
    char m_escape = '\\';

private:
    // Bytes that end a text run (click wait, tag opener, NUL) and bytes that may start a skip.
    std::array<bool, 256> m_isStop{};
    std::array<bool, 256> m_isSkipStart{};
};

} // namespace velisto
