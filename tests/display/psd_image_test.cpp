// Photoshop images: files ImageMagick wrote against ImageMagick's own reading, hand-built edge cases, damage.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "display/decode_budget.h"
#include "display/image_loaders.h"
#include "display/layer_fixture.h"
#include "display/png_image.h"
#include "display/psd_image.h"
#include "support/memory_file.h"
#include "support/requirement.h"
#include "support/test_env.h"

namespace velisto {
namespace {

// The Photoshop fixtures live under the build's test-data directory.
const std::string kPsd = std::string(VELISTO_TEST_DATA) + "/images/psd/";

// ImageMagick's reading of image index of a file as 8-bit RGBA; empty when ImageMagick is missing.
std::string OracleRgba(const std::string& path, int index)
{
    // The `[index]` suffix selects one image of the file. Index 0 is the merged picture, and the
    // layer test below reads layer i at index i + 1.
    return test::RunCommand("convert '" + path + "[" + std::to_string(index) + "]' -depth 8 rgba:- 2>/dev/null");
}

std::string ReadFile(const std::string& path)
{
    CFile file;
    // Open returns true on failure, so an unreadable file yields an empty string. The loaders then
    // refuse that string.
    if (file.Open(path)) return {};
    std::string bytes(static_cast<std::size_t>(file.GetSize()), '\0');
    // The string is shrunk to the count Read reports, so a short read does not leave trailing zero
    // bytes.
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    return bytes;
}

// Compares BGRA pixels with RGBA bytes. Colours of partly transparent pixels may differ by partialTolerance;
// with partialTolerance < 0 they are not compared.
void ExpectPsdPixels(ISurface& surface, const std::string& rgba, int partialTolerance = 0)
{
    // The product is formed in size_t after the cast, so a large width times height does not
    // overflow int.
    ASSERT_EQ(static_cast<std::size_t>(surface.GetWidth()) * surface.GetHeight() * 4, rgba.size());
    for (int y = 0; y < surface.GetHeight(); ++y) {
        const std::uint8_t* row = surface.GetLine(y);
        for (int x = 0; x < surface.GetWidth(); ++x) {
            const auto* want = reinterpret_cast<const std::uint8_t*>(rgba.data()) + (y * surface.GetWidth() + x) * 4;
            const std::uint8_t* got = row + x * 4;
            // Alpha is always compared exactly.
            ASSERT_EQ(want[3], got[3]) << "alpha at " << x << "," << y;
            // Only alpha strictly between 0 and 255 counts as partial. Colours of fully
            // transparent and fully opaque pixels get tolerance 0.
            const bool partial = want[3] != 0 && want[3] != 255;
            if (partial && partialTolerance < 0) continue;
            const int tolerance = partial ? partialTolerance : 0;
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(want[c], got[2 - c], tolerance) << "channel " << c << " at " << x << "," << y;
        }
    }
}

// A Photoshop file built field by field, big-endian.
struct SBytes {
    std::string bytes;
    // The char cast keeps only the low 8 bits of v. Every writer returns *this, so calls chain.
    SBytes& U8(int v)
    {
        bytes += static_cast<char>(v);
        return *this;
    }
    // Writes the high byte first (big-endian). U16(0x1234) appends 0x12 and then 0x34.
    SBytes& U16(int v) { return U8(v >> 8).U8(v); }
    // Writes the high 16 bits and then the low 16 bits, so a U32 is four bytes, most significant
    // first.
    SBytes& U32(std::uint32_t v) { return U16(static_cast<int>(v >> 16)).U16(static_cast<int>(v & 0xFFFF)); }
    SBytes& Text(const std::string& text)
    {
        bytes += text;
        return *this;
    }
};

// One row as PackBits literals, 128 bytes at most each.
std::string Pack(const std::string& row)
{
    // Each chunk of at most 128 bytes gets a header of its length minus 1 (0 to 127), which
    // PackBits reads as a literal of that many bytes. A 300-byte row becomes 127 + 128 bytes, then
    // 127 + 128 bytes, then 43 + 44 bytes. An empty row yields nothing.
    std::string out;
    for (std::size_t i = 0; i < row.size(); i += 128) {
        const std::string chunk = row.substr(i, 128);
        out += static_cast<char>(chunk.size() - 1);
        out += chunk;
    }
    return out;
}

// By default a layer is a 1 x 1 rectangle at the origin with channels 0, 1 and 2, blend key
// "norm", full opacity and name "L".
struct SLayer {
    int top = 0, left = 0, bottom = 1, right = 1;
    std::vector<int> ids{0, 1, 2};
    std::string key = "norm";
    int opacity = 255;
    std::string name = "L";
    std::string extra;    // additional information blocks after the name
    std::string maskData; // layer mask data
    // Per channel: compression word and data; raw bytes of the rectangle's size by default.
    std::vector<std::string> data;
};

// Aggregate initialisation in the tests follows field order: channels, width, height, depth, mode,
// compression, merged, layers. Build writes the height before the width.
struct SDoc {
    int channels = 3;
    std::uint32_t width = 1, height = 1;
    int depth = 8, mode = 3;
    int compression = 0;
    std::string merged; // after the compression word
    std::vector<SLayer> layers;
};

// All layer records come first, and only then the channel data of every layer in the same order.
// This matches how the records' lengths point into the data that follows.
std::string LayerSection(const std::vector<SLayer>& layers)
{
    SBytes info;
    info.U16(static_cast<int>(layers.size()));
    std::string channelData;
    for (const SLayer& layer : layers) {
        info.U32(static_cast<std::uint32_t>(layer.top)).U32(static_cast<std::uint32_t>(layer.left));
        info.U32(static_cast<std::uint32_t>(layer.bottom)).U32(static_cast<std::uint32_t>(layer.right));
        info.U16(static_cast<int>(layer.ids.size()));
        // The sizes are computed in long long, so rectangles spanning the whole int range do not
        // overflow. Empty or inverted rectangles give 0 pixels.
        const long long width = static_cast<long long>(layer.right) - layer.left;
        const long long height = static_cast<long long>(layer.bottom) - layer.top;
        const long long pixels = width > 0 && height > 0 ? width * height : 0;
        for (std::size_t i = 0; i < layer.ids.size(); ++i) {
            // Channels without explicit data get compression word 0 (raw) and one byte per pixel.
            // Those bytes are 0x40, 0x60 and 0x80 for channels 0, 1 and 2, which is why a default
            // 2 x 3 layer below starts with 0xFF406080.
            std::string data = i < layer.data.size() ? layer.data[i]
                                                     : std::string("\0\0", 2) +
                    std::string(static_cast<std::size_t>(pixels), static_cast<char>(0x40 + 0x20 * i));
            // The id is masked to 16 bits, so -1 is written as 0xFFFF and -2 as 0xFFFE. The length
            // includes the 2-byte compression word.
            info.U16(layer.ids[i] & 0xFFFF).U32(static_cast<std::uint32_t>(data.size()));
            channelData += data;
        }
        // The name is a length byte followed by the text, padded with zeros to a multiple of 4.
        // "abc" takes 4 bytes and needs no padding, while "four" takes 5 and is padded to 8.
        std::string name = static_cast<char>(layer.name.size()) + layer.name;
        while (name.size() % 4) name += '\0';
        // Each record carries the "8BIM" signature, the 4-byte blend key and the opacity, then
        // three zero bytes.
        info.Text("8BIM").Text(layer.key).U8(layer.opacity).U8(0).U8(0).U8(0);
        // The extra-data length covers the mask-length word, the mask bytes, the blending-ranges
        // length word, the padded name and the additional blocks, in the order written on the next
        // lines.
        const std::size_t extraLength = 4 + layer.maskData.size() + 4 + name.size() + layer.extra.size();
        info.U32(static_cast<std::uint32_t>(extraLength)).U32(static_cast<std::uint32_t>(layer.maskData.size()));
        // The U32(0) is an empty blending-ranges block.
        info.Text(layer.maskData).U32(0).Text(name).Text(layer.extra);
    }
    std::string section = info.bytes + channelData;
    SBytes out;
    // The outer length counts the inner length word (4 bytes) plus the section. The inner length
    // covers the section alone. No global mask block follows.
    out.U32(static_cast<std::uint32_t>(section.size() + 4)).U32(static_cast<std::uint32_t>(section.size()));
    return out.bytes + section;
}

std::string Build(const SDoc& doc)
{
    SBytes out;
    // The header is the signature, version 1, six zero reserved bytes, the channel count, the
    // height and then the width.
    out.Text("8BPS").U16(1).U32(0).U16(0).U16(doc.channels).U32(doc.height).U32(doc.width);
    // Then come depth and colour mode, followed by zero-length colour-mode data and a zero-length
    // image-resources block.
    out.U16(doc.depth).U16(doc.mode).U32(0).U32(0);
    // Without layers, the layer-and-mask section is a single zero length.
    if (doc.layers.empty())
        out.U32(0);
    else
        out.Text(LayerSection(doc.layers));
    // The merged data is appended exactly as given, so tests can supply short, long or malformed
    // pixel data.
    out.U16(doc.compression).Text(doc.merged);
    return out.bytes;
}

// Planar raw data of a 2x1 picture from per-channel pixel pairs.
std::string Planes(const std::vector<std::string>& planes)
{
    std::string out;
    for (const std::string& plane : planes) out += plane;
    return out;
}

// PackBits data of one-row channels: the count table, then the rows.
std::string PackedPlanes(const std::vector<std::string>& rows)
{
    // Each row's packed length goes into a table of U16 counts that comes before all the row data.
    // Two-byte rows pack to 3 bytes each, so three of them give the table 00 03 00 03 00 03.
    SBytes table;
    std::string data;
    for (const std::string& row : rows) {
        const std::string packed = Pack(row);
        table.U16(static_cast<int>(packed.size()));
        data += packed;
    }
    return table.bytes + data;
}

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Returns the loader's result, which is true when the file is refused.
bool LoadMerged(const std::string& bytes, CSurface& surface)
{
    test::CMemoryFile file(bytes);
    return CPsdLoader().Load(surface, file);
}

TEST(PsdTest, MergedPicturesDecodeLikeImageMagick)
{
    const struct {
        const char* file;
        int bits;
        int width, height;
        int partialTolerance; // colours taken off white: our integer rounding against ImageMagick's
    } cases[] = {
        {"rgb_raw.psd", ISurface::PIXEL_BITS_BGRX32, 7, 5, 0},
        {"rgb_rle.psd", ISurface::PIXEL_BITS_BGRX32, 7, 5, 0},
        {"rgba_rle.psd", ISurface::PIXEL_BITS_BGRA32, 9, 7, 2},
        {"layered.psd", ISurface::PIXEL_BITS_BGRX32, 12, 9, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string oracle = OracleRgba(kPsd + c.file, 0);
        VELISTO_REQUIRE(!oracle.empty(), "ImageMagick (the reference decoder)");
        // The loaders read real files through CFileFactory. Add returns false on success.
        CImageLoaders loaders(std::make_shared<CFileFactory>());
        ASSERT_FALSE(loaders.Add(std::make_shared<CPsdLoader>()));
        CSurface surface;
        ASSERT_FALSE(loaders.LoadFile(surface, kPsd + c.file));
        EXPECT_EQ(c.bits, surface.GetBits());
        ASSERT_EQ(c.width, surface.GetWidth());
        ASSERT_EQ(c.height, surface.GetHeight());
        ExpectPsdPixels(surface, oracle, c.partialTolerance);
    }
}

TEST(PsdTest, AlphaIsTakenOffWhiteAndAnEmptyAlphaIsOpaque)
{
    // Each string is one channel of a 2 x 1 picture. Pixel 0 is red 255, green 255, blue 128, and
    // pixel 1 is 10, 20, 30.
    const std::string red{Bytes({255, 10})}, green{Bytes({255, 20})}, blue{Bytes({128, 30})};
    // In the "a packed 128 is skipped" case the row counts are 5, 2 and 3. Red is 0x80 (skipped),
    // then 1 (a literal of two bytes: 1, 2), then 0x80 (skipped). Green is 0xFF, a run of 257 -
    // 255 = 2 copies of 3. Blue is a literal 4, 5. The pixels are therefore 0xFF010304 and
    // 0xFF020305.
    const struct {
        const char* name;
        SDoc doc;
        std::vector<std::uint32_t> pixels; // 0xAARRGGBB
    } cases[] = {
        {"alpha 128 and blue 128 give blue 1; alpha 0 keeps its colours",
         {4, 2, 1, 8, 3, 0, Planes({red, green, blue, Bytes({128, 0})}), {}},
         {0x80FFFF01u, 0x000A141Eu}},
        {"half-transparent white stays white; opaque keeps its colours",
         {4, 2, 1, 8, 3, 0, Planes({Bytes({255, 10}), Bytes({255, 20}), Bytes({255, 30}), Bytes({100, 255})}), {}},
         {0x64FFFFFFu, 0xFF0A141Eu}},
        {"an alpha channel of zeros is opaque",
         {4, 2, 1, 8, 3, 0, Planes({red, green, blue, Bytes({0, 0})}), {}},
         {0xFFFFFF80u, 0xFF0A141Eu}},
        {"three channels are opaque", {3, 2, 1, 8, 3, 0, Planes({red, green, blue}), {}}, {0xFFFFFF80u, 0xFF0A141Eu}},
        {"packed rows",
         {4, 2, 1, 8, 3, 1, PackedPlanes({red, green, blue, Bytes({128, 0})}), {}},
         {0x80FFFF01u, 0x000A141Eu}},
        // Header 128 is PackBits' no-op: a reader taking it as a run of 129 would run past the row.
        {"a packed 128 is skipped",
         {3,
          2,
          1,
          8,
          3,
          1,
          SBytes().U16(5).U16(2).U16(3).bytes + Bytes({0x80, 1, 1, 2, 0x80}) + Bytes({0xFF, 3}) + Bytes({1, 4, 5}),
          {}},
         {0xFF010304u, 0xFF020305u}},
    };
    // Read 0x80FFFF01 as alpha 0x80, red 0xFF, green 0xFF, blue 0x01. The transparent 0x000A141E
    // keeps 10, 20, 30 unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSurface surface;
        ASSERT_FALSE(LoadMerged(Build(c.doc), surface));
        ASSERT_EQ(2, surface.GetWidth());
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(c.pixels[static_cast<std::size_t>(x)], static_cast<std::uint32_t>(surface.GetPixel({x, 0})))
                << "x " << x;
    }
}

TEST(PsdTest, KindsOutsideTheSubsetAndDamagedFilesAreRefused)
{
    // These fixtures lie outside what the loader reads, so each must be refused.
    for (const char* file : {"grey.psd", "deep.psd", "cmyk.psd"}) {
        SCOPED_TRACE(file);
        CSurface surface;
        ASSERT_TRUE(LoadMerged(ReadFile(kPsd + file), surface));
    }
    // A valid raw 2 x 1 RGB picture that the cases below damage one field at a time.
    const std::string rgb = Planes({Bytes({1, 2}), Bytes({3, 4}), Bytes({5, 6})});
    // Traced cases: a 3-row table needs 6 bytes but gets 4. Counts 3 + 3 + 9 promise 15 bytes
    // where 2 exist. Header 1 is a 2-byte literal that needs 3 bytes in a row counted as 2. 0xFD
    // is a run of 4 and header 2 a literal of 3, both wider than 2 pixels.
    const struct {
        const char* name;
        SDoc doc;
    } cases[] = {
        {"five channels", {5, 2, 1, 8, 3, 0, rgb + Bytes({7, 8, 9, 10}), {}}},
        {"two channels", {2, 2, 1, 8, 3, 0, Bytes({1, 2, 3, 4}), {}}},
        {"compression 2", {3, 2, 1, 8, 3, 2, rgb, {}}},
        {"raw data cut short", {3, 2, 1, 8, 3, 0, rgb.substr(0, 5), {}}},
        {"row table cut short", {3, 2, 1, 8, 3, 1, SBytes().U16(2).U16(2).bytes, {}}},
        {"rows shorter than their counts",
         {3, 2, 1, 8, 3, 1, SBytes().U16(3).U16(3).U16(9).bytes + Bytes({0xFF, 1}), {}}},
        {"a literal past its row's count",
         {3, 2, 1, 8, 3, 1, SBytes().U16(2).U16(3).U16(3).bytes + Bytes({1, 9, 1, 1, 2, 1, 3, 4}), {}}},
        {"a run past the row's width",
         {3, 2, 1, 8, 3, 1, SBytes().U16(2).U16(2).U16(2).bytes + Bytes({0xFD, 1, 0xFF, 2, 0xFF, 3}), {}}},
        {"a literal past the row's width",
         {3, 2, 1, 8, 3, 1, SBytes().U16(4).U16(2).U16(2).bytes + Bytes({2, 1, 1, 1, 0xFF, 2, 0xFF, 3}), {}}},
        {"a width beyond any surface", {3, 0x7FFFFFFF, 1, 8, 3, 0, rgb, {}}},
        {"no pixels", {3, 0, 1, 8, 3, 0, "", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Build(c.doc);
        CSurface surface;
        // The whole file must be refused first. Then every prefix of it must also be refused.
        EXPECT_TRUE(LoadMerged(bytes, surface));
        // Every shorter file is refused too, and no read leaves the bytes present (the sanitizers watch).
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_TRUE(LoadMerged(bytes.substr(0, cut), surface));
    }
    // The same file undamaged loads. After the fourth signature letter is changed, the file is
    // refused.
    std::string signature = Build({3, 2, 1, 8, 3, 0, rgb, {}});
    CSurface surface;
    ASSERT_FALSE(LoadMerged(signature, surface));
    signature[3] = 'T';
    EXPECT_TRUE(LoadMerged(signature, surface));
}

struct SLoaded {
    // The default is true, so an SLoaded that no load has filled counts as failed.
    bool failed = true;
    int width = 0, height = 0;
    CPsdLoader::TLayerList layers;
};

SLoaded LoadLayers(const std::string& bytes)
{
    // One 8 x 8 screen is made on first use and shared by every later call.
    static const std::shared_ptr<CGdiRenderer> screen = test::MakeScreen(8, 8);
    SLoaded loaded;
    test::CMemoryFile file(bytes);
    // A stale entry is put in first. The tests require the list to be empty after a failure and to
    // hold exactly the file's layers after success, so the loader must replace it.
    loaded.layers.emplace_back("stale", nullptr);
    loaded.failed = CPsdLoader().LoadLayers(loaded.layers, loaded.width, loaded.height, file, *screen);
    return loaded;
}

// Rows of a channel table all packed to count bytes, then the rows (count 0: no bytes at all).
std::string EmptyPackedRows(std::size_t rows) { return std::string(2 * rows, '\0'); }

// What the loader logs while decodes already hold all but 1 MiB of the budget: a file refused before its
// pixels are reserved never reaches the budget's own line.
std::string LogWithBudgetNearlyTaken(const std::function<void()>& load)
{
    CDecodeReservation held;
    // Reserve returns false on success. All but 1 MiB of the budget stays held while load runs,
    // and stderr is captured around it.
    EXPECT_FALSE(held.Reserve(kDecodeBudgetBytes - (std::size_t{1} << 20)));
    ::testing::internal::CaptureStderr();
    load();
    return ::testing::internal::GetCapturedStderr();
}

TEST(PsdTest, UnsupportedFilesAndPicturesTheirRowsCannotFillAreRefusedWithTheReason)
{
    const std::string rgb = Planes({Bytes({1, 2}), Bytes({3, 4}), Bytes({5, 6})});
    // Bytes 4 and 5 are the big-endian version word right after the "8BPS" signature.
    const auto withVersion = [&rgb](int version) {
        std::string bytes = Build({3, 2, 1, 8, 3, 0, rgb, {}});
        bytes[4] = static_cast<char>(version >> 8);
        bytes[5] = static_cast<char>(version);
        return bytes;
    };
    // An 11000 x 11000 BGRA picture needs 484,000,000 bytes, far more than the 1 MiB left. Because
    // "decoded pixels" must not appear in the log, the loader must refuse before it reserves
    // pixels.
    const std::uint32_t bomb = 11000;
    // The short-row cases: counts 3, 2, 2 give row 0 the literal 1, 2, but rows 1 and 2 get one
    // byte each (header 0). Header 0x81 is a run of 257 - 129 = 128 pixels, where the width is
    // 300.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"a large document (version 2)", withVersion(2), "large-document files (version 2) are not read"},
        {"version 3", withVersion(3), "version 3 is unknown"},
        {"version 0", withVersion(0), "version 0 is unknown"},
        {"16-bit channels", Build({3, 2, 1, 16, 3, 0, rgb + rgb, {}}), "16-bit channels; only 8-bit"},
        {"1-bit channels", Build({3, 2, 1, 1, 3, 0, rgb, {}}), "1-bit channels; only 8-bit"},
        {"CMYK", Build({4, 2, 1, 8, 4, 0, rgb + Bytes({7, 8}), {}}), "colour mode 4; only RGB (3)"},
        {"greyscale", Build({1, 2, 1, 8, 1, 0, Bytes({1, 2}), {}}), "colour mode 1; only RGB (3)"},
        {"five channels", Build({5, 2, 1, 8, 3, 0, rgb + Bytes({7, 8, 9, 10}), {}}), "5 channels; only 3 or 4"},
        {"compression 3", Build({3, 2, 1, 8, 3, 3, rgb, {}}), "compression 3 is not read"},
        {"a width beyond any surface", Build({3, 20000, 1, 8, 3, 0, rgb, {}}), "20000 x 1 is too large"},
        // 85 KB claiming 11000 x 11000: every packed row is empty.
        {"every packed row empty", Build({3, bomb, bomb, 8, 3, 1, EmptyPackedRows(3 * bomb), {}}),
         "rows that end before their width"},
        {"a packed row one pixel short",
         Build({3, 2, 1, 8, 3, 1, SBytes().U16(3).U16(2).U16(2).bytes + Bytes({1, 1, 2, 0, 3, 0, 4}), {}}),
         "rows that end before their width"},
        {"a packed row of one run short of the width",
         Build({3, 300, 1, 8, 3, 1, SBytes().U16(2).U16(2).U16(2).bytes + Bytes({0x81, 1, 0x81, 2, 0x81, 3}), {}}),
         "rows that end before their width"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSurface surface;
        bool refused = false;
        const std::string log = LogWithBudgetNearlyTaken([&] { refused = LoadMerged(c.bytes, surface); });
        EXPECT_TRUE(refused);
        EXPECT_NE(std::string::npos, log.find("Photoshop image")) << log;
        EXPECT_NE(std::string::npos, log.find(c.reason)) << log;
        EXPECT_EQ(std::string::npos, log.find("decoded pixels")) << log;
        // A refused load must leave the surface without pixels.
        EXPECT_EQ(0, surface.GetWidth());
    }
    // The same rules hold for the layers.
    SDoc doc;
    // Three bytes fill the merged 1 x 1 RGB picture.
    doc.merged = rgb.substr(0, 3);
    SLayer large;
    large.right = static_cast<int>(bomb);
    large.bottom = static_cast<int>(bomb);
    // Each channel of the huge layer uses compression 1 and one zero row count per row, so the
    // layer claims 11000 rows while holding almost no data.
    const std::string emptyChannel = SBytes().U16(1).bytes + EmptyPackedRows(bomb);
    large.data = {emptyChannel, emptyChannel, emptyChannel};
    // A valid layer comes first, so the refusal has to come from the second one.
    doc.layers = {SLayer(), large};
    std::string version2 = Build({3, 1, 1, 8, 3, 0, rgb.substr(0, 3), {SLayer()}});
    // Byte 5 is the low byte of the version word, so the version becomes 2.
    version2[5] = 2;
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } layerCases[] = {
        {"a layer whose packed rows are all empty", Build(doc), "rows that end before their width"},
        {"layers of a large document", version2, "large-document files (version 2) are not read"},
    };
    for (const auto& c : layerCases) {
        SCOPED_TRACE(c.name);
        SLoaded loaded;
        const std::string log = LogWithBudgetNearlyTaken([&] { loaded = LoadLayers(c.bytes); });
        EXPECT_TRUE(loaded.failed);
        // A refusal anywhere must also drop layers already decoded and the stale entry.
        EXPECT_TRUE(loaded.layers.empty());
        EXPECT_NE(std::string::npos, log.find(c.reason)) << log;
        EXPECT_EQ(std::string::npos, log.find("decoded pixels")) << log;
    }
}

// A file found by its own name is offered to the loaders claiming its extension, then to the others: the
// Photoshop loader is asked once, so its reason stands once in the log, whatever the name's case.
TEST(PsdTest, AFileRefusedByItsOwnLoaderIsReportedOnce)
{
    const std::string rgb = Planes({Bytes({1, 2}), Bytes({3, 4}), Bytes({5, 6})});
    const std::string cmyk = Build({4, 2, 1, 8, 4, 0, rgb + Bytes({7, 8}), {}});
    test::CTempDir dir;
    CImageLoaders loaders(std::make_shared<CFileFactory>());
    // Both loaders are added. A name ending in .png is offered to the PNG loader first, and the
    // Photoshop loader refuses it only afterwards.
    ASSERT_FALSE(loaders.Add(std::make_shared<CPng>()));
    ASSERT_FALSE(loaders.Add(std::make_shared<CPsdLoader>()));
    for (const char* name : {"cmyk.psd", "cmyk.PSD", "cmyk.Psd", "cmyk.png"}) {
        SCOPED_TRACE(name);
        {
            // The stream is closed at the end of this block, so the bytes are flushed before the
            // file is loaded.
            std::ofstream out(dir / name, std::ios::binary);
            out << cmyk;
        }
        CSurface surface;
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(loaders.LoadFile(surface, dir / name));
        const std::string log = ::testing::internal::GetCapturedStderr();
        const std::size_t first = log.find("colour mode 4");
        ASSERT_NE(std::string::npos, first) << log;
        // A second search starting just after the first match must find nothing, so the reason
        // appears exactly once.
        EXPECT_EQ(std::string::npos, log.find("colour mode 4", first + 1)) << log;
    }
}

TEST(PsdTest, LayersDecodeLikeImageMagickAtTheirPlaces)
{
    const struct {
        const char* file;
        int width, height;
        struct SExpected {
            const char* name;
            int x, y, width, height;
            int partialTolerance; // below 0: layer colours are not taken off white by ImageMagick
        };
        std::vector<SExpected> layers;
    } cases[] = {
        {"layered.psd", 12, 9, {{"Sky", 3, 2, 5, 4, 0}, {"Glow", 6, 5, 4, 3, 0}}},
        {"rgb_rle.psd", 7, 5, {{"L1", 0, 0, 7, 5, 0}}},
        {"rgba_rle.psd", 9, 7, {{"L1", 0, 0, 9, 7, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const SLoaded loaded = LoadLayers(ReadFile(kPsd + c.file));
        ASSERT_FALSE(loaded.failed);
        EXPECT_EQ(c.width, loaded.width);
        EXPECT_EQ(c.height, loaded.height);
        ASSERT_EQ(c.layers.size(), loaded.layers.size());
        for (std::size_t i = 0; i < c.layers.size(); ++i) {
            const auto& want = c.layers[i];
            SCOPED_TRACE(want.name);
            // Index i + 1 because index 0 is the merged picture.
            const std::string oracle = OracleRgba(kPsd + c.file, static_cast<int>(i) + 1);
            VELISTO_REQUIRE(!oracle.empty(), "ImageMagick (the reference decoder)");
            const auto& [name, layer] = loaded.layers[i];
            EXPECT_EQ(want.name, name);
            EXPECT_EQ(want.x, layer->GetX());
            EXPECT_EQ(want.y, layer->GetY());
            // The fixtures' layers are expected at full alpha and mode 0.
            EXPECT_EQ(1.0f, layer->GetAlpha());
            EXPECT_EQ(0, layer->GetLayerMode());
            ISurface& surface = *layer->GetSurface();
            ASSERT_EQ(want.width, surface.GetWidth());
            ASSERT_EQ(want.height, surface.GetHeight());
            ExpectPsdPixels(surface, oracle, want.partialTolerance);
        }
    }
}

TEST(PsdTest, LayerRecordsGiveModesOpacityNamesAndPlaces)
{
    SDoc doc;
    SLayer screen;
    // Top -2, left 5, bottom 1, right 7 make a 2-wide, 3-high layer placed at x 5, y -2.
    screen.top = -2;
    screen.left = 5;
    screen.bottom = 1;
    screen.right = 7;
    screen.key = "scrn";
    // Opacity 128 is expected as alpha 128 / 255.
    screen.opacity = 128;
    screen.name = "abc"; // 3 + 1 bytes: no padding
    // The extra data holds two blocks, "luni" with 6 bytes and "lyid" with the value 9. Each is
    // "8BIM", a key, a U32 length and the data. The expected name is still "abc".
    screen.extra = "8BIMluni" + SBytes().U32(6).bytes + "xxxxxx" + "8BIMlyid" + SBytes().U32(4).U32(9).bytes;
    SLayer multiply;
    multiply.key = "mul ";
    multiply.name = "four"; // 4 + 1 bytes: 3 skipped
    // Data pairs with ids in order: transparency (-1) gets 0xFF, red 0x60, green 0x80 and blue
    // 0x40, giving pixel 0xFF608040.
    multiply.ids = {-1, 0, 1, 2};
    // Twenty bytes of layer mask data must be skipped by its length. The ids contain no -2, so no
    // mask channel is read.
    multiply.maskData = std::string(20, '\x7F');
    multiply.data = {SBytes().U16(0).bytes + "\xFF", SBytes().U16(0).bytes + "\x60", SBytes().U16(0).bytes + "\x80",
                     SBytes().U16(0).bytes + "\x40"};
    SLayer other;
    other.key = "diff";
    // The name holds a zero byte, and the expected name "ab" stops there.
    other.name = std::string("ab\0cd", 5);
    other.top = 4;
    // Bottom above top gives an empty rectangle. The layer is expected as 0 x 0 at y 4.
    other.bottom = 2; // an empty rectangle: no pixels
    SLayer normal;
    normal.name = "";
    normal.ids = {0, 1, 2, -1};
    // Red is packed: its row count is 2, then header 0 and the literal 0xAA. Green 0x11 and blue
    // 0x22 are raw. An alpha byte of 0 is expected to come out opaque, as in the merged-picture
    // rule, giving 0xFFAA1122.
    normal.data = {SBytes().U16(1).U16(2).bytes + Bytes({0, 0xAA}), SBytes().U16(0).bytes + "\x11",
                   SBytes().U16(0).bytes + "\x22", SBytes().U16(0).bytes + std::string(1, '\0')};
    doc.layers = {screen, multiply, other, normal};
    doc.merged = Planes({"\1", "\2", "\3"});

    const SLoaded loaded = LoadLayers(Build(doc));
    ASSERT_FALSE(loaded.failed);
    ASSERT_EQ(4u, loaded.layers.size());
    // Modes expected by blend key: "scrn" 4, "mul " 2, "diff" 0 and "norm" 0.
    const struct {
        const char* name;
        int mode;
        float alpha;
        float x, y;
        int width, height;
        std::uint32_t firstPixel;
    } want[] = {
        {"abc", 4, 128 / 255.0f, 5, -2, 2, 3, 0xFF406080u},
        {"four", 2, 1.0f, 0, 0, 1, 1, 0xFF608040u},
        {"ab", 0, 1.0f, 0, 4, 0, 0, 0},
        {"", 0, 1.0f, 0, 0, 1, 1, 0xFFAA1122u},
    };
    for (std::size_t i = 0; i < loaded.layers.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        const auto& [name, layer] = loaded.layers[i];
        EXPECT_EQ(want[i].name, name);
        EXPECT_EQ(want[i].mode, layer->GetLayerMode());
        EXPECT_FLOAT_EQ(want[i].alpha, layer->GetAlpha());
        EXPECT_EQ(want[i].x, layer->GetX());
        EXPECT_EQ(want[i].y, layer->GetY());
        ISurface& surface = *layer->GetSurface();
        EXPECT_EQ(want[i].width, surface.GetWidth());
        EXPECT_EQ(want[i].height, surface.GetHeight());
        if (want[i].width > 0) {
            EXPECT_EQ(want[i].firstPixel, static_cast<std::uint32_t>(surface.GetPixel({0, 0})));
        }
    }
}

TEST(PsdTest, DamagedLayerDataRefusesTheWholeFile)
{
    // Builds a document with two default layers and lets the case change only the second one.
    const auto with = [](auto change) {
        SDoc doc;
        doc.merged = Planes({"\1", "\2", "\3"});
        doc.layers = {SLayer(), SLayer()};
        change(doc.layers[1]);
        return Build(doc);
    };
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a user mask", with([](SLayer& l) {
             // Id -2 is written as 0xFFFE.
             l.ids = {0, 1, 2, -2};
         })},
        {"a channel id above 2", with([](SLayer& l) {
             l.ids = {0, 1, 3};
         })},
        {"compression 2", with([](SLayer& l) { l.data = {SBytes().U16(2).bytes + "\1"}; })},
        {"a rectangle beyond any surface", with([](SLayer& l) {
             // Each channel has only a raw compression word, because the rectangle's size alone
             // must cause the refusal.
             l.right = 0x7FFFFFFF;
             l.data = {std::string(2, '\0'), std::string(2, '\0'), std::string(2, '\0')};
         })},
        {"a rectangle across the int range", with([](SLayer& l) {
             // This width is 0xFFFFFFFE, which only the long long arithmetic in LayerSection can
             // hold.
             l.left = -0x7FFFFFFF;
             l.right = 0x7FFFFFFF;
             l.data = {std::string(2, '\0'), std::string(2, '\0'), std::string(2, '\0')};
         })},
        {"a packed run past the row", with([](SLayer& l) {
             // With row count 2, header 0xFE is a run of 257 - 254 = 3 bytes in a 1-pixel row.
             l.data = {SBytes().U16(1).U16(2).bytes + Bytes({0xFE, 7})};
         })},
        {"a packed row past the data", with([](SLayer& l) {
             // The row count claims 60 bytes where only 2 follow.
             l.data = {SBytes().U16(1).U16(60).bytes + Bytes({0, 7})};
         })},
    };
    // Unchanged, the document loads, so each refusal below comes from its one change.
    ASSERT_FALSE(LoadLayers(with([](SLayer&) {})).failed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SLoaded loaded = LoadLayers(c.bytes);
        EXPECT_TRUE(loaded.failed);
        EXPECT_TRUE(loaded.layers.empty());
    }
    const std::string good = with([](SLayer&) {});
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        const SLoaded loaded = LoadLayers(good.substr(0, cut));
        // Only the merged picture may be cut away.
        if (cut < good.size() - 5) {
            EXPECT_TRUE(loaded.failed) << cut;
        }
        if (loaded.failed) {
            EXPECT_TRUE(loaded.layers.empty()) << cut;
        }
    }
}

} // namespace
} // namespace velisto
