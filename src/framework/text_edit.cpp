// A single line of UTF-8 text with a caret and a selection, edited by keys and text-input events.
#include "framework/text_edit.h"

#include <cstdint>

namespace velisto {

namespace {

// C0 controls, DEL and the C1 range. Tab and line feed fall here too, so input can never break the
// single line.
bool IsControl(std::uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

} // namespace

// Returns the byte length of the character at the given position, with its code point in code, or
// 0 for malformed input. The position must be inside the text. Leads 0x80 to 0xC1 (continuation
// bytes and overlong two-byte leads) and 0xF5 upward are rejected.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, std::uint32_t& code)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Checks the length before any trail byte is read, so a character cut off at the end yields 0.
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!IsUtf8Continuation(static_cast<char>(byte))) return 0;
        code = (code << 6) | (byte & 0x3F);
    }
    // minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and values
    // beyond 0x10FFFF are rejected too.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

std::string CleanTextInput(std::string_view utf8)
{
    std::string clean;
    clean.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::uint32_t code = 0;
        const std::size_t length = DecodeUtf8(utf8, at, code);
        if (length == 0) {
            // Skip the broken lead and its stray continuation bytes.
            ++at;
            while (at < utf8.size() && IsUtf8Continuation(utf8[at])) ++at;
            continue;
        }
        // Valid control characters are dropped whole, with all their bytes.
        if (!IsControl(code)) clean.append(utf8.substr(at, length));
        at += length;
    }
    return clean;
}

void CTextEdit::SetText(std::string_view utf8)
{
    m_text = CleanTextInput(utf8);
    // Caret and anchor both go to the end, which leaves no selection.
    m_caret = m_anchor = m_text.size();
}

std::string CTextEdit::GetSelectedText() const
{
    return m_text.substr(SelectionBegin(), SelectionEnd() - SelectionBegin());
}

bool CTextEdit::DeleteSelection()
{
    if (!HasSelection()) return false;
    const std::size_t begin = SelectionBegin();
    m_text.erase(begin, SelectionEnd() - begin);
    m_caret = m_anchor = begin;
    return true;
}

bool CTextEdit::Insert(std::string_view utf8)
{
    const std::string clean = CleanTextInput(utf8);
    // Input that cleans to nothing returns false and leaves any selection intact.
    if (clean.empty()) return false;
    // Removing the selection first leaves the caret at its start, where the new text then goes.
    DeleteSelection();
    m_text.insert(m_caret, clean);
    m_caret = m_anchor = m_caret + clean.size();
    return true;
}

// Steps back one byte, then over continuation bytes. Example: in "a" followed by a two-byte
// character at 1 and 2, position 3 gives 1.
std::size_t PreviousUtf8Boundary(const std::string& text, std::size_t at)
{
    if (at == 0) return 0;
    --at;
    while (at > 0 && IsUtf8Continuation(text[at])) --at;
    return at;
}

std::size_t NextUtf8Boundary(const std::string& text, std::size_t at)
{
    if (at >= text.size()) return text.size();
    ++at;
    while (at < text.size() && IsUtf8Continuation(text[at])) ++at;
    return at;
}

std::size_t CTextEdit::PreviousBoundary(std::size_t at) const { return PreviousUtf8Boundary(m_text, at); }

std::size_t CTextEdit::NextBoundary(std::size_t at) const { return NextUtf8Boundary(m_text, at); }

void CTextEdit::MoveCaret(std::size_t to, bool extend)
{
    m_caret = to;
    // Keeping the anchor grows or shrinks the selection from its fixed end.
    if (!extend) m_anchor = to;
}

// Returns whether the key was handled; changed is true only when text was removed.
bool CTextEdit::OnKey(int key, unsigned modifiers, bool& changed)
{
    changed = false;
    const bool shift = (modifiers & KEYMOD_SHIFT) != 0;
    switch (key) {
    case textkey::LEFT:
        // Without Shift a selection collapses to its start rather than moving past it.
        if (HasSelection() && !shift)
            MoveCaret(SelectionBegin(), false);
        else
            MoveCaret(PreviousBoundary(m_caret), shift);
        return true;
    case textkey::RIGHT:
        if (HasSelection() && !shift)
            MoveCaret(SelectionEnd(), false);
        else
            MoveCaret(NextBoundary(m_caret), shift);
        return true;
    case textkey::HOME: MoveCaret(0, shift); return true;
    case textkey::END: MoveCaret(m_text.size(), shift); return true;
    case textkey::BACK:
        // Without a selection, the anchor selects one character to the left, and DeleteSelection
        // removes it. At position 0 nothing gets selected, so changed stays false.
        if (!HasSelection()) m_anchor = PreviousBoundary(m_caret);
        changed = DeleteSelection();
        return true;
    case textkey::DELETE_KEY:
        if (!HasSelection()) m_anchor = NextBoundary(m_caret);
        changed = DeleteSelection();
        return true;
    case textkey::A:
        if ((modifiers & KEYMOD_CTRL) == 0) return false;
        // Ctrl+A selects the whole text, with the caret at its end.
        m_anchor = 0;
        m_caret = m_text.size();
        return true;
    default: return false;
    }
}

} // namespace velisto
