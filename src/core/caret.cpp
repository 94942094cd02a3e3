// Script positions and their save data.
#include "core/caret.h"

namespace velisto {

namespace {

enum : std::uint32_t {
    CARET_STATE = 1,
    CARET_PREVIOUS_STATE = 2,
    CARET_FILE = 3,
    CARET_INDEX = 4,
    CARET_DEADLINE = 5,
    CARET_BLOCK = 8,
};

} // namespace

void CCaret::SetStatus(std::int32_t newState)
{
    previousState = state;
    state = newState;
}

void CCaret::ClearWaits()
{
    deadline = 0;
    timeWait = textWait = effectWait = soundEffectWait = videoWait = syncWait = false;
    syncBlock = CScriptBlock();
}

void CCaret::Save(CSerializer& archive) const
{
    // A waiting caret is stored as running; a mode is stored as the state it was entered from.
    std::int32_t savedState = state;
    std::int32_t savedPrevious = previousState;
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
    archive.SaveBlockDeque(pendingBlocks);
    archive.SaveObject(block, CARET_BLOCK);
}

void CCaret::Load(CSerializer& archive)
{
    archive.ReadValue32(state, CARET_STATE);
    archive.ReadValue32(previousState, CARET_PREVIOUS_STATE);
    archive.ReadString(file, CARET_FILE);
    archive.ReadValue32(index, CARET_INDEX);
    archive.LoadBlockDeque(pendingBlocks);
    archive.LoadObject(block, CARET_BLOCK);
    // Never written, so only found under its key; in a keyless archive the next value stands there.
    if (!archive.IsKeyless()) archive.ReadValue32(deadline, CARET_DEADLINE);
}

} // namespace velisto
