// The OpenGL 3.3 core context over SDL and libepoxy: textures, framebuffers, programs, one quad per draw.
#include "platform/gl_device.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>

#include <atomic>
#include <unordered_map>

namespace velisto::platform {

// The device's own state holds these, so they cannot live in an anonymous namespace.
struct ProgramSlots {
    // Uniform locations are looked up once when CreateProgram links a program. A location of -1
    // means the program has no such uniform, and GL ignores glUniform calls at -1, so Draw sets
    // every slot without checking.
    GLint alpha = -1, colorMultiply = -1, vague = -1, step = -1, colorKey = -1, targetSize = -1;
    GLint foreBounds = -1, foreFilter = -1;
};

namespace {

// Written by SetOpenGlWindows and read by OpenGlWindowsWanted. It is atomic, so a thread may set
// it while another reads it.
std::atomic<bool> g_openGlWindows{false};

// Maps the blend enum to GL. Any value outside the listed cases falls back to GL_ONE.
GLenum Factor(GlFactor f)
{
    switch (f) {
    case GlFactor::ZERO: return GL_ZERO;
    case GlFactor::ONE: return GL_ONE;
    case GlFactor::SRC_ALPHA: return GL_SRC_ALPHA;
    case GlFactor::ONE_MINUS_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case GlFactor::SRC_COLOR: return GL_SRC_COLOR;
    case GlFactor::ONE_MINUS_DST_COLOR: return GL_ONE_MINUS_DST_COLOR;
    }
    return GL_ONE;
}

// The reported length counts the terminating NUL, so the returned text ends with one '\0'
// character.
std::string ShaderLog(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) glGetShaderInfoLog(shader, length, nullptr, text.data());
    return text;
}

// Returns the shader name, or 0 with error set to the compile log. A failed shader is deleted, so
// nothing is left behind on failure.
GLuint Compile(GLenum kind, const std::string& source, std::string& error)
{
    const GLuint shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    error = ShaderLog(shader);
    glDeleteShader(shader);
    return 0;
}

// The size of the window's surface as the X server keeps it. Without a window manager a full-screen request
// changes only the size SDL reports, and a picture drawn at that size would show cut in the real window.
bool RealX11DrawableSize(SDL_Window* window, SDL_GLContext context, int& width, int& height)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    // The EGL path is taken only when the current EGL context is this device's own context.
    // Otherwise the GLX query below runs, and any other window system returns false so the caller
    // falls back to SDL's size.
    if (epoxy_has_egl() && eglGetCurrentContext() != EGL_NO_CONTEXT && eglGetCurrentContext() == context) {
        EGLint w = 0, h = 0;
        const EGLDisplay display = eglGetCurrentDisplay();
        const EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
        if (!eglQuerySurface(display, surface, EGL_WIDTH, &w) || !eglQuerySurface(display, surface, EGL_HEIGHT, &h))
            return false;
        width = w;
        height = h;
        return true;
    }
    Display* display = info.info.x11.display;
    if (!display || !epoxy_has_glx(display) || !glXGetCurrentContext() ||
        static_cast<void*>(glXGetCurrentContext()) != context)
        return false;
    unsigned w = 0, h = 0;
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (!drawable) return false;
    glXQueryDrawable(display, drawable, GLX_WIDTH, &w);
    glXQueryDrawable(display, drawable, GLX_HEIGHT, &h);
    // A failed GLX query leaves 0, which is rejected here rather than reported as a size.
    if (w < 1 || h < 1) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

} // namespace

void SetOpenGlWindows(bool on) { g_openGlWindows = on; }

// Read by CreateNativeWindow.
bool OpenGlWindowsWanted() { return g_openGlWindows; }

// Holds all GL and SDL state behind the device, so the header does not need GL types.
struct CGlDevice::CState {
    SDL_Window* window = nullptr;
    Uint32 windowId = 0;
    SDL_GLContext context = nullptr;
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    // Draw picks one of these per texture unit by draw.linear[unit]. Index 0 filters nearest and
    // index 1 filters linear, and both clamp at the edges.
    GLuint samplers[2] = {0, 0}; // nearest, linear
    std::unordered_map<GLuint, ProgramSlots> programs;
    // Every program shares one vertex stage: it is compiled once.
    GLuint vertexShader = 0;
    std::string vertexSource;
    // The framebuffer last bound by BindTarget. CreateTarget rebinds it after its completeness
    // check, and DeleteTarget resets it to 0 when that framebuffer is deleted.
    GLuint boundTarget = 0;
    // The window's size as last asked at a start or a resize; frames are shown at it, so presenting asks
    // the X server nothing.
    int drawableWidth = 0;
    int drawableHeight = 0;
};

CGlDevice::~CGlDevice()
{
    if (!m_state) return;
    if (!m_state->context) return;
    // A window destroyed first took the context's drawable with it: the objects go with the context.
    if (!MakeCurrent()) {
        // With the context current, each program, the shared vertex shader, the samplers and the
        // quad's buffers are deleted one by one before the context goes.
        for (const auto& program : m_state->programs) glDeleteProgram(program.first);
        if (m_state->vertexShader) glDeleteShader(m_state->vertexShader);
        glDeleteSamplers(2, m_state->samplers);
        glDeleteBuffers(1, &m_state->vertexBuffer);
        glDeleteVertexArrays(1, &m_state->vertexArray);
        SDL_GL_MakeCurrent(m_state->window, nullptr);
    }
    SDL_GL_DeleteContext(m_state->context);
}

std::unique_ptr<CGlDevice> CGlDevice::Create(WindowHandle window, std::string& error)
{
    auto* sdlWindow = static_cast<SDL_Window*>(window);
    if (!sdlWindow) {
        error = "no window";
        return nullptr;
    }
    if (!(SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_OPENGL)) {
        error = "the window was made without OpenGL";
        return nullptr;
    }
    // SDL reads these attributes when SDL_GL_CreateContext runs, so they must be set before it.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    std::unique_ptr<CGlDevice> device(new CGlDevice());
    device->m_state = std::make_unique<CState>();
    CState& s = *device->m_state;
    s.window = sdlWindow;
    s.windowId = SDL_GetWindowID(sdlWindow);
    s.context = SDL_GL_CreateContext(sdlWindow);
    if (!s.context) {
        error = SDL_GetError();
        // Any return of nullptr after this point destroys device, and its destructor deletes the
        // context already made.
        return nullptr;
    }
    // epoxy reports the version as major times ten plus minor: 3.3 gives 33 and passes, while 3.2
    // gives 32 and fails.
    if (epoxy_gl_version() < 33) {
        error = "OpenGL " + std::to_string(epoxy_gl_version()) + " is below 3.3";
        return nullptr;
    }
    // Asks for one buffer swap per display refresh; a refusal is ignored.
    SDL_GL_SetSwapInterval(1);
    glGenVertexArrays(1, &s.vertexArray);
    glBindVertexArray(s.vertexArray);
    glGenBuffers(1, &s.vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, s.vertexBuffer);
    // Room for exactly four GlVertex, the single quad that each Draw streams in. Attributes 0 to 2
    // match the names that CreateProgram binds: position, texCoord0 and texCoord1.
    glBufferData(GL_ARRAY_BUFFER, sizeof(GlVertex) * 4, nullptr, GL_STREAM_DRAW);
    const auto stride = static_cast<GLsizei>(sizeof(GlVertex));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(GlVertex, x)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(GlVertex, u0)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(GlVertex, u1)));
    glGenSamplers(2, s.samplers);
    for (int i = 0; i < 2; ++i) {
        const GLint filter = i == 0 ? GL_NEAREST : GL_LINEAR;
        glSamplerParameteri(s.samplers[i], GL_TEXTURE_MIN_FILTER, filter);
        glSamplerParameteri(s.samplers[i], GL_TEXTURE_MAG_FILTER, filter);
        glSamplerParameteri(s.samplers[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(s.samplers[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // With alignment 1, rows of any width are not taken as padded to 4 bytes. A 3-pixel A8 row is
    // 3 bytes, and Upload and ReadPixels give the real stride through the row length.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // Catches an error raised by any set-up step above, not only by the last one.
    if (glGetError() != GL_NO_ERROR) {
        error = "the context refused the basic set-up";
        return nullptr;
    }
    return device;
}

bool CGlDevice::MakeCurrent()
{
    if (!m_state->context) return true;
    // By id: the pointer of a destroyed window must not be looked at.
    if (SDL_GetWindowFromID(m_state->windowId) != m_state->window) return true;
    // When this context and window are already current, it returns success without a driver call.
    if (SDL_GL_GetCurrentContext() == m_state->context && SDL_GL_GetCurrentWindow() == m_state->window) return false;
    return SDL_GL_MakeCurrent(m_state->window, m_state->context) != 0;
}

std::string CGlDevice::GetDescription() const
{
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return std::string(version ? version : "?") + ", " + (renderer ? renderer : "?");
}

// Also caches the size for BindWindow. A minimized window gives 0×0 and returns before the cache
// is written, so the last real size stays cached.
void CGlDevice::GetDrawableSize(int& width, int& height) const
{
    width = height = 0;
    if (IsMinimized()) return;
    if (!RealX11DrawableSize(m_state->window, m_state->context, width, height))
        SDL_GL_GetDrawableSize(m_state->window, &width, &height);
    m_state->drawableWidth = width;
    m_state->drawableHeight = height;
}

bool CGlDevice::IsMinimized() const { return (SDL_GetWindowFlags(m_state->window) & SDL_WINDOW_MINIMIZED) != 0; }

void CGlDevice::Restore() { SDL_RestoreWindow(m_state->window); }

unsigned CGlDevice::CreateTexture(int width, int height, GlFormat format)
{
    if (width < 1 || height < 1) return 0;
    // Drains earlier errors, so the check after allocation sees only errors from this texture.
    while (glGetError() != GL_NO_ERROR) {}
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Only level 0 exists, so the texture is complete without mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    if (format == GlFormat::A8) {
        // A8 is stored as one red channel. The swizzle makes shaders read (0, 0, 0, red), which is
        // pure alpha.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        const GLint swizzle[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        // BGRX ignores the stored fourth byte and always reads alpha as 1.
        if (format == GlFormat::BGRX) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    }
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &texture);
        return 0;
    }
    return texture;
}

void CGlDevice::DeleteTexture(unsigned texture)
{
    if (texture) glDeleteTextures(1, &texture);
}

void CGlDevice::Upload(unsigned texture, int top, int count, int width, GlFormat format, const std::uint8_t* rows,
                       int pitch)
{
    if (!texture || !rows || width < 1 || count < 1 || top < 0) return;
    const int bpp = format == GlFormat::A8 ? 1 : 4;
    glBindTexture(GL_TEXTURE_2D, texture);
    // The row length is set in pixels from the byte pitch. A 1024-byte pitch with 4 bytes per
    // pixel gives 256. Reset to 0 afterwards, so later transfers assume tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / bpp);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, top, width, count, format == GlFormat::A8 ? GL_RED : GL_BGRA, GL_UNSIGNED_BYTE,
                    rows);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

unsigned CGlDevice::CreateTarget(unsigned texture)
{
    if (!texture) return 0;
    GLuint target = 0;
    glGenFramebuffers(1, &target);
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Checks completeness and then rebinds the tracked framebuffer, so creating a target never
    // changes where drawing goes.
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, m_state->boundTarget);
    if (complete) return target;
    glDeleteFramebuffers(1, &target);
    return 0;
}

void CGlDevice::DeleteTarget(unsigned target)
{
    if (!target) return;
    // Resets the binding and boundTarget, so CreateTarget never rebinds a deleted framebuffer
    // name.
    if (m_state->boundTarget == target) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        m_state->boundTarget = 0;
    }
    glDeleteFramebuffers(1, &target);
}

void CGlDevice::BindTarget(unsigned target, int width, int height)
{
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    m_state->boundTarget = target;
    glViewport(0, 0, width, height);
}

void CGlDevice::Clear(float r, float g, float b, float a)
{
    // Draw may have turned alpha writes off, and glClear obeys the color mask, so all channels are
    // enabled first.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
}

void CGlDevice::CopyTargetTo(unsigned texture, int x, int y, int width, int height)
{
    if (!texture || width < 1 || height < 1) return;
    glBindTexture(GL_TEXTURE_2D, texture);
    // Copies the region at (x, y) of the bound read framebuffer to the same offset in texture.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, x, y, x, y, width, height);
}

void CGlDevice::ReadPixels(int width, int height, std::uint8_t* rows, int pitch)
{
    if (!rows || width < 1 || height < 1) return;
    // The pitch is divided by 4 because BGRA has 4 bytes per pixel. GL reads from the lower-left
    // corner, so the first row written is the bottom row.
    glPixelStorei(GL_PACK_ROW_LENGTH, pitch / 4);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, rows);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

unsigned CGlDevice::CreateProgram(const std::string& vertex, const std::string& fragment, std::string& error)
{
    // The vertex shader is recompiled only when its source differs from the cached one. On failure
    // the source is cleared, so the next call tries again.
    if (!m_state->vertexShader || m_state->vertexSource != vertex) {
        if (m_state->vertexShader) glDeleteShader(m_state->vertexShader);
        m_state->vertexSource.clear();
        m_state->vertexShader = Compile(GL_VERTEX_SHADER, vertex, error);
        if (!m_state->vertexShader) return 0;
        m_state->vertexSource = vertex;
    }
    const GLuint vs = m_state->vertexShader;
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment, error);
    if (!fs) return 0;
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // These bindings take effect only at link time, so they must come before glLinkProgram.
    glBindAttribLocation(program, 0, "position");
    glBindAttribLocation(program, 1, "texCoord0");
    glBindAttribLocation(program, 2, "texCoord1");
    glBindFragDataLocation(program, 0, "result");
    glLinkProgram(program);
    // The linked program keeps working after detaching. The fragment shader is deleted now, while
    // the vertex shader stays for later programs.
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        error.assign(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
        if (length > 0) glGetProgramInfoLog(program, length, nullptr, error.data());
        glDeleteProgram(program);
        return 0;
    }
    // glUniform1i sets uniforms of the current program, so the program is made current before
    // fixing the samplers to texture units 0 to 2.
    glUseProgram(program);
    static const char* const kSamplers[GL_UNIT_COUNT] = {"samplerBack", "samplerFore", "samplerMask"};
    for (int unit = 0; unit < GL_UNIT_COUNT; ++unit) {
        const GLint at = glGetUniformLocation(program, kSamplers[unit]);
        if (at >= 0) glUniform1i(at, unit);
    }
    // operator[] creates the entry that Draw then looks up; a program missing from this map is
    // never drawn.
    ProgramSlots& slots = m_state->programs[program];
    slots.alpha = glGetUniformLocation(program, "alpha");
    slots.colorMultiply = glGetUniformLocation(program, "colorMultiply");
    slots.vague = glGetUniformLocation(program, "maskTransitionVague");
    slots.step = glGetUniformLocation(program, "maskTransitionStep");
    slots.colorKey = glGetUniformLocation(program, "colorKey");
    slots.targetSize = glGetUniformLocation(program, "targetSize");
    slots.foreBounds = glGetUniformLocation(program, "foreBounds");
    slots.foreFilter = glGetUniformLocation(program, "foreFilter");
    return program;
}

void CGlDevice::DeleteProgram(unsigned program)
{
    if (!program) return;
    m_state->programs.erase(program);
    glDeleteProgram(program);
}

void CGlDevice::Draw(const GlDraw& draw, int targetWidth, int targetHeight)
{
    const auto found = m_state->programs.find(draw.program);
    // A draw with a deleted or unknown program is skipped without an error.
    if (found == m_state->programs.end()) return;
    const ProgramSlots& slots = found->second;
    glUseProgram(draw.program);
    glUniform1f(slots.alpha, draw.alpha);
    glUniform3fv(slots.colorMultiply, 1, draw.colorMultiply);
    glUniform1f(slots.vague, draw.ruleVague);
    glUniform1f(slots.step, draw.ruleStep);
    glUniform4fv(slots.colorKey, 1, draw.colorKey);
    glUniform2f(slots.targetSize, static_cast<float>(targetWidth), static_cast<float>(targetHeight));
    glUniform4fv(slots.foreBounds, 1, draw.foreBounds);
    glUniform1i(slots.foreFilter, draw.filterFore ? 1 : 0);
    // The scissor is x, y, width and height. A width or height of 0 or less turns clipping off.
    if (draw.scissor[2] > 0 && draw.scissor[3] > 0) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(draw.scissor[0], draw.scissor[1], draw.scissor[2], draw.scissor[3]);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
    for (int unit = 0; unit < GL_UNIT_COUNT; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, draw.textures[unit]);
        // Every unit is bound, even those the program does not sample, so textures from an earlier
        // draw never linger.
        glBindSampler(unit, m_state->samplers[draw.linear[unit] ? 1 : 0]);
    }
    glActiveTexture(GL_TEXTURE0);
    if (draw.blend) {
        glEnable(GL_BLEND);
        glBlendFunc(Factor(draw.source), Factor(draw.destination));
    } else {
        glDisable(GL_BLEND);
    }
    // When writeAlpha is false, the target's alpha is kept while its color is written.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, draw.writeAlpha ? GL_TRUE : GL_FALSE);
    glBindVertexArray(m_state->vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_state->vertexBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(draw.vertices), draw.vertices);
    // The four vertices are drawn as a fan: two triangles that share the first vertex.
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    // Turned off after each draw so that Clear, which obeys the scissor, is never clipped by it.
    glDisable(GL_SCISSOR_TEST);
}

void CGlDevice::Finish() { glFinish(); }

// Uses the cached size, so a normal frame asks the window system nothing. It queries only while no
// size has been cached yet.
void CGlDevice::BindWindow(int& width, int& height)
{
    width = m_state->drawableWidth;
    height = m_state->drawableHeight;
    if (width < 1 || height < 1) GetDrawableSize(width, height);
    BindTarget(0, width, height);
}

// Swaps the window's buffers, paced by the swap interval set in Create.
void CGlDevice::Present() { SDL_GL_SwapWindow(m_state->window); }

} // namespace velisto::platform
