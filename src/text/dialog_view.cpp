// The question dialog drawn by the engine: a layer over the game picture, painted with our own glyphs.
#include "text/dialog_view.h"

#include <algorithm>
#include <vector>

#include "framework/text_edit.h"
#include "framework/text_encoding.h"
#include "text/system_font.h"

namespace velisto {

namespace {

// Point size asked of the dialog font. It is also the text height used for vertical centring and
// for the caret and selection heights, and half of it (7 by integer division) is the advance given
// to a character whose glyph cannot be had.
constexpr std::uint8_t kDialogFontSize = 15;
// Distance between the tops of consecutive message lines when the dialog only shows text.
constexpr int kLineHeight = 20;

// Colours are 32-bit words with alpha in the top byte, written straight into the BGRA32 surface's
// pixels.
constexpr std::uint32_t kFaceColor = 0xFFF0F0F0u;
constexpr std::uint32_t kFrameColor = 0xFF646464u;
constexpr std::uint32_t kTitleColor = 0xFF2B4F81u;
constexpr std::uint32_t kTitleTextColor = 0xFFFFFFFFu;
constexpr std::uint32_t kTextColor = 0xFF000000u;
constexpr std::uint32_t kBoxColor = 0xFFFFFFFFu;
constexpr std::uint32_t kButtonColor = 0xFFE1E1E1u;
constexpr std::uint32_t kButtonFrameColor = 0xFFADADADu;
constexpr std::uint32_t kFocusColor = 0xFF0078D7u;
constexpr std::uint32_t kSelectionColor = 0xFF99C9EFu;

// The characters of a UTF-8 text as UTF-16 units the glyph source takes; a broken sequence is skipped
// and a character beyond the first plane becomes one replacement mark.
std::vector<std::uint16_t> DialogTextUnits(const std::string& text)
{
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = DecodeUtf8(text, i, code);
        // A length of 0 marks a broken sequence; stepping at least one byte keeps the loop moving,
        // so a stray byte is dropped instead of stalling. Example: a four-byte character decodes
        // above 0xFFFF and is stored as 0xFFFD.
        i += std::max<std::size_t>(length, 1);
        if (length != 0) units.push_back(code > 0xFFFF ? std::uint16_t{0xFFFD} : static_cast<std::uint16_t>(code));
    }
    return units;
}

// Draws into a locked 32-bit surface: solid rectangles, frames and antialiased text from a font's
// 8-bit coverage bitmaps, everything clipped to the surface and text also to a horizontal range.
class CDialogCanvas {
public:
    CDialogCanvas(ISurface& surface, CFont* font) : m_surface(surface), m_font(font) {}

    // Clips the rectangle to the surface on all sides, so negative or oversized coordinates are
    // allowed; rows whose line pointer is null are skipped.
    void Fill(int x, int y, int w, int h, std::uint32_t color)
    {
        const int right = std::min(x + w, m_surface.GetWidth());
        const int bottom = std::min(y + h, m_surface.GetHeight());
        for (int row = std::max(y, 0); row < bottom; ++row) {
            auto* line = reinterpret_cast<std::uint32_t*>(m_surface.GetLine(row));
            if (!line) continue;
            for (int col = std::max(x, 0); col < right; ++col) line[col] = color;
        }
    }

    // The border lies inside the rectangle as four strips of the given thickness, overlapping at
    // the corners.
    void Frame(int x, int y, int w, int h, std::uint32_t color, int thickness = 1)
    {
        Fill(x, y, w, thickness, color);
        Fill(x, y + h - thickness, w, thickness, color);
        Fill(x, y, thickness, h, color);
        Fill(x + w - thickness, y, thickness, h, color);
    }

    // Draws text with its top-left corner at x, y, clipped to the box; returns the pen's advance.
    int Text(const std::string& text, int x, int y, std::uint32_t color, int clipLeft, int clipRight)
    {
        int pen = 0;
        for (const std::uint16_t unit : DialogTextUnits(text)) {
            const std::uint8_t* bitmap = nullptr;
            int advance = 0, cellHeight = 0, left = 0, top = 0, width = 0, rows = 0, bytesPerPixel = 1, pitch = 0;
            // GetGlyph returns true on failure; a missing font or glyph still advances the pen by
            // half the font size so later characters keep their place.
            if (!m_font ||
                m_font->GetGlyph(unit, bitmap, advance, cellHeight, left, top, width, rows, bytesPerPixel, pitch)) {
                pen += kDialogFontSize / 2;
                continue;
            }
            // Only 8-bit coverage is blended; a glyph of another depth advances the pen but draws
            // nothing.
            if (bitmap && bytesPerPixel == 1)
                Blend(bitmap, x + pen + left, y + top, width, rows, pitch, color, clipLeft, clipRight);
            pen += advance;
        }
        return pen;
    }

    // Uses the same advance rules as Text, so a measured prefix ends exactly where Text puts the
    // next character; the caret and selection positions depend on this match.
    int Measure(const std::string& text)
    {
        CFont* font = m_font;
        int pen = 0;
        for (const std::uint16_t unit : DialogTextUnits(text)) {
            const std::uint8_t* bitmap = nullptr;
            int advance = 0, cellHeight = 0, left = 0, top = 0, width = 0, rows = 0, bytesPerPixel = 1, pitch = 0;
            if (!font ||
                font->GetGlyph(unit, bitmap, advance, cellHeight, left, top, width, rows, bytesPerPixel, pitch))
                advance = kDialogFontSize / 2;
            pen += advance;
        }
        return pen;
    }

private:
    // Mixes the colour into the surface per channel by glyph coverage, with rounding. Example:
    // colour channel 0 over 255 at cover 128 gives (255*127+127)/255 = 127. The result's alpha is
    // always opaque.
    void Blend(const std::uint8_t* bitmap, int x, int y, int width, int rows, int pitch, std::uint32_t color,
               int clipLeft, int clipRight)
    {
        const int right = std::min(clipRight, m_surface.GetWidth());
        for (int row = 0; row < rows; ++row) {
            auto* line = reinterpret_cast<std::uint32_t*>(m_surface.GetLine(y + row));
            if (!line) continue;
            for (int col = 0; col < width; ++col) {
                const int at = x + col;
                // Clipping is per pixel against the caller's range and the surface width, so a
                // glyph partly outside the box is cut, not dropped.
                if (at < std::max(clipLeft, 0) || at >= right) continue;
                const unsigned cover = bitmap[static_cast<std::size_t>(row) * static_cast<std::size_t>(pitch) +
                                              static_cast<std::size_t>(col)];
                if (cover == 0) continue;
                const std::uint32_t under = line[at];
                std::uint32_t mixed = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    const unsigned a = (color >> shift) & 0xFFu;
                    const unsigned b = (under >> shift) & 0xFFu;
                    mixed |= ((a * cover + b * (255u - cover) + 127u) / 255u) << shift;
                }
                line[at] = mixed;
            }
        }
    }

    ISurface& m_surface;
    CFont* m_font;
};

} // namespace

// A font given here marks the font as tried, so Update never replaces it with the system face.
CDialogView::CDialogView(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CFont> font)
    : m_renderer(std::move(renderer)), m_font(std::move(font)), m_fontTried(m_font != nullptr)
{}

void CDialogView::Paint(const CDialog& dialog, bool caretShown, CFont* font, ISurface& surface)
{
    const DialogRect& client = dialog.GetClientRect();
    // The strip shrinks where the client area reaches the top of the picture.
    const int titleHeight = std::min(kTitleHeight, std::max(0, client.y));
    const int width = client.width;
    const int height = client.height + titleHeight;
    if (surface.GetWidth() != width || surface.GetHeight() != height ||
        surface.GetBits() != ISurface::PIXEL_BITS_BGRA32) {
        // Create reports failure with true; the surface is then left as it is and nothing is
        // painted.
        if (surface.Create(width, height, ISurface::PIXEL_BITS_BGRA32, 0)) return;
    }
    surface.Lock();
    CDialogCanvas canvas(surface, font);
    canvas.Fill(0, 0, width, height, kFaceColor);
    canvas.Fill(0, 0, width, titleHeight, kTitleColor);
    if (titleHeight >= kDialogFontSize)
        canvas.Text(dialog.GetTitle(), 8, (titleHeight - kDialogFontSize) / 2, kTitleTextColor, 0, width - 4);
    canvas.Frame(0, 0, width, height, kFrameColor);

    const int top = titleHeight;
    const DialogRect box = dialog.GetEditRect();
    if (dialog.IsInputMode()) {
        const bool focused = dialog.GetFocus() == CDialog::CONTROL_EDIT;
        canvas.Fill(box.x, top + box.y, box.width, box.height, kBoxColor);
        canvas.Frame(box.x, top + box.y, box.width, box.height, focused ? kFocusColor : kButtonFrameColor);
        const CTextEdit& edit = dialog.GetEdit();
        const std::string& text = edit.GetText();
        const int inner = box.x + kCaretMargin;
        const int innerRight = box.x + box.width - kCaretMargin;
        // GetCaret is used as a byte offset into the UTF-8 text; the prefix's pixel width is the
        // caret's distance from the start of the text.
        const int caretX = canvas.Measure(text.substr(0, edit.GetCaret()));
        // Scrolled so the caret stays inside the box.
        const int shift = std::max(0, caretX - (innerRight - inner));
        const int textY = top + box.y + std::max(0, (box.height - kDialogFontSize) / 2);
        if (edit.HasSelection()) {
            // Selection ends are the smaller and larger of caret and anchor, measured like the
            // caret and clamped to the inner area so a scrolled-off part is not painted.
            const int from = canvas.Measure(text.substr(0, std::min(edit.GetCaret(), edit.GetAnchor())));
            const int to = canvas.Measure(text.substr(0, std::max(edit.GetCaret(), edit.GetAnchor())));
            const int left = std::max(inner, inner + from - shift);
            const int right = std::min(innerRight, inner + to - shift);
            if (right > left) canvas.Fill(left, textY, right - left, kDialogFontSize + 2, kSelectionColor);
        }
        // The clip range leaves the box's one-pixel frame untouched.
        canvas.Text(text, inner - shift, textY, kTextColor, box.x + 1, box.x + box.width - 1);
        // The caret is one pixel wide and three pixels taller than the font size, starting one row
        // above the text.
        if (caretShown && focused) canvas.Fill(inner + caretX - shift, textY - 1, 1, kDialogFontSize + 3, kTextColor);
    } else {
        int y = top + box.y;
        for (const std::string& line : dialog.GetLines()) {
            // Lines stop once one would start at or below the box bottom; a line starting inside
            // is drawn at full height, since Text clips only horizontally.
            if (y >= top + box.y + box.height) break;
            canvas.Text(line, box.x, y, kTextColor, box.x, box.x + box.width);
            y += kLineHeight;
        }
    }

    // Button rectangles are in client coordinates below the strip; the focused one gets a
    // two-pixel focus-coloured frame. A label wider than its button is still centred and clipped
    // on both sides.
    const auto button = [&](const DialogRect& rect, const char* label, bool focused) {
        canvas.Fill(rect.x, top + rect.y, rect.width, rect.height, kButtonColor);
        canvas.Frame(rect.x, top + rect.y, rect.width, rect.height, focused ? kFocusColor : kButtonFrameColor,
                     focused ? 2 : 1);
        const int textWidth = canvas.Measure(label);
        canvas.Text(label, rect.x + (rect.width - textWidth) / 2, top + rect.y + (rect.height - kDialogFontSize) / 2,
                    kTextColor, rect.x, rect.x + rect.width);
    };
    button(dialog.GetOkRect(), "OK", dialog.GetFocus() == CDialog::CONTROL_OK);
    if (dialog.HasCancel()) button(dialog.GetCancelRect(), "Cancel", dialog.GetFocus() == CDialog::CONTROL_CANCEL);
}

bool CDialogView::Update(const CDialog& dialog, bool caretShown)
{
    // The system font is tried only once; if Open fails (returns true), m_font stays null and
    // every later paint has no text.
    if (!m_fontTried) {
        m_fontTried = true;
        auto font = std::make_shared<CSystemFont>();
        font->SetEncoding(ENCODING_UTF8);
        // Without a face the dialog still shows its frame and buttons.
        if (!font->Open(kUiFontFace, CFont::CHARSET_SHIFTJIS, kDialogFontSize, false, false)) m_font = font;
    }
    // Surface and layer are made lazily; when either is missing the call fails and the next call
    // tries again.
    if (!m_surface) m_surface = m_renderer->CreateSurface();
    if (!m_layer) m_layer = m_renderer->CreateLayer();
    if (!m_surface || !m_layer) return true;
    Paint(dialog, caretShown, m_font.get(), *m_surface);
    // A zero width after Paint means the surface could not be made or the client area is empty;
    // the layer is then not placed.
    if (m_surface->GetWidth() <= 0) return true;
    const DialogRect& client = dialog.GetClientRect();
    m_layer->SetX(static_cast<float>(client.x));
    // Same strip height as Paint, so the layer's top is the strip's top and the client area lands
    // on client.y.
    m_layer->SetY(static_cast<float>(client.y - std::min(kTitleHeight, std::max(0, client.y))));
    m_layer->SetSurface(m_surface);
    return false;
}

} // namespace velisto
