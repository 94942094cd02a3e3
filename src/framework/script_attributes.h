// Reading a block's attribute texts as numbers, colours and flags, for every tag and layer.
#pragma once

#include <cstdint>
#include <string>

#include "framework/script_block.h"

namespace velisto::attributes {

// An absent attribute reads as the empty text, so every number below reads it as 0.

// The C library's atoi (C-locale blanks, a sign, digits up to the first other byte), held at
// INT_MIN / INT_MAX where atoi's result is undefined.
std::int32_t ParseInt(const std::string& text);
std::int32_t ReadInt(const CScriptBlock& block, const std::string& key);

// The C library's atof, narrowed where the target is a float.
double ParseReal(const std::string& text);
double ReadReal(const CScriptBlock& block, const std::string& key);

// strtoul base 16: an optional "0x"; invalid text gives 0, more than 32 bits the largest value,
// and a leading "-" wraps as strtoul does.
std::uint32_t ParseHex(const std::string& text);
std::uint32_t ReadHex(const CScriptBlock& block, const std::string& key);

// Six hex digits, with or without "0x", are an opaque colour; any other length carries its own alpha.
bool IsOpaqueColorText(const std::string& text);
// ParseHex, with alpha 0xFF for an opaque colour text.
std::uint32_t ParseColor(const std::string& text);

// A present attribute is on unless it is exactly "0" ("00", "false" and "" are on).
bool IsFlagOn(const std::string& text);
bool ReadFlag(const CScriptBlock& block, const std::string& key, bool absent);

// Opacity is written 0-255 and scales in percent; values outside pass on unchanged.
inline float ToOpacity(double written) { return static_cast<float>(written / 255.0); }
inline float ToScale(double percent) { return static_cast<float>(percent / 100.0); }

} // namespace velisto::attributes
