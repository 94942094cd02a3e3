// Pixel edits of script layers: the six modes, blending, refusals, private copies of shared images, animation frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/animation_layer.h"
#include "display/layer_fixture.h"
#include "display/surface_manager.h"
#include "display/velisto_layer.h"
#include "framework/script_block.h"

namespace velisto {
namespace {

using test::CNamedFile;
using test::CNamedFileFactory;

using test::MakeImage;
using TAttributes = std::vector<std::pair<std::string, std::string>>;

// Decodes by looking the file's name up in images; the dynamic_cast to a reference throws
// std::bad_cast for a file that is not a CNamedFile. An unlisted name and a painter that fails
// both return true, the failure value.
class CTableLoader : public IImageLoader {
public:
    using TPaint = std::function<bool(ISurface&)>;
    void GetExtensions(std::vector<std::string>& extensions) override { extensions.clear(); }
    bool Load(ISurface& target, CFile& file) override
    {
        const auto it = images.find(dynamic_cast<CNamedFile&>(file).name);
        return it == images.end() || it->second(target);
    }
    std::map<std::string, TPaint> images;
};

// Paints an image of the given format with pixel (x, y) = f(x, y) as 0xAARRGGBB.
template <typename F>
CTableLoader::TPaint Paint(int width, int height, ISurface::PIXEL_BITS bits, F f)
{
    // The painter copies size, format and f, so the table can keep it and run it on every decode.
    // Each value is stored low byte first in four bytes, B, G, R then A, which also fills the
    // fourth byte of BGRX32 images; a true from Create passes on as failure.
    return [=](ISurface& target) {
        if (target.Create(width, height, bits, 0)) return true;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto v = static_cast<std::uint32_t>(f(x, y));
                std::uint8_t* p = target.GetLine(y) + x * 4;
                for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>(v >> (8 * c));
            }
        return false;
    };
}

// Reads a pixel as unsigned so it compares directly with the u-suffixed constants.
std::uint32_t Pixel(ISurface& surface, int x, int y)
{
    return static_cast<std::uint32_t>(surface.GetPixel(TPoint<int>(x, y)));
}

// Turns attribute pairs into the lyedit block that EditPixels reads, one parameter per pair.
CScriptBlock EditBlock(const TAttributes& attributes)
{
    CScriptBlock block("lyedit");
    for (const auto& a : attributes) block.SetParameter(a.first, a.second);
    return block;
}

// The stamp carries its own coordinates, so every copied pixel tells where it came from.
std::uint32_t Stamp(int x, int y) { return 0xFF00005Au | (static_cast<std::uint32_t>(x) << 16) | (y << 8); }
// Stamp puts x in the red byte and y in the green byte, so Stamp(3, 5) is 0xFF03055A; its blue
// byte always differs from kCanvas, so copied and untouched pixels never match.
constexpr std::uint32_t kCanvas = 0xFF404040u;
// The 2 x 2 photo in row-major order, with alpha 80, FF, 00 and 20, so each edit shows how it
// treats alpha.
constexpr std::uint32_t kPhoto[4] = {0x80C86432u, 0xFF0AFA82u, 0x00000000u, 0x200102F8u};

class VelistoLayerEditTest : public ::testing::Test {
protected:
    // The table offers a BGRA photo, a BGRX stamp, a fully transparent ghost, an unpainted
    // one-byte grey8 and an empty 0 x 0 image; any other name fails to decode.
    void SetUp() override
    {
        ASSERT_TRUE(screen);
        loader->images["photo"] =
            Paint(2, 2, ISurface::PIXEL_BITS_BGRA32, [](int x, int y) { return kPhoto[y * 2 + x]; });
        loader->images["stamp"] = Paint(20, 20, ISurface::PIXEL_BITS_BGRX32, Stamp);
        loader->images["ghost"] = Paint(20, 20, ISurface::PIXEL_BITS_BGRA32, [](int, int) { return 0x00FFFFFF; });
        loader->images["grey8"] = [](ISurface& target) { return target.Create(20, 20, ISurface::PIXEL_BITS_A8, 0); };
        loader->images["empty"] = [](ISurface& target) { return target.Create(0, 0, ISurface::PIXEL_BITS_BGRA32, 0); };
        manager = MakeManager();
    }

    // A manager with its own loaders over the same table, so a test can start again with nothing
    // cached or counted.
    std::shared_ptr<CSurfaceManager> MakeManager()
    {
        auto loaders = std::make_shared<CImageLoaders>(std::make_shared<CNamedFileFactory>());
        (void)loaders->Add(loader);
        return std::make_shared<CSurfaceManager>([] { return std::make_shared<CSurface>(); }, loaders, 1 << 20);
    }

    // An image layer showing the surface, which the manager does not know.
    std::shared_ptr<CVelistoLayer> LayerWith(std::shared_ptr<ISurface> surface)
    {
        // Passing null leaves the image layer without a surface, which the failure test uses.
        auto image = screen->CreateLayer();
        image->SetSurface(std::move(surface));
        return std::make_shared<CVelistoLayer>(screen, manager, image);
    }
    // An image layer showing the manager's image of that name, as the layer tags make it.
    std::shared_ptr<CVelistoLayer> LayerOf(const std::string& name)
    {
        // A name that fails to decode gives null instead of a layer; callers assert on it.
        auto surface = manager->Get(name);
        return surface ? LayerWith(surface) : nullptr;
    }
    std::shared_ptr<ISurface> Canvas(ISurface::PIXEL_BITS bits = ISurface::PIXEL_BITS_BGRX32)
    {
        return MakeImage(16, 16, bits, [](int, int) { return kCanvas; });
    }

    std::shared_ptr<CGdiRenderer> screen = test::MakeScreen(32, 32);
    std::shared_ptr<CTableLoader> loader = std::make_shared<CTableLoader>();
    std::shared_ptr<CSurfaceManager> manager;
};

TEST_F(VelistoLayerEditTest, ModesChangeEveryPixelByTheirFormula)
{
    // Expected values of gray and sepia were worked out in single precision with Python's struct module.
    struct Case {
        const char* name;
        TAttributes attributes;
        std::uint32_t before;
        std::uint32_t after;
    } cases[] = {
        {"negative keeps alpha", {{"mode", "negative"}}, 0x80C86432u, 0x80379BCDu},
        {"gray", {{"mode", "gray"}}, 0x80C86432u, 0x807C7C7Cu},
        {"gray of white stays white", {{"mode", "gray"}}, 0x12FFFFFFu, 0x12FFFFFFu},
        {"sepia", {{"mode", "sepia"}}, 0x80C86432u, 0x80746146u},
        {"sepia of white", {{"mode", "sepia"}}, 0xFFFFFFFFu, 0xFFEFC790u},
        {"add 0x six digits is opaque", {{"mode", "add"}, {"color", "0x000010"}}, 0x200102F8u, 0xFF0102FFu},
        {"add 0X six digits is opaque", {{"mode", "add"}, {"color", "0X000010"}}, 0x200102F8u, 0xFF0102FFu},
        {"add six digits is opaque", {{"mode", "add"}, {"color", "000010"}}, 0x200102F8u, 0xFF0102FFu},
        {"add ten characters carry alpha", {{"mode", "add"}, {"color", "0x10000010"}}, 0x200102F8u, 0x300102FFu},
        {"add short colour adds no alpha", {{"mode", "add"}, {"color", "10"}}, 0x200102F8u, 0x200102FFu},
        {"add without colour", {{"mode", "add"}}, 0x200102F8u, 0x200102F8u},
        {"multiply white darkens slightly", {{"mode", "multiply"}, {"color", "FFFFFF"}}, 0x80C86432u, 0x80C76331u},
        {"multiply half", {{"mode", "multiply"}, {"color", "0x808080"}}, 0x80C86432u, 0x80643219u},
        {"multiply by each channel", {{"mode", "multiply"}, {"color", "00FF80"}}, 0x80C86432u, 0x80006319u},
        {"multiply without colour is black", {{"mode", "multiply"}}, 0x80C86432u, 0x80000000u},
        {"capital mode does nothing", {{"mode", "Negative"}}, 0x80C86432u, 0x80C86432u},
        {"no mode does nothing", {}, 0x80C86432u, 0x80C86432u},
    };
    // Worked values: negative makes each colour byte c into FF - c, so C8 64 32 becomes 37 9B CD
    // with alpha 80 kept. Multiply takes c * m >> 8, so white turns C8 into C7 and 80 halves it to
    // 64. Add saturates each byte, F8 + 10 stopping at FF; a six-digit colour adds alpha FF,
    // saturating alpha too, while ten characters add alpha 10, so 20 becomes 30. A missing colour
    // adds nothing and multiplies to black.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows and columns, so a wrong row or pixel step shows.
        auto surface = MakeImage(3, 2, ISurface::PIXEL_BITS_BGRA32, [&](int, int) { return c.before; });
        auto layer = LayerWith(surface);
        std::string error;
        layer->EditPixels(error, EditBlock(c.attributes));
        EXPECT_EQ("", error);
        EXPECT_EQ(surface, layer->GetSurface()) << "an image nobody else shows is edited in place";
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(c.after, Pixel(*surface, x, y)) << x << "," << y;
    }
}

TEST_F(VelistoLayerEditTest, BlendPlacesTheImageClippedToTheSurface)
{
    struct Case {
        const char* name;
        TAttributes attributes;
        int left;
        int top;
    } cases[] = {
        {"at the origin by default", {}, 0, 0},
        {"inside", {{"left", "4"}, {"top", "2"}}, 4, 2},
        {"negative offset drops the first rows and columns", {{"left", "-10"}, {"top", "-10"}}, -10, -10},
        {"right of the surface", {{"left", "16"}}, 16, 0},
        {"above the surface", {{"top", "-20"}}, 0, -20},
        {"far beyond the int range", {{"left", "99999999999"}, {"top", "-99999999999"}}, 1 << 30, 0},
    };
    // The stamp's top-left lands at (left, top), so canvas (x, y) shows Stamp(x - left, y - top)
    // inside the 20 x 20 stamp and kCanvas elsewhere; with -10, -10 canvas (0, 0) shows Stamp(10,
    // 10) and coverage ends at canvas 9. Expected left 1 << 30 is far past the 16 px canvas, so
    // nothing counts as covered and top does not matter.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = Canvas();
        auto layer = LayerWith(canvas);
        TAttributes attributes = c.attributes;
        attributes.push_back({"mode", "blend"});
        attributes.push_back({"file", "stamp"});
        std::string error;
        layer->EditPixels(error, EditBlock(attributes));
        EXPECT_EQ("", error);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int sx = x - c.left;
                const int sy = y - c.top;
                const bool covered = sx >= 0 && sx < 20 && sy >= 0 && sy < 20;
                // Only the colour bytes are compared, as the BGRX32 canvas's fourth byte carries
                // no colour.
                ASSERT_EQ((covered ? Stamp(sx, sy) : kCanvas) & 0xFFFFFFu, Pixel(*canvas, x, y) & 0xFFFFFFu)
                    << x << "," << y;
            }
    }
}

TEST_F(VelistoLayerEditTest, BlendKernelFollowsBothFormats)
{
    struct Case {
        const char* name;
        const char* file;
        ISurface::PIXEL_BITS target;
        bool changes;
    } cases[] = {
        {"opaque image over an image with alpha", "stamp", ISurface::PIXEL_BITS_BGRA32, true},
        {"transparent pixels leave the surface alone", "ghost", ISurface::PIXEL_BITS_BGRX32, false},
        {"a one-byte image copies nothing", "grey8", ISurface::PIXEL_BITS_BGRX32, false},
    };
    // Pixel (3, 5) lies under the stamp placed at the origin; every case must succeed without a
    // message, even those that copy nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = Canvas(c.target);
        auto layer = LayerWith(canvas);
        std::string error;
        layer->EditPixels(error, EditBlock({{"mode", "blend"}, {"file", c.file}}));
        EXPECT_EQ("", error);
        EXPECT_EQ(c.changes ? Stamp(3, 5) & 0xFFFFFFu : kCanvas & 0xFFFFFFu, Pixel(*canvas, 3, 5) & 0xFFFFFFu);
    }
}

TEST_F(VelistoLayerEditTest, FailedEditsReportAndLeavePixelsAlone)
{
    // A one-byte 4 x 4 image filled with 0x37, so any pixel an edit changed would show.
    auto narrow = std::make_shared<CSurface>();
    ASSERT_FALSE(narrow->Create(4, 4, ISurface::PIXEL_BITS_A8, 0));
    narrow->Fill(0x37);
    struct Case {
        const char* name;
        std::shared_ptr<CVelistoLayer> layer;
        TAttributes attributes;
        const char* error;
    } cases[] = {
        {"one-byte image",
         LayerWith(narrow),
         {{"mode", "negative"}},
         "このサーフェイスは32ビット形式ではないため、ピクセル操作できません。"},
        {"one-byte image, unknown mode", LayerWith(narrow), {{"mode", "emboss"}}, ""},
        {"missing blend image",
         LayerWith(Canvas()),
         {{"mode", "blend"}, {"file", "nothing"}},
         "指定されたファイルは見つからないか、非対応形式です。"},
        {"blend image without pixels",
         LayerWith(Canvas()),
         {{"mode", "blend"}, {"file", "empty"}},
         "この画像は別のレイヤーに economize=\"1\" で読み込まれているため、使用できません。"},
        {"image layer without image",
         LayerWith(nullptr),
         {{"mode", "gray"}},
         "このレイヤーにはサーフェイスがありません。"},
        {"display object",
         std::make_shared<CVelistoLayer>(screen, manager, std::make_shared<CDisplayObject>()),
         {{"mode", "gray"}},
         "このレイヤーにはサーフェイスがありません。"},
        {"image without pixels",
         LayerWith(std::make_shared<CSurface>()),
         {{"mode", "gray"}},
         "このレイヤーはピクセル操作できません。"},
    };
    // An unknown mode on the one-byte image gets no message at all, unlike negative on the same
    // image. An image layer without a surface and a plain display object get the same message; a
    // CSurface never created has a surface but no pixels.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto surface = c.layer->GetSurface();
        std::vector<int> before;
        // Snapshot every pixel, index i being (i % width, i / width), to compare after the failed
        // edit.
        if (surface)
            for (int i = 0; i < surface->GetWidth() * surface->GetHeight(); ++i)
                before.push_back(surface->GetPixel(TPoint<int>(i % surface->GetWidth(), i / surface->GetWidth())));
        std::string error;
        c.layer->EditPixels(error, EditBlock(c.attributes));
        EXPECT_EQ(c.error, error);
        // With no surface only the message can be checked.
        if (!surface) continue;
        for (int i = 0; i < static_cast<int>(before.size()); ++i)
            EXPECT_EQ(before[i], surface->GetPixel(TPoint<int>(i % surface->GetWidth(), i / surface->GetWidth())));
    }
}

TEST_F(VelistoLayerEditTest, SharedImageGetsAPrivateCopy)
{
    auto edited = LayerOf("photo");
    auto other = LayerOf("photo");
    ASSERT_TRUE(edited && other);
    const auto shared = other->GetSurface();
    // Both layers come from one cached decode, so the manager counts two users.
    ASSERT_EQ(2, manager->GetUseCount(shared.get()));
    // With a work page open, the edit must reach both pages of the edited layer, as checked below.
    edited->OpenWorkPage();

    std::string error;
    edited->EditPixels(error, EditBlock({{"mode", "negative"}}));
    EXPECT_EQ("", error);
    const auto copy = edited->GetSurface();
    ASSERT_NE(shared, copy);
    EXPECT_EQ(copy, std::dynamic_pointer_cast<ILayer>(edited->GetWorkPage())->GetSurface()) << "both pages";
    EXPECT_EQ(shared->GetBits(), copy->GetBits());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(kPhoto[i], Pixel(*shared, i % 2, i / 2)) << "the other layer keeps its pixels";
        // The copy holds the negative: alpha kept and colour bytes inverted, so kPhoto[0],
        // 0x80C86432, reads 0x80379BCD.
        EXPECT_EQ((kPhoto[i] & 0xFF000000u) | (~kPhoto[i] & 0xFFFFFFu), Pixel(*copy, i % 2, i / 2));
    }
    // The private copy replaces the edited layer's use of the shared image, so the count falls
    // from 2 to 1.
    EXPECT_EQ(1, manager->GetUseCount(shared.get()));
    edited.reset();
    EXPECT_EQ(1, manager->GetUseCount(shared.get())) << "the copy's owner does not give the shared image back again";
}

TEST_F(VelistoLayerEditTest, SoleHolderEditsInPlaceAndTheFileDecodesAfresh)
{
    auto layer = LayerOf("photo");
    ASSERT_TRUE(layer);
    const auto surface = layer->GetSurface();
    std::string error;
    // Multiply with no colour zeroes every colour byte and keeps alpha, so kPhoto[0] with alpha 80
    // becomes 0x80000000.
    layer->EditPixels(error, EditBlock({{"mode", "multiply"}}));
    EXPECT_EQ("", error);
    EXPECT_EQ(surface, layer->GetSurface());
    EXPECT_EQ(0x80000000u, Pixel(*surface, 0, 0));
    // An image edited in place is no longer counted, and the next Get by its name decodes the file
    // again rather than returning it.
    EXPECT_EQ(0, manager->GetUseCount(surface.get()));

    // Neither held nor cached under its name any more: the next layer gets the file's own pixels.
    const auto fresh = manager->Get("photo");
    ASSERT_TRUE(fresh);
    EXPECT_NE(surface, fresh);
    EXPECT_EQ(kPhoto[0], Pixel(*fresh, 0, 0));
    layer.reset();
    // With the layer gone, fresh is the one remaining user of the new decode.
    EXPECT_EQ(1, manager->GetUseCount(fresh.get()));
}

TEST_F(VelistoLayerEditTest, AnimationFramesAreEditedInTimeOrderUntilOneCannotBe)
{
    // IMAGE shows the cached photo, OBJECT is a plain display object, END leaves the entry empty,
    // NO_SURFACE is an image layer without a surface, NO_PIXELS one with an uncreated surface and
    // NARROW one showing a one-byte mask.
    enum FRAME { IMAGE, OBJECT, END, NO_SURFACE, NO_PIXELS, NARROW };
    struct Case {
        const char* name;
        std::vector<FRAME> frames; // at 0, 100, 200 ... ms
        const char* error;
        int edited; // the leading frames that change
    } cases[] = {
        {"every frame", {IMAGE, IMAGE, IMAGE, END}, "", 3},
        {"a plain object ends quietly", {IMAGE, OBJECT, IMAGE}, "", 1},
        {"the end entry ends quietly", {IMAGE, END, IMAGE}, "", 1},
        {"a frame without image",
         {IMAGE, NO_SURFACE, IMAGE},
         "このアニメーションレイヤーにはサーフェイスが含まれていないフレームがあります。",
         1},
        {"a frame without pixels",
         {IMAGE, IMAGE, NO_PIXELS, IMAGE},
         "このアニメーションレイヤーにはピクセル操作できないフレームがあります。",
         2},
        {"a frame the filter refuses",
         {IMAGE, NARROW, IMAGE},
         "このサーフェイスは32ビット形式ではないため、ピクセル操作できません。",
         1},
    };
    // Frames are edited from time 0 on and the walk stops at the first frame that is not an
    // editable image: a plain object or empty entry stops without a message, while a missing
    // surface, missing pixels or a refused format stop with one. Frames before the stop are
    // edited; later ones keep the photo.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager = MakeManager();
        // Every image frame and one more holder share one decoded file, as an animation of one picture would.
        const auto kept = manager->Get("photo");
        auto animation = std::make_shared<CAnimationLayer>();
        std::vector<std::shared_ptr<ILayer>> images;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            std::shared_ptr<IDisplayObject> frame;
            if (c.frames[i] == OBJECT) frame = std::make_shared<CDisplayObject>();
            if (c.frames[i] != OBJECT && c.frames[i] != END) {
                auto image = screen->CreateLayer();
                if (c.frames[i] == IMAGE) image->SetSurface(manager->Get("photo"));
                if (c.frames[i] == NO_PIXELS) image->SetSurface(std::make_shared<CSurface>());
                if (c.frames[i] == NARROW) image->SetSurface(test::MakeMask(2, 2, [](int, int) { return 9; }));
                if (c.frames[i] == IMAGE) images.push_back(image);
                frame = image;
            }
            // Frame 0 goes in through SetFirstFrame and the others at i * 100 ms, so list order
            // and time order agree.
            if (i == 0)
                animation->SetFirstFrame(frame);
            else
                animation->AddFrame(frame, static_cast<std::uint32_t>(i * 100));
        }
        auto layer = std::make_shared<CVelistoLayer>(screen, manager, animation);
        std::string error;
        layer->EditPixels(error, EditBlock({{"mode", "negative"}}));
        EXPECT_EQ(c.error, error);
        int edited = 0;
        for (const auto& image : images) {
            // A frame counts as edited when its first pixel reads kPhoto[0] negated, 0x80379BCD.
            const bool changed = Pixel(*image->GetSurface(), 0, 0) == 0x80379BCDu;
            EXPECT_EQ(changed, image->GetSurface() != kept) << "edited frames own their image";
            EXPECT_TRUE(changed || Pixel(*image->GetSurface(), 0, 0) == kPhoto[0]) << "edited once at most";
            edited += changed;
        }
        EXPECT_EQ(c.edited, edited);
        EXPECT_EQ(kPhoto[0], Pixel(*kept, 0, 0));
        // kept and every image frame start as users, and each edited frame gives its use back for
        // a private copy: with two image frames and one edited, 1 + 2 - 1 = 2.
        EXPECT_EQ(1 + static_cast<int>(images.size()) - c.edited, manager->GetUseCount(kept.get()));
    }
}

TEST_F(VelistoLayerEditTest, EditMarksTheImageForRedrawing)
{
    auto layer = LayerWith(Canvas());
    // Drawing and committing clears the appearance bit first, so the bit seen after the edit can
    // only come from EditPixels.
    layer->Draw(CMatrix2D(), 1.0f);
    layer->CommitDirty();
    ASSERT_EQ(0, layer->GetDirty() & IDisplayObject::DIRTY_APPEARANCE);
    std::string error;
    layer->EditPixels(error, EditBlock({{"mode", "gray"}}));
    EXPECT_NE(0, layer->GetDirty() & IDisplayObject::DIRTY_APPEARANCE);
}

} // namespace
} // namespace velisto
