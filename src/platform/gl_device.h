// The OpenGL 3.3 core context on a window and the few drawing operations the GPU renderer needs, GL types hidden.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/native_window.h"

namespace velisto::platform {

// Windows created from now on can carry a GL context (a window that cannot is still made without one).
void SetOpenGlWindows(bool on);
bool OpenGlWindowsWanted();

// Texture formats by the engine's pixel formats; every texture stores its top row first.
enum class GlFormat {
    A8,   // one byte, read as (0, 0, 0, a)
    BGRX, // B, G, R bytes; the fourth byte reads as 1
    BGRA, // B, G, R, A bytes
};

enum class GlFactor { ZERO, ONE, SRC_ALPHA, ONE_MINUS_SRC_ALPHA, SRC_COLOR, ONE_MINUS_DST_COLOR };

// Target pixel position (the top-left corner of the target is 0, 0) and two texture coordinates.
struct GlVertex {
    float x = 0.0f, y = 0.0f;
    float u0 = 0.0f, v0 = 0.0f; // the target's back copy
    float u1 = 0.0f, v1 = 0.0f; // the layer's texture and its mask
};

enum GlUnit { GL_UNIT_BACK = 0, GL_UNIT_FORE = 1, GL_UNIT_MASK = 2, GL_UNIT_COUNT = 3 };

struct GlDraw {
    unsigned program = 0;
    unsigned textures[GL_UNIT_COUNT] = {0, 0, 0}; // 0: nothing bound
    bool linear[GL_UNIT_COUNT] = {false, true, true};
    bool blend = false;
    GlFactor source = GlFactor::ONE;
    GlFactor destination = GlFactor::ZERO;
    bool writeAlpha = true;
    float alpha = 1.0f;
    float colorMultiply[3] = {1.0f, 1.0f, 1.0f};
    float ruleVague = 0.0f;
    float ruleStep = 0.0f;
    float colorKey[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // rgb in 0..1; a > 0.5 turns the key on
    // The first and last texel columns and rows of the layer's texture (and mask) that may be read; a sample
    // past them is transparent. filterFore: bilinear as the software resampler does it, else texel copies.
    float foreBounds[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool filterFore = true;
    // Pixels outside left, top, width, height (top row 0) are left alone; off when width is 0.
    int scissor[4] = {0, 0, 0, 0};
    GlVertex vertices[4]; // a fan
};

// One context, used from the thread that made it only.
class CGlDevice {
public:
    ~CGlDevice();
    CGlDevice(const CGlDevice&) = delete;
    CGlDevice& operator=(const CGlDevice&) = delete;

    // A 3.3 core context on the window; null on failure with the reason in error.
    static std::unique_ptr<CGlDevice> Create(WindowHandle window, std::string& error);

    // Makes the context current on this thread again; true when it cannot be (its window is gone).
    [[nodiscard]] bool MakeCurrent();
    std::string GetDescription() const;
    // Pixels of the window's drawable; 0 x 0 while minimised.
    void GetDrawableSize(int& width, int& height) const;
    bool IsMinimized() const;
    void Restore();

    // 0 on failure; the content is undefined until uploaded or drawn.
    unsigned CreateTexture(int width, int height, GlFormat format);
    void DeleteTexture(unsigned texture);
    // Rows top to top + count - 1 of the texture from rows (row top first, pitch bytes apart, in the texture's
    // format).
    void Upload(unsigned texture, int top, int count, int width, GlFormat format, const std::uint8_t* rows, int pitch);
    // A framebuffer drawing into the texture; 0 on failure.
    unsigned CreateTarget(unsigned texture);
    void DeleteTarget(unsigned target);
    void BindTarget(unsigned target, int width, int height);
    void Clear(float r, float g, float b, float a);
    // The bound target's pixels in the rectangle into the same place of the texture (of the target's size).
    void CopyTargetTo(unsigned texture, int x, int y, int width, int height);
    // The bound target's rows, top first, as B, G, R, A bytes.
    void ReadPixels(int width, int height, std::uint8_t* rows, int pitch);

    // 0 on failure, with the compiler's or linker's log in error.
    unsigned CreateProgram(const std::string& vertex, const std::string& fragment, std::string& error);
    void DeleteProgram(unsigned program);
    void Draw(const GlDraw& draw, int targetWidth, int targetHeight);

    // Returns once every command given so far has been carried out.
    void Finish();
    // Binds the window's own framebuffer, bottom row first, and gives its size as last asked.
    void BindWindow(int& width, int& height);
    // Shows what was drawn into the window's framebuffer.
    void Present();

private:
    CGlDevice() = default;

    struct CState;
    std::unique_ptr<CState> m_state;
};

} // namespace velisto::platform
