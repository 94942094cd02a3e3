// Pre-rendered fonts: files our generator writes from the format, read through entries, windows and the image loaders.
#include "text/rendered_font.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "display/jpeg_image.h"
#include "display/png_image.h"
#include "display/psd_image.h"
#include "font_fixtures.h"
#include "framework/text_encoding.h"
#include "rft_fixtures.h"

namespace velisto {
namespace {

using text_test::GlyphPng;
using text_test::MakeRft;

// Files under a temporary folder, counting the opens that found a file.
class CCountingFactory : public text_test::CRootedFileFactory {
public:
    // Keeps its own copy of the root so each file it creates is rooted at the same folder.
    explicit CCountingFactory(const std::string& root) : CRootedFileFactory(root), m_root(root) {}
    // Every file shares the opens counter by reference, so the factory must outlive the files it
    // makes.
    std::shared_ptr<CFile> Create() override { return std::make_shared<CCounted>(m_root, opens); }

    int opens = 0;

private:
    class CCounted : public text_test::CRootedFile {
    public:
        CCounted(const std::string& root, int& opens) : CRootedFile(root), m_opens(opens) {}
        bool Open(const std::string& path) override
        {
            const bool failed = CRootedFile::Open(path);
            // Open returns true on failure, so only opens that found a file are counted.
            if (!failed) ++m_opens;
            return failed;
        }

    private:
        int& m_opens;
    };
    std::string m_root;
};

class RenderedFontTest : public ::testing::Test {
protected:
    RenderedFontTest()
    {
        // PNG, JPEG and PSD loaders share the counting factory; each Add returns false on success.
        m_loaders = std::make_shared<CImageLoaders>(m_factory);
        for (std::shared_ptr<IImageLoader> loader : std::initializer_list<std::shared_ptr<IImageLoader>>{
                 std::make_shared<CPng>(), std::make_shared<CJpg>(), std::make_shared<CPsdLoader>()})
            EXPECT_FALSE(m_loaders->Add(loader));
    }

    void Write(const std::string& name, const std::string& bytes) const { m_folder.Write(name, bytes); }
    std::shared_ptr<CRenderedFont> MakeFont(int encoding) const
    {
        // Each font gets the same loaders and factory, so its file opens show in m_factory->opens.
        auto font = std::make_shared<CRenderedFont>(m_loaders, m_factory);
        font->SetEncoding(encoding);
        return font;
    }
    // The whole window of a code's entry; "-" when the entry does not open.
    std::string Entry(const std::string& name, std::uint16_t code) const
    {
        CRenderedFontFile file(m_factory);
        // OpenGlyph returns true on failure; "-" is then the answer for a missing code or a
        // refused file.
        if (file.OpenGlyph(name, code)) return "-";
        std::string bytes(static_cast<std::size_t>(file.GetSize()), '\0');
        bytes.resize(file.Read(bytes.data(), bytes.size() + 5));
        return bytes;
    }

    text_test::CTempFolder m_folder{"velisto-rft"};
    std::shared_ptr<CCountingFactory> m_factory = std::make_shared<CCountingFactory>(m_folder.Path().string());
    std::shared_ptr<CImageLoaders> m_loaders;
};

// Every output starts at -1 and the bitmap at null, so a test can tell which ones GetGlyph wrote.
struct SGlyph {
    const std::uint8_t* bitmap = nullptr;
    int advance = -1, cellHeight = -1, left = -1, top = -1, width = -1, rows = -1, bytesPerPixel = -1, pitch = -1;
};

// Passes GetGlyph's result through: true means no glyph.
bool Glyph(CFont& font, std::uint16_t code, SGlyph& g)
{
    return font.GetGlyph(code, g.bitmap, g.advance, g.cellHeight, g.left, g.top, g.width, g.rows, g.bytesPerPixel,
                         g.pitch);
}

TEST_F(RenderedFontTest, EntriesFollowTheCodeRangesOfEachMagic)
{
    // Each entry's bytes name its code, so reading the wrong entry shows as a different string.
    const auto data = [](std::uint16_t code) { return "glyph " + std::to_string(code); };
    const std::map<std::uint16_t, std::string> glyphs = {
        {0x41, data(0x41)},     {0xDF, data(0xDF)},     {0x8140, data(0x8140)}, {0x8141, data(0x8141)},
        {0xF9FC, data(0xF9FC)}, {0x3042, data(0x3042)}, {0xE000, data(0xE000)}, {0xFFFF, data(0xFFFF)}};
    std::map<std::uint16_t, std::size_t> utf8Positions;
    auto withHeader = glyphs;
    // Code 0 carries the rft3 header text; its CHARSET line picks the UTF-8 code ranges.
    withHeader[0] = "[FONT]\nCHARSET=UTF-8\n";
    Write("utf8.rft", MakeRft("rft3 utf-8", withHeader, &utf8Positions));
    // The UTF-8 index holds one slot for code 0 and 94 slots before code 0x80, then one per code
    // from 0x80, eight bytes each after 4 bytes: 4 + 760 + 8 * 12226 = 98572 for 0x3042.
    EXPECT_EQ(4u + 8 * (1 + 94) + 8 * (0x3042 - 0x80), utf8Positions[0x3042]);
    withHeader[0] = "[FONT]\nCHARSET=SJIS\n";
    Write("sjis.rft", MakeRft("rft3", withHeader));
    // The older magics are written without a code-0 header, only the glyphs.
    for (const char* magic : {"rft0", "rft1", "rft2"}) Write(std::string(magic) + ".rft", MakeRft(magic, glyphs));

    // rft0 skips 0x8140 while holding 0x8141, rft1 and rft2 hold 0x8140, only the UTF-8 file holds
    // 0x3042, 0xE000 and 0xFFFF, and 0x7F, 0x20, 0 and 0xD800 are found in no file that is asked
    // for them.
    const struct {
        const char* file;
        std::uint16_t code;
        bool found;
    } cases[] = {
        {"rft0", 0x41, true},    {"rft0", 0xDF, true},    {"rft0", 0x8140, false}, {"rft0", 0x8141, true},
        {"rft0", 0xF9FC, true},  {"rft0", 0x7F, false},   {"rft0", 0x20, false},   {"rft0", 0, false},
        {"rft1", 0x8140, true},  {"rft1", 0x3042, false}, {"rft2", 0x8140, true},  {"sjis", 0x8140, true},
        {"sjis", 0x3042, false}, {"sjis", 0x7F, false},   {"utf8", 0x3042, true},  {"utf8", 0xE000, true},
        {"utf8", 0xFFFF, true},  {"utf8", 0x7F, false},   {"utf8", 0xD800, false}, {"utf8", 0x41, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.code));
        // The name without ".rft" finds the file too.
        EXPECT_EQ(c.found ? data(c.code) : "-", Entry(c.file, c.code));
    }
    const struct {
        const char* file;
        int version;
        bool color;
    } kinds[] = {{"rft0", 0, false}, {"rft1", 1, false}, {"rft2", 1, true}, {"utf8", 3, false}};
    for (const auto& k : kinds) {
        CRenderedFontFile file(m_factory);
        // Here the name carries ".rft", the other spelling from the loop above.
        ASSERT_FALSE(file.OpenGlyph(std::string(k.file) + ".rft", 0x41)) << k.file;
        EXPECT_EQ(k.version, file.GetVersion()) << k.file;
        EXPECT_EQ(k.color, file.IsColor32()) << k.file;
    }
}

TEST_F(RenderedFontTest, TheFileObjectStaysInsideItsEntry)
{
    // 0x41's entry is ten bytes and 0x42's entry follows it, so a read that left the entry would
    // pick up "after".
    Write("w.rft", MakeRft("rft1", {{0x41, "0123456789"}, {0x42, "after"}}));
    CRenderedFontFile file(m_factory);
    EXPECT_TRUE(file.Open("w.rft")) << "only glyph entries open";
    ASSERT_FALSE(file.OpenGlyph("w.rft", 0x41));
    EXPECT_EQ(10, file.GetSize());
    char buffer[32];
    EXPECT_EQ(10u, file.Read(buffer, sizeof buffer)) << "reads stop at the end of the entry";
    // From the end at 10, back 3 to 7.
    EXPECT_EQ(0, file.Seek(-3, SEEK_CUR));
    EXPECT_EQ(7, file.Tell());
    // From 7, +4 would reach 11 and -8 would reach -1, both outside the ten bytes; the three
    // absolute seeks below fall outside in the same way.
    EXPECT_NE(0, file.Seek(4, SEEK_CUR)) << "a relative seek out of the entry does not move";
    EXPECT_NE(0, file.Seek(-8, SEEK_CUR));
    EXPECT_NE(0, file.Seek(11, SEEK_SET));
    EXPECT_NE(0, file.Seek(-1, SEEK_SET));
    EXPECT_NE(0, file.Seek(1, SEEK_END));
    EXPECT_EQ(7, file.Tell());
    // The clone starts at the original's position 7, so it reads the last three bytes.
    const std::shared_ptr<CFile> copy = file.Clone(true);
    EXPECT_EQ(3u, copy->Read(buffer, sizeof buffer));
    EXPECT_EQ("789", std::string(buffer, 3));
    // Ten minus four puts the original at 6, so four bytes remain.
    EXPECT_EQ(0, file.Seek(-4, SEEK_END));
    EXPECT_EQ(4u, file.Read(buffer, sizeof buffer));
    EXPECT_EQ("6789", std::string(buffer, 4));
    EXPECT_EQ(0, file.Close());
    // After Close the object reports no position, no size and no bytes, and a second Close fails.
    EXPECT_EQ(-1, file.Tell());
    EXPECT_EQ(0, file.GetSize());
    EXPECT_EQ(0u, file.Read(buffer, sizeof buffer));
    EXPECT_EQ(-1, file.Close());
}

// Index entries are little-endian u32 pairs at 4 + 8 * index.
void PutEntry(std::string& bytes, std::size_t index, std::uint32_t offset, std::uint32_t size)
{
    // Byte i of each value is value >> 8i: offset 0x12345678 at index 0 lands as 78 56 34 12 in
    // bytes 4 to 7, and its size goes in bytes 8 to 11.
    for (int i = 0; i < 4; ++i) {
        bytes[4 + 8 * index + static_cast<std::size_t>(i)] = static_cast<char>(offset >> (8 * i));
        bytes[8 + 8 * index + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
    }
}

TEST_F(RenderedFontTest, DamagedHeadersAreRefused)
{
    const std::string a = GlyphPng(4, 4, ISurface::PIXEL_BITS_A8, [](int, int) { return 255u; });
    const std::string good = MakeRft("rft1", {{0x41, a}});
    const std::string goodRft3 = MakeRft("rft3", {{0, "[FONT]\nCOLOR_32=0\n"}, {0x41, a}});
    // The rft1 index starts at 0x21 with no header slot, so 0x41's entry is slot 32.
    const std::size_t indexA = 0x41 - 0x21;
    const std::size_t fileSize = good.size();
    const auto patched = [](std::string bytes, std::size_t index, std::uint32_t offset, std::uint32_t size) {
        PutEntry(bytes, index, offset, size);
        return bytes;
    };
    // The cut index stops 5 bytes into 0x41's entry, inside its size field; the near-4 GiB offset
    // plus 0x20 wraps a 32-bit sum to 0x10; both rft3 rows patch slot 0, the header, to point past
    // or far beyond the file.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"an unknown magic", "rft9" + good.substr(4)},
        {"a short magic", "rf"},
        {"an index cut before the entry", good.substr(0, 4 + 8 * indexA + 5)},
        {"an entry past the end", patched(good, indexA, static_cast<std::uint32_t>(fileSize), 1)},
        {"an entry running past the end",
         patched(good, indexA, static_cast<std::uint32_t>(fileSize - a.size()),
                 static_cast<std::uint32_t>(a.size() + 1))},
        {"an entry offset near 4 GiB", patched(good, indexA, 0xFFFFFFF0u, 0x20)},
        {"an rft3 header past the end", patched(goodRft3, 0, static_cast<std::uint32_t>(goodRft3.size()), 8)},
        {"an rft3 header of 4 GiB", patched(goodRft3, 0, 8, 0xFFFFFFFFu)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Headers are read once per file for the process, so the cache is cleared to make each
        // damaged variant, written under the same name, be read afresh.
        CRenderedFontFile::CharsetCache().clear();
        Write("bad_24.rft", c.bytes);
        EXPECT_EQ("-", Entry("bad_24.rft", 0x41));
        // Opening "bad" at size 24 reads bad_24.rft, and fails on each damaged file just as the
        // direct entry read does.
        EXPECT_TRUE(MakeFont(ENCODING_SHIFT_JIS)->Open("bad", 0, 24, false, false));
    }
    Write("bad_24.rft", good);
    // The undamaged file opens, so each case above fails for its damage alone.
    EXPECT_FALSE(MakeFont(ENCODING_SHIFT_JIS)->Open("bad", 0, 24, false, false));
}

TEST_F(RenderedFontTest, GlyphsComeFromTheImagesAndSpacesFromTheSize)
{
    // Coverage is x * 20 + y * 3 cut to 8 bits: pixel (1, 2) is 26.
    const auto pattern = [](int x, int y) { return static_cast<std::uint32_t>((x * 20 + y * 3) & 0xFF); };
    Write("title_24.rft", MakeRft("rft0", {{0x41, GlyphPng(12, 24, ISurface::PIXEL_BITS_A8, pattern)}}));
    Write("title_25.rft",
          MakeRft("rft1", {{0x8140, GlyphPng(25, 25, ISurface::PIXEL_BITS_A8, [](int, int) { return 9u; })}}));
    const auto font = MakeFont(ENCODING_SHIFT_JIS);
    SGlyph g;
    EXPECT_TRUE(Glyph(*font, 0x41, g)) << "nothing opened yet";
    EXPECT_TRUE(font->Open("../title", 0, 24, false, false)) << "names outside the game are not opened";
    ASSERT_FALSE(font->Open("title", 128, 24, true, true));
    EXPECT_EQ(24, font->GetSize());
    ASSERT_FALSE(Glyph(*font, 0x41, g));
    // The 12 x 24 image of 0x41 gives the whole cell: advance is its width, cell height its
    // height, with no offset and a pitch of one byte per pixel.
    EXPECT_EQ(12, g.advance);
    EXPECT_EQ(24, g.cellHeight);
    EXPECT_EQ(0, g.left);
    EXPECT_EQ(0, g.top);
    EXPECT_EQ(12, g.width);
    EXPECT_EQ(24, g.rows);
    EXPECT_EQ(1, g.bytesPerPixel);
    EXPECT_EQ(12, g.pitch);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(pattern(x, y), g.bitmap[y * g.pitch + x]) << x << "," << y;

    const int opens = m_factory->opens;
    ASSERT_FALSE(font->Open("title", 128, 24, false, false));
    EXPECT_EQ(opens, m_factory->opens) << "the same face and size again reads nothing";
    // No title_30.rft exists, so this open fails.
    EXPECT_TRUE(font->Open("title", 128, 30, false, false));
    EXPECT_EQ(24, font->GetSize()) << "a failed open keeps the font as it was";

    // Spaces come from the size: 0x20 is half rounded up (24 gives 12, 25 gives 13), while the
    // wide space 0x3000 in UTF-8, and 0x8140 in Shift-JIS when rft0 lacks it, are the full size;
    // rft1 at 25 draws 0x8140 from its 25 x 25 image instead, and 0x42 has no data in the file.
    const struct {
        const char* name;
        std::uint8_t size;
        int encoding;
        std::uint16_t code;
        bool fails;
        int advance;
        bool drawn;
    } cases[] = {
        {"a space is half the size", 24, ENCODING_SHIFT_JIS, 0x20, false, 12, false},
        {"an odd size rounds up", 25, ENCODING_SHIFT_JIS, 0x20, false, 13, false},
        {"the wide space is the size", 24, ENCODING_UTF8, 0x3000, false, 24, false},
        {"rft0 has no 0x8140: a wide space", 24, ENCODING_SHIFT_JIS, 0x8140, false, 24, false},
        {"0x8140 is no space in UTF-8", 24, ENCODING_UTF8, 0x8140, true, 0, false},
        {"rft1 draws 0x8140 from its entry", 25, ENCODING_SHIFT_JIS, 0x8140, false, 25, true},
        {"0x7F is in no range", 24, ENCODING_SHIFT_JIS, 0x7F, true, 0, false},
        {"an empty entry", 24, ENCODING_SHIFT_JIS, 0x42, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sized = MakeFont(c.encoding);
        // The size picks the file: 24 opens title_24.rft (rft0), 25 opens title_25.rft (rft1).
        ASSERT_FALSE(sized->Open("title", 0, c.size, false, false));
        SGlyph s;
        ASSERT_EQ(c.fails, Glyph(*sized, c.code, s));
        if (c.fails) continue;
        EXPECT_EQ(c.advance, s.advance);
        EXPECT_EQ(c.size, s.cellHeight);
        EXPECT_EQ(c.drawn, s.bitmap != nullptr);
        // GetGlyph wrote these outputs for a space: left untouched at -1 they would sum to -5.
        if (!c.drawn) {
            EXPECT_EQ(0, s.width + s.rows + s.left + s.top + s.pitch);
        }
    }
}

TEST_F(RenderedFontTest, Rft3HeaderGivesLinesColourAndCodeRangesOncePerFile)
{
    const std::string colour =
        GlyphPng(3, 2, ISurface::PIXEL_BITS_BGRA32, [](int x, int y) { return 0x80102030u + x * 0x10000 + y; });
    Write("head_20.rft",
          MakeRft("rft3 utf-8",
                  {{0,
                    "[FONT]\nCHARSET=UTF-8\nCOLOR_32=1\nSTRIKEOUT_SIZE=2\n"
                    "STRIKEOUT_POSITION=9\nUNDERSCORE_SIZE=1\nUNDERSCORE_POSITION=17\n"},
                   {0x3042, colour}}));
    const auto font = MakeFont(ENCODING_UTF8);
    ASSERT_FALSE(font->Open("head", 0, 20, false, false));
    // COLOR_32=1 makes the font 32-bit, and the four line settings come straight from the header.
    EXPECT_TRUE(font->IsColor32());
    EXPECT_EQ(2, font->GetStrikeOutSize());
    EXPECT_EQ(9, font->GetStrikeOutPosition());
    EXPECT_EQ(1, font->GetUnderlineSize());
    EXPECT_EQ(17, font->GetUnderlinePosition());
    SGlyph g;
    ASSERT_FALSE(Glyph(*font, 0x3042, g));
    EXPECT_EQ(4, g.bytesPerPixel);
    // Four bytes for each of the 3 columns; advance and cell height are the image's 3 x 2.
    EXPECT_EQ(12, g.pitch);
    EXPECT_EQ(3, g.advance);
    EXPECT_EQ(2, g.cellHeight);
    // B, G, R, A of pixel (2, 1).
    const std::uint8_t* p = g.bitmap + 1 * g.pitch + 2 * 4;
    EXPECT_EQ(0x31, p[0]);
    EXPECT_EQ(0x20, p[1]);
    EXPECT_EQ(0x12, p[2]);
    EXPECT_EQ(0x80, p[3]);

    // The code ranges come from the first reading of the header for the process, however the file changes.
    Write("head_20.rft", MakeRft("rft3 utf-8", {{0, "[FONT]\nCOLOR_32=1\n"}, {0x3042, colour}}));
    EXPECT_FALSE(Glyph(*font, 0x3042, g)) << "still the UTF-8 ranges";
    // Clearing the process-wide charset cache makes the next lookup read the rewritten header.
    CRenderedFontFile::CharsetCache().clear();
    EXPECT_TRUE(Glyph(*font, 0x3042, g)) << "without CHARSET the Shift-JIS ranges, which lack U+3042";
}

TEST_F(RenderedFontTest, GlyphImagesOfTheOtherPixelKindAreRefused)
{
    const std::string grey = GlyphPng(4, 4, ISurface::PIXEL_BITS_A8, [](int, int) { return 200u; });
    const std::string colour = GlyphPng(4, 4, ISurface::PIXEL_BITS_BGRA32, [](int, int) { return 0xFF00FF00u; });
    // rft1 expects one-byte grey images, rft2 32-bit colour ones, and an rft3 header without
    // COLOR_32 grey; an entry of the other kind, unreadable bytes or half a PNG make GetGlyph
    // fail.
    const struct {
        const char* name;
        std::string file;
        bool fails;
    } cases[] = {
        {"grey in a grey font", MakeRft("rft1", {{0x41, grey}}), false},
        {"colour in a colour font", MakeRft("rft2", {{0x41, colour}}), false},
        {"grey in a colour font", MakeRft("rft2", {{0x41, grey}}), true},
        {"colour in a grey font", MakeRft("rft1", {{0x41, colour}}), true},
        {"colour in an rft3 without COLOR_32", MakeRft("rft3", {{0, "[FONT]\n"}, {0x41, colour}}), true},
        {"bytes no loader reads", MakeRft("rft1", {{0x41, "not an image"}}), true},
        {"a cut image", MakeRft("rft1", {{0x41, grey.substr(0, grey.size() / 2)}}), true},
    };
    int face = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A name of its own per row: each file's header is read once per process.
        const std::string name = "kind" + std::to_string(face++);
        Write(name + "_10.rft", c.file);
        const auto font = MakeFont(ENCODING_SHIFT_JIS);
        // Open succeeds in every row; the mismatch shows only when the glyph is asked for.
        ASSERT_FALSE(font->Open(name, 0, 10, false, false));
        SGlyph g;
        EXPECT_EQ(c.fails, Glyph(*font, 0x41, g));
    }
}

} // namespace
} // namespace velisto
