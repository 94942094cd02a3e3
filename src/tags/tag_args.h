// How every tag handler reads its attributes, names layers, records blocks and behaves while fast-forwarding.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/script_block.h"

namespace velisto::tags {

// Handler contract: void CVelisto::TagXxx(CScriptBlock& block, bool replay). Attribute values
// arrive with their "$" expressions already evaluated, so recorded copies carry final texts.
// Errors go to CVelisto::ScriptError (1 failure, 2 warning, 3 information) and the handler
// returns without further effect; nothing is thrown and the script goes on.

// An absent attribute reads as the empty text, so every number below reads it as 0.

// The C library's atoi: blanks, a sign, digits up to the first other character.
inline std::int32_t ReadInt(const CScriptBlock& block, const std::string& key)
{
    return static_cast<std::int32_t>(std::atoi(block.GetParameter(key).c_str()));
}

// The C library's atof, narrowed where the target is a float.
inline double ReadReal(const CScriptBlock& block, const std::string& key)
{
    return std::atof(block.GetParameter(key).c_str());
}

// strtoul base 16: an optional "0x"; invalid text gives 0, more than 32 bits the largest value.
inline std::uint32_t ParseHex(const std::string& text)
{
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 16);
    // A leading "-" negates as strtoul does; only the 32-bit range is kept either way.
    if (errno == ERANGE || (text.find('-') == std::string::npos && value > 0xFFFFFFFFull)) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(value);
}

inline std::uint32_t ReadHex(const CScriptBlock& block, const std::string& key)
{
    return ParseHex(block.GetParameter(key));
}

// A present attribute is on unless it is exactly "0" ("00", "false" and "" are on).
inline bool ReadFlag(const CScriptBlock& block, const std::string& key, bool absent)
{
    if (!block.HasParameter(key)) return absent;
    return block.GetParameter(key) != "0";
}

// Opacity is written 0-255 and scales in percent; values outside pass on unchanged.
inline float ToOpacity(double written) { return static_cast<float>(written / 255.0); }
inline float ToScale(double percent) { return static_cast<float>(percent / 100.0); }

// Layer ids: a dotted path in the root layer set; for the tags that accept them, when no layer
// has that path, "!" is the root set itself and "~name" the message layer of that name.
constexpr const char* kRootLayerId = "!";
constexpr char kMessageLayerPrefix = '~';

// Recording for load replay: only when not replaying, and only after the effect succeeded.
// Creation tags replace the record list of their id, property tags merge, event and edit tags
// append, deletion tags erase.
inline bool ShouldRecord(bool replay, bool succeeded) { return !replay && succeeded; }

// Debug fast-forward (the target is nonzero): leave out showing, waiting and playing, but keep
// recording so the state at the target can be rebuilt from the records.
inline bool IsFastForwarding(std::int32_t debugSkipTarget) { return debugSkipTarget != 0; }

} // namespace velisto::tags
