// The glyph renderer: picks the font for a face, composes styled glyphs into shared atlas pages, caches them per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "display/graphics_renderer.h"
#include "display/image_loaders.h"
#include "display/surface.h"
#include "framework/geometry.h"
#include "text/font.h"

namespace velisto {

class CFontRenderer {
public:
    // Makes a new, still empty surface of the graphics renderer's kind; atlas pages are made with it.
    using TSurfaceMaker = std::function<std::shared_ptr<ISurface>()>;

    enum FLAG : std::uint8_t {
        FLAG_BOLD = 0x01,
        FLAG_ITALIC = 0x02,
        FLAG_UNDERLINE = 0x04,
        FLAG_STRIKEOUT = 0x08,
        FLAG_SHADOW = 0x10,
        FLAG_OUTLINE = 0x20,
    };
    static constexpr int PAGE_SIZE = 512;

    // A glyph image: a cell of a shared page. An empty one has no page and a zero rectangle.
    class CClippedSurface {
    public:
        CClippedSurface() = default;
        CClippedSurface(std::shared_ptr<ISurface> page, const TRect<float>& rect)
            : m_page(std::move(page)), m_rect(rect)
        {}
        CClippedSurface(const CClippedSurface&) = default;
        CClippedSurface& operator=(const CClippedSurface&) = default;
        virtual ~CClippedSurface() = default;

        const std::shared_ptr<ISurface>& GetSurface() const { return m_page; }
        const TRect<float>& GetRect() const { return m_rect; }
        bool IsEmpty() const { return !m_page; }

    private:
        std::shared_ptr<ISurface> m_page;
        TRect<float> m_rect{0, 0, 0, 0};
    };

    // A styled glyph: face, colours, and style flags, size and code in one word.
    class CGlyphKey {
    public:
        CGlyphKey(std::string face, std::uint32_t color, std::uint32_t shadowColor, std::uint32_t outlineColor,
                  std::uint32_t codeWord)
            : face(std::move(face)), color(color), shadowColor(shadowColor), outlineColor(outlineColor),
              codeWord(codeWord)
        {}
        bool operator==(const CGlyphKey& other) const
        {
            return color == other.color && shadowColor == other.shadowColor && outlineColor == other.outlineColor &&
                codeWord == other.codeWord && face == other.face;
        }
        struct CHash {
            std::size_t operator()(const CGlyphKey& key) const;
        };

        std::string face;
        std::uint32_t color;
        std::uint32_t shadowColor;
        std::uint32_t outlineColor;
        std::uint32_t codeWord; // style flags << 24 | size << 16 | code
    };

    // Pages of one size class, packed in shelves with one pixel between cells.
    class CAtlas {
    public:
        CAtlas(TSurfaceMaker maker, int width, int height);
        virtual ~CAtlas() = default;
        // A cell of w x h; empty when no page can be made. A cell larger than a page gets a page of its own.
        CClippedSurface Allocate(int w, int h);

    private:
        std::shared_ptr<ISurface> NewPage(int width, int height);

        TSurfaceMaker m_maker;
        int m_width;
        int m_height;
        std::shared_ptr<ISurface> m_page;
        int m_shelfHeight = 0;
        int m_cursorX = 0;
        int m_shelfTop = 0;
    };

    using TGlyphCache = std::unordered_map<CGlyphKey, CClippedSurface, CGlyphKey::CHash>;
    using TAtlases = std::unordered_map<int, std::shared_ptr<CAtlas>>;

    CFontRenderer(std::vector<std::shared_ptr<CFont>> fonts, TSurfaceMaker maker);
    // Pages made by the graphics renderer, so they are of its kind.
    CFontRenderer(std::vector<std::shared_ptr<CFont>> fonts, const std::shared_ptr<IGraphicsRenderer>& renderer);
    virtual ~CFontRenderer() = default;

    // Records the face, size and four style flags, then keeps the first font that opens the face.
    // True when none does; the current font then stays.
    [[nodiscard]] bool SelectFont(const std::string& face, std::uint8_t size, bool bold, bool italic, bool underline,
                                  bool strikeOut);
    std::string GetFace() const { return m_face; }
    std::uint8_t GetSize() const { return m_size; }
    std::uint8_t GetStyleFlags() const { return m_flags; }
    // The text layer sets shadow and outline after each successful select.
    void SetShadow(bool on) { SetFlag(FLAG_SHADOW, on); }
    void SetOutline(bool on) { SetFlag(FLAG_OUTLINE, on); }
    const std::shared_ptr<CFont>& GetCurrentFont() const { return m_current; }

    // The styled glyph from the cache, else drawn and cached; empty when nothing can be drawn.
    CClippedSurface RenderGlyph(std::uint16_t code, std::uint32_t color, std::uint32_t shadowColor,
                                std::uint32_t outlineColor);
    // The character code at text (NUL-terminated) in the renderer's encoding.
    std::uint16_t DecodeChar(const char* text) const;
    void SetEncoding(int encoding);
    int GetEncoding() const { return m_encoding; }

    // Process-wide, shared by every renderer, emptied only by the process reset.
    static TGlyphCache& GlyphCache();
    static TAtlases& Atlases();
    // Bytes of every atlas page made so far.
    static std::int64_t AtlasMemory();

    // What reading a glyph-cache folder did. A damaged index changes nothing.
    struct CGlyphCacheLoad {
        int pages = 0;           // page files read, from 0.png on
        bool indexFound = false; // "index.dat" opened
        bool damaged = false;    // the index is no archive, or its records run past its end
        std::size_t restored = 0;
        std::size_t refused = 0; // records naming a page that was not read, or a cell outside its page
    };
    // Writes every page in use as folder + n + ".png" and the index as folder + "index.dat"; the folder
    // ends with a separator, paths are in the encoding type. True when a file could not be written
    // (it is skipped, the others are still written), with the reason in error.
    static bool SaveGlyphCache(const std::string& folder, int encoding, std::string* error = nullptr);
    // Reads a folder SaveGlyphCache wrote, through file, into the cache: pages are made by the renderer
    // and decoded by the loaders. Restored pages are not atlases: new glyphs never go onto them.
    static CGlyphCacheLoad LoadGlyphCache(const std::string& folder, CFile& file,
                                          const std::shared_ptr<IGraphicsRenderer>& renderer, IImageLoader& loaders);

private:
    void SetFlag(std::uint8_t flag, bool on) { m_flags = on ? (m_flags | flag) : (m_flags & ~flag); }

    std::vector<std::shared_ptr<CFont>> m_fonts;
    TSurfaceMaker m_maker;
    std::shared_ptr<CFont> m_current;
    int m_encoding;
    std::string m_face;
    std::uint8_t m_size = 0;
    std::uint8_t m_flags = 0;
};

} // namespace velisto
