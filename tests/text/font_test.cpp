// Tests of the outline and system fonts on installed fonts, checked against FreeType rendering the same glyphs.
#include "text/font.h"
#include "text/freetype_face.h"
#include "text/system_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "font_fixtures.h"
#include "framework/dynamic_variables.h"
#include "framework/setting_keys.h"
#include "framework/text_encoding.h"
#include "support/requirement.h"

namespace velisto {
namespace {

using text_test::CRootedFileFactory;
using text_test::CTempFolder;
using text_test::FcMatchFile;

// Holds GetGlyph's out-parameters plus a copy of the coverage that can be compared byte for byte.
struct CGlyph {
    const std::uint8_t* bitmap = nullptr;
    int advance = 0, cellHeight = 0, left = 0, top = 0, width = 0, rows = 0, bytesPerPixel = 0, pitch = 0;
    std::vector<std::uint8_t> pixels; // rows packed without padding

    // Total coverage: a positive sum means something was drawn, and bold is compared by how much
    // larger its sum is.
    int Sum() const
    {
        int sum = 0;
        for (std::uint8_t v : pixels) sum += v;
        return sum;
    }
};

// True on failure, like GetGlyph.
bool Glyph(CFont& font, std::uint16_t code, CGlyph& g)
{
    // On failure the pixels from any earlier call are left as they were.
    if (font.GetGlyph(code, g.bitmap, g.advance, g.cellHeight, g.left, g.top, g.width, g.rows, g.bytesPerPixel,
                      g.pitch))
        return true;
    g.pixels.clear();
    // Copies width bytes from each row at the pitch stride, dropping row padding, so the result
    // compares with the packed FreeType reference.
    for (int y = 0; y < g.rows; ++y)
        for (int x = 0; x < g.width; ++x) g.pixels.push_back(g.bitmap[y * g.pitch + x]);
    return false;
}

// The reference: FreeType itself rendering a character of a file at a cell height.
struct CReference {
    std::vector<std::uint8_t> pixels;
    int width = 0, rows = 0, advance = 0;
    unsigned index = 0;
};

CReference Render(const std::string& path, unsigned character, int size, bool byIndex = false)
{
    CReference out;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // On failure the reference stays empty with index 0, which ASSERT_NE(reference.index, 0u)
    // catches.
    if (FT_Init_FreeType(&library)) return out;
    if (FT_New_Face(library, path.c_str(), 0, &face) == 0) {
        // A cell request asks that the full cell be size pixels high; sizes are in 26.6 fixed
        // point, hence size * 64.
        FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_CELL, 0, size * 64, 0, 0};
        FT_Request_Size(face, &request);
        // byIndex takes character as a glyph index, so 0 renders the face's missing-glyph shape.
        out.index = byIndex ? character : FT_Get_Char_Index(face, character);
        // Unhinted and rendered in one step, so the font under test must draw unhinted to match
        // byte for byte.
        if (FT_Load_Glyph(face, out.index, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) == 0) {
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            out.width = static_cast<int>(bitmap.width);
            out.rows = static_cast<int>(bitmap.rows);
            // The advance is 26.6 fixed point; shifting by 6 gives whole pixels.
            out.advance = static_cast<int>(face->glyph->advance.x >> 6);
            for (int y = 0; y < out.rows; ++y)
                for (int x = 0; x < out.width; ++x) out.pixels.push_back(bitmap.buffer[y * bitmap.pitch + x]);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return out;
}

class InstalledFonts : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dejavu = FcMatchFile("DejaVu Sans");
        m_gothic = FcMatchFile("IPAGothic");
        // DejaVu is checked by file name as well, since fontconfig may answer a missing family
        // with another font.
        VELISTO_REQUIRE(m_dejavu.find("DejaVuSans") != std::string::npos && !m_gothic.empty(),
                        "fonts-dejavu-core and fonts-ipafont-gothic");
        // The installed-font list is kept in the encoding of the first system font made.
        m_encoding = GetProcessEncoding();
        // TearDown puts the saved encoding back, so other tests keep the process's own setting.
        SetProcessEncoding(ENCODING_SHIFT_JIS);
    }
    void TearDown() override { SetProcessEncoding(m_encoding); }

    // A font that opens faces by file name inside the folder of path.
    static std::shared_ptr<CFreeTypeFont> FontBeside(const std::string& path, int encoding)
    {
        // The factory is rooted at the font's folder, so Open is given just the file name from
        // FileName.
        auto font = std::make_shared<CFreeTypeFont>(
            std::make_shared<CRootedFileFactory>(std::filesystem::path(path).parent_path().string()));
        font->SetEncoding(encoding);
        return font;
    }
    static std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

    std::string m_dejavu;
    std::string m_gothic;
    int m_encoding = ENCODING_UTF8;
};

TEST_F(InstalledFonts, OutlineFontDrawsWhatFreeTypeDraws)
{
    const struct {
        const char* name;
        bool gothic;
        int encoding;
        std::uint16_t code;
        // code is what the font receives in its encoding, such as Shift-JIS 0x82A0, while
        // character is the Unicode point FreeType gets for it, U+3042.
        unsigned character; // what FreeType is asked for
    } cases[] = {
        {"ASCII letter", false, ENCODING_SHIFT_JIS, 0x41, 0x41},
        {"Shift-JIS hiragana a", true, ENCODING_SHIFT_JIS, 0x82A0, 0x3042},
        {"Shift-JIS kanji", true, ENCODING_SHIFT_JIS, 0x8ABF, 0x6F22},
        {"half-width katakana a", true, ENCODING_SHIFT_JIS, 0xB1, 0xFF71},
        {"UTF-16 unit in UTF-8 mode", true, ENCODING_UTF8, 0x3042, 0x3042},
        {"Latin-1 code in UTF-8 mode", false, ENCODING_UTF8, 0xB1, 0xB1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& path = c.gothic ? m_gothic : m_dejavu;
        auto font = FontBeside(path, c.encoding);
        ASSERT_FALSE(font->Open(FileName(path), CFont::CHARSET_SHIFTJIS, 24, false, false));
        EXPECT_EQ(font->GetSize(), 24);
        CGlyph glyph;
        ASSERT_FALSE(Glyph(*font, c.code, glyph));
        const CReference reference = Render(path, c.character, 24);
        // Index 0 would be the missing glyph, which would make the pixel comparison prove nothing.
        ASSERT_NE(reference.index, 0u);
        EXPECT_EQ(glyph.bytesPerPixel, 1);
        EXPECT_EQ(glyph.width, reference.width);
        EXPECT_EQ(glyph.rows, reference.rows);
        EXPECT_EQ(glyph.pixels, reference.pixels);
        EXPECT_GT(glyph.Sum(), 0);
        // The bitmap must fit inside the advance across and the cell down.
        EXPECT_GE(glyph.advance, glyph.left + glyph.width);
        EXPECT_GE(glyph.cellHeight, glyph.top + glyph.rows);
        // FreeType draws no lines: their metrics stay 0.
        EXPECT_EQ(font->GetUnderlineSize(), 0);
        EXPECT_EQ(font->GetStrikeOutSize(), 0);
    }
}

TEST_F(InstalledFonts, MissingCharacterIsTheNotdefShape)
{
    auto font = FontBeside(m_gothic, ENCODING_UTF8);
    ASSERT_FALSE(font->Open(FileName(m_gothic), CFont::CHARSET_SHIFTJIS, 24, false, false));
    // Guards the premise that the Gothic face has no glyph for U+0E01.
    ASSERT_EQ(Render(m_gothic, 0x0E01, 24).index, 0u) << "the face was expected to lack Thai";
    CGlyph glyph;
    ASSERT_FALSE(Glyph(*font, 0x0E01, glyph));
    // The font is expected to fall back to glyph index 0, as FreeType renders it.
    EXPECT_EQ(glyph.pixels, Render(m_gothic, 0, 24, true).pixels);
}

TEST_F(InstalledFonts, TwoSizesShareOneFaceRecord)
{
    const std::string name = FileName(m_dejavu);
    {
        auto large = FontBeside(m_dejavu, ENCODING_SHIFT_JIS);
        auto small = FontBeside(m_dejavu, ENCODING_SHIFT_JIS);
        // Two font objects open one file at different sizes.
        ASSERT_FALSE(large->Open(name, 128, 24, false, false));
        ASSERT_FALSE(small->Open(name, 128, 16, false, false));
        EXPECT_EQ(large->GetFaceRecord(), small->GetFaceRecord());
        // Faces are keyed by file name, so one record serves both.
        EXPECT_EQ(CFreeTypeFont::Faces().count(name), 1u);
        // Each asks for its own size again after the other used the face.
        CGlyph a24, a16, again24;
        ASSERT_FALSE(Glyph(*large, 'W', a24));
        ASSERT_FALSE(Glyph(*small, 'W', a16));
        // Asking the large font again after the small one used the face must give the 24-pixel
        // glyph, so the size is set for each request rather than at open.
        ASSERT_FALSE(Glyph(*large, 'W', again24));
        EXPECT_EQ(a24.pixels, Render(m_dejavu, 'W', 24).pixels);
        EXPECT_EQ(a16.pixels, Render(m_dejavu, 'W', 16).pixels);
        EXPECT_EQ(again24.pixels, a24.pixels);
        EXPECT_LT(a16.width, a24.width);
        // Re-opening at another size keeps one holder per font.
        ASSERT_FALSE(large->Open(name, 128, 30, false, false));
        // Two fonts still hold the record after the re-open.
        EXPECT_EQ(large->GetFaceRecord()->useCount, 2);
    }
    // The record leaves the map with its last font.
    EXPECT_EQ(CFreeTypeFont::Faces().count(name), 0u);
}

TEST_F(InstalledFonts, OpenRefusesUnsafeNamesAndKeepsThePreviousFace)
{
    auto font = FontBeside(m_dejavu, ENCODING_SHIFT_JIS);
    ASSERT_FALSE(font->Open(FileName(m_dejavu), 128, 20, false, false));
    // Kept to show that every refused open below leaves this record in place.
    const auto record = font->GetFaceRecord();
    // The folder's own name lets the ".." cases point back at the real file.
    const std::string folder = std::filesystem::path(m_dejavu).parent_path().filename().string();
    const struct {
        const char* name;
        std::string face;
    } cases[] = {
        {"absolute path of a real font", m_dejavu},
        {"parent segment", "../" + folder + "/" + FileName(m_dejavu)},
        {"parent segment with backslashes", "..\\" + folder + "\\" + FileName(m_dejavu)},
        {"drive letter", "C:" + FileName(m_dejavu)},
        {"NUL inside", FileName(m_dejavu) + std::string(1, '\0') + "x"},
        {"missing file", "no-such-font.ttf"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each name is refused even though some of them would reach the real font file.
        EXPECT_TRUE(font->Open(c.face, 128, 20, false, false));
        EXPECT_EQ(font->GetFaceRecord(), record);
    }
    CGlyph glyph;
    // The face kept from before still draws.
    EXPECT_FALSE(Glyph(*font, 'A', glyph));
    // Two names close to the refused shapes, dots inside a segment and a leading colon, both give
    // true.
    EXPECT_TRUE(IsSafeFontPath("fonts/a..b.ttf"));
    EXPECT_TRUE(IsSafeFontPath(":alias/font.ttf"));
}

TEST(OutlineFont, FileThatIsNoFontFailsAndGlyphsFailWithoutAFace)
{
    CTempFolder folder("velisto-font");
    // 64 bytes of 'x' are not a font file.
    folder.Write("broken.ttf", std::string(64, 'x'));
    CFreeTypeFont font(std::make_shared<CRootedFileFactory>(folder.Path().string()));
    EXPECT_TRUE(font.Open("broken.ttf", 128, 24, false, false));
    // A failed open leaves no record in the face map.
    EXPECT_EQ(CFreeTypeFont::Faces().count("broken.ttf"), 0u);
    CGlyph glyph;
    EXPECT_TRUE(Glyph(font, 'A', glyph));
}

TEST(OutlineFont, BitmapFontGivesEightBitCoverage)
{
    CTempFolder folder("velisto-bdf");
    folder.Write("tiny.bdf", text_test::TinyBdf());
    CFreeTypeFont font(std::make_shared<CRootedFileFactory>(folder.Path().string()));
    font.SetEncoding(ENCODING_SHIFT_JIS);
    ASSERT_FALSE(font.Open("tiny.bdf", 128, 8, false, false));
    // Bitmap faces have no units per EM: the ascent comes from the strike.
    EXPECT_EQ(font.GetAscent(), 7);
    CGlyph glyph;
    ASSERT_FALSE(Glyph(font, 'A', glyph));
    EXPECT_EQ(glyph.bytesPerPixel, 1);
    EXPECT_EQ(glyph.width, 4);
    EXPECT_EQ(glyph.rows, 3);
    EXPECT_EQ(glyph.left, 1);
    EXPECT_EQ(glyph.top, 2); // ascent 7 - (2 above the baseline + 3 rows)
    EXPECT_EQ(glyph.advance, 8);
    EXPECT_EQ(glyph.cellHeight, 8);
    // Every pixel is 0 or 255: the bitmap's bits are spread to 8-bit coverage.
    const std::vector<std::uint8_t> expected = {255, 0, 0, 255, 0, 255, 255, 0, 255, 255, 255, 255};
    EXPECT_EQ(glyph.pixels, expected);
    // Another size asks for the nearest strike, the only one.
    ASSERT_FALSE(font.Open("tiny.bdf", 128, 24, false, false));
    ASSERT_FALSE(Glyph(font, 'A', glyph));
    EXPECT_EQ(glyph.pixels, expected);
    // The cell follows the requested 24 even though the only strike gives the same 8-pixel
    // drawing.
    EXPECT_EQ(glyph.cellHeight, 24);
}

// ---- system fonts ----

const std::string kMsGothicSjis = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";
const std::string kIpaGothicSjis = "IPA\x83\x53\x83\x56\x83\x62\x83\x4E"; // "IPAゴシック"

TEST_F(InstalledFonts, SystemFontResolvesWindowsFaceNames)
{
    CSystemFont font;
    font.SetEncoding(ENCODING_SHIFT_JIS);
    // The alias is expected to resolve to fontconfig's own match for monospace with Japanese.
    const std::string monospace = FcMatchFile("monospace:lang=ja");
    const struct {
        const char* name;
        std::string face;
        std::string file;
    } cases[] = {
        {"full-width Shift-JIS alias", kMsGothicSjis, monospace},
        {"ASCII alias", "MS Gothic", monospace},
        {"mincho alias", "\x82\x6C\x82\x72\x20\x96\xBE\x92\xA9", FcMatchFile("serif:lang=ja")},
        {"localised family name", kIpaGothicSjis, m_gothic},
        {"English family name", "IPAGothic", m_gothic},
        {"installed Latin family", "DejaVu Sans", m_dejavu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(font.Open(c.face, CFont::CHARSET_SHIFTJIS, 24, false, false));
        // canonical resolves links, so two names for one file compare equal.
        EXPECT_EQ(std::filesystem::canonical(font.GetFilePath()), std::filesystem::canonical(c.file));
        EXPECT_EQ(font.GetSize(), 24);
        CGlyph glyph;
        ASSERT_FALSE(Glyph(font, 'A', glyph));
        EXPECT_GT(glyph.Sum(), 0);
    }
    // Shift-JIS あ is the face's U+3042, not its missing-glyph shape.
    ASSERT_FALSE(font.Open(kMsGothicSjis, 128, 24, false, false));
    CGlyph sjis, unicode, notdef;
    ASSERT_FALSE(Glyph(font, 0x82A0, sjis));
    // U+0E01 is absent, as MissingCharacterIsTheNotdefShape shows, so this gives the missing-glyph
    // shape.
    ASSERT_FALSE(Glyph(font, 0x0E01, notdef));
    font.SetEncoding(ENCODING_UTF8);
    // Reopened through the ASCII alias in UTF-8, where 0x3042 is passed straight through, giving
    // the glyph to compare against.
    ASSERT_FALSE(font.Open("MS Gothic", 128, 24, false, false));
    ASSERT_FALSE(Glyph(font, 0x3042, unicode));
    EXPECT_EQ(sjis.pixels, unicode.pixels);
    EXPECT_NE(sjis.pixels, notdef.pixels);
}

// The system font's level-2 lines while the debug log is on at a level.
class CFontLog {
public:
    // Saves both debug settings, turns the debug log on at the given level, then starts capturing
    // stderr.
    explicit CFontLog(int level)
    {
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        m_mode = settings.GetInt(settings::kDebugMode);
        m_level = settings.GetInt(settings::kDebugLevel);
        settings.SetInt(settings::kDebugMode, 1);
        settings.SetInt(settings::kDebugLevel, level);
        ::testing::internal::CaptureStderr();
    }
    // Ends the capture if the test did not, then restores both saved settings.
    ~CFontLog()
    {
        if (!m_taken) (void)Take();
        CDynamicVariables::GetInstance().SetInt(settings::kDebugMode, m_mode);
        CDynamicVariables::GetInstance().SetInt(settings::kDebugLevel, m_level);
    }
    // Ends the capture and returns what was written; only the first call ends it.
    std::string Take()
    {
        m_taken = true;
        return ::testing::internal::GetCapturedStderr();
    }

private:
    int m_mode = 0;
    int m_level = 0;
    bool m_taken = false;
};

std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // Searching again from at + 1 also counts matches that overlap.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Faces a game names that are not installed are drawn with fontconfig's best match for the name and Japanese
// text; a vertical "@" name is drawn with its family.
TEST_F(InstalledFonts, SystemFontStandsInForFacesNotInstalledAndOpensVerticalNamesAsTheirFamily)
{
    const std::string absent = "Velisto Absent Face 7f3e";
    const std::string standIn = FcMatchFile(absent + ":lang=ja");
    ASSERT_FALSE(standIn.empty());
    const struct {
        const char* name;
        std::string face;
        int encoding;
        std::string file;
        const char* logged; // the face named in the one level-2 line, or null for none
    } cases[] = {
        {"a face certainly absent", absent, ENCODING_SHIFT_JIS, standIn, "Velisto Absent Face 7f3e"},
        {"the same face in a UTF-8 game", absent, ENCODING_UTF8, standIn, nullptr},
        {"a Windows face beyond the aliases", "Velisto Absent Tahoma", ENCODING_SHIFT_JIS,
         FcMatchFile("Velisto Absent Tahoma:lang=ja"), "Velisto Absent Tahoma"},
        // UTF-8 bytes are no Shift-JIS family name: the name is not found and a stand-in draws it.
        {"a UTF-8 name in a Shift-JIS game", "IPA\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", ENCODING_SHIFT_JIS,
         standIn, "IPA"},
        {"a vertical installed family", "@IPAGothic", ENCODING_SHIFT_JIS, m_gothic, nullptr},
        {"a vertical localised family", "@" + kIpaGothicSjis, ENCODING_SHIFT_JIS, m_gothic, nullptr},
        {"a vertical alias", "@" + kMsGothicSjis, ENCODING_SHIFT_JIS, FcMatchFile("monospace:lang=ja"), nullptr},
        {"a vertical absent face", "@Velisto Absent Vertical", ENCODING_SHIFT_JIS,
         FcMatchFile("Velisto Absent Vertical:lang=ja"), "Velisto Absent Vertical"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFontLog log(2);
        CSystemFont font;
        font.SetEncoding(c.encoding);
        // Several opens of the face, as text in several styles and sizes makes: one line for the face.
        for (const bool bold : {false, true, false}) {
            ASSERT_FALSE(font.Open(c.face, CFont::CHARSET_SHIFTJIS, 24, bold, false));
            // The file is checked only for the regular opens.
            if (!bold) {
                EXPECT_EQ(std::filesystem::canonical(c.file), std::filesystem::canonical(font.GetFilePath()));
            }
            CGlyph latin;
            ASSERT_FALSE(Glyph(font, 'A', latin));
            EXPECT_GT(latin.Sum(), 0);
        }
        // Japanese text is drawn too: あ.
        CGlyph kana;
        // あ has a different code in each encoding.
        ASSERT_FALSE(Glyph(font, c.encoding == ENCODING_SHIFT_JIS ? 0x82A0 : 0x3042, kana));
        EXPECT_GT(kana.Sum(), 0);
        const std::string lines = log.Take();
        if (!c.logged) {
            // A case with nothing logged skips the line checks below.
            EXPECT_EQ(0u, CountOf(lines, "velisto: font")) << lines;
            continue;
        }
        EXPECT_EQ(1u, CountOf(lines, "velisto: font")) << lines;
        // The logged name follows `font "` in the line.
        EXPECT_EQ(1u, CountOf(lines, std::string("font \"") + c.logged)) << lines;
        // The line also names the file that was chosen.
        EXPECT_NE(std::string::npos, lines.find(font.GetFilePath())) << lines;
    }
}

TEST_F(InstalledFonts, AStandInIsLoggedOnlyFromLevelTwo)
{
    CFontLog log(1);
    CSystemFont font;
    font.SetEncoding(ENCODING_SHIFT_JIS);
    ASSERT_FALSE(font.Open("Velisto Absent Quiet", CFont::CHARSET_SHIFTJIS, 16, false, false));
    EXPECT_EQ("", log.Take());
    // An empty name names no face.
    EXPECT_TRUE(font.Open("", CFont::CHARSET_SHIFTJIS, 16, false, false));
    // "@" alone leaves an empty family after the vertical mark, so it fails like the empty name.
    EXPECT_TRUE(font.Open("@", CFont::CHARSET_SHIFTJIS, 16, false, false));
}

TEST_F(InstalledFonts, SystemFontSpacesAndLineMetrics)
{
    CSystemFont font;
    font.SetEncoding(ENCODING_SHIFT_JIS);
    ASSERT_FALSE(font.Open(kMsGothicSjis, 128, 24, false, false));
    const int average = font.GetAverageWidth();
    ASSERT_GT(average, 0);
    const struct {
        const char* name;
        std::uint16_t code;
        int advance;
    } spaces[] = {{"space", 0x20, average},
                  {"ideographic space", 0x3000, 2 * average},
                  {"Shift-JIS full-width space", 0x8140, 2 * average}};
    for (const auto& c : spaces) {
        SCOPED_TRACE(c.name);
        CGlyph glyph;
        ASSERT_FALSE(Glyph(font, c.code, glyph));
        // Spaces give no bitmap, only an advance and a cell height.
        EXPECT_EQ(glyph.bitmap, nullptr);
        EXPECT_EQ(glyph.advance, c.advance);
        EXPECT_EQ(glyph.cellHeight, 24);
    }
    // Underline below the baseline, strike-out above it, both inside a 24-pixel cell.
    EXPECT_GT(font.GetUnderlineSize(), 0);
    // Positions count down from the cell top, so greater than the ascent lies below the baseline.
    EXPECT_GT(font.GetUnderlinePosition(), font.GetAscent());
    EXPECT_LT(font.GetUnderlinePosition(), 24);
    EXPECT_GT(font.GetStrikeOutSize(), 0);
    EXPECT_LT(font.GetStrikeOutPosition(), font.GetAscent());
    EXPECT_GT(font.GetStrikeOutPosition(), 0);
}

TEST_F(InstalledFonts, SystemFontSynthesisesBoldAndItalic)
{
    CSystemFont font;
    font.SetEncoding(ENCODING_SHIFT_JIS);
    CGlyph regular, bold, italic;
    ASSERT_FALSE(font.Open(kIpaGothicSjis, 128, 32, false, false));
    ASSERT_FALSE(Glyph(font, 'H', regular));
    ASSERT_FALSE(font.Open(kIpaGothicSjis, 128, 32, true, false));
    ASSERT_FALSE(Glyph(font, 'H', bold));
    ASSERT_FALSE(font.Open(kIpaGothicSjis, 128, 32, false, true));
    ASSERT_FALSE(Glyph(font, 'H', italic));
    // Synthetic bold must add more than 10% to the total coverage.
    EXPECT_GT(bold.Sum(), regular.Sum() * 11 / 10);
    // The italic slant widens the bitmap.
    EXPECT_GT(italic.width, regular.width);
    EXPECT_NE(italic.pixels, regular.pixels);
}

} // namespace
} // namespace velisto
