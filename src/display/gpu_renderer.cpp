// The GPU renderer: screen framebuffer, render targets, texture upload on first use, and the per-frame layer draw.
#include "display/gpu_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/gpu_effect.h"
#include "display/pixel_kernels.h"

namespace velisto {

namespace {

using platform::GlFactor;

// Where and how a layer is drawn, by the software layer's rules: an untransformed layer lands on whole pixels
// (its position rounded, halves up) and is copied texel for texel; any other is filtered. Only the texels the
// clip leaves may be read, and the pixels the layer touches are those of the software's work rectangle.
struct SLayerGeometry : SLayerExtent {
    // The layer's transform; for an unfiltered layer its translation is replaced by the
    // destination's rounded corner.
    CMatrix2D world;
    // False only when world's linear part is the identity; chooses between bilinear reads and
    // texel copies in the shader.
    bool filter = true;
};

// LayerExtent supplies the destination and readable rectangles for the surface and clip; this adds
// the choice of filtering and, for an untransformed layer, moves it to whole pixels so each texel
// lands on one pixel.
SLayerGeometry LayerGeometry(const CLayer& layer, const ISurface& surface, const CMatrix2D& world)
{
    SLayerGeometry g;
    // Only the SLayerExtent part is assigned here; world and filter are set below.
    static_cast<SLayerExtent&>(g) = LayerExtent(surface.GetWidth(), surface.GetHeight(), layer.GetClip(), world);
    g.world = world;
    g.filter = !IsLinearIdentity(world);
    if (!g.filter) {
        g.world.tx = static_cast<float>(g.destination.GetLeft());
        g.world.ty = static_cast<float>(g.destination.GetTop());
    }
    return g;
}

// Normal mode on the screen, no mask or colour effect.
constexpr int kFirstFramePass = 0;

// One 8-bit channel of a packed colour as 0..1: Channel(0x336699, 16) is 0x33 / 255 = 0.2.
float Channel(int rgb, int shift) { return static_cast<float>((rgb >> shift) & 0xFF) / 255.0f; }

// Blend factors of the modes drawn through the blender (targets without alpha).
void ModeFactors(int mode, GlFactor& source, GlFactor& destination)
{
    // Factors for the shader's result and the target, summed by the blender: add scales the layer
    // by its alpha over the kept target, multiply keeps target times layer colour, screen scales
    // the layer by one minus the target colour; normal and any other mode blend by source alpha.
    switch (mode) {
    case LAYER_MODE_ADD:
        source = GlFactor::SRC_ALPHA;
        destination = GlFactor::ONE;
        break;
    case LAYER_MODE_MULTIPLY:
        source = GlFactor::ZERO;
        destination = GlFactor::SRC_COLOR;
        break;
    case LAYER_MODE_SCREEN:
        source = GlFactor::ONE_MINUS_DST_COLOR;
        destination = GlFactor::ONE;
        break;
    default:
        source = GlFactor::SRC_ALPHA;
        destination = GlFactor::ONE_MINUS_SRC_ALPHA;
        break;
    }
}

} // namespace

// --- CGpuSurface ---

CGpuSurface::CGpuSurface(std::weak_ptr<CGpuRenderer> renderer) : m_renderer(std::move(renderer)) {}

// GL names are queued on the renderer rather than deleted here, and the target's lost callback,
// which captures this, is removed first; with the renderer gone nothing is done.
CGpuSurface::~CGpuSurface()
{
    auto renderer = m_renderer.lock();
    if (!renderer) return;
    if (IsTarget()) renderer->UnregisterDeviceCallbacks(this);
    renderer->DeferDelete(m_texture, m_framebuffer);
    renderer->DeferDelete(m_back, 0);
}

// Returns true on failure. A render target keeps no memory image: its CSurface part is made 0 x 0
// and its size lives only in m_width and m_height, its pixels in a GL texture. A memory surface
// keeps both, the texture holding an uploaded copy.
bool CGpuSurface::Create(int width, int height, PIXEL_BITS bits, int flags)
{
    auto renderer = m_renderer.lock();
    if (renderer) {
        // Made again: the old textures go; they may only be deleted on the GL thread.
        renderer->DeferDelete(m_texture, m_framebuffer);
        renderer->DeferDelete(m_back, 0);
        if (IsTarget()) renderer->UnregisterDeviceCallbacks(this);
    }
    // The old names are already queued; zero makes Texture and Framebuffer build new ones at the
    // new size.
    m_texture = m_framebuffer = m_back = 0;
    m_width = m_height = 0;
    m_bits = bits;
    m_flags = flags;
    // Marks every row, so the first Texture call uploads the whole image or, for a target, clears
    // it.
    MarkRows(0, MAX_DIMENSION);
    const bool target = (flags & SURFACE_RENDER_TARGET) != 0;
    if (CSurface::Create(target ? 0 : width, target ? 0 : height, bits, flags)) return true;
    // CSurface::Create saw 0 x 0 for a target, so the requested size is range-checked here.
    if (target && (width < 0 || height < 0 || width > MAX_DIMENSION || height > MAX_DIMENSION)) return true;
    m_width = width;
    m_height = height;
    // A target's pixels exist only on the GPU, so on device loss it gives up its textures; the
    // next Texture call rebuilds and clears them.
    if (target && renderer)
        renderer->RegisterDeviceCallbacks(
            this, [this] { ReleaseTextures(); }, CGpuRenderer::TCallback());
    return false;
}

// From m_width and m_height, so a target reports its GPU size though it has no rows in memory.
std::size_t CGpuSurface::GetByteSize() const
{
    return static_cast<std::size_t>(BytesPerPixel(m_bits)) * static_cast<std::size_t>(m_width) *
        static_cast<std::size_t>(m_height);
}

// Handing out a row counts as a write: it is marked for the next upload. Targets have no rows.
std::uint8_t* CGpuSurface::GetLine(int y)
{
    if (IsTarget()) return nullptr;
    std::uint8_t* row = CSurface::GetLine(y);
    if (row) MarkRows(y, y);
    return row;
}

// -1 for targets and for points outside a row; A8 gives its single byte, other layouts pack bytes
// 0 to 3 lowest first, so 10 20 30 FF give 0xFF302010.
int CGpuSurface::GetPixel(const TPoint<int>& p)
{
    // A read: the texture stays as it is.
    const std::uint8_t* row = IsTarget() ? nullptr : CSurface::GetLine(p.GetY());
    if (!row || p.GetX() < 0 || p.GetX() >= m_width) return -1;
    if (m_bits == PIXEL_BITS_A8) return row[p.GetX()];
    const std::uint8_t* px = row + static_cast<std::size_t>(p.GetX()) * 4;
    return static_cast<int>(px[0] | (px[1] << 8) | (px[2] << 16) | (static_cast<std::uint32_t>(px[3]) << 24));
}

// Memory surfaces fill their image and mark all of it for upload; a target is cleared on the GPU
// to the packed colour.
void CGpuSurface::Fill(int value)
{
    if (!IsTarget()) {
        CSurface::Fill(value);
        MarkRows(0, MAX_DIMENSION);
        return;
    }
    if (auto renderer = m_renderer.lock()) renderer->FillTarget(*this, value);
}

void CGpuSurface::PadEdges()
{
    // Textures are exactly the image's size and sampled with clamping: there is no spare edge to fill.
}

// Only PIXEL_BITS_BGRX32 maps to BGRX; every other layout except A8 is treated as BGRA.
platform::GlFormat CGpuSurface::Format() const
{
    if (m_bits == PIXEL_BITS_A8) return platform::GlFormat::A8;
    return m_bits == PIXEL_BITS_BGRX32 ? platform::GlFormat::BGRX : platform::GlFormat::BGRA;
}

// Creates the texture on first use and brings it up to date: marked rows are uploaded for a memory
// surface, and for a target they mean it is new or remade, so it is cleared. 0 without a renderer,
// a device or a non-empty size, or when creation fails.
unsigned CGpuSurface::Texture()
{
    auto renderer = m_renderer.lock();
    platform::CGlDevice* device = renderer ? renderer->Device() : nullptr;
    if (!device || m_width < 1 || m_height < 1) return 0;
    if (!m_texture) {
        m_texture = device->CreateTexture(m_width, m_height, Format());
        if (!m_texture) return 0;
        // A new texture holds nothing yet, so every row is marked.
        MarkRows(0, MAX_DIMENSION);
    }
    int top = 0, bottom = 0;
    // Nothing marked: the texture is current.
    if (!TakeRows(top, bottom)) return m_texture;
    if (IsTarget()) {
        // A new target starts empty, as one does after the size of the screen changed.
        if (Framebuffer()) {
            device->BindTarget(m_framebuffer, m_width, m_height);
            device->Clear(0.0f, 0.0f, 0.0f, 0.0f);
            device->BindTarget(0, 0, 0);
        }
    } else {
        // Only the rows written since the last upload: a glyph atlas gains a few rows at a time.
        top = std::max(top, 0);
        // The marked range may reach MAX_DIMENSION and is clamped to the image: rows 0 to
        // MAX_DIMENSION on a 64-row image upload rows 0 to 63 in one call.
        bottom = std::min(bottom, m_height - 1);
        const int count = bottom - top + 1;
        device->Upload(m_texture, top, count, m_width, Format(), CSurface::GetLine(top), CSurface::GetPitch());
        // CountUpload receives the uploaded size in bytes.
        if (count > 0) renderer->CountUpload(static_cast<std::size_t>(count) * m_width * BytesPerPixel(m_bits));
    }
    return m_texture;
}

// Widens the pending range. top above bottom means nothing is pending, as TakeRows leaves it (0,
// -1), so the first mark replaces the range: marking 5..5 then 2..3 leaves 2..5. The mutex pairs
// with TakeRows so no mark falls between reading and resetting.
void CGpuSurface::MarkRows(int top, int bottom)
{
    std::lock_guard<std::mutex> lock(m_changedLock);
    if (m_changedTop > m_changedBottom) {
        m_changedTop = top;
        m_changedBottom = bottom;
        return;
    }
    m_changedTop = std::min(m_changedTop, top);
    m_changedBottom = std::max(m_changedBottom, bottom);
}

// Hands out the pending range and leaves it empty; true when it held at least one row.
bool CGpuSurface::TakeRows(int& top, int& bottom)
{
    std::lock_guard<std::mutex> lock(m_changedLock);
    top = m_changedTop;
    bottom = m_changedBottom;
    m_changedTop = 0;
    m_changedBottom = -1;
    return top <= bottom;
}

// Only targets have a framebuffer, made once around the texture; 0 without a device or texture.
unsigned CGpuSurface::Framebuffer()
{
    if (!IsTarget()) return 0;
    auto renderer = m_renderer.lock();
    platform::CGlDevice* device = renderer ? renderer->Device() : nullptr;
    if (!device) return 0;
    if (!m_texture && !Texture()) return 0;
    if (!m_framebuffer) m_framebuffer = device->CreateTarget(m_texture);
    return m_framebuffer;
}

// Copies area into the back texture that back-copy passes read, creating it at the target's size
// once. The area is clipped to the target: (-10, 5) sized 50 x 20 on a 30-wide target copies
// columns 0 to 29. An area clipped to nothing copies nothing and succeeds; true only without a
// device, framebuffer or back texture.
bool CGpuSurface::MakeBackCopy(const TRect<int>& area)
{
    auto renderer = m_renderer.lock();
    platform::CGlDevice* device = renderer ? renderer->Device() : nullptr;
    if (!device || !Framebuffer()) return true;
    if (!m_back) m_back = device->CreateTexture(m_width, m_height, Format());
    if (!m_back) return true;
    const int left = std::max(area.GetLeft(), 0), top = std::max(area.GetTop(), 0);
    const int right = std::min(area.GetLeft() + area.GetWidth(), m_width);
    const int bottom = std::min(area.GetTop() + area.GetHeight(), m_height);
    if (right <= left || bottom <= top) return false;
    device->CopyTargetTo(m_back, left, top, right - left, bottom - top);
    renderer->CountBackCopy(static_cast<std::size_t>(right - left) * static_cast<std::size_t>(bottom - top));
    return false;
}

// Device-loss callback: queues all three GL names and marks every row, so the next Texture call
// makes a fresh, cleared target.
void CGpuSurface::ReleaseTextures()
{
    if (auto renderer = m_renderer.lock()) {
        renderer->DeferDelete(m_texture, m_framebuffer);
        renderer->DeferDelete(m_back, 0);
    }
    m_texture = m_framebuffer = m_back = 0;
    MarkRows(0, MAX_DIMENSION);
}

// --- CGpuLayer ---

CGpuLayer::CGpuLayer(std::shared_ptr<CGpuRenderer> renderer) : CLayer(renderer), m_gpu(std::move(renderer)) {}

// The reset callback captures this, so it is removed with the layer.
CGpuLayer::~CGpuLayer()
{
    if (m_gpu) m_gpu->UnregisterDeviceCallbacks(this);
}

// Only a layer whose surface is a render target registers a reset callback, which marks its
// appearance dirty because that surface's pixels go with the device. Registration changes only
// when the kind of surface changes, so it is made once and removed once.
void CGpuLayer::SetSurface(std::shared_ptr<ISurface> surface)
{
    const auto isTarget = [](const std::shared_ptr<ISurface>& s) {
        return s && (s->GetFlags() & ISurface::SURFACE_RENDER_TARGET) != 0;
    };
    if (m_gpu && isTarget(surface) != isTarget(GetSurface())) {
        if (isTarget(surface))
            m_gpu->RegisterDeviceCallbacks(this, CGpuRenderer::TCallback(), [this] { AddDirty(DIRTY_APPEARANCE); });
        else
            m_gpu->UnregisterDeviceCallbacks(this);
    }
    CLayer::SetSurface(std::move(surface));
}

// The copy is bound to the same renderer; with copyState its state comes from CopyFrom.
std::shared_ptr<IDisplayObject> CGpuLayer::Clone(bool copyState) const
{
    auto copy = std::make_shared<CGpuLayer>(m_gpu);
    if (copyState) {
        copy->CopyFrom(*this);
        // CopyFrom takes the surface without SetSurface: a target's reset callback is set here.
        std::shared_ptr<ISurface> surface = copy->GetSurface();
        if (surface && (surface->GetFlags() & ISurface::SURFACE_RENDER_TARGET) && m_gpu) {
            CGpuLayer* raw = copy.get();
            m_gpu->RegisterDeviceCallbacks(raw, CGpuRenderer::TCallback(), [raw] { raw->AddDirty(DIRTY_APPEARANCE); });
        }
    }
    return copy;
}

// Layers without renderer or surface, with a scale not above 0, or hidden are not drawn; the rest
// go to the renderer, which holds the GL state.
void CGpuLayer::OnDraw(const CMatrix2D& world, float alpha, int)
{
    if (!m_gpu || !GetSurface()) return;
    if (GetXScale() <= 0.0f || GetYScale() <= 0.0f || !IsVisible()) return;
    m_gpu->DrawLayer(*this, world, alpha);
}

// --- CGpuRenderer ---

CGpuRenderer::CGpuRenderer() = default;

CGpuRenderer::~CGpuRenderer() { Release(); }

// Deletes the GL objects held and drops the device; without a device it returns at once, so a
// second call does nothing.
void CGpuRenderer::Release()
{
    if (!m_device) return;
    // Deleting needs the context made current; when MakeCurrent reports failure the names are only
    // forgotten.
    if (m_device->MakeCurrent()) {
        // The window went first: every GL object goes with the context.
        m_programs.clear();
        m_programFailed.clear();
        m_screenFramebuffer = m_screenTexture = 0;
        m_device.reset();
        return;
    }
    // Queued textures and framebuffers go first, then the programs and the screen.
    DeleteDeferred();
    for (unsigned program : m_programs) m_device->DeleteProgram(program);
    m_programs.clear();
    m_programFailed.clear();
    m_device->DeleteTarget(m_screenFramebuffer);
    m_device->DeleteTexture(m_screenTexture);
    m_screenFramebuffer = m_screenTexture = 0;
    m_device.reset();
}

// Returns true on failure with the reason in m_error and no device left. A minimized window is
// restored once to learn its size.
bool CGpuRenderer::Init(platform::WindowHandle window)
{
    Release();
    m_error.clear();
    m_device = platform::CGlDevice::Create(window, m_error);
    if (!m_device) return true;
    int width = 0, height = 0;
    m_device->GetDrawableSize(width, height);
    if (width < 1 || height < 1) {
        if (m_device->IsMinimized()) {
            m_device->Restore();
            m_device->GetDrawableSize(width, height);
        }
    }
    if (width < 1 || height < 1) {
        m_error = "the window has no client area";
        Release();
        return true;
    }
    // One slot per pass number, 0 meaning not built, and a flag per slot for passes that failed to
    // link.
    m_programs.assign(kEffectPassCount, 0);
    m_programFailed.assign(kEffectPassCount, false);
    // What a usual first frame draws: an image over the screen. Every other pass waits for its first draw.
    if (PrepareProgram(kFirstFramePass)) {
        Release();
        return true;
    }
    if (MakeScreen(width, height)) {
        m_error = "no screen framebuffer of " + std::to_string(width) + " x " + std::to_string(height);
        Release();
        return true;
    }
    return false;
}

// Builds the program for pass on first need and keeps it; false when it is ready. A pass that
// failed once stays failed, so it costs one link attempt, not one per frame, and its draws are
// skipped.
bool CGpuRenderer::PrepareProgram(int pass)
{
    if (!m_device || pass < 0 || pass >= static_cast<int>(m_programs.size())) return true;
    const auto n = static_cast<std::size_t>(pass);
    if (m_programs[n]) return false;
    if (m_programFailed[n]) return true;
    std::string log;
    m_programs[n] = m_device->CreateProgram(BuildGlslVertexShader(), BuildGlslFragmentShader(pass), log);
    if (m_programs[n]) return false;
    m_programFailed[n] = true;
    // The failing pass's name and the link log go to m_error.
    m_error = "program " + EffectShaderName(pass) + " does not link: " + log;
    return true;
}

int CGpuRenderer::GetProgramCount() const
{
    return static_cast<int>(std::count_if(m_programs.begin(), m_programs.end(), [](unsigned p) { return p != 0; }));
}

// Replaces the screen texture and framebuffer; true on failure, with m_width and m_height keeping
// the old size. On success the render target is the screen again, bound and cleared to black with
// alpha 0.
bool CGpuRenderer::MakeScreen(int width, int height)
{
    m_device->DeleteTarget(m_screenFramebuffer);
    m_device->DeleteTexture(m_screenTexture);
    m_screenTexture = m_device->CreateTexture(width, height, platform::GlFormat::BGRX);
    m_screenFramebuffer = m_device->CreateTarget(m_screenTexture);
    if (!m_screenFramebuffer) return true;
    m_width = width;
    m_height = height;
    m_renderTarget = nullptr;
    m_device->BindTarget(m_screenFramebuffer, m_width, m_height);
    m_device->Clear(0.0f, 0.0f, 0.0f, 0.0f);
    return false;
}

std::string CGpuRenderer::GetDescription() const
{
    return m_device ? "OpenGL " + m_device->GetDescription() : std::string();
}

void CGpuRenderer::BeginScene()
{
    if (!m_device) return;
    DeleteDeferred();
    BindCurrentTarget();
}

// Draws the screen texture into the window with pass 0, unfiltered, then presents it.
void CGpuRenderer::EndScene()
{
    if (!m_device || PrepareProgram(kFirstFramePass)) return;
    // The screen is drawn into the window as a layer is, not blitted: a software GL builds code for its first
    // blit, where this draw reuses most of what the layers' first draw built.
    int width = 0, height = 0;
    m_device->BindWindow(width, height);
    platform::GlDraw draw;
    draw.program = m_programs[kFirstFramePass];
    draw.textures[platform::GL_UNIT_FORE] = m_screenTexture;
    draw.linear[platform::GL_UNIT_FORE] = false;
    draw.filterFore = false;
    // The last readable column and row, so the whole screen texture is readable.
    draw.foreBounds[2] = static_cast<float>(m_width - 1);
    draw.foreBounds[3] = static_cast<float>(m_height - 1);
    // Stretched over the window, whose rows are bottom first: its bottom row shows the screen's last.
    const float corners[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    for (int i = 0; i < 4; ++i) {
        platform::GlVertex& v = draw.vertices[i];
        v.x = corners[i][0] * static_cast<float>(width);
        v.y = corners[i][1] * static_cast<float>(height);
        v.u1 = corners[i][0];
        // u1 and v1 span 0 to 1 across the whole texture with no half-texel margin, as filterFore
        // is off.
        v.v1 = 1.0f - corners[i][1];
    }
    m_device->Draw(draw, width, height);
    m_device->Present();
    // BindWindow left the window bound; later draws must go to the current target again.
    BindCurrentTarget();
}

void CGpuRenderer::Clear()
{
    if (!m_device) return;
    BindCurrentTarget();
    m_device->Clear(0.0f, 0.0f, 0.0f, 0.0f);
}

// A null target or one without a framebuffer sends draws to the screen, as BindCurrentTarget
// decides.
void CGpuRenderer::SetRenderTarget(ISurface* target)
{
    m_renderTarget = target;
    BindCurrentTarget();
}

// The render target's framebuffer when it is a CGpuSurface that can have one, else the screen.
void CGpuRenderer::BindCurrentTarget()
{
    if (!m_device) return;
    auto* surface = dynamic_cast<CGpuSurface*>(m_renderTarget);
    if (surface && surface->Framebuffer()) {
        surface->Texture(); // a target made since its last use starts cleared
        m_device->BindTarget(surface->Framebuffer(), surface->GetWidth(), surface->GetHeight());
        return;
    }
    m_device->BindTarget(m_screenFramebuffer, m_width, m_height);
}

// value is 0xAARRGGBB: 0x80FF0000 clears to red 1, green 0, blue 0 and alpha 128 / 255. Texture
// runs first so a clear still pending on a new target happens before the fill and not over it.
void CGpuRenderer::FillTarget(CGpuSurface& surface, int value)
{
    if (!m_device || !surface.Framebuffer()) return;
    surface.Texture();
    const auto v = static_cast<std::uint32_t>(value);
    m_device->BindTarget(surface.Framebuffer(), surface.GetWidth(), surface.GetHeight());
    m_device->Clear(Channel(static_cast<int>(v), 16), Channel(static_cast<int>(v), 8), Channel(static_cast<int>(v), 0),
                    static_cast<float>(v >> 24) / 255.0f);
    BindCurrentTarget();
}

// Reads the screen into out as an opaque BGRX image of the screen's size; out is made when null
// and left unfilled if it cannot be made or has no row 0.
void CGpuRenderer::ReadBack(std::shared_ptr<ISurface>& out)
{
    if (!out) out = std::make_shared<CSurface>();
    if (!m_device || out->Create(m_width, m_height, ISurface::PIXEL_BITS_BGRX32, 0)) return;
    out->Lock();
    if (!out->GetLine(0)) return;
    // An opaque copy: the screen's fourth byte carries nothing.
    ReadFramebuffer(m_screenFramebuffer, *out, true);
}

// Binds framebuffer just for the read, then restores the current target; with opaque, byte 3 of
// each 4-byte pixel is set to 0xFF.
void CGpuRenderer::ReadFramebuffer(unsigned framebuffer, ISurface& out, bool opaque)
{
    m_device->BindTarget(framebuffer, out.GetWidth(), out.GetHeight());
    m_device->ReadPixels(out.GetWidth(), out.GetHeight(), out.GetLine(0), out.GetPitch());
    BindCurrentTarget();
    if (!opaque) return;
    const std::size_t size = out.GetByteSize();
    std::uint8_t* rows = out.GetLine(0);
    for (std::size_t i = 3; i < size; i += 4) rows[i] = 0xFF;
}

// Reads a GPU target into out; true when target is no GPU target with a framebuffer or out cannot
// be made. A BGRX target reads back opaque, any other as BGRA with its alpha.
bool CGpuRenderer::ReadTarget(ISurface& target, CSurface& out)
{
    auto* surface = dynamic_cast<CGpuSurface*>(&target);
    if (!m_device || !surface || !surface->Framebuffer()) return true;
    // A target not drawn since it was made reads back cleared, as Texture clears it first.
    surface->Texture();
    const auto bits =
        surface->GetBits() == ISurface::PIXEL_BITS_BGRX32 ? ISurface::PIXEL_BITS_BGRX32 : ISurface::PIXEL_BITS_BGRA32;
    if (out.Create(surface->GetWidth(), surface->GetHeight(), bits, 0)) return true;
    // Draws into a target without alpha leave its alpha channel as it was cleared.
    ReadFramebuffer(surface->Framebuffer(), out, bits == ISurface::PIXEL_BITS_BGRX32);
    return false;
}

// Returns a surface with its pixels in memory: a memory surface as it is, a GPU target as a fresh
// copy read from its framebuffer, null when that read fails.
std::shared_ptr<ISurface> ReadableSurface(const std::shared_ptr<ISurface>& surface)
{
    auto* gpu = dynamic_cast<CGpuSurface*>(surface.get());
    if (!gpu || !gpu->IsTarget()) return surface;
    std::shared_ptr<CGpuRenderer> renderer = gpu->Renderer();
    auto copy = std::make_shared<CSurface>();
    if (!renderer || renderer->ReadTarget(*gpu, *copy)) return nullptr;
    return copy;
}

// weak_from_this is empty when no shared pointer owns the renderer, and then no layer is made.
std::shared_ptr<ILayer> CGpuRenderer::CreateLayer()
{
    std::shared_ptr<CGpuRenderer> self = weak_from_this().lock();
    if (!self) return nullptr;
    return std::make_shared<CGpuLayer>(self);
}

// The surface holds the renderer weakly; one made by an unshared renderer never gets a texture, as
// its lock fails.
std::shared_ptr<ISurface> CGpuRenderer::CreateSurface() { return std::make_shared<CGpuSurface>(weak_from_this()); }

// Remakes the screen at the window's drawable size; true on failure, including a zero size that
// restoring a minimized window does not fix. Lost callbacks let targets queue their textures,
// DeleteDeferred deletes them, and the new screen exists before reset callbacks mark target layers
// dirty. A failed MakeScreen skips the reset callbacks.
bool CGpuRenderer::Resize(platform::WindowHandle)
{
    if (!m_device) return true;
    int width = 0, height = 0;
    m_device->GetDrawableSize(width, height);
    if ((width < 1 || height < 1) && m_device->IsMinimized()) {
        m_device->Restore();
        m_device->GetDrawableSize(width, height);
    }
    if (width < 1 || height < 1) return true;
    RunCallbacks(false);
    DeleteDeferred();
    if (MakeScreen(width, height)) return true;
    RunCallbacks(true);
    return false;
}

// Keyed by the object's address: registering a key again replaces both callbacks. An empty
// callback is stored but RunCallbacks skips it.
void CGpuRenderer::RegisterDeviceCallbacks(const void* key, TCallback onLost, TCallback onReset)
{
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_onLost[key] = std::move(onLost);
    m_onReset[key] = std::move(onReset);
}

void CGpuRenderer::UnregisterDeviceCallbacks(const void* key)
{
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_onLost.erase(key);
    m_onReset.erase(key);
}

// Runs one set with m_callbackLock held throughout.
void CGpuRenderer::RunCallbacks(bool reset)
{
    std::lock_guard<std::mutex> lock(m_callbackLock);
    for (auto& entry : reset ? m_onReset : m_onLost)
        if (entry.second) entry.second();
}

// Only records names, under m_deadLock, for DeleteDeferred; zero names are dropped.
void CGpuRenderer::DeferDelete(unsigned texture, unsigned framebuffer)
{
    if (!texture && !framebuffer) return;
    std::lock_guard<std::mutex> lock(m_deadLock);
    if (texture) m_deadTextures.push_back(texture);
    if (framebuffer) m_deadFramebuffers.push_back(framebuffer);
}

// Takes the queued names under the lock and deletes them outside it; without a device they are
// simply dropped.
void CGpuRenderer::DeleteDeferred()
{
    std::vector<unsigned> textures, framebuffers;
    {
        std::lock_guard<std::mutex> lock(m_deadLock);
        textures.swap(m_deadTextures);
        framebuffers.swap(m_deadFramebuffers);
    }
    if (!m_device) return;
    if (!framebuffers.empty()) {
        for (unsigned framebuffer : framebuffers) m_device->DeleteTarget(framebuffer);
        // A deleted framebuffer may have been the bound one, so the current target is bound again.
        BindCurrentTarget();
    }
    for (unsigned texture : textures) m_device->DeleteTexture(texture);
}

// Draws one layer into the current target. The layer is skipped when the target is no GPU
// framebuffer, when its texture or mask texture cannot be made, when nothing of it reaches the
// target or the readable texels, or when the pass has no program. Texture also uploads rows
// written since the last upload.
void CGpuRenderer::DrawLayer(CGpuLayer& layer, const CMatrix2D& world, float alpha)
{
    if (!m_device) return;
    auto* surface = dynamic_cast<CGpuSurface*>(layer.GetSurface().get());
    auto* target = dynamic_cast<CGpuSurface*>(m_renderTarget);
    // Only the screen and render-target surfaces can be drawn into.
    if (!surface || (m_renderTarget && (!target || !target->Framebuffer()))) return;
    // Used to turn vertex positions into back-copy coordinates.
    const int targetWidth = target ? target->GetWidth() : m_width;
    const int targetHeight = target ? target->GetHeight() : m_height;
    BindCurrentTarget();

    platform::GlDraw draw;
    draw.textures[platform::GL_UNIT_FORE] = surface->Texture();
    if (!draw.textures[platform::GL_UNIT_FORE]) return;
    std::shared_ptr<ISurface> maskHolder = layer.GetMask();
    auto* mask = dynamic_cast<CGpuSurface*>(maskHolder.get());
    // A mask that is no GPU surface is ignored, and the pass is chosen without a mask.
    if (mask) {
        draw.textures[platform::GL_UNIT_MASK] = mask->Texture();
        if (!draw.textures[platform::GL_UNIT_MASK]) return;
    }

    const SLayerGeometry geometry = LayerGeometry(layer, *surface, world);
    const float tw = static_cast<float>(surface->GetTextureWidth());
    const float th = static_cast<float>(surface->GetTextureHeight());
    // Filtered, the quad reaches half a texel past the image, as far as the software resampler shows its edge,
    // and only its work rectangle is touched; untransformed, it covers whole pixels.
    const float e = geometry.filter ? 0.5f : 0.0f;
    // Quad corners in the layer's own pixels, from (-e, -e) to (width + e, height + e), then
    // mapped by world.
    const float corners[4][2] = {
        {-e, -e}, {geometry.width + e, -e}, {geometry.width + e, geometry.height + e}, {-e, geometry.height + e}};
    for (int i = 0; i < 4; ++i) {
        const TPoint<float> p = geometry.world.Transform(corners[i][0], corners[i][1]);
        platform::GlVertex& v = draw.vertices[i];
        v.x = p.GetX();
        v.y = p.GetY();
        // The same point as a fraction of the target, where the back copy is read.
        v.u0 = p.GetX() / static_cast<float>(targetWidth);
        v.v0 = p.GetY() / static_cast<float>(targetHeight);
        // Texel position from the readable rectangle's corner over the texture size: with readable
        // left 10, texture width 128 and e = 0.5, the left corners get (10 - 0.5) / 128.
        v.u1 = (static_cast<float>(geometry.readable.GetLeft()) + corners[i][0]) / tw;
        v.v1 = (static_cast<float>(geometry.readable.GetTop()) + corners[i][1]) / th;
    }
    draw.foreBounds[0] = static_cast<float>(geometry.readable.GetLeft());
    draw.foreBounds[1] = static_cast<float>(geometry.readable.GetTop());
    draw.foreBounds[2] = static_cast<float>(geometry.readable.GetRight());
    draw.foreBounds[3] = static_cast<float>(geometry.readable.GetBottom());
    draw.filterFore = geometry.filter;
    // The scissor is the destination clipped at the target's left and top: a destination at x -5,
    // 20 wide, gives x 0, width 15.
    const int left = std::max(geometry.destination.GetLeft(), 0), top = std::max(geometry.destination.GetTop(), 0);
    draw.scissor[0] = left;
    draw.scissor[1] = top;
    draw.scissor[2] = geometry.destination.GetLeft() + geometry.destination.GetWidth() - left;
    draw.scissor[3] = geometry.destination.GetTop() + geometry.destination.GetHeight() - top;
    if (draw.scissor[2] < 1 || draw.scissor[3] < 1 || geometry.readable.GetWidth() < 1 ||
        geometry.readable.GetHeight() < 1)
        return;

    // vague starts at -1; a negative vague selects the plain-mask pass in EffectLayerPass.
    int vague = -1, step = 0;
    layer.GetRule(vague, step);
    // Rule values are divided by 255 for the shader's 0..1 scale.
    draw.ruleVague = static_cast<float>(vague) / 255.0f;
    draw.ruleStep = static_cast<float>(step) / 255.0f;
    const int multiply = layer.GetColorMultiply();
    draw.colorMultiply[0] = Channel(multiply, 16);
    draw.colorMultiply[1] = Channel(multiply, 8);
    draw.colorMultiply[2] = Channel(multiply, 0);
    const int mode = layer.GetLayerMode();
    // colorKey.a of 1 turns the key test on in the shader; other modes leave colorKey as draw made
    // it.
    if (mode == LAYER_MODE_COLOR_KEY) {
        const int key = layer.GetColorKey();
        draw.colorKey[0] = Channel(key, 16);
        draw.colorKey[1] = Channel(key, 8);
        draw.colorKey[2] = Channel(key, 0);
        draw.colorKey[3] = 1.0f;
    }
    draw.alpha = alpha;
    // Only a BGRA32 render target counts; the screen never does, so screen draws never take the
    // back-copy passes.
    const bool alphaTarget = target && target->GetBits() == ISurface::PIXEL_BITS_BGRA32;
    draw.writeAlpha = alphaTarget;

    SGpuDrawRecord record;
    int base = 0;
    // While m_clearPending is 1, the next draw clears the target, writes the layer unblended at
    // full alpha with base 0, and resets the flag.
    if (m_clearPending == 1) {
        // The first layer drawn into a target replaces it: colour and alpha as they are, without blending.
        m_device->Clear(0.0f, 0.0f, 0.0f, 0.0f);
        m_clearPending = 0;
        draw.alpha = 1.0f;
        draw.blend = false;
    } else if (alphaTarget) {
        base = EffectBasePass(mode, true);
        // The shader reads the back copy only under the quad: copy its bounds, not the whole target.
        float minX = draw.vertices[0].x, maxX = minX, minY = draw.vertices[0].y, maxY = minY;
        for (const platform::GlVertex& v : draw.vertices) {
            minX = std::min(minX, v.x);
            maxX = std::max(maxX, v.x);
            minY = std::min(minY, v.y);
            maxY = std::max(maxY, v.y);
        }
        // Vertex bounds rounded out to whole pixels: x from 10.4 to 50.2 gives left 10 and width
        // 51 - 10 = 41.
        const int left = static_cast<int>(std::floor(minX)), top = static_cast<int>(std::floor(minY));
        const TRect<int> area(left, top, static_cast<int>(std::ceil(maxX)) - left,
                              static_cast<int>(std::ceil(maxY)) - top);
        // Without a back copy the draw is skipped.
        if (target->MakeBackCopy(area)) return;
        record.backCopy = true;
        draw.textures[platform::GL_UNIT_BACK] = target->BackTexture();
        draw.blend = false;
    } else {
        // Targets without alpha use the blend 0, 2 or 3 shaders with the mode's factors in the
        // blender.
        base = EffectBasePass(mode, false);
        draw.blend = true;
        ModeFactors(mode, draw.source, draw.destination);
    }
    // The mask counts only as a GPU surface; vague picks plain or rule mask.
    const int pass = EffectLayerPass(base, mask != nullptr, vague, layer.GetNegative(), layer.GetGrayscale(), multiply);
    if (PrepareProgram(pass)) return;
    draw.program = m_programs[static_cast<std::size_t>(pass)];
    const SEffectPassState state = EffectPassStateOf(pass);
    // Back-copy passes read the back copy unfiltered, each pixel its own copied value.
    draw.linear[platform::GL_UNIT_BACK] = !state.back;
    m_device->Draw(draw, targetWidth, targetHeight);

    // Recorded only for a draw that was issued: m_lastDraw keeps its pass, blending and whether a
    // back copy was made.
    record.pass = pass;
    record.blend = draw.blend;
    record.source = draw.source;
    record.destination = draw.destination;
    m_lastDraw = record;
}

} // namespace velisto
