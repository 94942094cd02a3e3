// Font file look-up over fontconfig, with one configuration loaded once per process.
#include "platform/font_lookup.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>

namespace velisto::platform {
namespace {

// Owns the one FcConfig for the process, so FcConfigDestroy runs when the static that holds it is
// destroyed at exit.
struct ConfigDeleter {
    void operator()(FcConfig* p) const { FcConfigDestroy(p); }
};
struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

// Loading the configuration scans the font cache; doing it per look-up would cost milliseconds.
FcConfig* Config()
{
    // Built on the first call only; a null result is kept, and every later Match then returns true
    // without trying to load again.
    static std::unique_ptr<FcConfig, ConfigDeleter> config(FcInitLoadConfigAndFonts());
    return config.get();
}

// Match holds this for its whole run, so the shared configuration serves one match at a time.
std::mutex& ConfigMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Walks every family value of the face (index 0, 1, ...) until FcPatternGetString stops matching,
// so a face with several names matches on any of them, compared without regard to case.
bool HasFamily(FcPattern* font, const std::string& family)
{
    FcChar8* name = nullptr;
    for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &name) == FcResultMatch; ++n) {
        if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family.c_str())) == 0) return true;
    }
    return false;
}

// Matches the pattern; with family set, the match must carry that family name.
bool Match(FcPattern* pattern, bool bold, bool italic, const std::string* family, FontMatch& out)
{
    std::lock_guard<std::mutex> lock(ConfigMutex());
    FcConfig* config = Config();
    if (!config || !pattern) return true;
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // FcConfigSubstitute and then FcDefaultSubstitute fill in the pattern before FcFontMatch; a
    // substitution failure counts as no match.
    if (!FcConfigSubstitute(config, pattern, FcMatchPattern)) return true;
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    PatternPtr font(FcFontMatch(config, pattern, &result));
    if (!font || result != FcResultMatch) return true;
    // FcFontMatch returns the closest face even when no installed face has the family, so without
    // this check MatchFontFamily would report some other font.
    if (family && !HasFamily(font.get(), *family)) return true;
    FcChar8* file = nullptr;
    if (FcPatternGetString(font.get(), FC_FILE, 0, &file) != FcResultMatch || !file) return true;
    // These strings point into font, which is destroyed when Match returns, so each is copied into
    // a std::string here.
    out.file = reinterpret_cast<const char*>(file);
    // Set to 0 first, so a face with no index entry reports 0, because the return of
    // FcPatternGetInteger is not checked.
    out.index = 0;
    FcPatternGetInteger(font.get(), FC_INDEX, 0, &out.index);
    FcChar8* first = nullptr;
    out.family = FcPatternGetString(font.get(), FC_FAMILY, 0, &first) == FcResultMatch && first
        ? reinterpret_cast<const char*>(first)
        : std::string();
    return false;
}

} // namespace

bool MatchFontFamily(const std::string& family, bool bold, bool italic, FontMatch& out)
{
    // An embedded NUL would make c_str() cut the name short, so such a name is refused rather than
    // matched as a shorter family.
    if (family.empty() || family.find('\0') != std::string::npos) return true;
    PatternPtr pattern(FcPatternCreate());
    if (!pattern) return true;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    return Match(pattern.get(), bold, italic, &family, out);
}

bool MatchFontPattern(const std::string& text, bool bold, bool italic, FontMatch& out)
{
    if (text.find('\0') != std::string::npos) return true;
    // FcNameParse gives null for text that does not parse, and Match then returns true through its
    // null-pattern check.
    PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8*>(text.c_str())));
    return Match(pattern.get(), bold, italic, nullptr, out);
}

bool MatchFontFallback(const std::string& family, const std::string& language, bool bold, bool italic, FontMatch& out)
{
    if (family.find('\0') != std::string::npos || language.find('\0') != std::string::npos) return true;
    PatternPtr pattern(FcPatternCreate());
    if (!pattern) return true;
    if (!family.empty()) FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!language.empty()) {
        std::unique_ptr<FcLangSet, void (*)(FcLangSet*)> languages(FcLangSetCreate(), &FcLangSetDestroy);
        if (!languages || !FcLangSetAdd(languages.get(), reinterpret_cast<const FcChar8*>(language.c_str())))
            return true;
        FcPatternAddLangSet(pattern.get(), FC_LANG, languages.get());
    }
    // With both family and language empty, the pattern holds only weight and slant, so
    // fontconfig's default face for them comes back.
    return Match(pattern.get(), bold, italic, nullptr, out);
}

} // namespace velisto::platform
