// A script position with its wait state, and the interpreter states it can be in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "framework/script_block.h"
#include "framework/serializer.h"

namespace velisto {

// Calls, macros and event routines nest at most this deep, so a recursion cannot eat all memory.
constexpr std::size_t kMaxCallDepth = 10000;

// The interpreter's states, as scripts and save slots number them.
struct CScriptStatus {
    enum STATUS : std::int32_t {
        STATUS_RUNNING = 0,
        STATUS_CLICK_WAIT = 1,
        STATUS_TRANSITION = 2,
        STATUS_STOPPED = 3,
        STATUS_WAIT = 4,
        STATUS_HIDDEN = 5,
        STATUS_BACKLOG = 6,
        STATUS_VIDEO = 7,
        STATUS_HTTP = 8,
        STATUS_DIALOG = 9,
        STATUS_LOADING = 13,
        STATUS_END = 14,
    };
};

// A script position with its wait state, pending blocks and interpreter state.
class CCaret : public ISerializable, public CScriptStatus {
public:
    CCaret() = default;
    CCaret(std::string caretFile, std::int32_t caretIndex) : file(std::move(caretFile)), index(caretIndex) {}

    void SetStatus(std::int32_t state);
    bool IsWaiting() const { return timeWait || textWait || effectWait || soundEffectWait || videoWait || syncWait; }
    void ClearWaits();

    void Save(CSerializer& archive) const override;
    void Load(CSerializer& archive) override;

    std::string file;
    std::int32_t index = 0;
    std::uint32_t deadline = 0;
    bool timeWait = false;
    bool textWait = false;
    bool effectWait = false;
    bool soundEffectWait = false;
    std::string soundEffectChannelName;
    std::int32_t soundEffectChannel = 0;
    bool videoWait = false;
    std::string videoLayerName;
    // [unison] runs: the script goes on once the sync is over; its tag, for the error line.
    bool syncWait = false;
    CScriptBlock syncBlock;
    std::deque<CScriptBlock> pendingBlocks;
    CScriptBlock block;
    std::int32_t state = STATUS_RUNNING;
    std::int32_t previousState = STATUS_RUNNING;
};

} // namespace velisto
