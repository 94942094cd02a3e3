// The text field drawn over the game: a framed box, the text with the composition underlined, and the caret.
#include "text/text_field_view.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/text_edit.h"
#include "framework/text_encoding.h"
#include "framework/text_field.h"
#include "text/font_renderer.h"
#include "text/text_layer.h"

namespace velisto {

namespace {

// The gap left of the text; the line width also loses it on the right plus 2 pixels, so with
// m_width 200 the text is 192 wide.
constexpr int kTextFieldPadding = 3;
// The face the field is written in, as a UTF-8 name.
constexpr const char* kTextFieldFace = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF";
// No text holds it (control characters never reach the field): every character is a unit of its own, so a
// long word is cut at the box's edge instead of leaving the line whole.
const CTextLayer::TTextSet kTextFieldWordParts = {"\x01"};

// Byte offset of the character with the given index, the end when there are fewer.
std::size_t CharacterOffset(const std::string& text, int index)
{
    // Steps whole UTF-8 characters: in "aé" index 1 is byte 1, and index 5 gives the end, byte 3.
    std::size_t at = 0;
    for (int i = 0; i < index && at < text.size(); ++i) at = NextUtf8Boundary(text, at);
    return at;
}

// 70% of the box height, kept in 6..255 so it fits property.size: height 30 gives 21, height 5
// gives 6.
int TextFieldFontSize(int height) { return std::clamp(height * 7 / 10, 6, 255); }

std::shared_ptr<ISurface> SolidSurface(IGraphicsRenderer& renderer, int width, int height, std::uint32_t inside,
                                       std::uint32_t frame)
{
    std::shared_ptr<ISurface> surface = renderer.CreateSurface();
    // Create returns true on failure, which gives null here.
    if (!surface || surface->Create(width, height, ISurface::PIXEL_BITS_BGRA32, 0)) return nullptr;
    surface->Lock();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = surface->GetLine(y);
        if (!row) continue;
        for (int x = 0; x < width; ++x) {
            const bool edge = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            const std::uint32_t color = edge ? frame : inside;
            // The low byte of color goes first, so 0x00RRGGBB lands as B, G, R; alpha is always
            // 0xFF and the top byte is ignored.
            row[x * 4 + 0] = static_cast<std::uint8_t>(color);
            row[x * 4 + 1] = static_cast<std::uint8_t>(color >> 8);
            row[x * 4 + 2] = static_cast<std::uint8_t>(color >> 16);
            row[x * 4 + 3] = 0xFF;
        }
    }
    return surface;
}

} // namespace

CTextFieldView::CTextFieldView(std::shared_ptr<const CTextField> field, std::shared_ptr<CFontRenderer> glyphs,
                               std::shared_ptr<IGraphicsRenderer> renderer)
    : m_field(std::move(field)), m_glyphs(std::move(glyphs)), m_renderer(std::move(renderer))
{}

void CTextFieldView::SetGameRect(int left, int top, int width, int height)
{
    SetX(static_cast<float>(left));
    SetY(static_cast<float>(top));
    // A size change drops the box (BuildBox then remakes the caret too); clearing m_built makes
    // the next process or draw rebuild.
    if (width != m_width || height != m_height) m_box.reset();
    m_width = width;
    m_height = height;
    m_built = false;
    AddDirty(DIRTY_APPEARANCE);
}

std::shared_ptr<IDisplayObject> CTextFieldView::Clone(bool copyState) const
{
    // The copy shares field, glyph renderer and graphics renderer but none of the built layers, so
    // it rebuilds on first use.
    auto copy = std::make_shared<CTextFieldView>(m_field, m_glyphs, m_renderer);
    if (copyState) {
        copy->CopyState(*this);
        copy->m_width = m_width;
        copy->m_height = m_height;
    }
    return copy;
}

// Stale until the first Rebuild, and again whenever the field's revision differs from the one
// built.
bool CTextFieldView::IsStale() const { return !m_built || (m_field && m_field->GetRevision() != m_builtRevision); }

int CTextFieldView::GetDirty() const
{
    // Child layers' bits are folded in so the view reports itself dirty when only a child changed.
    int bits = CDisplayObject::GetDirty();
    if (IsStale()) bits |= DIRTY_APPEARANCE;
    if (m_box) bits |= m_box->GetDirty();
    if (m_text) bits |= m_text->GetDirty();
    if (m_caret) bits |= m_caret->GetDirty();
    return bits;
}

void CTextFieldView::CommitDirty()
{
    CDisplayObject::CommitDirty();
    if (m_box) m_box->CommitDirty();
    if (m_text) m_text->CommitDirty();
    if (m_caret) m_caret->CommitDirty();
}

void CTextFieldView::BuildBox()
{
    m_box.reset();
    m_caret.reset();
    // Both layers are reset first; if either surface fails, both stay null and Rebuild stops
    // before printing.
    if (m_width < 1 || m_height < 1 || !m_renderer) return;
    std::shared_ptr<ISurface> box = SolidSurface(*m_renderer, m_width, m_height, kBoxColor, kFrameColor);
    // The caret is 2 pixels wide and one font size tall, capped at the box height.
    std::shared_ptr<ISurface> caret =
        SolidSurface(*m_renderer, 2, std::min(TextFieldFontSize(m_height), m_height), kTextColor, kTextColor);
    if (!box || !caret) return;
    m_box = m_renderer->CreateLayer();
    m_box->SetSurface(box);
    m_caret = m_renderer->CreateLayer();
    m_caret->SetSurface(caret);
}

bool CTextFieldView::PrintUpToCaret(const std::string& before, const std::string& composition, int compositionCaret)
{
    const int size = TextFieldFontSize(m_height);
    // A fresh layer on each call, so a retry in Rebuild never keeps text from a failed attempt.
    m_text = std::make_shared<CTextLayer>(m_glyphs, m_renderer);
    m_text->SetEncoding(ENCODING_UTF8);
    m_text->SetWordParts(kTextFieldWordParts);
    CTextProperty& property = m_text->GetProperty();
    property.face = kTextFieldFace;
    property.size = static_cast<std::uint8_t>(size);
    property.rubysize = 0;
    property.color = kTextColor;
    property.style = 0;
    property.left = static_cast<float>(kTextFieldPadding);
    // Centres the line: height 30 and size 21 give top floor(4.5) = 4.
    property.top = std::floor(static_cast<float>(m_height - size) * 0.5f);
    property.width = static_cast<float>(std::max(m_width - 2 * kTextFieldPadding - 2, 1));
    property.height = static_cast<float>(m_height) - property.top;
    // Print below 0 means the text did not fit; false tells Rebuild to scroll.
    if (!before.empty() && m_text->Print(before) < 0) return false;
    // Only the composition up to its caret is printed here, underlined, so the caret lands inside
    // it.
    const std::string composed = composition.substr(0, CharacterOffset(composition, compositionCaret));
    if (!composed.empty()) {
        property.style = CTextProperty::STYLE_UNDERLINE;
        const int result = m_text->Print(composed);
        property.style = 0;
        if (result < 0) return false;
    }
    m_caretX = property.left + m_text->GetTextWidth();
    return true;
}

void CTextFieldView::Rebuild()
{
    // Marked built before any early return, so a failed rebuild is not retried each frame until
    // the field or size changes.
    m_built = true;
    m_text.reset();
    if (!m_field) return;
    m_builtRevision = m_field->GetRevision();
    if (!m_box) BuildBox();
    if (!m_box || !m_glyphs) return;
    const std::string& text = m_field->GetEdit().GetText();
    const std::size_t caret = m_field->GetEdit().GetCaret();
    const std::string& composition = m_field->GetComposition();
    const int compositionCaret = m_field->GetCompositionCaret();
    // Scroll back when the caret went before the view, then on until the caret fits.
    if (m_scrollStart > caret) m_scrollStart = caret;
    while (m_scrollStart > 0 && IsUtf8Continuation(text[m_scrollStart])) --m_scrollStart;
    // Drops one character at a time from the front until the text up to the caret fits; once
    // nothing before the caret is left, the last attempt stays even if it overflowed.
    while (!PrintUpToCaret(text.substr(m_scrollStart, caret - m_scrollStart), composition, compositionCaret)) {
        if (m_scrollStart >= caret) break;
        m_scrollStart = NextUtf8Boundary(text, m_scrollStart);
    }
    // What follows the caret is cut at the box's edge.
    const std::string composedRest = composition.substr(CharacterOffset(composition, compositionCaret));
    CTextProperty& property = m_text->GetProperty();
    bool full = false;
    if (!composedRest.empty()) {
        property.style = CTextProperty::STYLE_UNDERLINE;
        // Overflow in the composition's rest keeps the plain text after the caret from being
        // printed.
        full = m_text->Print(composedRest) < 0;
        property.style = 0;
    }
    if (!full && caret < text.size()) (void)m_text->Print(text.substr(caret));
    // m_caret is set whenever m_box is, since BuildBox makes both or neither.
    m_caret->SetX(m_caretX);
    m_caret->SetY(property.top);
}

void CTextFieldView::OnProcess(const CMatrix2D& world, float alpha, int)
{
    // Rebuilds lazily, so several edits between frames cost one layout.
    if (IsStale()) Rebuild();
    if (m_text) m_text->Process(world, alpha);
}

void CTextFieldView::OnDraw(const CMatrix2D& world, float alpha, int)
{
    // The stage skips its pointer pass during a transition; the field must still show what was typed.
    if (IsStale()) {
        Rebuild();
        if (m_text) m_text->Process(world, alpha);
    }
    // This order draws the caret over the text and both over the box.
    if (m_box) m_box->Draw(world, alpha);
    if (m_text) m_text->Draw(world, alpha);
    if (m_caret) m_caret->Draw(world, alpha);
}

} // namespace velisto
