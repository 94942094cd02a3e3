// Finding installed font files through fontconfig: by family name or by a fontconfig pattern.
#pragma once

#include <string>

namespace velisto::platform {

struct FontMatch {
    std::string file;   // absolute path of the font file
    int index = 0;      // face index inside the file
    std::string family; // the family's first name
};

// The installed face of a family (any of its names, UTF-8) closest to the weight and slant
// asked for. True when no installed face has that family name.
[[nodiscard]] bool MatchFontFamily(const std::string& family, bool bold, bool italic, FontMatch& out);

// The best match for a fontconfig pattern such as "monospace:lang=ja", as fc-match gives it.
// True when the pattern does not parse or nothing matches.
[[nodiscard]] bool MatchFontPattern(const std::string& pattern, bool bold, bool italic, FontMatch& out);

// fontconfig's best match for a family that may not be installed, for text of a language ("ja", "ko",
// empty for none): the installed face that stands in for it. True when nothing matches at all.
[[nodiscard]] bool MatchFontFallback(const std::string& family, const std::string& language, bool bold, bool italic,
                                     FontMatch& out);

} // namespace velisto::platform
