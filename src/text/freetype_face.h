// FreeType face records shared by the outline and system fonts, and glyph-slot conversion to 8-bit coverage.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "text/font.h"

namespace velisto {

class CFreeTypeFont::COneFont {
public:
    // The face of bytes (kept for the record's life) or of a file path; empty when FreeType refuses it.
    static std::shared_ptr<COneFont> FromMemory(std::shared_ptr<std::vector<std::uint8_t>> bytes, int faceIndex = 0);
    static std::shared_ptr<COneFont> FromPath(const std::string& path, int faceIndex = 0);

    COneFont() = default;
    virtual ~COneFont();
    COneFont(const COneFont&) = delete;
    COneFont& operator=(const COneFont&) = delete;

    FT_Face Face() const { return m_face; }
    bool IsScalable() const { return m_face->units_per_EM != 0 && FT_IS_SCALABLE(m_face); }
    // Cell height as Windows measures it: the OS/2 table's ascent plus descent, when the face has one.
    void UseWindowsCell();
    // Sets the face to a cell height of size pixels (bitmap faces: the nearest strike). True on failure.
    [[nodiscard]] bool SetSize(std::uint8_t size);
    std::uint8_t GetCurrentSize() const { return m_currentSize; }
    // Ascent at the current size, pixels.
    int Ascent() const;
    // Scales a value in font units to pixels at the current size, rounded.
    int Scale(long units) const;

    // Fonts holding this record; the record leaves the face map when the last lets go.
    int useCount = 0;

private:
    [[nodiscard]] bool Init(std::shared_ptr<std::vector<std::uint8_t>> bytes, const std::string* path, int faceIndex);

    std::shared_ptr<std::vector<std::uint8_t>> m_bytes;
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    FT_Size_RequestRec m_request{};
    // Font units of the Windows cell height; 0 for FreeType's own cell.
    long m_windowsCellUnits = 0;
    std::uint8_t m_currentSize = 0;
    bool m_sized = false;
};

// The glyph's character code for FreeType: Shift-JIS codes with a lead byte and half-width katakana
// (0xA1-0xDF) go through CP932; other codes below 256 stay as they are.
std::uint32_t GlyphCodeToUnicode(std::uint16_t code, int encoding);

// Glyph outputs from a rendered glyph slot. Bitmaps in other pixel modes (1-bit, 2/4-bit grey,
// colour, bottom-up rows) are converted into coverage, which then holds the pixels.
struct CSlotGlyph {
    const std::uint8_t* bitmap = nullptr;
    int advance = 0;
    int cellHeight = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    int pitch = 0;

    // Hands the glyph out through the font interface's out-parameters (bytes per pixel is the caller's).
    void CopyTo(const std::uint8_t*& outBitmap, int& outAdvance, int& outCellHeight, int& outLeft, int& outTop,
                int& outWidth, int& outRows, int& outPitch) const
    {
        outBitmap = bitmap;
        outAdvance = advance;
        outCellHeight = cellHeight;
        outLeft = left;
        outTop = top;
        outWidth = width;
        outRows = rows;
        outPitch = pitch;
    }
};
// True when the slot's bitmap has a pixel mode we cannot read.
[[nodiscard]] bool ReadGlyphSlot(FT_GlyphSlot slot, int ascent, int cellHeight, std::vector<std::uint8_t>& coverage,
                                 CSlotGlyph& out);

} // namespace velisto
