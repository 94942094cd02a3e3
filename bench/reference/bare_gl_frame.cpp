// The floor of a GPU start: SDL makes a window with the same GL 3.3 core context the engine asks for,
// clears it once, presents that frame and exits. Nothing else is loaded. Given "picture", it shows a
// 640 x 480 picture made in memory instead: one texture, one program, one textured quad into the window,
// the least any GL renderer does to show an image.
#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Window, texture and viewport share this size, so the picture maps one texel to one pixel.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

GLuint Shader(GLenum kind, const char* text)
{
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

void DrawPicture()
{
    // 640 x 480 x 4 = 1,228,800 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
            // The upload uses GL_BGRA, so byte 0 is blue. Blue ramps 0 to 213 across (639 / 3),
            // green 0 to 239 down (479 / 2), red is fixed and alpha opaque.
            p[0] = static_cast<std::uint8_t>(x / 3);
            p[1] = static_cast<std::uint8_t>(y / 2);
            p[2] = 120;
            p[3] = 255;
        }
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // GL_NEAREST for minification lets this single-level texture be complete without mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());

    const GLuint program = glCreateProgram();
    // The vertex shader flips y: the corner at position y = -1 (window bottom) gets coord.y = 1,
    // so the first uploaded row shows at the top.
    glAttachShader(program,
                   Shader(GL_VERTEX_SHADER,
                          "#version 330 core\n"
                          "in vec2 position;\n"
                          "out vec2 coord;\n"
                          "void main() { coord = vec2(position.x, -position.y) * 0.5 + "
                          "0.5; gl_Position = vec4(position, 0.0, 1.0); }\n"));
    glAttachShader(program,
                   Shader(GL_FRAGMENT_SHADER,
                          "#version 330 core\n"
                          "uniform sampler2D picture;\n"
                          "in vec2 coord;\n"
                          "out vec4 result;\n"
                          "void main() { result = texture(picture, coord); }\n"));
    // The binding takes effect only because it comes before glLinkProgram, and it ties "position"
    // to attribute array 0 set up below.
    glBindAttribLocation(program, 0, "position");
    glLinkProgram(program);
    // The sampler uniform is never set, so it stays at unit 0, where the texture is bound.
    glUseProgram(program);

    GLuint vertexArray = 0, buffer = 0;
    // A core context needs a bound vertex array object to draw.
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const float corners[] = {-1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f};
    glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glViewport(0, 0, kWidth, kHeight);
    // Four corners as a fan give two triangles covering the whole viewport.
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

} // namespace

int main(int argc, char** argv)
{
    const bool picture = argc > 1 && std::strcmp(argv[1], "picture") == 0;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "bare_gl_frame: %s\n", SDL_GetError());
        return 1;
    }
    // These attributes count only when set before the window and context are created.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth, kHeight,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        std::fprintf(stderr, "bare_gl_frame: %s\n", SDL_GetError());
        return 1;
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The picture is drawn over the cleared frame, before the single swap.
    if (picture) DrawPicture();
    SDL_GL_SwapWindow(window);
    // glFinish waits for the GPU to finish the frame before teardown, so a run's duration includes
    // the GPU work.
    glFinish();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
