// Font choice, character decoding, shelf-packed atlas pages and the process-wide glyph cache.
#include "text/font_renderer.h"

#include <boost/functional/hash.hpp>

#include "framework/text_encoding.h"
#include "platform/process_state.h"
#include "text/glyph_compose.h"

namespace velisto {

namespace {

std::int64_t g_atlasMemory = 0;

// Blank codes for which RenderGlyph still reserves and caches a cell but skips composing, unless
// an underline or strike-out must be drawn; the last code counts as blank only under Shift-JIS.
bool DrawsNothing(std::uint16_t code, int encoding)
{
    return code == 0x20 || code == 0x3000 || (code == 0x8140 && encoding == ENCODING_SHIFT_JIS);
}

} // namespace

// Hashes the same five fields operator== compares, so equal keys always land in the same bucket;
// the face string goes in first, then the three colours and the code word.
std::size_t CFontRenderer::CGlyphKey::CHash::operator()(const CGlyphKey& key) const
{
    std::size_t seed = 0;
    boost::hash_combine(seed, boost::hash<std::string>()(key.face));
    boost::hash_combine(seed, key.color);
    boost::hash_combine(seed, key.shadowColor);
    boost::hash_combine(seed, key.outlineColor);
    boost::hash_combine(seed, key.codeWord);
    return seed;
}

CFontRenderer::CAtlas::CAtlas(TSurfaceMaker maker, int width, int height)
    : m_maker(std::move(maker)), m_width(width), m_height(height)
{
    // The first page is made at once; if it cannot be made, m_page stays null and Allocate tries
    // again on its next call.
    m_page = NewPage(width, height);
}

std::shared_ptr<ISurface> CFontRenderer::CAtlas::NewPage(int width, int height)
{
    std::shared_ptr<ISurface> page = m_maker ? m_maker() : nullptr;
    // Create reports failure with a non-zero result; a missing maker or surface also gives no
    // page. Each page is left locked and cleared so glyphs can be composed straight into it.
    if (!page || page->Create(width, height, ISurface::PIXEL_BITS_BGRA32, 0)) return nullptr;
    page->Lock();
    page->Clear();
    // Never lowered when a page is freed: a 512 x 512 page adds 1,048,576 bytes, and only
    // ReleaseGlyphCache resets the total.
    g_atlasMemory += static_cast<std::int64_t>(width) * height * 4;
    return page;
}

CFontRenderer::CClippedSurface CFontRenderer::CAtlas::Allocate(int w, int h)
{
    // Negative sizes are refused; a zero size still takes a slot and moves the cursor by the
    // one-pixel gap.
    if (w < 0 || h < 0) return {};
    if (w > m_width || h > m_height) {
        // Too big to share a page: alone on one of its own size, the shelves untouched.
        std::shared_ptr<ISurface> page = NewPage(w, h);
        if (!page) return {};
        return CClippedSurface(page, TRect<float>(0, 0, static_cast<float>(w), static_cast<float>(h)));
    }
    // Cells run left to right; when the next would pass the right edge, a new shelf starts one
    // pixel below the tallest cell of this one. E.g. with the cursor at 500 on a 512 page, a
    // 20-wide cell on a shelf at top 0 and height 30 starts a shelf at top 31.
    if (m_cursorX + w > m_width) {
        m_shelfTop += m_shelfHeight + 1;
        m_cursorX = 0;
        m_shelfHeight = 0;
    }
    // When the shelf would pass the bottom, the atlas drops its page and starts a fresh one; the
    // old page lives on through the cells that still share it.
    if (!m_page || m_shelfTop + h > m_height) {
        m_page = NewPage(m_width, m_height);
        m_cursorX = 0;
        m_shelfTop = 0;
        m_shelfHeight = 0;
        if (!m_page) return {};
    }
    m_shelfHeight = std::max(m_shelfHeight, h);
    const TRect<float> cell(static_cast<float>(m_cursorX), static_cast<float>(m_shelfTop), static_cast<float>(w),
                            static_cast<float>(h));
    // The extra pixel keeps neighbouring cells from touching.
    m_cursorX += w + 1;
    return CClippedSurface(m_page, cell);
}

// The encoding starts as the process's and changes only through SetEncoding.
CFontRenderer::CFontRenderer(std::vector<std::shared_ptr<CFont>> fonts, TSurfaceMaker maker)
    : m_fonts(std::move(fonts)), m_maker(std::move(maker)), m_encoding(GetProcessEncoding())
{}

// The lambda holds its own reference to the renderer, so the renderer lives as long as the maker;
// a null renderer gives an empty maker, and every page request then fails.
CFontRenderer::CFontRenderer(std::vector<std::shared_ptr<CFont>> fonts,
                             const std::shared_ptr<IGraphicsRenderer>& renderer)
    : CFontRenderer(std::move(fonts),
                    renderer ? TSurfaceMaker([renderer] { return renderer->CreateSurface(); }) : TSurfaceMaker())
{}

CFontRenderer::TGlyphCache& CFontRenderer::GlyphCache()
{
    // A function-local static is built on first use, so the cache exists whenever a renderer first
    // asks for it, whatever the order of static initialisation.
    static TGlyphCache cache;
    return cache;
}

CFontRenderer::TAtlases& CFontRenderer::Atlases()
{
    static TAtlases atlases;
    return atlases;
}

std::int64_t CFontRenderer::AtlasMemory() { return g_atlasMemory; }

namespace {

void ReleaseGlyphCache()
{
    // Cells still held by callers keep their pages alive through shared ownership, yet the memory
    // count restarts from zero.
    CFontRenderer::GlyphCache().clear();
    CFontRenderer::Atlases().clear();
    g_atlasMemory = 0;
}

// The flag is kept only so the registration runs during this file's static initialisation.
[[maybe_unused]] const bool kFontRendererRegistered =
    platform::RegisterProcessReset(platform::EProcessHolder::GLYPH_CACHE, &ReleaseGlyphCache);

} // namespace

bool CFontRenderer::SelectFont(const std::string& face, std::uint8_t size, bool bold, bool italic, bool underline,
                               bool strikeOut)
{
    // Face, size and the four flags are stored before the search, so they change even when no font
    // opens; shadow and outline are left as they were.
    m_face = face;
    m_size = size;
    SetFlag(FLAG_BOLD, bold);
    SetFlag(FLAG_ITALIC, italic);
    SetFlag(FLAG_UNDERLINE, underline);
    SetFlag(FLAG_STRIKEOUT, strikeOut);
    // Fonts are tried in list order and null entries skipped; Open reports success with false.
    for (const std::shared_ptr<CFont>& font : m_fonts) {
        if (font && !font->Open(face, CFont::CHARSET_SHIFTJIS, size, bold, italic)) {
            m_current = font;
            return false;
        }
    }
    return true;
}

void CFontRenderer::SetEncoding(int encoding)
{
    m_encoding = encoding;
    // Each font gets the same encoding so it reads codes the way DecodeChar builds them.
    for (const std::shared_ptr<CFont>& font : m_fonts) {
        if (font) font->SetEncoding(encoding);
    }
}

std::uint16_t CFontRenderer::DecodeChar(const char* text) const
{
    const auto b = static_cast<unsigned char>(text[0]);
    switch (m_encoding) {
    case ENCODING_SHIFT_JIS:
        // A lead byte in either range joins the next byte into one code, e.g. bytes 0x82 0xA0 give
        // 0x82A0; any other byte is a code by itself.
        if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))
            return static_cast<std::uint16_t>(b << 8 | static_cast<unsigned char>(text[1]));
        return b;
    case ENCODING_EUC_JP:
        if ((b >= 0xA1 && b <= 0xF4) || b == 0x8E)
            return static_cast<std::uint16_t>(b << 8 | static_cast<unsigned char>(text[1]));
        return b;
    case ENCODING_UTF8: {
        // Only the first character decides the first UTF-16 unit.
        int trail = 0;
        // IsLeadByte stores how many continuation bytes follow the lead; at most that many are
        // copied, stopping early at a NUL. A character outside the 16-bit range yields its first
        // surrogate unit.
        IsLeadByte(b, ENCODING_UTF8, &trail);
        std::size_t length = 1;
        while (length <= static_cast<std::size_t>(trail) && text[length] != '\0') ++length;
        const std::u16string units = ConvertUtf8ToUtf16(std::string(text, length));
        return units.empty() ? 0 : static_cast<std::uint16_t>(units[0]);
    }
    // An unknown encoding gives 0, which RenderGlyph treats as nothing to draw.
    default: return 0;
    }
}

CFontRenderer::CClippedSurface CFontRenderer::RenderGlyph(std::uint16_t code, std::uint32_t color,
                                                          std::uint32_t shadowColor, std::uint32_t outlineColor)
{
    if (!m_current || code == 0) return {};
    // Flags 0x05, size 24 and code 0x82A0 give 0x051882A0. Bold and italic thus key separate
    // glyphs, though only the opened font applies them.
    const std::uint32_t codeWord = (static_cast<std::uint32_t>(m_flags) << 8 | m_size) << 16 | code;
    CGlyphKey key(m_face, color, shadowColor, outlineColor, codeWord);
    TGlyphCache& cache = GlyphCache();
    // A hit returns a copy of the cached cell that shares its page; face and all three colours
    // must match exactly.
    if (auto it = cache.find(key); it != cache.end()) return it->second;

    CGlyphBitmap glyph;
    int advance = 0;
    int cellHeight = 0;
    // GetGlyph reports failure with a non-zero result; failures are not cached, so the glyph is
    // tried again on the next call.
    if (m_current->GetGlyph(code, glyph.bitmap, advance, cellHeight, glyph.left, glyph.top, glyph.width, glyph.rows,
                            glyph.bytesPerPixel, glyph.pitch))
        return {};
    if (glyph.bytesPerPixel != 1 && glyph.bytesPerPixel != 4) return {};

    CGlyphStyle style;
    style.shadow = (m_flags & FLAG_SHADOW) != 0;
    style.outline = (m_flags & FLAG_OUTLINE) != 0;
    style.color = color;
    style.shadowColor = shadowColor;
    style.outlineColor = outlineColor;
    style.underline = {(m_flags & FLAG_UNDERLINE) != 0, m_current->GetUnderlinePosition(),
                       m_current->GetUnderlineSize()};
    style.strikeOut = {(m_flags & FLAG_STRIKEOUT) != 0, m_current->GetStrikeOutPosition(),
                       m_current->GetStrikeOutSize()};
    // Shadow adds one pixel and outline two to each dimension; with both, an advance of 20 and a
    // cell height of 24 give a 23 x 27 cell.
    const int extra = (style.shadow ? 1 : 0) + (style.outline ? 2 : 0);
    const int width = advance + extra;
    const int height = cellHeight + extra;

    // Sizes share an atlas per group of eight, so 24 to 31 all use group 3; each atlas is made on
    // first use with 512-pixel pages.
    std::shared_ptr<CAtlas>& atlas = Atlases()[m_size >> 3];
    if (!atlas) atlas = std::make_shared<CAtlas>(m_maker, PAGE_SIZE, PAGE_SIZE);
    CClippedSurface cell = atlas->Allocate(width, height);
    // A failed allocation is not cached either.
    if (cell.IsEmpty()) return {};

    const bool lines = style.underline.on || style.strikeOut.on;
    if (lines || !DrawsNothing(code, m_encoding)) {
        const TRect<float>& rect = cell.GetRect();
        ComposeGlyph(*cell.GetSurface(), static_cast<int>(rect.GetLeft()), static_cast<int>(rect.GetTop()), width,
                     height, glyph, style);
    }
    cache.emplace(std::move(key), cell);
    return cell;
}

} // namespace velisto
