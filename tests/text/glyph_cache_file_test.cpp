// The glyph cache written to a folder and read back: pages, the index format, refused records and damage.
#include "text/font_renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "display/gdi_renderer.h"
#include "display/png_image.h"
#include "framework/text_encoding.h"
#include "support/test_env.h"

namespace velisto {
namespace {

using test::CTempDir;

// A 3x3 glyph in a 5x5 cell whose coverage depends on the code, so every glyph has pixels of its own.
class CPatternFont : public CFont {
public:
    // Returns false, the success value these tests assert, only for faces that begin with
    // "pattern"; any other face fails to open.
    bool Open(const std::string& face, int, std::uint8_t size, bool, bool) override
    {
        m_size = size;
        return face.rfind("pattern", 0) != 0;
    }
    bool GetGlyph(std::uint16_t code, const std::uint8_t*& bitmap, int& advance, int& cellHeight, int& left, int& top,
                  int& bitmapWidth, int& bitmapRows, int& bytesPerPixel, int& pitch) override
    {
        // Counts every request, so a test can tell whether a glyph came from the font or from the
        // cache.
        ++calls;
        // Each coverage byte is code * 37 + i * 29 cut to 8 bits: for 'A' (65) the row starts 101,
        // 130, 159, while 'B' (66) starts at 138, so the two letters get different pixels.
        for (std::size_t i = 0; i < m_pixels.size(); ++i) m_pixels[i] = static_cast<std::uint8_t>(code * 37 + i * 29);
        bitmap = m_pixels.data();
        // A 3 x 3 one-byte bitmap with a pitch of 3, set 1 in and 1 down inside a cell 5 wide and
        // 5 high; a restored cell is checked for exactly that 5 x 5 size.
        advance = 5;
        cellHeight = 5;
        left = 1;
        top = 1;
        bitmapWidth = 3;
        bitmapRows = 3;
        bytesPerPixel = 1;
        pitch = 3;
        // False reports a glyph delivered.
        return false;
    }

    int calls = 0;

private:
    std::array<std::uint8_t, 9> m_pixels{};
};

using TPixels = std::vector<std::uint32_t>;

// Copies the cell's rectangle out of its surface row by row, left to right, four bytes a pixel, so
// two cells compare equal only when every 32-bit pixel in the same place matches; fractional
// rectangle edges are cut to whole pixels.
TPixels CellPixels(const CFontRenderer::CClippedSurface& cell)
{
    TPixels pixels;
    const TRect<float>& rect = cell.GetRect();
    for (int y = 0; y < static_cast<int>(rect.GetHeight()); ++y) {
        const std::uint8_t* row = cell.GetSurface()->GetLine(static_cast<int>(rect.GetTop()) + y);
        for (int x = 0; x < static_cast<int>(rect.GetWidth()); ++x) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, row + (static_cast<int>(rect.GetLeft()) + x) * 4, 4);
            pixels.push_back(pixel);
        }
    }
    return pixels;
}

class GlyphCacheFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Renderers built by Render draw into this small offscreen target.
        ASSERT_FALSE(m_screen->InitOffscreen(8, 8));
        // Saved pages are PNG files, so Load can read them back only with the PNG loader
        // registered here.
        ASSERT_FALSE(m_loaders->Add(std::make_shared<CPng>()));
    }

    // Ends in a slash because file names are appended to it directly.
    std::string Folder() const { return m_dir.Path().string() + "/cache/"; }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Folder() + name); }

    // Glyphs of the given sizes: each size class has an atlas, so each size starts a page of its own.
    void Render(const std::vector<std::uint8_t>& sizes, const std::string& text)
    {
        // A renderer with only the pattern font; the glyphs it makes land in the process-wide
        // cache that Snapshot reads after the renderer is gone.
        CFontRenderer renderer({m_font}, m_screen);
        renderer.SetEncoding(ENCODING_UTF8);
        for (const std::uint8_t size : sizes) {
            ASSERT_FALSE(renderer.SelectFont("pattern", size, false, false, false, false));
            // Only size 24 is drawn with the shadow set, so the saved pages carry shadowed glyphs
            // as well as plain ones.
            renderer.SetShadow(size == 24);
            // Each character gives one cache entry per size, drawn in the given colour and shadow
            // colour; an empty cell stops the test.
            for (const char c : text) ASSERT_FALSE(renderer.RenderGlyph(c, 0xFF112233u, 0xFF445566u, 0).IsEmpty());
        }
    }

    // The cache as it stands: pixels of every glyph by key.
    std::map<std::string, TPixels> Snapshot() const
    {
        std::map<std::string, TPixels> snapshot;
        // Keys become strings so two snapshots compare with == as plain maps.
        for (const auto& [key, cell] : CFontRenderer::GlyphCache()) snapshot[Name(key)] = CellPixels(cell);
        return snapshot;
    }
    static std::string Name(const CFontRenderer::CGlyphKey& key)
    {
        // Every key field is joined by "/", so keys that differ in colour, shadow, outline or code
        // get different names.
        return key.face + "/" + std::to_string(key.color) + "/" + std::to_string(key.shadowColor) + "/" +
            std::to_string(key.outlineColor) + "/" + std::to_string(key.codeWord);
    }

    static void ForgetEverything()
    {
        // Clears the process-wide cache and the atlases, so the following Load starts from an
        // empty cache with no atlases.
        CFontRenderer::GlyphCache().clear();
        CFontRenderer::Atlases().clear();
    }

    CFontRenderer::CGlyphCacheLoad Load()
    {
        // A fresh file object and a screen of its own, so the load shares nothing with the
        // renderer that made the cache; the result counts pages read, records restored and
        // refused, and whether the index was found or damaged.
        CFile file;
        auto screen = std::make_shared<CGdiRenderer>();
        EXPECT_FALSE(screen->InitOffscreen(8, 8));
        return CFontRenderer::LoadGlyphCache(Folder(), file, screen, *m_loaders);
    }

    // index.dat by our Python writer, from records "face,colour,shadow,outline,code,page,l,t,r,b".
    std::string PythonIndex(const std::vector<std::string>& records) const
    {
        // Runs the Python script with the output path and each record as its own quoted argument;
        // "&& echo ok" prints ok only when the script exits with success, so a failing writer
        // fails the EXPECT.
        std::string command = std::string(VELISTO_PYTHON " ") + VELISTO_SOURCE_DIR +
            "/tests/tools/make_glyph_index.py " + test::Quote(m_dir / "expected.dat");
        for (const std::string& record : records) command += " " + test::Quote(record);
        EXPECT_EQ("ok\n", test::RunCommand(command + " && echo ok"));
        return test::ReadFileBytes(m_dir / "expected.dat");
    }

    // A 16 x 8 page of 32-bit pixels with alpha, every pixel different.
    void WritePage(const std::string& name) const
    {
        CSurface page;
        ASSERT_FALSE(page.Create(16, 8, ISurface::PIXEL_BITS_BGRA32, 0));
        page.Lock();
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Alpha 0x80 with the row in the second byte and the column in the first: pixel
                // (12, 4) is 0x8000040C, which the refusal test expects for the cell "last".
                const std::uint32_t pixel = 0x80000000u | static_cast<std::uint32_t>(y << 8 | x);
                std::memcpy(page.GetLine(y) + x * 4, &pixel, 4);
            }
        }
        CPngOutput png;
        ASSERT_FALSE(CPng().Encode(page, png, -1, {}));
        std::filesystem::create_directories(Folder());
        // Only the first png.written bytes of png.data are the encoded file; the folder is created
        // first because nothing else makes it.
        test::WriteFileBytes(Folder() + name, std::string(png.data.begin(), png.data.begin() + png.written));
    }

    CTempDir m_dir;
    std::shared_ptr<CPatternFont> m_font = std::make_shared<CPatternFont>();
    std::shared_ptr<CGdiRenderer> m_screen = std::make_shared<CGdiRenderer>();
    std::shared_ptr<CImageLoaders> m_loaders = std::make_shared<CImageLoaders>(std::make_shared<CFileFactory>());
};

TEST_F(GlyphCacheFile, RestoredGlyphsDrawTheSamePixelsWithoutTheFont)
{
    // Two sizes of "AB": four glyphs on two pages, one page for each size.
    Render({16, 24}, "AB");
    const auto before = Snapshot();
    ASSERT_EQ(4u, before.size());
    ASSERT_FALSE(CFontRenderer::SaveGlyphCache(Folder(), ENCODING_UTF8));
    EXPECT_TRUE(Exists("0.png") && Exists("1.png") && Exists("index.dat"));
    EXPECT_FALSE(Exists("2.png"));

    ForgetEverything();
    // Taken after clearing, so the check below shows that loading pages adds nothing to the atlas
    // memory.
    const std::int64_t atlasBytes = CFontRenderer::AtlasMemory();
    const auto load = Load();
    EXPECT_EQ(2, load.pages);
    EXPECT_TRUE(load.indexFound);
    EXPECT_FALSE(load.damaged);
    EXPECT_EQ(4u, load.restored);
    EXPECT_EQ(0u, load.refused);
    EXPECT_EQ(before, Snapshot());
    EXPECT_TRUE(CFontRenderer::Atlases().empty()) << "restored pages are no atlases";
    EXPECT_EQ(atlasBytes, CFontRenderer::AtlasMemory());

    // A fresh renderer gets the restored cells for the keys: the font is never asked.
    const int calls = m_font->calls;
    CFontRenderer renderer({m_font}, m_screen);
    renderer.SetEncoding(ENCODING_UTF8);
    ASSERT_FALSE(renderer.SelectFont("pattern", 16, false, false, false, false));
    const auto cell = renderer.RenderGlyph('B', 0xFF112233u, 0xFF445566u, 0);
    EXPECT_EQ(calls, m_font->calls);
    // The restored cell keeps the pattern font's 5 x 5 cell size.
    EXPECT_EQ(5.0f, cell.GetRect().GetWidth());
    EXPECT_EQ(5.0f, cell.GetRect().GetHeight());

    // Loading again replaces the entries: one per key.
    EXPECT_EQ(4u, Load().restored);
    EXPECT_EQ(4u, CFontRenderer::GlyphCache().size());
}

TEST_F(GlyphCacheFile, IndexIsTheFormatAnIndependentWriterProduces)
{
    // Nothing cached: no page, a count of 0.
    ASSERT_FALSE(CFontRenderer::SaveGlyphCache(Folder(), ENCODING_UTF8));
    EXPECT_FALSE(Exists("0.png"));
    EXPECT_EQ(PythonIndex({}), test::ReadFileBytes(Folder() + "index.dat"));

    // Three sizes of "Qx": six entries on three pages, which the count of distinct surfaces below
    // checks.
    Render({8, 16, 24}, "Qx");
    ASSERT_FALSE(CFontRenderer::SaveGlyphCache(Folder(), ENCODING_UTF8));
    // Pages are numbered by the first entry, in the cache's order, that uses them.
    std::map<const ISurface*, int> numbers;
    std::vector<std::string> records;
    for (const auto& [key, cell] : CFontRenderer::GlyphCache()) {
        // emplace leaves an existing surface's number alone, so a surface keeps the number of the
        // first entry that used it: the first entry's page is 0, the next new surface gets 1.
        const int page = numbers.emplace(cell.GetSurface().get(), static_cast<int>(numbers.size())).first->second;
        const TRect<float>& r = cell.GetRect();
        // Rectangle edges pass through std::to_string, so a left of 0 reaches the writer as
        // "0.000000".
        records.push_back(key.face + "," + std::to_string(key.color) + "," + std::to_string(key.shadowColor) + "," +
                          std::to_string(key.outlineColor) + "," + std::to_string(key.codeWord) + "," +
                          std::to_string(page) + "," + std::to_string(r.GetLeft()) + "," + std::to_string(r.GetTop()) +
                          "," + std::to_string(r.GetRight()) + "," + std::to_string(r.GetBottom()));
    }
    ASSERT_EQ(3u, numbers.size());
    EXPECT_EQ(PythonIndex(records), test::ReadFileBytes(Folder() + "index.dat"));
    EXPECT_TRUE(Exists("0.png") && Exists("1.png") && Exists("2.png"));
    EXPECT_FALSE(Exists("3.png"));
}

TEST_F(GlyphCacheFile, RecordsOutsideTheirPageOrOnAnUnknownPageAreRefused)
{
    struct Case {
        const char* record;
        bool restored;
    };
    // Both pages are 16 x 8 and edges are inclusive: "last" covers x 12 to 15 and y 4 to 7, the
    // final pixels of page 1, while "past right" reaches x 16 and "past bottom" y 8; page 2 does
    // not exist, and 4294967295 is the largest u32.
    const Case cases[] = {
        {"ok,1,0,0,65,0,0,0,3,3", true},
        {"empty,1,0,0,66,0,5,0,4,2", true}, // zero width: right = left - 1
        {"last,1,0,0,67,1,12,4,15,7", true},
        {"unknown page,1,0,0,68,2,0,0,1,1", false},
        {"past right,1,0,0,69,0,14,0,16,3", false},
        {"past bottom,1,0,0,70,1,0,6,1,8", false},
        {"negative,1,0,0,71,0,-1,0,1,1", false},
        {"inverted,1,0,0,72,0,5,0,2,2", false},
        {"fraction,1,0,0,73,0,0.5,0,2,2", false},
        {"nan,1,0,0,74,0,nan,0,2,2", false},
        {"huge page,1,0,0,75,4294967295,0,0,1,1", false},
    };
    WritePage("0.png");
    WritePage("1.png");
    std::vector<std::string> records;
    for (const Case& c : cases) records.push_back(c.record);
    // One index holds all eleven records, good and bad mixed, as the independent writer encodes
    // them.
    test::WriteFileBytes(Folder() + "index.dat", PythonIndex(records));

    const auto load = Load();
    EXPECT_EQ(2, load.pages);
    EXPECT_FALSE(load.damaged);
    EXPECT_EQ(3u, load.restored);
    // Three restored and eight refused, one for each bad row; refused records do not mark the
    // index damaged.
    EXPECT_EQ(8u, load.refused);
    const auto& cache = CFontRenderer::GlyphCache();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const std::string face = std::string(c.record).substr(0, std::string(c.record).find(','));
        // Codes run from 65 in table order, matching the fifth field of each record.
        const std::uint32_t code = static_cast<std::uint32_t>(&c - cases) + 65;
        const auto found = cache.find(CFontRenderer::CGlyphKey(face, 1, 0, 0, code));
        ASSERT_EQ(c.restored, found != cache.end());
    }
    const auto last = cache.find(CFontRenderer::CGlyphKey("last", 1, 0, 0, 67));
    ASSERT_NE(last, cache.end());
    // The cell is right - left + 1 by bottom - top + 1, on the second page.
    EXPECT_EQ((TPixels{0x8000040Cu, 0x8000040Du, 0x8000040Eu, 0x8000040Fu, 0x8000050Cu, 0x8000050Du, 0x8000050Eu,
                       0x8000050Fu, 0x8000060Cu, 0x8000060Du, 0x8000060Eu, 0x8000060Fu, 0x8000070Cu, 0x8000070Du,
                       0x8000070Eu, 0x8000070Fu}),
              CellPixels(last->second));
}

TEST_F(GlyphCacheFile, MissingMiddlePageEndsThePagesAndItsGlyphsAreDrawnAnew)
{
    // Three sizes of "k": three glyphs, each on a page of its own.
    Render({8, 16, 24}, "k");
    std::map<std::string, TPixels> firstPage;
    const ISurface* first = nullptr;
    // The first surface in the cache's order is the one saved as 0.png, by the page numbering the
    // format test checks.
    for (const auto& [key, cell] : CFontRenderer::GlyphCache()) {
        if (!first) first = cell.GetSurface().get();
        if (cell.GetSurface().get() == first) firstPage[Name(key)] = CellPixels(cell);
    }
    ASSERT_FALSE(CFontRenderer::SaveGlyphCache(Folder(), ENCODING_UTF8));
    ASSERT_TRUE(std::filesystem::remove(Folder() + "1.png"));
    ForgetEverything();

    const auto load = Load();
    EXPECT_EQ(1, load.pages) << "2.png is never read";
    EXPECT_EQ(1u, load.restored);
    // The glyphs of the missing page and of the page after it are both refused.
    EXPECT_EQ(2u, load.refused);
    EXPECT_EQ(firstPage, Snapshot());
    // The others are no entries that draw nothing: the font draws them when they are asked for.
    const int calls = m_font->calls;
    Render({8, 16, 24}, "k");
    // Two new font calls: the glyph restored from 0.png is still served from the cache.
    EXPECT_EQ(calls + 2, m_font->calls);
}

TEST_F(GlyphCacheFile, DamagedIndexChangesNothing)
{
    WritePage("0.png");
    // Two records on one PNG page: "a" at columns 0 to 3 and "bc" at 4 to 7, both on rows 0 to 3.
    const std::string good = PythonIndex({"a,1,2,3,65,0,0,0,3,3", "bc,1,2,3,66,0,4,0,7,3"});
    const auto withU32 = [&](std::size_t offset, std::uint32_t value) {
        std::string bytes = good;
        // The value is copied in host byte order over the four bytes at the offset.
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    // The first record is a 4-byte face length, the single byte "a" and nine 4-byte fields: 4 + 4
    // + 1 + 36 = 45.
    const std::size_t second = 4 + 4 + 1 + 9 * 4; // count, first record
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"trailer cut", good.substr(0, good.size() - 1)},
        {"count one more than the records", withU32(0, 3)},
        {"count beyond any file", withU32(0, 0xFFFFFFFFu)},
        {"face past the end", withU32(4, 0x7FFFFFFFu)},
        {"second record runs into the tables", withU32(second, 40)},
        {"tables past the end", withU32(good.size() - 4, 0xFFFFFF00u)},
        {"garbage", std::string(200, '\xA5')},
    };
    const CFontRenderer::CGlyphKey kept("kept", 9, 9, 9, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetEverything();
        // The sentinel placed before each load must be the only entry afterwards: a damaged index
        // neither clears the cache nor restores part of itself.
        CFontRenderer::GlyphCache().emplace(kept, CFontRenderer::CClippedSurface());
        test::WriteFileBytes(Folder() + "index.dat", c.bytes);
        const auto load = Load();
        EXPECT_TRUE(load.damaged);
        EXPECT_EQ(0u, load.restored);
        EXPECT_EQ(1u, CFontRenderer::GlyphCache().size());
        EXPECT_EQ(1u, CFontRenderer::GlyphCache().count(kept));
    }
    // The undamaged index does load, so the cases above fail for their damage alone.
    test::WriteFileBytes(Folder() + "index.dat", good);
    EXPECT_EQ(2u, Load().restored);

    // No index: the pages are read and nothing else happens.
    std::filesystem::remove(Folder() + "index.dat");
    const auto none = Load();
    EXPECT_EQ(1, none.pages);
    EXPECT_FALSE(none.indexFound || none.damaged);
}

} // namespace
} // namespace velisto
