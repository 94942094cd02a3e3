// Tests of the glyph renderer: composition pixels with a fake 3x3 font, the shared cache, atlas packing, decoding.
#include "text/font_renderer.h"
#include "text/glyph_compose.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "framework/text_encoding.h"

namespace velisto {
namespace {

// A 3x3 glyph in a 5x5 cell at (1, 1), with settable lines; counts the glyphs it was asked for.
class CFakeFont : public CFont {
public:
    // Returns true, meaning failure, unless the face name begins with "fake", so the size is
    // stored only on success; NothingIsDrawnOrCachedOnFailure relies on "not-fake" and "other"
    // failing here.
    bool Open(const std::string& face, int, std::uint8_t size, bool, bool) override
    {
        // rfind from position 0 can only match at the start, so this is a prefix test:
        // "fake-plain" passes and "not-fake" does not.
        if (face.rfind("fake", 0) != 0) return true;
        m_size = size;
        return false;
    }
    bool GetGlyph(std::uint16_t, const std::uint8_t*& bitmap, int& advance, int& cellHeight, int& left, int& top,
                  int& bitmapWidth, int& bitmapRows, int& bytesPerPixel, int& pitch) override
    {
        // Every request is counted, including one made to fail, so a test can tell a cache hit (no
        // new call) from a fresh render.
        ++calls;
        // failNext fails exactly one call and then clears itself, so the next request for the same
        // code succeeds; that is how a test shows a failure was not cached.
        if (failNext) {
            failNext = false;
            return true;
        }
        // The bitmap points into pixels, so a test that changes pixels before its first render
        // changes what gets drawn.
        bitmap = pixels.data();
        advance = 5;
        cellHeight = 5;
        left = 1;
        top = 1;
        bitmapWidth = 3;
        bitmapRows = 3;
        bytesPerPixel = 1;
        pitch = 4; // one padding byte per row, never read
        return false;
    }
    // Writes CFont's line metrics, which the renderer reads when underline or strike-out is
    // selected; in LinesAreClippedToTheCell a position counts rows from the cell top.
    void SetLines(int underlinePosition, int underlineSize, int strikePosition, int strikeSize)
    {
        m_underlinePosition = underlinePosition;
        m_underlineSize = underlineSize;
        m_strikeOutPosition = strikePosition;
        m_strikeOutSize = strikeSize;
    }

    // Rows of 4 bytes; the fourth is padding.
    std::array<std::uint8_t, 12> pixels{0, 0, 0, 77, 0, 255, 0, 77, 0, 0, 0, 77};
    int calls = 0;
    bool failNext = false;
};

// Each page the renderer or an atlas asks for is a new in-memory CSurface, so no device is
// involved.
CFontRenderer::TSurfaceMaker MemorySurfaces()
{
    return [] { return std::make_shared<CSurface>(); };
}

// Channels are held in BGRA order, as At reads them, and as ints so gtest prints numbers and
// expressions like 0x30 * 255 >> 8 compare directly.
struct CPixel {
    int b, g, r, a;
    bool operator==(const CPixel& o) const { return b == o.b && g == o.g && r == o.r && a == o.a; }
};
std::ostream& operator<<(std::ostream& out, const CPixel& p)
{
    return out << "(b" << p.b << " g" << p.g << " r" << p.r << " a" << p.a << ")";
}

// The pixel at (x, y) of a glyph's cell.
CPixel At(const CFontRenderer::CClippedSurface& glyph, int x, int y)
{
    // A glyph is a rect on a shared atlas page, so the rect's top-left is added before reading the
    // page.
    const auto& rect = glyph.GetRect();
    // Four bytes per pixel, matching the 4 bytes per pixel the atlas memory test counts for each
    // page.
    const std::uint8_t* p =
        glyph.GetSurface()->GetLine(static_cast<int>(rect.GetTop()) + y) + (static_cast<int>(rect.GetLeft()) + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Fixture with one shared fake font and the colours used by every composition test, each given
// once as an 0xRRGGBB argument and once as the BGRA pixel expected back.
class GlyphComposition : public ::testing::Test {
protected:
    // Each test draws its own face, so the process-wide cache never answers for another test.
    CFontRenderer MakeRenderer(const std::string& face, bool shadow, bool outline, bool underline = false,
                               bool strikeOut = false)
    {
        // Every renderer made here uses m_font, so settings made on the font before MakeRenderer
        // apply to all of them.
        CFontRenderer renderer({m_font}, MemorySurfaces());
        renderer.SetEncoding(ENCODING_SHIFT_JIS);
        // SelectFont returns false on success; this only holds for face names starting with
        // "fake".
        EXPECT_FALSE(renderer.SelectFont(face, 16, false, false, underline, strikeOut));
        renderer.SetShadow(shadow);
        renderer.SetOutline(outline);
        return renderer;
    }

    // Shared with every renderer so tests can set pixels and lines beforehand and read calls
    // afterwards.
    std::shared_ptr<CFakeFont> m_font = std::make_shared<CFakeFont>();
    static constexpr std::uint32_t kText = 0x102030; // r 0x10, g 0x20, b 0x30
    static constexpr std::uint32_t kShadow = 0x405060;
    static constexpr std::uint32_t kOutline = 0x708090;
    const CPixel text{0x30, 0x20, 0x10, 255};
    const CPixel shadow{0x60, 0x50, 0x40, 255};
    const CPixel outline{0x90, 0x80, 0x70, 255};
    const CPixel clear{0, 0, 0, 0};
};

TEST_F(GlyphComposition, PlainGlyphWritesCoverageAsAlpha)
{
    CFontRenderer renderer = MakeRenderer("fake-plain", false, false);
    const auto glyph = renderer.RenderGlyph('A', kText, kShadow, kOutline);
    ASSERT_FALSE(glyph.IsEmpty());
    // With neither shadow nor outline the cell is exactly advance 5 by cellHeight 5.
    EXPECT_EQ(glyph.GetRect().GetWidth(), 5);
    EXPECT_EQ(glyph.GetRect().GetHeight(), 5);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // The bitmap starts at left 1 and top 1, so bitmap pixel (1, 1), the only covered one,
            // lands at cell (2, 2); the other eight bitmap pixels keep the text colour with alpha
            // 0, while pixels outside the bitmap stay fully clear.
            const bool inBitmap = x >= 1 && x <= 3 && y >= 1 && y <= 3;
            const int alpha = x == 2 && y == 2 ? 255 : 0;
            const CPixel expected = inBitmap ? CPixel{0x30, 0x20, 0x10, alpha} : clear;
            EXPECT_EQ(At(glyph, x, y), expected);
        }
    }
}

TEST_F(GlyphComposition, ShadowSitsOnePixelDownRightUnderTheGlyph)
{
    m_font->pixels = {0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0}; // bitmap pixels (1, 1) and (2, 2)
    CFontRenderer renderer = MakeRenderer("fake-shadow", true, false);
    const auto glyph = renderer.RenderGlyph('A', kText, kShadow, kOutline);
    ASSERT_FALSE(glyph.IsEmpty());
    // The shadow adds one pixel to each dimension: 5 + 1 = 6.
    EXPECT_EQ(glyph.GetRect().GetWidth(), 6);
    EXPECT_EQ(glyph.GetRect().GetHeight(), 6);
    EXPECT_EQ(At(glyph, 4, 4), shadow); // shadow of (2, 2), beyond the glyph
    // Glyph over shadow: full coverage over an opaque pixel keeps s * 255 >> 8 of each channel.
    EXPECT_EQ(At(glyph, 3, 3), (CPixel{0x30 * 255 >> 8, 0x20 * 255 >> 8, 0x10 * 255 >> 8, 255}));
    // Bitmap (1, 1) lands at (2, 2) with nothing under it, since the shadow pixel it would sit on
    // comes from bitmap (0, 0), which has coverage 0.
    EXPECT_EQ(At(glyph, 2, 2).a, 255);
    EXPECT_EQ(At(glyph, 1, 1), clear); // coverage 0 over nothing stays nothing
    // (5, 5) would be the shadow of bitmap (3, 3), which is past the 3x3 bitmap.
    EXPECT_EQ(At(glyph, 5, 5), clear);
}

TEST_F(GlyphComposition, OutlineDilatesOnePixelAroundTheGlyph)
{
    CFontRenderer renderer = MakeRenderer("fake-outline", false, true);
    const auto glyph = renderer.RenderGlyph('A', kText, kShadow, kOutline);
    ASSERT_FALSE(glyph.IsEmpty());
    // The outline adds one pixel on every side: 5 + 2 = 7, and the bitmap origin moves from 1 to
    // 2.
    ASSERT_EQ(glyph.GetRect().GetWidth(), 7);
    // The single covered pixel (1, 1) of the bitmap lands at (3, 3); the ring around it is outline.
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const bool ring = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            if (x == 3 && y == 3) {
                // The same value as glyph over shadow, since full coverage over the outline's
                // opaque pixel keeps s * 255 >> 8 of each channel.
                EXPECT_EQ(At(glyph, x, y), (CPixel{0x30 * 255 >> 8, 0x20 * 255 >> 8, 0x10 * 255 >> 8, 255}));
            } else if (ring) {
                // Outline, then the glyph's coverage 0 blended over it: alpha 254, channels a shade darker.
                const CPixel p = At(glyph, x, y);
                // 254 is BlendAlpha(255, 0), the "nothing over opaque" case of IntegerFormula.
                EXPECT_EQ(p.a, 254);
                EXPECT_NEAR(p.b, outline.b, 2);
                EXPECT_NEAR(p.r, outline.r, 2);
            } else {
                // The glyph's empty pixels still blend with coverage 0 over the outline's alpha 0.
                EXPECT_EQ(At(glyph, x, y).a, 0);
            }
        }
    }
}

TEST_F(GlyphComposition, ShadowAndOutlineTogether)
{
    CFontRenderer renderer = MakeRenderer("fake-both", true, true);
    const auto glyph = renderer.RenderGlyph('A', kText, kShadow, kOutline);
    ASSERT_FALSE(glyph.IsEmpty());
    // One pixel of shadow plus two of outline: 5 + 1 + 2 = 8.
    EXPECT_EQ(glyph.GetRect().GetWidth(), 8);
    EXPECT_EQ(glyph.GetRect().GetHeight(), 8);
    // Shadow at offset 3 from the bitmap origin (1, 1): (5, 5), outside the outline ring (2..4).
    const CPixel s = At(glyph, 5, 5);
    EXPECT_EQ(s.a, 254); // every cell pixel got the outline blend with coverage 0: 0 + 255 * 255 >> 8
    EXPECT_EQ(At(glyph, 2, 2).a, 254);
    // The centre pixel has full coverage, so it ends fully opaque.
    EXPECT_EQ(At(glyph, 3, 3).a, 255);
    // The corner is outside both the outline ring and the shadow.
    EXPECT_EQ(At(glyph, 0, 0).a, 0);
}

TEST_F(GlyphComposition, LinesAreClippedToTheCell)
{
    // Worked case: position 3 with size 5 would cover rows 3 to 7, but a 5-row cell keeps rows 3
    // and 4; position -2 with size 3 covers rows -2 to 0, leaving only row 0.
    const struct {
        const char* name;
        bool shadow, outline;
        int position, size;
        int cellHeight;
        int firstRow, lastRow; // rows expected fully opaque
    } cases[] = {
        {"underline inside", false, false, 3, 1, 5, 3, 3},
        {"underline past the bottom", false, false, 3, 5, 5, 3, 4},
        {"underline above the top", false, false, -2, 3, 5, 0, 0},
        {"shadowed underline past the bottom", true, false, 4, 4, 6, 4, 5},
        {"outlined underline past the bottom", false, true, 5, 4, 7, 5, 6},
    };
    // A new face name per case stops the process-wide cache from returning a glyph drawn with
    // another case's line settings.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the underline is set and the bitmap is cleared, so any opaque pixel in the checked
        // rows must come from the line.
        m_font->SetLines(c.position, c.size, 0, 0);
        m_font->pixels.fill(0);
        CFontRenderer renderer = MakeRenderer("fake-lines-" + std::to_string(n++), c.shadow, c.outline, true);
        const auto glyph = renderer.RenderGlyph('A', kText, kShadow, kOutline);
        ASSERT_FALSE(glyph.IsEmpty());
        ASSERT_EQ(glyph.GetRect().GetHeight(), c.cellHeight);
        const int width = static_cast<int>(glyph.GetRect().GetWidth());
        // The line is expected across the whole cell width, including the columns the shadow or
        // outline adds.
        for (int y = c.firstRow; y <= c.lastRow; ++y)
            for (int x = 0; x < width; ++x) EXPECT_EQ(At(glyph, x, y).a, 255) << x << "," << y;
    }
}

TEST_F(GlyphComposition, SpaceTakesACellButDrawsOnlyLines)
{
    // An underline at row 4, but the first renderer does not select underline, so the space must
    // stay fully clear.
    m_font->SetLines(4, 1, 0, 0);
    CFontRenderer plain = MakeRenderer("fake-space", false, false);
    const auto space = plain.RenderGlyph(0x20, kText, kShadow, kOutline);
    ASSERT_FALSE(space.IsEmpty());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(At(space, x, y), clear);
    // 0x8140 is the Shift-JIS full-width space; it also yields a non-empty cell.
    EXPECT_EQ(plain.RenderGlyph(0x8140, kText, kShadow, kOutline).IsEmpty(), false);
    // Snapshot of the call count, so that drawing the space again can be shown to ask the font for
    // nothing.
    const int calls = m_font->calls;
    plain.RenderGlyph(0x20, kText, kShadow, kOutline);
    EXPECT_EQ(m_font->calls, calls); // cached

    CFontRenderer underlined = MakeRenderer("fake-space-underline", false, false, true);
    const auto line = underlined.RenderGlyph(0x20, kText, kShadow, kOutline);
    // With underline selected, row 4 of the space becomes the text colour at full alpha in all
    // five columns.
    for (int x = 0; x < 5; ++x) EXPECT_EQ(At(line, x, 4), text);
}

TEST_F(GlyphComposition, CacheIsSharedAcrossRenderers)
{
    // Same face, size and style in two renderers produce the same cache key.
    CFontRenderer first = MakeRenderer("fake-shared", true, false);
    CFontRenderer second = MakeRenderer("fake-shared", true, false);
    const auto a = first.RenderGlyph('A', kText, kShadow, kOutline);
    const auto b = second.RenderGlyph('A', kText, kShadow, kOutline);
    EXPECT_EQ(m_font->calls, 1);
    // Both renderers get the very same page and rect, not two copies.
    EXPECT_EQ(a.GetSurface(), b.GetSurface());
    EXPECT_TRUE(a.GetRect().Equals(b.GetRect()));
    // Any colour is part of the key, even one the style does not draw.
    second.SetShadow(false);
    // Turning the shadow off changes the key: second call.
    second.RenderGlyph('A', kText, kShadow, kOutline);
    // A different shadow colour with the shadow off still misses: third call.
    second.RenderGlyph('A', kText, kShadow + 1, kOutline);
    EXPECT_EQ(m_font->calls, 3);
}

TEST_F(GlyphComposition, NothingIsDrawnOrCachedOnFailure)
{
    CFontRenderer none({m_font}, MemorySurfaces());
    // Without a selected font, rendering gives an empty glyph.
    EXPECT_TRUE(none.RenderGlyph('A', kText, 0, 0).IsEmpty()); // no font selected
    EXPECT_TRUE(none.SelectFont("not-fake", 16, false, false, false, false));
    // The failed select still records the face name, but no font is current.
    EXPECT_EQ(none.GetFace(), "not-fake");
    EXPECT_EQ(none.GetCurrentFont(), nullptr);

    CFontRenderer renderer = MakeRenderer("fake-fail", false, false);
    // Code 0 gives an empty glyph; the final count of 2 (failed 'B', then retried 'B') shows it
    // never reached the font.
    EXPECT_TRUE(renderer.RenderGlyph(0, kText, 0, 0).IsEmpty());
    m_font->failNext = true;
    EXPECT_TRUE(renderer.RenderGlyph('B', kText, 0, 0).IsEmpty());
    // The retry calls the font again, so the failed render was not cached.
    EXPECT_FALSE(renderer.RenderGlyph('B', kText, 0, 0).IsEmpty());
    EXPECT_EQ(m_font->calls, 2);
    // A failed select keeps the font chosen before.
    EXPECT_TRUE(renderer.SelectFont("other", 16, false, false, false, false));
    EXPECT_EQ(renderer.GetCurrentFont(), m_font);
}

TEST(GlyphBlend, IntegerFormula)
{
    const struct {
        const char* name;
        int p, d, s, a;
        int channel, alpha;
    } cases[] = {
        {"opaque source over opaque", 0, 255, 255, 255, 254, 255},
        {"nothing over opaque darkens a little", 255, 255, 0, 0, 253, 254},
        {"half over nothing", 0, 0, 200, 128, 199, 128},
        {"nothing over nothing", 17, 0, 99, 0, 17, 0},
        {"half over half", 100, 128, 200, 128, 165, 191},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BlendAlpha(c.d, c.a), c.alpha);
        EXPECT_EQ(BlendChannel(c.p, c.d, c.s, c.a), c.channel);
    }
}

TEST(GlyphAtlas, ShelvesPagesAndOversizedCells)
{
    // AtlasMemory is process-wide, so only the change since this point is checked.
    const std::int64_t before = CFontRenderer::AtlasMemory();
    CFontRenderer::CAtlas atlas(MemorySurfaces(), 64, 32);
    // The first 64x32 page exists as soon as the atlas is built, before any allocation.
    EXPECT_EQ(CFontRenderer::AtlasMemory() - before, 64 * 32 * 4);
    // Trace: 30 + 1 + 30 = 61 fits the 64-pixel row; the next shelf starts at 12 + 1 = 13; a
    // 20-row cell at 13 would need rows up to 32 of 0 to 31, so page 1 opens; 51 + 13 = 64 fills
    // it; the 2x2 cell goes on page 1 at 20 + 1 = 21.
    const struct {
        int w, h;
        float x, y;
        int page; // pages numbered as they appear
    } steps[] = {
        {30, 10, 0, 0, 0}, {30, 12, 31, 0, 0}, // one pixel between cells
        {10, 5, 0, 13, 0},                     // next shelf: below the tallest cell, plus one
        {50, 20, 0, 0, 1},                     // no room below: a new page
        {13, 4, 51, 0, 1},                     // exactly fills the row
        {80, 8, 0, 0, 2},                      // wider than a page: a page of its own
        {2, 2, 0, 21, 1},                      // the shelves go on where they were
    };
    std::vector<std::shared_ptr<ISurface>> pages;
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        const auto cell = atlas.Allocate(s.w, s.h);
        ASSERT_FALSE(cell.IsEmpty());
        EXPECT_EQ(cell.GetRect().GetLeft(), s.x);
        EXPECT_EQ(cell.GetRect().GetTop(), s.y);
        // Every cell, oversized or not, lies inside its own page.
        EXPECT_LE(cell.GetRect().GetRight(), cell.GetSurface()->GetWidth() - 1);
        EXPECT_LE(cell.GetRect().GetBottom(), cell.GetSurface()->GetHeight() - 1);
        // Pages are recorded in order of first appearance, which is how the table numbers them.
        if (s.page == static_cast<int>(pages.size())) pages.push_back(cell.GetSurface());
        ASSERT_LT(s.page, static_cast<int>(pages.size()));
        EXPECT_EQ(cell.GetSurface(), pages[s.page]);
    }
    EXPECT_EQ(pages.size(), 3u);
    // Two regular pages plus the 80x8 page made for the oversized cell.
    EXPECT_EQ(CFontRenderer::AtlasMemory() - before, 2 * 64 * 32 * 4 + 80 * 8 * 4);
    // A maker that returns no surface makes allocation give an empty cell.
    EXPECT_TRUE(CFontRenderer::CAtlas([] { return nullptr; }, 8, 8).Allocate(2, 2).IsEmpty());
}

TEST(GlyphAtlas, SizeClassesShareAtlases)
{
    auto font = std::make_shared<CFakeFont>();
    CFontRenderer renderer({font}, MemorySurfaces());
    // Reselects the face at a new size and returns the page holding the rendered 'Q'.
    const auto pageFor = [&](std::uint8_t size) {
        EXPECT_FALSE(renderer.SelectFont("fake-classes", size, false, false, false, false));
        return renderer.RenderGlyph('Q', 1, 2, 3).GetSurface();
    };
    EXPECT_EQ(pageFor(16), pageFor(23));
    // The expected keys 2 and 3 match size / 8: 16 and 23 both give 2, and 24 gives 3.
    EXPECT_NE(pageFor(16), pageFor(24));
    EXPECT_EQ(CFontRenderer::Atlases().count(2), 1u);
    EXPECT_EQ(CFontRenderer::Atlases().count(3), 1u);
}

TEST(GlyphDecoding, CharacterCodesByEncoding)
{
    const struct {
        const char* name;
        int encoding;
        const char* text;
        std::uint16_t code;
    } cases[] = {
        {"Shift-JIS ASCII", ENCODING_SHIFT_JIS, "A", 0x41},
        {"Shift-JIS double byte", ENCODING_SHIFT_JIS, "\x82\xA0", 0x82A0},
        {"Shift-JIS upper lead range", ENCODING_SHIFT_JIS, "\xE0\x40", 0xE040},
        {"Shift-JIS half-width kana", ENCODING_SHIFT_JIS, "\xB1", 0xB1},
        {"Shift-JIS lead byte at the end", ENCODING_SHIFT_JIS, "\x82", 0x8200},
        {"EUC-JP double byte", ENCODING_EUC_JP, "\xA4\xA2", 0xA4A2},
        {"EUC-JP kana prefix", ENCODING_EUC_JP, "\x8E\xB1", 0x8EB1},
        {"UTF-8 ASCII", ENCODING_UTF8, "z", 'z'},
        {"UTF-8 hiragana", ENCODING_UTF8, "\xE3\x81\x82\xE3\x81\x84", 0x3042},
        {"UTF-8 outside the BMP gives the high surrogate", ENCODING_UTF8, "\xF0\x9F\x98\x80", 0xD83D},
        {"UTF-8 cut short", ENCODING_UTF8, "\xE3\x81", 0xFFFD},
        {"unknown encoding", 7, "A", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A renderer with no fonts can still decode, since decoding depends only on the encoding.
        CFontRenderer renderer({}, MemorySurfaces());
        renderer.SetEncoding(c.encoding);
        // Only the first character is decoded: the two-character hiragana case expects the first
        // one, 0x3042.
        EXPECT_EQ(renderer.DecodeChar(c.text), c.code);
    }
}

} // namespace
} // namespace velisto

namespace velisto {
namespace {

// Remembers the rows asked for, as a surface that uploads only those rows does.
class CRowTrackingSurface : public CSurface {
public:
    // Records only rows inside the surface, so a set of row numbers shows the span that was
    // written.
    std::uint8_t* GetLine(int y) override
    {
        if (y >= 0 && y < GetHeight()) rows.insert(y);
        return CSurface::GetLine(y);
    }
    std::set<int> rows;
};

TEST(GlyphComposeRows, EveryRowOfTheCellCountsAsWritten)
{
    CRowTrackingSurface page;
    ASSERT_FALSE(page.Create(32, 32, ISurface::PIXEL_BITS_BGRA32, 0));
    const std::vector<std::uint8_t> bitmap(6 * 8, 255);
    CGlyphBitmap glyph;
    glyph.bitmap = bitmap.data();
    glyph.width = 6;
    glyph.rows = 8;
    glyph.pitch = 6;
    CGlyphStyle style;
    style.color = 0xFFFFFF;
    page.rows.clear();
    // The expectations treat the cell as starting at row 10 and being 10 rows tall, so its last
    // row is 19, two rows below the 8-row bitmap.
    ComposeGlyph(page, 4, 10, 8, 10, glyph, style);
    ASSERT_FALSE(page.rows.empty());
    EXPECT_LE(*page.rows.begin(), 10);
    EXPECT_GE(*page.rows.rbegin(), 19) << "the cell's last row is written too";
}

} // namespace
} // namespace velisto
