// Fuzz target for glyph-cache folders: any bytes as "index.dat" beside one small page, read into the cache.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../tests/support/memory_file.h"
#include "display/gdi_renderer.h"
#include "display/png_image.h"
#include "text/font_renderer.h"

namespace {

// "0.png" is a 16 x 8 page, "index.dat" the input; nothing else exists.
class CFolderFile : public velisto::test::CMemoryFile {
public:
    // The base holds no data; every read goes through the file made by the last Open.
    CFolderFile(std::string page, std::string index)
        : velisto::test::CMemoryFile(""), m_page(std::move(page)), m_index(std::move(index))
    {}
    // False means opened; any path but the page and the index fails.
    bool Open(const std::string& path) override
    {
        const bool isPage = path == "f/0.png";
        if (!isPage && path != "f/index.dat") return true;
        // A fresh file for each open, so reading starts at offset zero and a previously opened
        // file is dropped.
        m_open = std::make_unique<velisto::test::CMemoryFile>(isPage ? m_page : m_index);
        return false;
    }
    // Before any Open or after Close, reads give 0 bytes and the other calls -1.
    std::size_t Read(void* buffer, std::size_t n) override { return m_open ? m_open->Read(buffer, n) : 0; }
    int Seek(std::int64_t offset, int origin) override { return m_open ? m_open->Seek(offset, origin) : -1; }
    std::int64_t Tell() override { return m_open ? m_open->Tell() : -1; }
    std::int64_t GetSize() override { return m_open ? m_open->GetSize() : -1; }
    int Close() override
    {
        m_open.reset();
        return 0;
    }

private:
    std::string m_page;
    std::string m_index;
    std::unique_ptr<velisto::test::CMemoryFile> m_open;
};

// Empty text if the surface or the encode fails.
std::string MakePage()
{
    velisto::CSurface page;
    velisto::CPngOutput png;
    if (page.Create(16, 8, velisto::ISurface::PIXEL_BITS_BGRA32, 0)) return {};
    page.Lock();
    page.Fill(0x7F102030);
    if (velisto::CPng().Encode(page, png, -1, {})) return {};
    // Only the first written bytes of the output buffer are the PNG.
    return std::string(png.data.begin(), png.data.begin() + static_cast<long>(png.written));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built once per process and shared by all inputs.
    static const std::string page = MakePage();
    static const auto screen = [] {
        auto renderer = std::make_shared<velisto::CGdiRenderer>();
        (void)renderer->InitOffscreen(8, 8);
        return renderer;
    }();
    static const auto loaders = [] {
        auto registry = std::make_shared<velisto::CImageLoaders>(std::make_shared<velisto::CFileFactory>());
        (void)registry->Add(std::make_shared<velisto::CPng>());
        return registry;
    }();
    // The cache is shared state that outlives a call, so it is emptied before each input.
    velisto::CFontRenderer::GlyphCache().clear();
    CFolderFile file(page, std::string(reinterpret_cast<const char*>(data), size));
    const auto load = velisto::CFontRenderer::LoadGlyphCache("f/", file, screen, *loaders);
    // Every restored cell must lie on its page.
    for (const auto& [key, cell] : velisto::CFontRenderer::GlyphCache()) {
        const auto& rect = cell.GetRect();
        // Right and bottom are checked as the last pixel inside, so either one equal to the page
        // size is out of bounds.
        if (!cell.GetSurface() || rect.GetLeft() < 0 || rect.GetTop() < 0 ||
            rect.GetRight() >= cell.GetSurface()->GetWidth() || rect.GetBottom() >= cell.GetSurface()->GetHeight())
            __builtin_trap();
    }
    // A load reported as damaged must leave no cells behind.
    if (load.damaged && !velisto::CFontRenderer::GlyphCache().empty()) __builtin_trap();
    velisto::CFontRenderer::GlyphCache().clear();
    return 0;
}
