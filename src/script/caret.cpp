// Script positions and the per-layer glyph and indicator records, with their save data.
#include "script/velisto.h"

namespace velisto {

namespace {

// Keys that tag each caret value. In a keyless archive, values are read back in the order Save
// writes them, so Save and Load must keep the same order. The keys must stay stable for archives
// already written.
enum : std::uint32_t {
    CARET_STATE = 1,
    CARET_PREVIOUS_STATE = 2,
    CARET_FILE = 3,
    CARET_INDEX = 4,
    CARET_DEADLINE = 5,
    CARET_BLOCK = 8,
};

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

// Keys for the indicator record. Save and Load use the same order, so a keyless archive reads back
// correctly.
enum : std::uint32_t { ICON_ENABLED = 1, ICON_LAYER = 2 };

// Absent keys leave the point's coordinates as they were.
void ReadPoint(CSerializer& archive, TPoint<int>& point, std::uint32_t xKey, std::uint32_t yKey)
{
    // The values are read into 32-bit temporaries because that is the width ReadValue32 takes and
    // the width CGlyphInfo::Save writes with its casts.
    std::int32_t x = point.GetX();
    std::int32_t y = point.GetY();
    archive.ReadValue32(x, xKey);
    archive.ReadValue32(y, yKey);
    point.SetX(x);
    point.SetY(y);
}

} // namespace

// Keeps the replaced state so that Save can store a mode as the state it was entered from. Calling
// this twice in a row drops the first previous state: from RUNNING, SetStatus(A) then SetStatus(B)
// leaves previousState at A.
void CVelisto::CCaret::SetStatus(std::int32_t newState)
{
    previousState = state;
    state = newState;
}

void CVelisto::CCaret::ClearWaits()
{
    // A zero deadline and false flags mean no wait of any kind is pending. syncBlock is reset to a
    // default block.
    deadline = 0;
    timeWait = textWait = effectWait = soundEffectWait = videoWait = syncWait = false;
    syncBlock = CScriptBlock();
}

void CVelisto::CCaret::Save(CSerializer& archive) const
{
    // A waiting caret is stored as running; a mode is stored as the state it was entered from.
    std::int32_t savedState = state;
    std::int32_t savedPrevious = previousState;
    // Worked cases: waiting in state W saves RUNNING with previous W. In a mode above STATUS_WAIT
    // entered from P, both saved values become P. In any other state, both values are saved
    // unchanged.
    if (IsWaiting()) {
        savedState = STATUS_RUNNING;
        savedPrevious = state;
    } else if (state > STATUS_WAIT) {
        savedState = previousState;
    }
    archive.WriteValue32(savedState, CARET_STATE);
    archive.WriteValue32(savedPrevious, CARET_PREVIOUS_STATE);
    archive.WriteString(file, CARET_FILE);
    archive.WriteValue32(index, CARET_INDEX);
    // The block deque is written without a key of its own, so its position between the index and
    // the block must match Load.
    archive.SaveBlockDeque(pendingBlocks);
    archive.SaveObject(block, CARET_BLOCK);
}

void CVelisto::CCaret::Load(CSerializer& archive)
{
    // Reads mirror Save in the same order. On load, a caret that was waiting comes back running.
    archive.ReadValue32(state, CARET_STATE);
    archive.ReadValue32(previousState, CARET_PREVIOUS_STATE);
    archive.ReadString(file, CARET_FILE);
    archive.ReadValue32(index, CARET_INDEX);
    archive.LoadBlockDeque(pendingBlocks);
    archive.LoadObject(block, CARET_BLOCK);
    // Never written, so only found under its key; in a keyless archive the next value stands there.
    if (!archive.IsKeyless()) archive.ReadValue32(deadline, CARET_DEADLINE);
}

void CVelisto::CGlyphInfo::Save(CSerializer& archive) const
{
    // The field order must match Load, since a keyless archive has nothing else to find the values
    // by.
    archive.WriteBool(homing, GLYPH_HOMING);
    archive.WriteBool(lineGlyphSet, GLYPH_LINE_SET);
    archive.WriteBool(pageGlyphSet, GLYPH_PAGE_SET);
    archive.WriteString(lineGlyphLayer, GLYPH_LINE_LAYER);
    archive.WriteString(pageGlyphLayer, GLYPH_PAGE_LAYER);
    // The offsets are narrowed to 32 bits, the width ReadPoint reads them back with.
    archive.WriteValue32(static_cast<std::int32_t>(lineGlyphOffset.GetX()), GLYPH_LINE_X);
    archive.WriteValue32(static_cast<std::int32_t>(lineGlyphOffset.GetY()), GLYPH_LINE_Y);
    archive.WriteValue32(static_cast<std::int32_t>(pageGlyphOffset.GetX()), GLYPH_PAGE_X);
    archive.WriteValue32(static_cast<std::int32_t>(pageGlyphOffset.GetY()), GLYPH_PAGE_Y);
}

void CVelisto::CGlyphInfo::Load(CSerializer& archive)
{
    archive.ReadBool(homing, GLYPH_HOMING);
    archive.ReadBool(lineGlyphSet, GLYPH_LINE_SET);
    archive.ReadBool(pageGlyphSet, GLYPH_PAGE_SET);
    archive.ReadString(lineGlyphLayer, GLYPH_LINE_LAYER);
    archive.ReadString(pageGlyphLayer, GLYPH_PAGE_LAYER);
    // Offsets whose keys are missing keep their current values, as ReadPoint leaves them.
    ReadPoint(archive, lineGlyphOffset, GLYPH_LINE_X, GLYPH_LINE_Y);
    ReadPoint(archive, pageGlyphOffset, GLYPH_PAGE_X, GLYPH_PAGE_Y);
}

void CVelisto::CIconInfo::Save(CSerializer& archive) const
{
    archive.WriteBool(enabled, ICON_ENABLED);
    archive.WriteString(layer, ICON_LAYER);
}

void CVelisto::CIconInfo::Load(CSerializer& archive)
{
    archive.ReadBool(enabled, ICON_ENABLED);
    archive.ReadString(layer, ICON_LAYER);
}

} // namespace velisto
