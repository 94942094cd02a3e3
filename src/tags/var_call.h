// One run of a [var] operation: what it reads of the engine, the block and the variable that takes the result.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/tag_context.h"
#include "framework/script_block.h"

namespace velisto {

class CBackLog;
class CSoundManager;
class CVelistoVariables;
class CWindow;

// What the [var] operations read beyond the context.
struct CVarSources {
    CWindow& window;
    CBackLog& backlog;
    // The engine's random numbers, 0 to 65535, which Lua draws from as well.
    std::function<std::int32_t()> nextRandom;
    // The sound channels get_sound_info reports: the BGM players and channel, the sound-effect players and
    // their channel names.
    std::function<const CSoundManager&()> bgmPlayers;
    std::function<std::int32_t()> bgmChannel;
    std::function<const CSoundManager&()> sePlayers;
    std::function<const std::map<std::string, std::int32_t>&()> seChannelNames;
};

struct CVarCall {
    CTagContext& context;
    const CVarSources& sources;
    CScriptBlock& block;
    CVelistoVariables& variables;
    const std::string name;

    bool Has(const char* key) const { return block.HasParameter(key); }
    std::string Get(const char* key) const { return block.GetParameter(key); }
    std::string Field(const std::string& field) const { return name + "." + field; }
};

using VarOperation = void (*)(CVarCall&);

} // namespace velisto
