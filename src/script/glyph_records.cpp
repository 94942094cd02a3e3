// The per-layer glyph records, with their save data.
#include "script/velisto.h"

namespace velisto {

namespace {

// Save and Load pair each field with its value by these keys, so a field must use the same key in
// both, and a key must not be reused for another field.
enum : std::uint32_t {
    GLYPH_HOMING = 1,
    GLYPH_LINE_SET = 2,
    GLYPH_PAGE_SET = 3,
    GLYPH_LINE_LAYER = 4,
    GLYPH_PAGE_LAYER = 5,
    GLYPH_LINE_X = 6,
    GLYPH_LINE_Y = 7,
    GLYPH_PAGE_X = 8,
    GLYPH_PAGE_Y = 9,
};

// Absent keys leave the point's coordinates as they were.
void ReadPoint(CSerializer& archive, TPoint<int>& point, std::uint32_t xKey, std::uint32_t yKey)
{
    // The point is read through 32-bit locals and written back with its setters; starting the
    // locals from the current coordinates is what keeps a coordinate unchanged when its key is
    // absent.
    std::int32_t x = point.GetX();
    std::int32_t y = point.GetY();
    archive.ReadValue32(x, xKey);
    archive.ReadValue32(y, yKey);
    point.SetX(x);
    point.SetY(y);
}

} // namespace

// Each offset point is split into separate X and Y values, so Load can read the pair back through
// ReadPoint with the matching keys.
void CVelisto::CGlyphInfo::Save(CSerializer& archive) const
{
    archive.WriteBool(homing, GLYPH_HOMING);
    archive.WriteBool(lineGlyphSet, GLYPH_LINE_SET);
    archive.WriteBool(pageGlyphSet, GLYPH_PAGE_SET);
    archive.WriteString(lineGlyphLayer, GLYPH_LINE_LAYER);
    archive.WriteString(pageGlyphLayer, GLYPH_PAGE_LAYER);
    archive.WriteValue32(static_cast<std::int32_t>(lineGlyphOffset.GetX()), GLYPH_LINE_X);
    archive.WriteValue32(static_cast<std::int32_t>(lineGlyphOffset.GetY()), GLYPH_LINE_Y);
    archive.WriteValue32(static_cast<std::int32_t>(pageGlyphOffset.GetX()), GLYPH_PAGE_X);
    archive.WriteValue32(static_cast<std::int32_t>(pageGlyphOffset.GetY()), GLYPH_PAGE_Y);
}

// Reads in the same key scheme Save writes; the two offsets go through ReadPoint, so an older
// record without them keeps the current offsets.
void CVelisto::CGlyphInfo::Load(CSerializer& archive)
{
    archive.ReadBool(homing, GLYPH_HOMING);
    archive.ReadBool(lineGlyphSet, GLYPH_LINE_SET);
    archive.ReadBool(pageGlyphSet, GLYPH_PAGE_SET);
    archive.ReadString(lineGlyphLayer, GLYPH_LINE_LAYER);
    archive.ReadString(pageGlyphLayer, GLYPH_PAGE_LAYER);
    ReadPoint(archive, lineGlyphOffset, GLYPH_LINE_X, GLYPH_LINE_Y);
    ReadPoint(archive, pageGlyphOffset, GLYPH_PAGE_X, GLYPH_PAGE_Y);
}

} // namespace velisto
