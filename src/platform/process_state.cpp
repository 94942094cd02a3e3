// Every process-wide holder of state in one list, and the one reset that returns them to their start.
#include "platform/process_state.h"

#include <array>
#include <cstddef>
#include <cstdio>

namespace velisto::platform {

namespace {

// The enum's COUNT member is the number of holders, and it sizes both the info table and the reset
// table.
constexpr std::size_t kHolderCount = static_cast<std::size_t>(EProcessHolder::COUNT);

// Entries are indexed by the EProcessHolder value, so they must stay in the enum's order. The
// assertion below only catches a wrong count, not two entries swapped.
constexpr SProcessHolderInfo kHolders[] = {
    {"clock source", EHolderKind::RESET},
    {"key latch", EHolderKind::RESET},
    {"listing cache", EHolderKind::RESET},
    {"message queue", EHolderKind::RESET},
    {"native windows", EHolderKind::OWNED},
    // Installed once by the window layer; every window routes through it.
    {"window procedure", EHolderKind::KEPT},
    {"cursor", EHolderKind::RESET},
    {"instance locks", EHolderKind::RESET},
    // Read from the system once; no game changes it.
    {"font configuration", EHolderKind::KEPT},
    {"settings", EHolderKind::RESET},
    {"process encoding", EHolderKind::RESET},
    {"read roots", EHolderKind::RESET},
    {"pack state", EHolderKind::RESET},
    {"installed files", EHolderKind::RESET},
    {"tweens", EHolderKind::RESET},
    {"window stack", EHolderKind::OWNED},
    {"current input", EHolderKind::OWNED},
    {"game core factory", EHolderKind::RESET},
    {"decode budget", EHolderKind::OWNED},
    {"sound output", EHolderKind::RESET},
    {"sound managers", EHolderKind::OWNED},
    {"glyph cache", EHolderKind::RESET},
    {"font faces", EHolderKind::RESET},
    {"rendered font charsets", EHolderKind::RESET},
    {"system fonts", EHolderKind::RESET},
    {"reveal shuffle", EHolderKind::KEPT},
    {"serializer extensions", EHolderKind::RESET},
    {"native modules", EHolderKind::RESET},
};
static_assert(std::size(kHolders) == kHolderCount, "one entry per holder");

using TResets = std::array<void (*)(), kHolderCount>;

// Filled while the holders' files initialise, before main.
TResets& Resets()
{
    // A function-local static is built on its first call. Registrations that run while other files
    // initialise therefore find it ready, whatever order those files initialise in. Every slot
    // starts null.
    static TResets resets{};
    return resets;
}

} // namespace

const SProcessHolderInfo& GetProcessHolderInfo(EProcessHolder holder)
{
    // The holder must be below COUNT, because its value is used directly as the index.
    return kHolders[static_cast<std::size_t>(holder)];
}

bool RegisterProcessReset(EProcessHolder holder, void (*reset)())
{
    const auto index = static_cast<std::size_t>(holder);
    // COUNT, out-of-range values and OWNED or KEPT holders get a message and no slot, so
    // ResetProcessState passes over them.
    if (index >= kHolderCount || kHolders[index].kind != EHolderKind::RESET) {
        std::fprintf(stderr, "velisto: holder %zu has no reset to register\n", index);
        return true;
    }
    // A later registration for the same holder replaces the earlier function.
    Resets()[index] = reset;
    return true;
}

bool IsProcessResetRegistered(EProcessHolder holder)
{
    const auto index = static_cast<std::size_t>(holder);
    return index < kHolderCount && Resets()[index] != nullptr;
}

void ResetProcessState()
{
    const TResets& resets = Resets();
    // The test i-- > 0 runs before the decrement, so an unsigned i goes from COUNT-1 down to 0
    // without wrapping. Null slots are skipped.
    for (std::size_t i = kHolderCount; i-- > 0;) {
        if (resets[i]) resets[i]();
    }
}

} // namespace velisto::platform
