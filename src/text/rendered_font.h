// Pre-rendered ".rft" fonts: a file object that shows one glyph entry as a whole file, and the font that reads them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "display/image_loaders.h"
#include "display/surface.h"
#include "text/font.h"

namespace velisto {

class CRenderedFontFile : public CFile {
public:
    enum VERSION { VERSION_0 = 0, VERSION_1 = 1, VERSION_3 = 3 };
    // File name (as given to OpenGlyph) -> its rft3 header names the UTF-8 code ranges. Read once per process.
    using TCharsetCache = std::map<std::string, bool>;
    static TCharsetCache& CharsetCache();

    explicit CRenderedFontFile(std::shared_ptr<CFileFactory> factory);

    std::shared_ptr<CFile> Clone(bool copyState) const override;
    // Only glyph entries open: always true.
    [[nodiscard]] bool Open(const std::string& path) override;
    // Reads stop at the end of the entry.
    std::size_t Read(void* buffer, std::size_t n) override;
    // Positions are inside the entry; one outside it is refused and nothing moves.
    [[nodiscard]] int Seek(std::int64_t offset, int origin) override;
    // -1 when the file has no position or it lies outside the entry.
    std::int64_t Tell() override;
    std::int64_t GetSize() override { return m_size; }
    int Close() override;

    // Opens name (or name + ".rft") at the entry of code; the entry must lie inside the file. True on failure.
    [[nodiscard]] virtual bool OpenGlyph(const std::string& name, std::uint16_t code);
    virtual int GetVersion() const { return m_version; }
    // The images are 32-bit colour ("rft2").
    virtual bool IsColor32() const { return m_color; }

private:
    // Whether the rft3 file's header names UTF-8, read into the cache the first time. True on failure.
    bool LookUpCharset(const std::string& name, std::int64_t fileSize, bool& utf8);
    // The u32 offset and size at position, checked against the file's size. True on failure.
    bool ReadEntry(std::int64_t position, std::int64_t fileSize, std::int64_t& offset, std::int64_t& size);

    std::shared_ptr<CFileFactory> m_factory;
    std::shared_ptr<CFile> m_file;
    std::int64_t m_offset = 0;
    std::int64_t m_size = 0;
    int m_version = VERSION_0;
    bool m_color = false;
};

class CRenderedFont : public CFont {
public:
    // loaders decode the glyph images (every loader in turn); files open through factory.
    CRenderedFont(std::shared_ptr<IImageLoader> loaders, std::shared_ptr<CFileFactory> factory);

    // Opens face + "_" + size + ".rft"; the character set, bold and italic are not used.
    [[nodiscard]] bool Open(const std::string& face, int charset, std::uint8_t size, bool bold, bool italic) override;
    // A glyph image must decode to 32-bit pixels when the font is in colour and to one byte per pixel otherwise.
    [[nodiscard]] bool GetGlyph(std::uint16_t code, const std::uint8_t*& bitmap, int& advance, int& cellHeight,
                                int& left, int& top, int& bitmapWidth, int& bitmapRows, int& bytesPerPixel,
                                int& pitch) override;
    bool IsColor32() const { return m_color; }

private:
    std::shared_ptr<IImageLoader> m_loaders;
    std::shared_ptr<CFileFactory> m_factory;
    std::string m_name;
    bool m_color = false;
    // Receives each decoded glyph and owns the pixels GetGlyph hands out.
    std::shared_ptr<CSurface> m_glyph;
};

} // namespace velisto
