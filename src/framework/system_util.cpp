// System queries, shell open and the clock.
#include "framework/system_util.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "framework/file.h"
#include "framework/file_util.h"
#include "framework/string_util.h"
#include "platform/clock.h"
#include "platform/system.h"

namespace velisto {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "http:", "mailto:" and the like; a drive letter ("C:") is one letter and not a scheme.
bool HasUrlScheme(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() &&
           (IsAsciiLetter(text[i]) || (text[i] >= '0' && text[i] <= '9') || text[i] == '+' || text[i] == '-' ||
            text[i] == '.'))
        ++i;
    return i >= 2 && i < text.size() && text[i] == ':' && IsAsciiLetter(text[0]);
}

// Blank-separated arguments; double quotes group blanks and are dropped.
std::vector<std::string> SplitArguments(const std::string& text)
{
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) arguments.push_back(current);
    return arguments;
}

bool IsExecutableFile(const std::string& path)
{
    using std::filesystem::perms;
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::is_regular_file(status) &&
        (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

// A program started with parameters: the executable file the name leads to in the game folder (run by
// its path), else a bare name found as a program on the PATH. True when the name leads to anything else
// (a document, a folder, nothing), which the opener takes alone.
bool FindProgram(const std::string& named, const std::string& target, std::string& program)
{
    std::error_code error;
    if (std::filesystem::exists(target, error)) {
        if (!IsExecutableFile(target)) return true;
        program = target.find('/') == std::string::npos ? "./" + target : target;
        return false;
    }
    if (named.empty() || named.find('/') != std::string::npos || named[0] == '-') return true;
    const char* path = std::getenv("PATH");
    std::vector<std::string> folders;
    SplitString(path ? path : "", folders, ":", ENCODING_UTF8);
    for (const std::string& folder : folders) {
        if (folder.empty() || !IsExecutableFile(folder + "/" + named)) continue;
        program = named;
        return false;
    }
    return true;
}

} // namespace

std::string GetExecutablePath() { return platform::ExecutablePath(); }

std::string GetSpecialFolderPath(int csidl) { return platform::SpecialFolderPath(csidl); }

bool GetOsVersion(int& major, int& minor) { return platform::KernelVersion(major, minor); }

void EnumInstalledFonts(std::set<std::string>& fonts, bool trueTypeOnly, bool fixedPitchOnly, bool shiftJisOnly)
{
    platform::InstalledFontFamilies(fonts, trueTypeOnly, fixedPitchOnly, shiftJisOnly);
}

bool ShellOpen(const std::string& file, const std::string& parameters, bool wait)
{
    return ShellOpen(file, parameters, wait, GetProcessEncoding());
}

bool ShellOpen(const std::string& file, const std::string& parameters, bool wait, int encoding)
{
    if (file.empty()) return true;
    const bool url = HasUrlScheme(file);
    const std::string named = url ? ConvertEncoding(file, encoding, ENCODING_UTF8) : ToSystemPath(file, encoding);
    std::string target = url ? named : InGameFolder(named);
    std::vector<std::string> arguments = SplitArguments(ConvertEncoding(parameters, encoding, ENCODING_UTF8));
    std::string program;
    if (!url && !arguments.empty() && !FindProgram(named, target, program)) {
        arguments.insert(arguments.begin(), program);
        // What the program does is its own business: its exit status is no failure to start it.
        return platform::SpawnProcess(arguments, wait, false);
    }
    // The opener takes exactly one argument, and a file name must not pass for an option of it.
    if (target[0] == '-') target.insert(0, "./");
    return platform::SpawnProcess({"xdg-open", target}, wait);
}

std::uint32_t GetTime() { return platform::NowMilliseconds(); }

void GetLocalDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second, std::int32_t time)
{
    std::tm local{};
    if (platform::ToLocalTime(time, local)) return;
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
}

} // namespace velisto
