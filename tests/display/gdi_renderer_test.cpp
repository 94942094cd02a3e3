// The software renderer: start-up on a window (minimised included), render target, read-back and presenting.
#include <gtest/gtest.h>

#include <vector>

#include "display/gdi_renderer.h"
#include "display/layer.h"

namespace velisto {
namespace {

// Tests CGdiRenderer against a fake window presenter. It covers start-up from the window's client
// size, including restoring a minimised window first, the switchable render target, reading the
// frame back, and the surface and layer factories. It also covers presenting the whole frame or
// part of it. The fake reports a 0 x 0 client area while minimised and counts Restore calls. For
// each Present it records the source and destination rectangles and the first source byte, read at
// 4 bytes per pixel and pitch bytes per row. Init and PresentRect return true on failure.
struct CFakePresenter : platform::IScreenPresenter {
    void GetClientSize(int& w, int& h) override
    {
        w = minimized ? 0 : width;
        h = minimized ? 0 : height;
    }
    bool IsMinimized() override { return minimized; }
    void Restore() override
    {
        ++restores;
        // When restoreWorks is false the window stays minimised, so the client size stays 0 x 0.
        minimized = restoreWorks ? false : minimized;
    }
    void Present(const std::uint8_t* frame, int pitch, int srcX, int srcY, int dstX, int dstY, int w, int h) override
    {
        calls.push_back({srcX, srcY, dstX, dstY, w, h});
        firstByte = frame[static_cast<std::size_t>(srcY) * pitch + srcX * 4];
    }

    int width = 40, height = 30;
    bool minimized = false, restoreWorks = true;
    int restores = 0;
    std::vector<std::vector<int>> calls;
    int firstByte = -1;
};

TEST(GdiRendererTest, InitSizesTheScreenFromTheWindowAndRestoresAMinimisedOne)
{
    struct Case {
        const char* name;
        int width, height;
        bool minimized, restoreWorks, fails;
        int restores;
    } cases[] = {
        {"normal", 40, 30, false, true, false, 0},
        {"minimised is restored first", 40, 30, true, true, false, 1},
        {"minimised and stays so", 40, 30, true, false, true, 1},
        {"empty client area", 0, 30, false, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto presenter = std::make_shared<CFakePresenter>();
        presenter->width = c.width;
        presenter->height = c.height;
        presenter->minimized = c.minimized;
        presenter->restoreWorks = c.restoreWorks;
        auto renderer = std::make_shared<CGdiRenderer>();
        // A window that stays minimised or a zero-width client area gives no screen, and Restore
        // is tried only on a minimised window.
        EXPECT_EQ(c.fails, renderer->InitPresenter(presenter));
        EXPECT_EQ(c.restores, presenter->restores);
        if (c.fails) continue;
        EXPECT_EQ(40, renderer->GetWidth());
        EXPECT_EQ(30, renderer->GetHeight());
        EXPECT_EQ(ISurface::PIXEL_BITS_BGRX32, renderer->GetBits());
        // The last pixel of the 40 x 30 screen starts cleared.
        EXPECT_EQ(0, renderer->GetPixel(TPoint<int>(39, 29)));
    }
}

TEST(GdiRendererTest, RenderTargetReadBackAndFactories)
{
    auto renderer = std::make_shared<CGdiRenderer>();
    ASSERT_FALSE(renderer->InitOffscreen(8, 4));
    EXPECT_EQ(renderer.get(), renderer->GetRenderTarget());
    CSurface other;
    renderer->SetRenderTarget(&other);
    EXPECT_EQ(&other, renderer->GetRenderTarget());
    // Null sets the target back to the renderer itself.
    renderer->SetRenderTarget(nullptr);
    EXPECT_EQ(renderer.get(), renderer->GetRenderTarget());

    // The copy made by ReadBack shows this value at the far corner (7,3) of the 8 x 4 frame.
    renderer->Fill(static_cast<int>(0x12345678u));
    std::shared_ptr<ISurface> copy;
    renderer->ReadBack(copy);
    ASSERT_TRUE(copy);
    EXPECT_EQ(8, copy->GetWidth());
    EXPECT_EQ(ISurface::PIXEL_BITS_BGRX32, copy->GetBits());
    EXPECT_EQ(static_cast<int>(0x12345678u), copy->GetPixel(TPoint<int>(7, 3)));
    renderer->Clear();
    EXPECT_EQ(0, renderer->GetPixel(TPoint<int>(7, 3)));

    auto surface = renderer->CreateSurface();
    EXPECT_EQ(0, surface->GetWidth());
    EXPECT_EQ(ISurface::PIXEL_BITS_BGRA32, surface->GetBits());
    EXPECT_TRUE(std::dynamic_pointer_cast<CLayer>(renderer->CreateLayer()));
    CGdiRenderer unshared; // not held by a shared pointer: it cannot hand itself to a layer
    EXPECT_FALSE(unshared.CreateLayer());
}

TEST(GdiRendererTest, PresentsTheWholeFrameOrTheClippedPart)
{
    auto presenter = std::make_shared<CFakePresenter>();
    auto renderer = std::make_shared<CGdiRenderer>();
    ASSERT_FALSE(renderer->InitPresenter(presenter));
    // Byte 40 of row 10 is pixel (10,10), at 4 bytes per pixel.
    renderer->GetLine(10)[10 * 4] = 77;
    renderer->EndScene();
    ASSERT_EQ(1u, presenter->calls.size());
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 40, 30}), presenter->calls[0]);

    // The 20 x 20 rectangle at (10,10), clipped to the 15 x 15 area at the origin, leaves 10..14
    // on each axis. That gives a 5 x 5 present from (10,10), whose first byte is the 77 written
    // above.
    EXPECT_FALSE(renderer->PresentRect(TRect<int>(10, 10, 20, 20), TRect<int>(0, 0, 15, 15)));
    ASSERT_EQ(2u, presenter->calls.size());
    EXPECT_EQ((std::vector<int>{10, 10, 10, 10, 5, 5}), presenter->calls[1]);
    EXPECT_EQ(77, presenter->firstByte);
    // Rectangles that do not meet give true and no Present call.
    EXPECT_TRUE(renderer->PresentRect(TRect<int>(0, 0, 5, 5), TRect<int>(20, 20, 5, 5)));
    EXPECT_EQ(2u, presenter->calls.size());
}

} // namespace
} // namespace velisto
