// How every tag handler reads its attributes, names layers, records blocks and behaves while fast-forwarding.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "framework/script_attributes.h"
#include "framework/script_block.h"

namespace velisto::tags {

// Handler contract: void CXxxTags::TagXxx(CScriptBlock& block, bool replay), a member of its family. Attribute
// values arrive with their "$" expressions already evaluated, so recorded copies carry final texts. Errors go to
// the context's ScriptError (1 failure, 2 warning, 3 information) and the handler returns without further
// effect; nothing is thrown and the script goes on.

// Attributes are read by the one reader in framework/script_attributes.h; the names stay here too,
// so that handlers write tags::ReadInt and the like.
using attributes::ParseHex;
using attributes::ReadFlag;
using attributes::ReadHex;
using attributes::ReadInt;
using attributes::ReadReal;
using attributes::ToOpacity;
using attributes::ToScale;

// Layer ids: a dotted path in the root layer set; for the tags that accept them, when no layer
// has that path, "!" is the root set itself and "~name" the message layer of that name.
constexpr const char* kRootLayerId = "!";
constexpr char kMessageLayerPrefix = '~';

// Moves a map's entry to another key, as state kept per layer name follows a renamed layer; an entry
// already under the new key is replaced.
template <typename TMap>
void MoveEntry(TMap& map, const std::string& from, const std::string& to)
{
    auto found = map.find(from);
    if (found == map.end()) return;
    auto value = std::move(found->second);
    map.erase(found);
    map[to] = std::move(value);
}

// Recording for load replay: only when not replaying, and only after the effect succeeded.
// Creation tags replace the record list of their id, property tags merge, event and edit tags
// append, deletion tags erase.
inline bool ShouldRecord(bool replay, bool succeeded) { return !replay && succeeded; }

// Debug fast-forward (the target is nonzero): leave out showing, waiting and playing, but keep
// recording so the state at the target can be rebuilt from the records.
inline bool IsFastForwarding(std::int32_t debugSkipTarget) { return debugSkipTarget != 0; }

// Toward zero, held at the ends of the int range where a plain conversion would be undefined; NaN reads 0.
inline std::int32_t Truncate(double value)
{
    if (!(value == value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

} // namespace velisto::tags
