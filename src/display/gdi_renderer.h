// The software renderer: the screen is a 32-bit memory surface that layers blend into and a presenter shows.
#pragma once

#include <memory>
#include <string>

#include "display/graphics_renderer.h"
#include "display/surface.h"
#include "framework/geometry.h"
#include "platform/screen_presenter.h"

namespace velisto {

// Itself the screen surface: B, G, R, X rows, top row first.
class CGdiRenderer : public CSurface, public IGraphicsRenderer, public std::enable_shared_from_this<CGdiRenderer> {
public:
    CGdiRenderer();

    [[nodiscard]] bool Init(platform::WindowHandle window) override;
    // Init with a given presenter (tests pass a fake); true on failure.
    [[nodiscard]] bool InitPresenter(std::shared_ptr<platform::IScreenPresenter> presenter);
    // A screen of the given size that presents nowhere; true on failure.
    [[nodiscard]] bool InitOffscreen(int width, int height);

    void BeginScene() override {}
    void EndScene() override { PresentAll(); }
    void Clear() override { CSurface::Clear(); }
    int GetWidth() const override { return CSurface::GetWidth(); }
    int GetHeight() const override { return CSurface::GetHeight(); }
    ISurface* GetRenderTarget() override { return m_target ? m_target : this; }
    void SetRenderTarget(ISurface* target) override { m_target = target; }
    void ReadBack(std::shared_ptr<ISurface>& out) override;
    int GetClearPending() const override { return m_clearPending; }
    void SetClearPending(int pending) override { m_clearPending = pending; }
    std::shared_ptr<ILayer> CreateLayer() override;
    std::shared_ptr<ISurface> CreateSurface() override;

    virtual std::string GetDescription() const { return std::string(); }
    virtual bool IsSoftware() const { return true; }
    // Shows the part of the screen inside a (destination) and b (source); true when nothing is left.
    virtual bool PresentRect(const TRect<int>& a, const TRect<int>& b);
    virtual void PresentAll();
    virtual platform::IScreenPresenter* GetPresenter() const { return m_presenter.get(); }

private:
    std::shared_ptr<platform::IScreenPresenter> m_presenter;
    ISurface* m_target = nullptr; // null: the screen itself
    int m_clearPending = 0;
};

} // namespace velisto
