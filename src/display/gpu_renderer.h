// The GPU renderer on OpenGL 3.3 core: textured surfaces, render-target surfaces, and layers drawn by effect passes.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/function.hpp>

#include "display/graphics_renderer.h"
#include "display/layer.h"
#include "display/surface.h"
#include "platform/gl_device.h"

namespace velisto {

class CGpuRenderer;

// Pixels stay in memory (a surface may be made and filled on the loader thread); the texture is made or
// refreshed on the GL thread when the surface is drawn. A render target has a texture only.
class CGpuSurface : public CSurface {
public:
    explicit CGpuSurface(std::weak_ptr<CGpuRenderer> renderer);
    ~CGpuSurface() override;

    [[nodiscard]] bool Create(int width, int height, PIXEL_BITS bits, int flags) override;
    int GetWidth() const override { return m_width; }
    int GetHeight() const override { return m_height; }
    int GetBits() const override { return m_bits; }
    int GetFlags() const override { return m_flags; }
    int GetTextureWidth() const override { return m_width; }
    int GetTextureHeight() const override { return m_height; }
    int GetPitch() const override { return IsTarget() ? 0 : CSurface::GetPitch(); }
    std::size_t GetByteSize() const override;
    // Rows handed out may be written: the texture is refreshed before the next draw. Null for a target.
    std::uint8_t* GetLine(int y) override;
    int GetPixel(const TPoint<int>& p) override;
    void Fill(int value) override;
    void Clear() override { Fill(0); }
    void PadEdges() override;

    bool IsTarget() const { return (m_flags & SURFACE_RENDER_TARGET) != 0; }
    std::shared_ptr<CGpuRenderer> Renderer() const { return m_renderer.lock(); }

    // GL thread only. The texture with the current pixels (made, uploaded or, for a target, cleared as
    // needed); 0 when it cannot be made.
    unsigned Texture();
    // The target's framebuffer; 0 for a surface that is not a target or cannot be one.
    unsigned Framebuffer();
    // Copies the rectangle of the target into the same place of its back texture; true on failure.
    bool MakeBackCopy(const TRect<int>& area);
    unsigned BackTexture() const { return m_back; }
    // Gives the textures back; a target comes back empty at its next use.
    void ReleaseTextures();

private:
    platform::GlFormat Format() const;
    // Rows from top to bottom have changed since the last upload.
    void MarkRows(int top, int bottom);
    // The changed rows, forgotten; false when there are none.
    bool TakeRows(int& top, int& bottom);

    std::weak_ptr<CGpuRenderer> m_renderer;
    int m_width = 0;
    int m_height = 0;
    int m_bits = PIXEL_BITS_BGRA32;
    int m_flags = 0;
    // The rows written since the last upload (top above bottom: none); rows are written on any thread.
    std::mutex m_changedLock;
    int m_changedTop = 0;
    int m_changedBottom = MAX_DIMENSION;
    unsigned m_texture = 0;
    unsigned m_framebuffer = 0;
    unsigned m_back = 0;
};

class CGpuLayer : public CLayer {
public:
    explicit CGpuLayer(std::shared_ptr<CGpuRenderer> renderer);
    ~CGpuLayer() override;

    void SetSurface(std::shared_ptr<ISurface> surface) override;
    std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
    void OnDraw(const CMatrix2D& world, float alpha, int dirtyBits) override;
    // The shader reads the mask's alpha, which a 32-bit mask with alpha carries as an 8-bit one does.
    bool TakesMaskBits(int bits) const override
    {
        return bits == ISurface::PIXEL_BITS_A8 || bits == ISurface::PIXEL_BITS_BGRA32;
    }

private:
    std::shared_ptr<CGpuRenderer> m_gpu;
};

// What the last layer draw chose (tests read it).
struct SGpuDrawRecord {
    int pass = -1;
    bool blend = false;
    platform::GlFactor source = platform::GlFactor::ONE;
    platform::GlFactor destination = platform::GlFactor::ZERO;
    bool backCopy = false;
};

class CGpuRenderer : public IGraphicsRenderer, public std::enable_shared_from_this<CGpuRenderer> {
public:
    using TCallback = boost::function<void()>;

    CGpuRenderer();
    ~CGpuRenderer() override;
    CGpuRenderer(const CGpuRenderer&) = delete;
    CGpuRenderer& operator=(const CGpuRenderer&) = delete;

    // True on failure: no window, no 3.3 core context, an empty client area, or a program that does not link.
    [[nodiscard]] bool Init(platform::WindowHandle window) override;
    void BeginScene() override;
    void EndScene() override;
    void Clear() override;
    int GetWidth() const override { return m_width; }
    int GetHeight() const override { return m_height; }
    ISurface* GetRenderTarget() override { return m_renderTarget; }
    void SetRenderTarget(ISurface* target) override;
    void ReadBack(std::shared_ptr<ISurface>& out) override;
    int GetClearPending() const override { return m_clearPending; }
    void SetClearPending(int pending) override { m_clearPending = pending; }
    std::shared_ptr<ILayer> CreateLayer() override;
    std::shared_ptr<ISurface> CreateSurface() override;

    // A new screen size from the window; render targets come back empty. True on failure.
    [[nodiscard]] bool Resize(platform::WindowHandle window);
    std::string GetDescription() const;
    // Waits until the frame's drawing is done (benchmarks time whole frames with it).
    void Finish()
    {
        if (m_device) m_device->Finish();
    }
    // The reason Init last failed.
    const std::string& GetError() const { return m_error; }

    void RegisterDeviceCallbacks(const void* key, TCallback onLost, TCallback onReset);
    void UnregisterDeviceCallbacks(const void* key);

    void DrawLayer(CGpuLayer& layer, const CMatrix2D& world, float alpha);
    const SGpuDrawRecord& GetLastDraw() const { return m_lastDraw; }
    // Bytes sent to textures and pixels copied into back textures since the renderer was made.
    std::size_t GetUploadedBytes() const { return m_uploadedBytes; }
    std::size_t GetBackCopiedPixels() const { return m_backCopiedPixels; }
    void CountUpload(std::size_t bytes) { m_uploadedBytes += bytes; }
    void CountBackCopy(std::size_t pixels) { m_backCopiedPixels += pixels; }
    // Programs built so far: each pass is compiled the first time a draw needs it.
    int GetProgramCount() const;
    // Builds pass n's program now when it is not yet; true when it does not compile or link.
    [[nodiscard]] bool PrepareProgram(int pass);
    // A render-target surface's pixels into out, in the target's format (a target without alpha reads
    // opaque); true on failure.
    [[nodiscard]] bool ReadTarget(ISurface& target, CSurface& out);
    // Clears a render-target surface to value (0xAARRGGBB).
    void FillTarget(CGpuSurface& surface, int value);
    // Any thread: GL names to delete on the GL thread.
    void DeferDelete(unsigned texture, unsigned framebuffer);
    platform::CGlDevice* Device() { return m_device.get(); }

private:
    void Release();
    bool MakeScreen(int width, int height);
    void BindCurrentTarget();
    // Reads a framebuffer into a surface of its size; opaque sets the fourth byte, which such a target leaves as
    // it was cleared.
    void ReadFramebuffer(unsigned framebuffer, ISurface& out, bool opaque);
    void DeleteDeferred();
    void RunCallbacks(bool reset);

    std::unique_ptr<platform::CGlDevice> m_device;
    std::vector<unsigned> m_programs;  // by pass; 0: not built yet
    std::vector<bool> m_programFailed; // a pass that failed is not tried again every frame
    unsigned m_screenTexture = 0;
    unsigned m_screenFramebuffer = 0;
    int m_width = 0;
    int m_height = 0;
    ISurface* m_renderTarget = nullptr; // null: the screen
    int m_clearPending = 0;
    std::string m_error;
    SGpuDrawRecord m_lastDraw;
    std::size_t m_uploadedBytes = 0;
    std::size_t m_backCopiedPixels = 0;

    std::mutex m_callbackLock;
    std::map<const void*, TCallback> m_onLost;
    std::map<const void*, TCallback> m_onReset;

    std::mutex m_deadLock;
    std::vector<unsigned> m_deadTextures;
    std::vector<unsigned> m_deadFramebuffers;
};

// A surface whose rows can be read: the surface itself, or a memory copy of a GPU render target's pixels
// (which live in a texture only); null when the target cannot be read.
std::shared_ptr<ISurface> ReadableSurface(const std::shared_ptr<ISurface>& surface);

} // namespace velisto
