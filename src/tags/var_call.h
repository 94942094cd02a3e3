// One run of a [var] operation: what it reads of the engine, the block and the variable that takes the result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/tag_context.h"
#include "framework/script_block.h"

namespace velisto {

class CBacklogTags;
class CSoundTags;
class CVelistoVariables;
class CWindow;

// What the [var] operations read beyond the context.
struct CVarSources {
    CWindow& window;
    // The backlog's pages are read through the family: a load replaces them.
    const CBacklogTags& backlog;
    // The engine's random numbers, 0 to 65535, which Lua draws from as well.
    std::function<std::int32_t()> nextRandom;
    // The sound channels get_sound_info reports.
    const CSoundTags& sound;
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
