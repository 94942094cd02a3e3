// FreeType face records, size requests and conversion of rendered glyphs to 8-bit coverage.
#include "text/freetype_face.h"

#include FT_TRUETYPE_TABLES_H

#include <cstdlib>
#include <cstring>

#include "framework/text_encoding.h"
#include "platform/encoding.h"

namespace velisto {

std::shared_ptr<CFreeTypeFont::COneFont>
CFreeTypeFont::COneFont::FromMemory(std::shared_ptr<std::vector<std::uint8_t>> bytes, int faceIndex)
{
    auto record = std::make_shared<COneFont>();
    // A failed record is destroyed here, and its destructor frees whatever Init had already
    // opened.
    if (!bytes || record->Init(std::move(bytes), nullptr, faceIndex)) return {};
    return record;
}

std::shared_ptr<CFreeTypeFont::COneFont> CFreeTypeFont::COneFont::FromPath(const std::string& path, int faceIndex)
{
    auto record = std::make_shared<COneFont>();
    if (record->Init(nullptr, &path, faceIndex)) return {};
    return record;
}

bool CFreeTypeFont::COneFont::Init(std::shared_ptr<std::vector<std::uint8_t>> bytes, const std::string* path,
                                   int faceIndex)
{
    // Each record opens its own FreeType library, so records share no FreeType state.
    if (FT_Init_FreeType(&m_library)) {
        m_library = nullptr;
        return true;
    }
    FT_Open_Args args{};
    if (bytes) {
        // The bytes are stored before the face is opened because FreeType reads a memory face in
        // place for as long as the face lives.
        m_bytes = std::move(bytes);
        args.flags = FT_OPEN_MEMORY;
        args.memory_base = m_bytes->data();
        args.memory_size = static_cast<FT_Long>(m_bytes->size());
    } else {
        args.flags = FT_OPEN_PATHNAME;
        args.pathname = const_cast<char*>(path->c_str());
    }
    if (FT_Open_Face(m_library, &args, faceIndex, &m_face)) {
        // Nulling the handle on failure keeps the destructor from releasing a face that was never
        // made.
        m_face = nullptr;
        return true;
    }
    // A face without any size cannot give a glyph.
    if (!FT_IS_SCALABLE(m_face) && m_face->num_fixed_sizes <= 0) return true;
    // Until UseWindowsCell supplies a Windows cell, sizes are requested as FreeType's cell height.
    m_request.type = FT_SIZE_REQUEST_TYPE_CELL;
    return false;
}

CFreeTypeFont::COneFont::~COneFont()
{
    if (m_face) FT_Done_Face(m_face);
    if (m_library) FT_Done_FreeType(m_library);
}

void CFreeTypeFont::COneFont::UseWindowsCell()
{
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
    // A table whose version is 0xFFFF is treated like a missing one; bitmap faces keep FreeType's
    // cell.
    if (!os2 || os2->version == 0xFFFF || !IsScalable()) return;
    m_windowsCellUnits = static_cast<long>(os2->usWinAscent) + static_cast<long>(os2->usWinDescent);
}

bool CFreeTypeFont::COneFont::SetSize(std::uint8_t size)
{
    m_currentSize = size;
    m_sized = false;
    if (IsScalable()) {
        m_request.width = 0;
        // Heights are in 26.6 fixed point, so size 24 requests 1536.
        m_request.height = static_cast<FT_Long>(size) * 64;
        if (m_windowsCellUnits > 0) {
            // The em size that makes the Windows cell exactly size pixels tall.
            m_request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
            // E.g. size 24, 2048 units per em and a Windows cell of 2400 units give
            // 24*64*2048/2400 = 1310, an em of about 20.5 pixels; multiplying before dividing
            // keeps precision, and the division truncates.
            m_request.height = static_cast<FT_Long>(size) * 64 * m_face->units_per_EM / m_windowsCellUnits;
        }
        // Success is remembered so that Ascent and Scale return 0 after a failed request.
        m_sized = FT_Request_Size(m_face, &m_request) == 0;
        return !m_sized;
    }
    // Bitmap-only faces hold fixed strikes; take the one closest to the size.
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < m_face->num_fixed_sizes; ++i) {
        const long distance = std::labs(static_cast<long>(m_face->available_sizes[i].height) - size);
        // Strict less-than keeps the earlier strike on a tie: with strikes 12, 16 and 24 and size
        // 20, both 16 and 24 are 4 away, and 16 is chosen.
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    m_sized = FT_Select_Size(m_face, best) == 0;
    return !m_sized;
}

int CFreeTypeFont::COneFont::Ascent() const
{
    if (!m_sized || !m_face->size) return 0;
    // For bitmap faces, the strike's 26.6 ascender, floored to whole pixels.
    if (!IsScalable()) return static_cast<int>(m_face->size->metrics.ascender >> 6);
    const long ascender = m_face->ascender;
    // Design units scaled by pixels per em and truncated: an ascender of 1854 at 20 ppem with 2048
    // units per em gives 18.
    return static_cast<int>(ascender * static_cast<long>(m_face->size->metrics.y_ppem) /
                            static_cast<long>(m_face->units_per_EM));
}

int CFreeTypeFont::COneFont::Scale(long units) const
{
    if (!m_sized || !m_face->size || !IsScalable()) return 0;
    // FT_MulFix gives 26.6 pixels; adding 32 before the shift rounds to the nearest pixel.
    return static_cast<int>((FT_MulFix(units, m_face->size->metrics.y_scale) + 32) >> 6);
}

std::uint32_t GlyphCodeToUnicode(std::uint16_t code, int encoding)
{
    const bool halfWidthKana = code >= 0xA1 && code <= 0xDF;
    // Codes in any encoding other than Shift-JIS pass through unchanged.
    if (encoding != ENCODING_SHIFT_JIS || (code < 0x100 && !halfWidthKana)) return code;
    char bytes[2];
    std::size_t length = 0;
    // The code is rebuilt as its byte sequence, lead byte first.
    if (code >= 0x100) bytes[length++] = static_cast<char>(code >> 8);
    bytes[length++] = static_cast<char>(code & 0xFF);
    const std::string utf16 = platform::ConvertCharset(std::string_view(bytes, length), platform::Charset::SHIFT_JIS,
                                                       platform::Charset::UTF16LE);
    if (utf16.size() < 2) return 0;
    // The converter's output is little-endian, so its first two bytes form the first unit, low
    // byte first; a result shorter than one unit gives 0.
    return static_cast<std::uint8_t>(utf16[0]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(utf16[1])) << 8;
}

namespace {

// Coverage byte of pixel x in a row of the given pixel mode.
std::uint8_t CoverageAt(const std::uint8_t* row, int x, FT_Pixel_Mode mode, int numGrays)
{
    switch (mode) {
    // One bit per pixel, leftmost pixel in the top bit: x = 10 reads mask 0x20 of byte 1.
    case FT_PIXEL_MODE_MONO: return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    // Two-bit levels 0-3 are stretched by 85 and four-bit levels 0-15 by 17, both reaching 255 at
    // full coverage.
    case FT_PIXEL_MODE_GRAY2: return static_cast<std::uint8_t>(((row[x >> 2] >> (6 - 2 * (x & 3))) & 3) * 85);
    case FT_PIXEL_MODE_GRAY4: return static_cast<std::uint8_t>(((row[x >> 1] >> (4 - 4 * (x & 1))) & 15) * 17);
    // Colour pixels contribute only their alpha byte.
    case FT_PIXEL_MODE_BGRA: return row[x * 4 + 3];
    case FT_PIXEL_MODE_GRAY:
        // Fewer than 256 grey levels are stretched so the top level maps to 255: with 128 levels,
        // 127 becomes 255.
        if (numGrays > 1 && numGrays != 256) return static_cast<std::uint8_t>(row[x] * 255 / (numGrays - 1));
        return row[x];
    default: return 0;
    }
}

} // namespace

bool ReadGlyphSlot(FT_GlyphSlot slot, int ascent, int cellHeight, std::vector<std::uint8_t>& coverage, CSlotGlyph& out)
{
    const FT_Bitmap& bitmap = slot->bitmap;
    const auto mode = static_cast<FT_Pixel_Mode>(bitmap.pixel_mode);
    // Advance is in 26.6 units; the shift drops the fraction.
    out.advance = static_cast<int>(slot->advance.x >> 6);
    out.cellHeight = cellHeight;
    out.left = slot->bitmap_left;
    // Moves the bitmap's top from baseline-relative to cell-relative: ascent 18 and bitmap_top 15
    // give 3.
    out.top = ascent - slot->bitmap_top;
    out.width = static_cast<int>(bitmap.width);
    out.rows = static_cast<int>(bitmap.rows);
    out.pitch = bitmap.pitch;
    out.bitmap = bitmap.buffer;
    // A glyph with no pixels keeps its advance and hands out a null bitmap with zero sizes.
    if (!bitmap.buffer || out.width <= 0 || out.rows <= 0) {
        out.bitmap = nullptr;
        out.width = out.rows = out.pitch = 0;
    } else if (mode != FT_PIXEL_MODE_GRAY || bitmap.pitch < 0 || (bitmap.num_grays != 256 && bitmap.num_grays > 1)) {
        if (mode != FT_PIXEL_MODE_MONO && mode != FT_PIXEL_MODE_GRAY && mode != FT_PIXEL_MODE_GRAY2 &&
            mode != FT_PIXEL_MODE_GRAY4 && mode != FT_PIXEL_MODE_BGRA)
            return true;
        const std::size_t size = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.rows);
        // The vector only grows and is reused across glyphs; out.bitmap then points into it, so it
        // stays valid until the caller next changes coverage.
        if (coverage.size() < size) coverage.resize(size);
        // A negative pitch means the buffer starts at the bottom row.
        const std::uint8_t* top = bitmap.pitch < 0
            ? bitmap.buffer + static_cast<std::ptrdiff_t>(-bitmap.pitch) * (out.rows - 1)
            : bitmap.buffer;
        // Rows are written top to bottom; with a negative pitch, each step moves back one row in
        // memory.
        for (int y = 0; y < out.rows; ++y) {
            const std::uint8_t* row = top + static_cast<std::ptrdiff_t>(bitmap.pitch) * y;
            std::uint8_t* target = coverage.data() + static_cast<std::size_t>(y) * out.width;
            for (int x = 0; x < out.width; ++x) target[x] = CoverageAt(row, x, mode, bitmap.num_grays);
        }
        out.bitmap = coverage.data();
        out.pitch = out.width;
    }
    // Negative offsets are clamped, shifting the glyph into the cell rather than out of it.
    if (out.left < 0) out.left = 0;
    if (out.top < 0) out.top = 0;
    // Advance and cell height widen to contain the bitmap: width 12 at left 2 with an advance of
    // 13 gives an advance of 14.
    if (out.advance < out.width + out.left) out.advance = out.width + out.left;
    if (out.cellHeight < out.rows + out.top) out.cellHeight = out.rows + out.top;
    return false;
}

} // namespace velisto
