// Shared pieces of the image-layer tests: a fake input, a screen without a window, and small images.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "display/gdi_renderer.h"
#include "display/layer.h"
#include "framework/file.h"
#include "framework/input.h"
#include "framework/loader_registry.h"

namespace velisto::test {

// Pointer and left button set by the test; a click is the press itself.
class CFakeInput : public CInputBase {
public:
    bool IsClicked(int code) override { return IsPressed(code); }
    void Pointer(int x, int y) { SetCursor(TPoint<int>(x, y)); }
    void Button(int state) { SetKeyState(1, state); }
};

inline std::shared_ptr<CGdiRenderer> MakeScreen(int width, int height)
{
    auto renderer = std::make_shared<CGdiRenderer>();
    if (renderer->InitOffscreen(width, height)) return nullptr;
    return renderer;
}

// A 32-bit image whose pixel (x, y) is f(x, y) as 0xAARRGGBB.
template <typename F>
std::shared_ptr<ISurface> MakeImage(int width, int height, ISurface::PIXEL_BITS bits, F f)
{
    auto surface = std::make_shared<CSurface>();
    if (surface->Create(width, height, bits, 0)) return nullptr;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto v = static_cast<std::uint32_t>(f(x, y));
            std::uint8_t* p = surface->GetLine(y) + x * 4;
            p[0] = static_cast<std::uint8_t>(v);
            p[1] = static_cast<std::uint8_t>(v >> 8);
            p[2] = static_cast<std::uint8_t>(v >> 16);
            p[3] = static_cast<std::uint8_t>(v >> 24);
        }
    return surface;
}

template <typename F>
std::shared_ptr<ISurface> MakeMask(int width, int height, F f)
{
    auto surface = std::make_shared<CSurface>();
    if (surface->Create(width, height, ISurface::PIXEL_BITS_A8, 0)) return nullptr;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) surface->GetLine(y)[x] = static_cast<std::uint8_t>(f(x, y));
    return surface;
}

inline std::shared_ptr<CLayer> MakeLayer(const std::shared_ptr<CGdiRenderer>& renderer)
{
    return std::dynamic_pointer_cast<CLayer>(renderer->CreateLayer());
}

// One frame as the stage runs it: pointer pass, drawing pass, consumed bits cleared.
inline void Frame(CLayer& layer)
{
    layer.Process(CMatrix2D(), 1.0f);
    layer.Draw(CMatrix2D(), 1.0f);
    layer.CommitDirty();
}

// Files of any name, for fake image loaders that read the name back; `refuses` picks the names whose
// open fails (true means failure, as CFile::Open reports it).
class CNamedFile : public CFile {
public:
    explicit CNamedFile(std::function<bool(const std::string&)> refuses) : m_refuses(std::move(refuses)) {}
    bool Open(const std::string& path) override
    {
        name = path;
        return m_refuses && m_refuses(path);
    }
    std::string name;

private:
    std::function<bool(const std::string&)> m_refuses;
};

class CNamedFileFactory : public CFileFactory {
public:
    explicit CNamedFileFactory(std::function<bool(const std::string&)> refuses = {}) : m_refuses(std::move(refuses)) {}
    std::shared_ptr<CFile> Create() override { return std::make_shared<CNamedFile>(m_refuses); }

private:
    std::function<bool(const std::string&)> m_refuses;
};

} // namespace velisto::test
