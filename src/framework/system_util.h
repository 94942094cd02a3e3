// System queries: executable path, special folders, OS version, fonts, shell open and the clock.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "framework/text_encoding.h"

namespace velisto {

// Full path of the running executable in UTF-8.
std::string GetExecutablePath();
// UTF-8 path of the folder standing in for a shell special folder (CSIDL id); empty when none.
std::string GetSpecialFolderPath(int csidl);
// Major and minor version of the operating system (the kernel); true on failure.
[[nodiscard]] bool GetOsVersion(int& major, int& minor);
// Adds the installed font family names (UTF-8) to fonts. The filters keep outline fonts,
// fixed-pitch fonts (dual-width CJK faces included) and fonts covering Japanese.
void EnumInstalledFonts(std::set<std::string>& fonts, bool trueTypeOnly, bool fixedPitchOnly, bool shiftJisOnly);
// Opens a file or URL with the desktop's handler (xdg-open with the one name, never a shell). With
// parameters, split at blanks (double quotes group), a program (an executable file of the game, or a
// bare name the PATH finds) is started itself with them as its arguments; a document or URL opens
// without them. Texts are in the encoding type given, by default the process encoding. With wait,
// waits for the opener, or for the program, to end; an opener's error is a failure. Returns true on
// failure.
[[nodiscard]] bool ShellOpen(const std::string& file, const std::string& parameters, bool wait);
[[nodiscard]] bool ShellOpen(const std::string& file, const std::string& parameters, bool wait, int encoding);

// Milliseconds of the monotonic clock; unsigned 32-bit, wraps after about 49.7 days.
std::uint32_t GetTime();
// Breaks seconds since 1970-01-01 UTC down into local calendar values: full year, month
// 1-12, day 1-31, hour 0-23, minute, second.
void GetLocalDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second, std::int32_t time);

} // namespace velisto
