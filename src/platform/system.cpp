// Operating-system queries and process start: executable path, special folders, OS version,
// file times, local time, installed fonts and spawning a program with an argv.
#include "platform/system.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/thread_start.h"

// The process environment, passed to posix_spawnp so the child inherits the current variables.
extern char** environ;

namespace velisto::platform {

namespace {

bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

// Uses HOME when it is absolute, else the password entry's home folder; empty when neither gives
// an absolute path.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (IsAbsolute(home)) return home;
    passwd entry{};
    passwd* found = nullptr;
    // This buffer holds the entry's strings. If they do not fit, getpwuid_r fails and the result
    // is empty.
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && IsAbsolute(found->pw_dir))
        return found->pw_dir;
    return {};
}

// XDG base folder from an environment variable, which only counts when absolute.
std::string XdgBase(const char* variable, const char* fallbackUnderHome)
{
    // A relative value, such as "cfg", is ignored as if unset, and the fallback under the home
    // folder is used instead.
    const char* value = std::getenv(variable);
    if (IsAbsolute(value)) return value;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/" + fallbackUnderHome;
}

// Reads one XDG_*_DIR entry of user-dirs.dirs; values are "$HOME/..." or absolute paths.
std::string XdgUserFolder(const std::string& key, const char* fallbackName)
{
    const std::string home = HomeFolder();
    const std::string config = XdgBase("XDG_CONFIG_HOME", ".config");
    std::string found;
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    // Every matching line is read and the last usable value wins. With no config folder the loop
    // reads nothing and the fallback applies.
    while (!config.empty() && std::getline(file, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // Matching key plus "=" keeps XDG_DESKTOP_DIR from also matching a longer key that starts
        // with it.
        if (line.compare(start, key.size() + 1, key + "=") != 0) continue;
        std::string value;
        bool escaped = false;
        // Quotes are dropped and a backslash takes the next character literally, so
        // "$HOME/My\"Docs" yields $HOME/My"Docs.
        for (std::size_t i = start + key.size() + 1; i < line.size(); ++i) {
            const char c = line[i];
            if (escaped) {
                value += c;
                escaped = false;
            } else if (c == '\\')
                escaped = true;
            else if (c != '"')
                value += c;
        }
        // "$HOME/Desk" becomes home + "/Desk". "$HOMEX" is neither this nor absolute, so that line
        // is ignored.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            found = home.empty() ? std::string() : home + value.substr(5);
        else if (IsAbsolute(value.c_str()))
            found = value;
    }
    // The fallback applies when no usable line was found, e.g. $HOME/Desktop.
    if (found.empty() && !home.empty()) found = home + "/" + fallbackName;
    return found;
}

// "/" is kept as is, and "/a//" becomes "/a".
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

struct FcConfigDeleter {
    void operator()(FcConfig* p) const { FcConfigDestroy(p); }
};
struct FcPatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FcObjectSetDeleter {
    void operator()(FcObjectSet* p) const { FcObjectSetDestroy(p); }
};
struct FcFontSetDeleter {
    void operator()(FcFontSet* p) const { FcFontSetDestroy(p); }
};
struct FcLangSetDeleter {
    void operator()(FcLangSet* p) const { FcLangSetDestroy(p); }
};

// Owns a posix_spawnattr_t. m_ok records whether initialisation succeeded, so destroy runs only on
// an initialised object and ResetSignals refuses otherwise.
class CSpawnAttributes {
public:
    CSpawnAttributes() { m_ok = posix_spawnattr_init(&m_attributes) == 0; }
    ~CSpawnAttributes()
    {
        if (m_ok) posix_spawnattr_destroy(&m_attributes);
    }
    CSpawnAttributes(const CSpawnAttributes&) = delete;
    CSpawnAttributes& operator=(const CSpawnAttributes&) = delete;

    // The child starts with default signal handling and nothing blocked, whatever we changed.
    bool ResetSignals()
    {
        if (!m_ok) return false;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // The empty mask unblocks everything in the child, and the full default set resets every
        // caught signal to its default action. Both take effect only with the matching flags set
        // last.
        return posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
            posix_spawnattr_setsigdefault(&m_attributes, &all) == 0 &&
            posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    const posix_spawnattr_t* Get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes{};
    bool m_ok = false;
};

} // namespace

std::string ExecutablePath()
{
    std::string path(256, '\0');
    for (;;) {
        // readlink writes no terminator and truncates silently. A length equal to the buffer size
        // may be cut short, so the buffer doubles (256, 512, ...) until the length comes back
        // smaller.
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string ConfigFolderPath() { return WithoutTrailingSlash(XdgBase("XDG_CONFIG_HOME", ".config")); }

// The ids follow the table in the header. Any other id returns empty.
std::string SpecialFolderPath(int csidl)
{
    switch (csidl) {
    case 0:
    case 16: return WithoutTrailingSlash(XdgUserFolder("XDG_DESKTOP_DIR", "Desktop"));
    case 5: return WithoutTrailingSlash(XdgUserFolder("XDG_DOCUMENTS_DIR", "Documents"));
    case 26:
    case 28:
    case 35: return WithoutTrailingSlash(XdgBase("XDG_DATA_HOME", ".local/share"));
    case 36: return "/";
    case 37: return "/usr/lib";
    default: return {};
    }
}

bool KernelVersion(int& major, int& minor)
{
    utsname name{};
    if (uname(&name) != 0) return true;
    int parsedMajor = 0, parsedMinor = 0;
    // A release such as "6.8.0-generic" gives 6 and 8. The outputs change only when both numbers
    // parse.
    if (std::sscanf(name.release, "%d.%d", &parsedMajor, &parsedMinor) != 2) return true;
    major = parsedMajor;
    minor = parsedMinor;
    return false;
}

bool FileModifiedTime(const std::string& path, std::int64_t& seconds)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
    seconds = static_cast<std::int64_t>(info.st_mtime);
    return false;
}

bool SetFileModifiedTime(const std::string& path, std::int64_t seconds)
{
    timespec times[2]{};
    times[0].tv_sec = static_cast<std::time_t>(seconds);
    // Fails when seconds does not fit in time_t, rather than setting a wrapped time.
    if (static_cast<std::int64_t>(times[0].tv_sec) != seconds) return true;
    // Entry 0 is the access time and entry 1 the modification time; both get the same value. Flag
    // 0 follows symbolic links.
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, 0) != 0;
}

bool ToLocalTime(std::int64_t seconds, std::tm& out)
{
    const auto time = static_cast<std::time_t>(seconds);
    // Same range check as above, before localtime_r converts using the local zone.
    if (static_cast<std::int64_t>(time) != seconds) return true;
    return localtime_r(&time, &out) == nullptr;
}

void InstalledFontFamilies(std::set<std::string>& out, bool outlineOnly, bool fixedPitchOnly, bool japaneseOnly)
{
    // A configuration of our own, released after use: fontconfig's process-wide one is never freed.
    std::unique_ptr<FcConfig, FcConfigDeleter> config(FcInitLoadConfigAndFonts());
    std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcPatternCreate());
    if (!config || !pattern) return;
    // Each property added to the pattern narrows FcFontList to fonts matching it.
    if (outlineOnly) FcPatternAddBool(pattern.get(), FC_OUTLINE, FcTrue);
    if (japaneseOnly) {
        std::unique_ptr<FcLangSet, FcLangSetDeleter> languages(FcLangSetCreate());
        if (!languages) return;
        FcLangSetAdd(languages.get(), reinterpret_cast<const FcChar8*>("ja"));
        FcPatternAddLangSet(pattern.get(), FC_LANG, languages.get());
    }
    std::unique_ptr<FcObjectSet, FcObjectSetDeleter> objects(
        FcObjectSetBuild(FC_FAMILY, FC_SPACING, static_cast<char*>(nullptr)));
    if (!objects) return;
    std::unique_ptr<FcFontSet, FcFontSetDeleter> fonts(FcFontList(config.get(), pattern.get(), objects.get()));
    if (!fonts) return;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        if (fixedPitchOnly) {
            // CJK fixed-pitch faces are dual-width: half-width Latin, full-width ideographs.
            int spacing = FC_PROPORTIONAL;
            // Fontconfig orders the spacing values proportional < dual < mono < charcell, so this
            // keeps dual, mono and charcell. A font with no spacing value is skipped.
            if (FcPatternGetInteger(font, FC_SPACING, 0, &spacing) != FcResultMatch || spacing < FC_DUAL) continue;
        }
        FcChar8* family = nullptr;
        // A font can carry several family names, one per index n, and each is added.
        for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &family) == FcResultMatch; ++n)
            out.insert(reinterpret_cast<const char*>(family));
    }
}

bool SpawnProcess(const std::vector<std::string>& argv, bool wait, bool exitStatusCounts)
{
    // An empty argv or an empty program name fails before anything is spawned.
    if (argv.empty() || argv[0].empty()) return true;
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    // The pointers point into argv's strings, which outlive the spawn call.
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    CSpawnAttributes attributes;
    if (!attributes.ResetSignals()) return true;
    pid_t child = 0;
    // posix_spawnp searches PATH for argv[0] and reports failure through a nonzero return.
    if (posix_spawnp(&child, arguments[0], nullptr, attributes.Get(), arguments.data(), environ) != 0) return true;

    if (!wait) {
        // Nobody else waits for it; reap it so that it does not stay a zombie.
        // Without a thread to reap it, it stays a zombie until the engine ends; it ran all the same.
        (void)StartDetachedThread([child] {
            int status = 0;
            // The detached thread's start result is not checked; the loop only retries waits cut
            // short by a signal.
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        });
        return false;
    }
    int status = 0;
    // Any wait error other than EINTR counts as failure, since the status is then unknown.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return true;
    // Exit status 3 with exitStatusCounts gives true. A child killed by a signal is not WIFEXITED,
    // so it gives true too. Without exitStatusCounts any ending gives false.
    return exitStatusCounts && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace velisto::platform
