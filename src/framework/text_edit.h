// A single line of UTF-8 text with a caret and a selection, edited by keys and text-input events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velisto {

// Key codes the text-entry models answer (the engine's virtual-key numbers).
namespace textkey {
constexpr int BACK = 8;
constexpr int TAB = 9;
constexpr int RETURN = 13;
constexpr int ESCAPE = 27;
constexpr int SPACE = 32;
constexpr int END = 35;
constexpr int HOME = 36;
constexpr int LEFT = 37;
constexpr int RIGHT = 39;
constexpr int DELETE_KEY = 46;
constexpr int A = 0x41;
constexpr int C = 0x43;
constexpr int V = 0x56;
constexpr int X = 0x58;
constexpr int F4 = 0x73;
} // namespace textkey

// Modifier bits held with a key: the bits wm::KEYDOWN carries in its lParam.
enum : unsigned { KEYMOD_SHIFT = 1, KEYMOD_CTRL = 2, KEYMOD_ALT = 4 };

// The well-formed characters of a text-input event, without control characters (C0, DEL, C1):
// a line field never holds a line break or a tab, and a broken sequence is dropped whole.
std::string CleanTextInput(std::string_view utf8);

inline bool IsUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u; }
// The length of the well-formed UTF-8 sequence at text[at] (at < size), 0 when it is broken: cut short, a bad
// continuation, an overlong form, a surrogate or beyond U+10FFFF. code receives the character.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, std::uint32_t& code);
// The start of the UTF-8 character before at, and the end of the one that starts at at (at most the size).
std::size_t PreviousUtf8Boundary(const std::string& text, std::size_t at);
std::size_t NextUtf8Boundary(const std::string& text, std::size_t at);

class CTextEdit {
public:
    // The cleaned text; the caret goes to the end and the selection is dropped.
    void SetText(std::string_view utf8);
    const std::string& GetText() const { return m_text; }

    // Byte offsets, always on character boundaries; the selection runs between anchor and caret.
    std::size_t GetCaret() const { return m_caret; }
    std::size_t GetAnchor() const { return m_anchor; }
    bool HasSelection() const { return m_caret != m_anchor; }
    std::string GetSelectedText() const;

    // One text-input event, replacing the selection; true when the text changed.
    bool Insert(std::string_view utf8);
    // Removes the selected text; true when there was one.
    bool EraseSelection() { return DeleteSelection(); }
    // Caret, selection and deletion keys. False when the key is none of them; changed tells
    // whether the text itself changed.
    bool OnKey(int key, unsigned modifiers, bool& changed);

private:
    std::size_t SelectionBegin() const { return m_caret < m_anchor ? m_caret : m_anchor; }
    std::size_t SelectionEnd() const { return m_caret < m_anchor ? m_anchor : m_caret; }
    bool DeleteSelection();
    std::size_t PreviousBoundary(std::size_t at) const;
    std::size_t NextBoundary(std::size_t at) const;
    void MoveCaret(std::size_t to, bool extend);

    std::string m_text;
    std::size_t m_caret = 0;
    std::size_t m_anchor = 0;
};

} // namespace velisto
