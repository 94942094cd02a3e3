// The font interface the glyph renderer draws from, and the outline font read through the pack layer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/image_loaders.h"

namespace velisto {

class CFont {
public:
    // The character set the glyph renderer asks for: Shift-JIS.
    static constexpr int CHARSET_SHIFTJIS = 128;

    CFont();
    virtual ~CFont() = default;
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // True on failure.
    [[nodiscard]] virtual bool Open(const std::string& face, int charset, std::uint8_t size, bool bold,
                                    bool italic) = 0;
    virtual int GetEncoding() const { return m_encoding; }
    virtual void SetEncoding(int encoding) { m_encoding = encoding; }
    // The code is Shift-JIS (lead byte * 256 + trail) or a UTF-16 unit, by the encoding. The bitmap
    // belongs to the font and lives until its next call; it is null for an empty glyph. True on failure.
    [[nodiscard]] virtual bool GetGlyph(std::uint16_t code, const std::uint8_t*& bitmap, int& advance, int& cellHeight,
                                        int& left, int& top, int& bitmapWidth, int& bitmapRows, int& bytesPerPixel,
                                        int& pitch) = 0;
    virtual std::uint8_t GetSize() const { return m_size; }
    virtual int GetStrikeOutSize() const { return m_strikeOutSize; }
    virtual int GetStrikeOutPosition() const { return m_strikeOutPosition; }
    virtual int GetUnderlineSize() const { return m_underlineSize; }
    virtual int GetUnderlinePosition() const { return m_underlinePosition; }

protected:
    int m_encoding;
    std::uint8_t m_size = 0;
    int m_strikeOutSize = 0;
    int m_strikeOutPosition = 0;
    int m_underlineSize = 0;
    int m_underlinePosition = 0;
};

// Face names that come from scripts and saves: relative paths without ".." segments, drive letters or NUL.
bool IsSafeFontPath(const std::string& face);

class CFreeTypeFont : public CFont {
public:
    // One font file's face, shared by every font that opened the same face name.
    class COneFont;
    using TFaces = std::map<std::string, std::shared_ptr<COneFont>>;

    explicit CFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory);
    ~CFreeTypeFont() override;

    [[nodiscard]] bool Open(const std::string& face, int charset, std::uint8_t size, bool bold, bool italic) override;
    [[nodiscard]] bool GetGlyph(std::uint16_t code, const std::uint8_t*& bitmap, int& advance, int& cellHeight,
                                int& left, int& top, int& bitmapWidth, int& bitmapRows, int& bytesPerPixel,
                                int& pitch) override;

    // Process-wide face records by face name.
    static TFaces& Faces();
    const std::shared_ptr<COneFont>& GetFaceRecord() const { return m_face; }
    int GetAscent() const { return m_ascent; }

private:
    void ReleaseFace();

    std::shared_ptr<CFileFactory> m_fileFactory;
    std::string m_faceName;
    std::shared_ptr<COneFont> m_face;
    int m_ascent = 0;
    // Glyphs that FreeType hands back in another pixel mode, as 8-bit coverage.
    std::vector<std::uint8_t> m_coverage;
};

} // namespace velisto
