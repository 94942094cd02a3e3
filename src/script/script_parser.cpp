// Generic reader of the tag language: character tables as data, one virtual hook per element.
#include "script/script_parser.h"

#include <cstring>

#include "framework/text_encoding.h"

namespace velisto {

// The encoding starts as the process's and can be changed by SetEncoding before Parse; CharLength
// reads it to keep the bytes of a multibyte character together.
CScriptParser::CScriptParser() : m_encoding(GetProcessEncoding()) {}

void CScriptParser::SetText(const char* text)
{
    // A null text is read as empty text, so Parse finds a NUL at once instead of dereferencing
    // null.
    if (!text) text = "";
    m_start = text;
    m_cursor = text;
    m_end = text + std::strlen(text);
    m_line = 1;
    // A nonzero m_lineStart means no byte other than tabs and carriage returns has been passed
    // since the last line feed.
    m_lineStart = 1;
}

void CScriptParser::UpdateTables()
{
    // Both tables are rebuilt from scratch, so bytes dropped from the sets since the last parse
    // stop counting.
    m_isStop.fill(false);
    m_isSkipStart.fill(false);
    for (char c : m_clickWaitChars) m_isStop[static_cast<unsigned char>(c)] = true;
    for (const auto& entry : m_tagOpeners) m_isStop[static_cast<unsigned char>(entry.first)] = true;
    // NUL is a stop byte so that ReadText ends its run at the end of the text.
    m_isStop[0] = true;
    for (unsigned char c : {'\t', '\r', ' ', '\n'}) m_isSkipStart[c] = true;
    // Only the first byte of each opener is marked; SkipSpace confirms the whole opener with
    // StartsWith.
    for (const auto& opener : m_lineComments)
        if (!opener.empty()) m_isSkipStart[static_cast<unsigned char>(opener[0])] = true;
    for (const auto& pair : m_blockComments)
        if (!pair.first.empty()) m_isSkipStart[static_cast<unsigned char>(pair.first[0])] = true;
}

void CScriptParser::Parse()
{
    // SetText was never called, so there is nothing to read.
    if (!m_cursor) return;
    UpdateTables();
    // Checks go in this order, so a byte in both m_clickWaitChars and m_tagOpeners is taken as a
    // click wait. Leading spaces are not skipped here: "  @x" starts with a space, which ReadText
    // takes as text.
    while (*m_cursor) {
        SkipSpace(false, false);
        const char c = *m_cursor;
        if (!c) break;
        if (m_clickWaitChars.count(c)) {
            OnClickWaitChar(c);
            Advance();
            continue;
        }
        if (m_tagOpeners.count(c)) {
            Advance();
            ReadTag(c);
            continue;
        }
        if (c == '\n') {
            // Comment text passes through Advance and clears the line-start counter, so only a
            // line holding nothing but tabs and carriage returns counts as blank.
            if (m_lineStart) OnBlankLine();
            Advance();
            continue;
        }
        if (c != m_escape && m_lineStart) {
            if (m_lineCommandChars.count(c)) {
                Advance();
                ReadLineCommand(c);
                continue;
            }
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            // The introducer '\0' tells OnLineCommand that no command character preceded the name.
            if (m_lettersStartLineTags && (letter || c == '&')) {
                // The word keeps its first letter.
                ReadLineCommand('\0');
                continue;
            }
        }
        ReadText();
    }
}

void CScriptParser::Advance()
{
    const char c = *m_cursor++;
    if (c == '\n') {
        ++m_line;
        // m_lineStart grows with each line feed, so it can exceed 1; callers test only whether it
        // is nonzero.
        ++m_lineStart;
    } else if (c != '\t' && c != '\r') {
        m_lineStart = 0;
    }
}

std::size_t CScriptParser::CharLength(const char* cursor) const
{
    int trail = 0;
    // IsLeadByte reports the trail count. With 2 trail bytes but a NUL right after the lead byte,
    // the loop stops and the length is 1.
    IsLeadByte(static_cast<unsigned char>(*cursor), m_encoding, &trail);
    std::size_t length = 1;
    while (trail-- > 0 && cursor[length] != '\0') ++length;
    return length;
}

void CScriptParser::TakeChar(std::string& out)
{
    for (std::size_t n = CharLength(m_cursor); n > 0; --n) {
        out += *m_cursor;
        Advance();
    }
}

void CScriptParser::PassChar()
{
    for (std::size_t n = CharLength(m_cursor); n > 0; --n) Advance();
}

bool CScriptParser::StartsWith(const std::string& opener) const
{
    // An empty opener never matches, so an empty entry in the comment tables has no effect.
    return !opener.empty() && std::strncmp(m_cursor, opener.c_str(), opener.size()) == 0;
}

bool CScriptParser::IsTerminator(char c, const char* terminators)
{
    for (; *terminators; ++terminators)
        if (*terminators == c) return true;
    return false;
}

bool CScriptParser::SkipSpace(bool spaces, bool lineFeeds)
{
    bool skipped = false;
    while (*m_cursor) {
        const char c = *m_cursor;
        // The table filter rejects most bytes quickly before any string comparison.
        if (!m_isSkipStart[static_cast<unsigned char>(c)]) break;
        if (c == '\t' || c == '\r') {
            ++m_cursor; // leaves the line-start counter alone
            skipped = true;
            continue;
        }
        if ((spaces && c == ' ') || (lineFeeds && c == '\n')) {
            Advance();
            skipped = true;
            continue;
        }
        bool comment = false;
        for (const auto& opener : m_lineComments) {
            if (!StartsWith(opener)) continue;
            while (*m_cursor && *m_cursor != '\n') PassChar();
            comment = true;
            break;
        }
        if (!comment) {
            for (const auto& [opener, closer] : m_blockComments) {
                if (!StartsWith(opener)) continue;
                for (std::size_t n = opener.size(); n > 0; --n) Advance();
                // An unclosed comment runs to the end of the text.
                while (*m_cursor && !StartsWith(closer)) PassChar();
                // The closer is consumed only while text remains, so an unclosed comment stops at
                // the NUL.
                for (std::size_t n = closer.size(); n > 0 && *m_cursor; --n) Advance();
                comment = true;
                break;
            }
        }
        // A skip-start byte that begins no comment, such as a space when spaces is false, ends the
        // skip.
        if (!comment) break;
        skipped = true;
    }
    return skipped;
}

void CScriptParser::ReadQuoted(const char* terminators, std::string& out)
{
    while (*m_cursor) {
        const char c = *m_cursor;
        if (IsTerminator(c, terminators)) break;
        // An escape takes the next character even if it is a terminator; an escape at the end of
        // the text is dropped.
        if (c == m_escape) {
            Advance();
            if (!*m_cursor) break;
        }
        TakeChar(out);
    }
}

void CScriptParser::ReadToken(const char* terminators, std::string& out)
{
    while (*m_cursor) {
        // Any tab, carriage return or comment ends the token and is consumed along with it.
        if (SkipSpace(false, false)) break;
        const char c = *m_cursor;
        if (IsTerminator(c, terminators)) break;
        if (c == m_escape) {
            Advance();
            if (!*m_cursor) break;
        }
        TakeChar(out);
    }
}

void CScriptParser::ReadText()
{
    if (m_lineStart) OnLineHead();
    std::string text;
    std::size_t lastChar = 0;
    for (;;) {
        SkipSpace(false, false);
        const char c = *m_cursor;
        if (m_isStop[static_cast<unsigned char>(c)]) {
            OnText(text);
            return;
        }
        if (c == '\n') {
            OnText(text);
            // lastChar is where the run's last character starts, so "abc\n" gives OnText("abc")
            // and then OnLineEnd("c"); an empty run gives "".
            OnLineEnd(text.substr(lastChar));
            Advance();
            return;
        }
        if (c == m_escape) {
            Advance();
            // A trailing escape leads to the NUL, which the next pass treats as a stop.
            if (!*m_cursor) continue;
        }
        lastChar = text.size();
        TakeChar(text);
    }
}

void CScriptParser::ReadLineCommand(char introducer)
{
    SkipSpace(true, false);
    std::string name;
    ReadToken(" \n", name);
    std::vector<std::string> arguments;
    // A name directly followed by a line feed has no arguments. A name at the end of the text
    // instead reaches the loop below and gets one empty argument.
    if (*m_cursor == '\n') {
        Advance();
        if (!name.empty()) OnLineCommand(introducer, name, arguments);
        return;
    }
    SkipSpace(true, false);
    // Spaces are skipped only before the first argument, so "a, b" gives "a" and " b"; "a,\n"
    // gives "a" and "".
    for (;;) {
        arguments.emplace_back();
        ReadQuoted(",\r\n", arguments.back());
        const char c = *m_cursor;
        if (!c) break;
        Advance();
        if (c != ',' || !*m_cursor) break;
    }
    // A line with an empty name is consumed but not reported.
    if (!name.empty()) OnLineCommand(introducer, name, arguments);
}

void CScriptParser::ReadTag(char opener)
{
    const char closer = m_tagOpeners[opener];
    const char nameTerminators[] = {' ', '\n', closer, '\0'};
    const char keyTerminators[] = {' ', '\n', '=', closer, '\0'};
    SkipSpace(true, false);
    std::string name;
    ReadToken(nameTerminators, name);
    ParameterMap parameters;
    if (*m_cursor && *m_cursor == closer) {
        Advance();
        if (!name.empty()) OnTag(opener, closer, name, parameters);
        return;
    }
    SkipSpace(true, true);
    int bareWords = 0;
    for (;;) {
        // A tag cut off by the end of the text never reaches OnTag.
        if (!*m_cursor) return; // a tag cut off by the end of the text is dropped
        std::string key;
        ReadToken(keyTerminators, key);
        if (*m_cursor && *m_cursor == closer) {
            // Bare words are stored under "0", "1" and so on: [wait time=100 canskip] gives
            // time=100 and 0=canskip.
            if (!key.empty()) parameters[std::to_string(bareWords++)] = key;
            break;
        }
        if (*m_cursor != '=') SkipSpace(true, true);
        if (*m_cursor == '=') {
            Advance();
            SkipSpace(true, true);
            std::string value;
            // A quoted value may hold spaces and the closer; its closing quote is consumed if
            // present.
            if (*m_cursor == '"') {
                Advance();
                ReadQuoted("\"", value);
                if (*m_cursor) Advance();
            } else {
                ReadToken(nameTerminators, value);
                if (*m_cursor && *m_cursor == closer) {
                    if (!key.empty()) parameters[key] = value;
                    break;
                }
            }
            // A repeated key keeps its last value.
            if (!key.empty()) parameters[key] = value;
            SkipSpace(true, true);
        } else if (!key.empty()) {
            parameters[std::to_string(bareWords++)] = key;
        }
    }
    // This consumes the closer that ended the parameter loop.
    Advance();
    OnTag(opener, closer, name, parameters);
}

} // namespace velisto
