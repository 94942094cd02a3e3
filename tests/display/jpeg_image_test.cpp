// JPEG decoding against ImageMagick, masks as alpha, refusals; and the file-name lookup of the loader registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/jpeg_image.h"
#include "display/png_image.h"
#include "support/memory_file.h"
#include "support/requirement.h"
#include "support/test_env.h"

namespace velisto {
namespace {

using test::kImages;

// Runs ImageMagick to write raw 8-bit pixels of the given format to standard output; with errors
// discarded, a failed or missing convert yields an empty string.
std::string Oracle(const std::string& path, const char* format)
{
    return test::RunCommand("convert '" + path + "' -depth 8 " + format + ":- 2>/dev/null");
}

// Views the bytes of a std::string as unsigned, as the decoder and the pixel comparisons expect.
const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The fast integer transform differs from ImageMagick's accurate one by a few levels on smooth images.
constexpr int kDctTolerance = 6;

// Decodes one colour and one grey JPEG and compares each pixel with ImageMagick's output, within
// the transform tolerance.
TEST(JpegTest, ColourAndGreyDecodeCloseToImageMagick)
{
    const std::string rgb = Oracle(kImages + "photo.jpg", "rgb");
    const std::string grey = Oracle(kImages + "mask.jpg", "gray");
    // Both oracle outputs must be non-empty; empty output means ImageMagick gave nothing to
    // compare against.
    VELISTO_REQUIRE(!rgb.empty() && !grey.empty(), "ImageMagick (the reference decoder)");

    CFile file;
    // Open and Load report failure as true, so ASSERT_FALSE means success.
    ASSERT_FALSE(file.Open(kImages + "photo.jpg"));
    CSurface photo;
    ASSERT_FALSE(CJpg().Load(photo, file));
    // A three-component JPEG is decoded into a 32-bit BGRX surface, with an unused fourth byte.
    ASSERT_EQ(ISurface::PIXEL_BITS_BGRX32, photo.GetBits());
    // 24 x 16 pixels at 3 bytes each gives 1152 bytes of raw RGB from the oracle.
    ASSERT_EQ(24 * 16 * 3, static_cast<int>(rgb.size()));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 24; ++x) {
            const std::uint8_t* px = photo.GetLine(y) + x * 4;
            const std::uint8_t* want = Bytes(rgb) + (y * 24 + x) * 3;
            // ImageMagick's raw order is R, G, B while the surface stores B, G, R, X, so want[2]
            // pairs with px[0] and want[0] with px[2].
            ASSERT_NEAR(want[2], px[0], kDctTolerance) << x << "," << y;
            ASSERT_NEAR(want[1], px[1], kDctTolerance) << x << "," << y;
            ASSERT_NEAR(want[0], px[2], kDctTolerance) << x << "," << y;
            // The fourth byte of an unmasked colour decode must be exactly 255.
            ASSERT_EQ(255, px[3]);
        }
    }

    const std::string maskBytes = test::ReadFileBytes(kImages + "mask.jpg");
    CSurface mask;
    // Decode with a null mask and zero length decodes without a mask; a one-component image yields
    // an 8-bit A8 surface with one byte per pixel.
    ASSERT_FALSE(CJpg().Decode(&mask, Bytes(maskBytes), maskBytes.size(), nullptr, 0));
    ASSERT_EQ(ISurface::PIXEL_BITS_A8, mask.GetBits());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) ASSERT_NEAR(Bytes(grey)[y * 24 + x], mask.GetLine(y)[x], kDctTolerance);
}

// With a grey mask, the photo must gain the mask's values as alpha while its colour bytes stay
// exactly as without a mask.
TEST(JpegTest, MaskBecomesAlpha)
{
    const std::string grey = Oracle(kImages + "mask.jpg", "gray");
    VELISTO_REQUIRE(!grey.empty(), "ImageMagick (the reference decoder)");
    const std::string photo = test::ReadFileBytes(kImages + "photo.jpg");
    const std::string mask = test::ReadFileBytes(kImages + "mask.jpg");
    CJpg jpg;
    CSurface unmasked;
    // A decode without a mask serves as the exact colour reference for the masked decodes below.
    ASSERT_FALSE(jpg.Decode(&unmasked, Bytes(photo), photo.size(), nullptr, 0));
    for (int pass = 0; pass < 2; ++pass) { // the second pass reuses the scratch buffer
        CSurface surface;
        ASSERT_FALSE(jpg.Decode(&surface, Bytes(photo), photo.size(), Bytes(mask), mask.size()));
        // Adding a mask switches the format from BGRX32 to BGRA32.
        ASSERT_EQ(ISurface::PIXEL_BITS_BGRA32, surface.GetBits());
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 24; ++x) {
                // Byte 3 of each BGRA pixel is the alpha, which must match the mask's grey value
                // within tolerance.
                ASSERT_NEAR(Bytes(grey)[y * 24 + x], surface.GetLine(y)[x * 4 + 3], kDctTolerance);
                // Only the first three bytes are compared: the mask may change alpha and nothing
                // else.
                ASSERT_EQ(0, std::memcmp(unmasked.GetLine(y) + x * 4, surface.GetLine(y) + x * 4, 3));
            }
        }
    }
}

// Each input here must make Decode or Load return true, the failure value, rather than produce a
// surface.
TEST(JpegTest, RefusesWhatItCannotShow)
{
    const std::string photo = test::ReadFileBytes(kImages + "photo.jpg");
    const std::string mask = test::ReadFileBytes(kImages + "mask.jpg");
    const std::string small = test::ReadFileBytes(kImages + "mask_small.jpg");
    const std::string cmyk = test::ReadFileBytes(kImages + "cmyk.jpg");
    const std::string png = test::ReadFileBytes(kImages + "rgb8.png");
    std::string noStart = photo;
    // JPEG data begins with the bytes FF D8; clearing the second byte removes the start-of-image
    // marker.
    noStart[1] = 0x00;
    const struct {
        const char* name;
        std::string image;
        std::string mask; // "-" for none
    } cases[] = {
        {"empty", "", "-"},
        {"one byte", "\xFF", "-"},
        {"no start marker", noStart, "-"},
        {"a png", png, "-"},
        {"four components", cmyk, "-"},
        {"grey image with a mask", mask, mask},
        {"colour mask", photo, photo},
        {"mask of another size", photo, small},
        {"damaged mask", photo, mask.substr(0, 2) + std::string(50, '\x11')},
        {"header cut short", photo.substr(0, 20), "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSurface surface;
        // The "-" sentinel lets an empty string, as in the damaged and empty cases, still count as
        // a mask that is given.
        const bool hasMask = c.mask != "-";
        // Grey images with masks, colour masks, masks of another size and damaged masks are all
        // refused, alongside the broken images.
        EXPECT_TRUE(CJpg().Decode(&surface, Bytes(c.image), c.image.size(), hasMask ? Bytes(c.mask) : nullptr,
                                  hasMask ? c.mask.size() : 0));
    }
    // A null target surface is refused even when the image data is valid.
    EXPECT_TRUE(CJpg().Decode(nullptr, Bytes(photo), photo.size(), nullptr, 0));
    test::CMemoryFile emptyFile("");
    CSurface surface;
    // Load fails on a file with no bytes, in the same way Decode fails on empty data.
    EXPECT_TRUE(CJpg().Load(surface, emptyFile));
}

// Records which loader saw which file, and which names were opened.
class CRecordingLoader : public IImageLoader {
public:
    // Wraps a real loader and logs "name:basename" for every Load, so the test can see which
    // loaders saw which file and in what order.
    CRecordingLoader(std::string name, std::shared_ptr<IImageLoader> inner, std::vector<std::string>& log)
        : m_name(std::move(name)), m_inner(std::move(inner)), m_log(log)
    {}
    void GetExtensions(std::vector<std::string>& extensions) override { m_inner->GetExtensions(extensions); }
    bool Load(ISurface& target, CFile& file) override
    {
        // When the path has no '/', rfind returns npos and npos + 1 wraps to 0, so the whole path
        // is logged.
        m_log.push_back(m_name + ":" + file.GetPath().substr(file.GetPath().rfind('/') + 1));
        return m_inner->Load(target, file);
    }

private:
    std::string m_name;
    std::shared_ptr<IImageLoader> m_inner;
    // Held by reference: the log vector must outlive the loader.
    std::vector<std::string>& m_log;
};

// Claims the psd extensions but fails every load, so its extensions get tried and its Load is
// logged without ever succeeding.
class CNeverLoader : public IImageLoader {
public:
    void GetExtensions(std::vector<std::string>& extensions) override { extensions = {"psd", "PSD"}; }
    bool Load(ISurface&, CFile&) override { return true; }
};

// Logs the basename of every path the registry tries to open, whether or not the open succeeds.
class CRecordingFile : public CFile {
public:
    explicit CRecordingFile(std::vector<std::string>& log) : m_log(log) {}
    bool Open(const std::string& path) override
    {
        m_log.push_back(path.substr(path.rfind('/') + 1));
        return CFile::Open(path);
    }

private:
    std::vector<std::string>& m_log;
};

class CRecordingFactory : public CFileFactory {
public:
    explicit CRecordingFactory(std::vector<std::string>& log) : m_log(log) {}
    // Each created file shares the one log, so all open attempts of one LoadFile call land in
    // order in a single list.
    std::shared_ptr<CFile> Create() override { return std::make_shared<CRecordingFile>(m_log); }

private:
    std::vector<std::string>& m_log;
};

// In these cases the registry opens the name as given, offers the opened file to loaders until one
// succeeds, and only when nothing loads retries the name with each loader's extensions in loader
// order.
TEST(ImageLoadersTest, LoadFileTriesExtensionThenTheOtherLoadersThenAddedExtensions)
{
    test::CTempDir dir;
    const std::string png = test::ReadFileBytes(kImages + "rgb8.png");
    const std::string jpg = test::ReadFileBytes(kImages + "photo.jpg");
    test::WriteFileBytes(dir / "bg.jpg", jpg);
    test::WriteFileBytes(dir / "upper.PNG", png);
    // fake.png holds JPEG bytes, so the png loader fails and the jpg loader must still get the
    // same file.
    test::WriteFileBytes(dir / "fake.png", jpg);
    test::WriteFileBytes(dir / "mixed.Png", png);
    test::WriteFileBytes(dir / "junk.png", "not an image at all");
    // The dot belongs to a directory name; the file "face" itself has no extension.
    std::filesystem::create_directory(dir.Path() / "set.v2");
    test::WriteFileBytes(dir / "set.v2/face", png);

    using TList = std::vector<std::string>;
    const struct {
        const char* name;
        bool fails;
        TList opened;
        TList loads;
    } cases[] = {
        {"bg", false, {"bg", "bg.png", "bg.PNG", "bg.jpg"}, {"jpg:bg.jpg"}},
        {"upper.PNG", false, {"upper.PNG"}, {"png:upper.PNG"}},
        {"fake.png", false, {"fake.png"}, {"png:fake.png", "jpg:fake.png"}},
        {"mixed.Png", false, {"mixed.Png"}, {"png:mixed.Png"}},
        {"set.v2/face", false, {"face"}, {"png:face"}},
        {"junk.png",
         true,
         {"junk.png", "junk.png.png", "junk.png.PNG", "junk.png.jpg", "junk.png.jpeg", "junk.png.JPG", "junk.png.JPEG",
          "junk.png.psd", "junk.png.PSD"},
         {"png:junk.png", "jpg:junk.png", "psd:junk.png"}},
        {"missing",
         true,
         {"missing", "missing.png", "missing.PNG", "missing.jpg", "missing.jpeg", "missing.JPG", "missing.JPEG",
          "missing.psd", "missing.PSD"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TList opened, loads;
        // A fresh registry and fresh logs for each case keep the recorded sequences independent.
        CImageLoaders loaders(std::make_shared<CRecordingFactory>(opened));
        auto pngLoader = std::make_shared<CRecordingLoader>("png", std::make_shared<CPng>(), loads);
        ASSERT_FALSE(loaders.Add(pngLoader));
        ASSERT_FALSE(loaders.Add(std::make_shared<CRecordingLoader>("jpg", std::make_shared<CJpg>(), loads)));
        ASSERT_FALSE(loaders.Add(std::make_shared<CRecordingLoader>("psd", std::make_shared<CNeverLoader>(), loads)));
        // Adding a loader already held reports success but registers nothing; the single "png:"
        // entry in each load log shows no second copy.
        ASSERT_FALSE(loaders.Add(pngLoader)) << "a loader already held is not added again";
        // A null loader is refused, reported as true.
        ASSERT_TRUE(loaders.Add(nullptr));

        CSurface surface;
        // LoadFile returns true on failure; "missing" fails without a single load because none of
        // its nine candidate names opens.
        EXPECT_EQ(c.fails, loaders.LoadFile(surface, dir / c.name));
        EXPECT_EQ(c.opened, opened);
        EXPECT_EQ(c.loads, loads);
        if (!c.fails) {
            EXPECT_GT(surface.GetWidth(), 0);
        }
    }
}

} // namespace
} // namespace velisto
