// Operating-system queries and process start: executable path, special folders, OS version,
// file times, local time, installed fonts and spawning a program with an argv.
#pragma once

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace velisto::platform {

// Full path of the running executable; empty when it cannot be read.
std::string ExecutablePath();

// The folder standing in for a shell special folder (CSIDL id), as a UTF-8 path without a
// trailing separator; empty for ids we have no folder for. The folder may not exist yet.
//   0 desktop, 16 desktop directory  -> XDG desktop dir (user-dirs.dirs, else $HOME/Desktop)
//   5 personal (documents)           -> XDG documents dir (else $HOME/Documents)
//   26, 28, 35 application data      -> $XDG_DATA_HOME (else $HOME/.local/share)
//   36 Windows folder                -> "/"
//   37 system folder                 -> "/usr/lib"
std::string SpecialFolderPath(int csidl);

// The user's configuration folder: $XDG_CONFIG_HOME, else $HOME/.config; empty when neither is known.
std::string ConfigFolderPath();

// Major and minor number of the kernel release. Returns true on failure.
[[nodiscard]] bool KernelVersion(int& major, int& minor);

// Last modification time of a regular file in seconds since 1970 (UTC). Returns true when
// the path does not name an existing regular file.
[[nodiscard]] bool FileModifiedTime(const std::string& path, std::int64_t& seconds);
// Sets the last modification time (and the access time) of the file. Returns true on failure.
[[nodiscard]] bool SetFileModifiedTime(const std::string& path, std::int64_t seconds);

// Breaks seconds since 1970 down into local calendar time. Returns true on failure.
[[nodiscard]] bool ToLocalTime(std::int64_t seconds, std::tm& out);

// Font family names (every name a family has) of installed fonts. outlineOnly keeps scalable
// outline fonts; fixedPitchOnly keeps monospace, dual-width (CJK fixed) and charcell fonts;
// japaneseOnly keeps fonts covering the Japanese language. Names are added to out.
void InstalledFontFamilies(std::set<std::string>& out, bool outlineOnly, bool fixedPitchOnly, bool japaneseOnly);

// Starts argv[0], found through PATH, with the given arguments; never through a shell.
// With wait, waits for it to end and, when exitStatusCounts, fails when it does not exit with
// status 0; otherwise the child is reaped in the background. Returns true on failure.
[[nodiscard]] bool SpawnProcess(const std::vector<std::string>& argv, bool wait, bool exitStatusCounts = true);

} // namespace velisto::platform
