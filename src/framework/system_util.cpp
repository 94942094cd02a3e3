// System queries, shell open and the clock.
#include "framework/system_util.h"

#include <ctime>
#include <vector>

#include "framework/file.h"
#include "framework/file_util.h"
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
    std::string target = HasUrlScheme(file) ? ConvertEncoding(file, encoding, ENCODING_UTF8)
                                            : InGameFolder(ToSystemPath(file, encoding));
    // A file name must not pass for an option of the opener.
    if (target[0] == '-') target.insert(0, "./");
    std::vector<std::string> argv{"xdg-open", target};
    for (std::string& argument : SplitArguments(ConvertEncoding(parameters, encoding, ENCODING_UTF8)))
        argv.push_back(std::move(argument));
    return platform::SpawnProcess(argv, wait);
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
