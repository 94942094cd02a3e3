// Plays a game folder with the real executable, headless: SDL's offscreen driver, or Xvfb when the play
// has scripted clicks; returns the exit status and the debug log, and reads the screen shots it saved.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display/png_image.h"
#include "display/surface.h"
#include "support/golden_image.h"
#include "support/memory_file.h"
#include "support/test_env.h"

namespace velisto::test {

// The executable the games are played with: this build's, or another build's named by VELISTO_E2E_EXE (CI
// plays the games once more with the optimised executable, through the same tests).
inline std::string GameExecutable()
{
    const char* other = std::getenv("VELISTO_E2E_EXE");
    return other && *other ? other : VELISTO_EXE;
}

// How a [debugprint data=...] line reads in the debug log.
inline std::string Printed(const std::string& data) { return "): " + data + "\n"; }

// A left click at window coordinates, made once the debug log shows the text `after`; with toX and toY
// a drag: the button goes down at x, y and up at toX, toY after a few moves on the way. Another button
// clicks without a drag: 3 is the right button, 4 and 5 one notch of the wheel up and down.
struct SClick {
    std::string after;
    int x = 0;
    int y = 0;
    int toX = -1;
    int toY = -1;
    int button = 1;
    // When set, these shell lines run instead of the click ("$id" names the game's window): keys, resizes.
    std::string command = {};
};

// The driver's line that types TEXT into the focused window. xdotool types a character missing from the
// keymap by remapping one spare key for each, which a busy game can read after the next remap (a lost or
// wrong character); so each such character first gets a key of its own, from keycode 255 down.
inline std::string TypeCommand(const std::string& text, int delayMs = 100)
{
    std::string map;
    std::vector<std::uint32_t> mapped;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1 ? lead : lead & (0x3Fu >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        i += length;
        if (code < 0x80 || std::find(mapped.begin(), mapped.end(), code) != mapped.end()) continue;
        mapped.push_back(code);
        char line[64];
        std::snprintf(line, sizeof line, " -e 'keycode %zu = U%04X'", 255 - mapped.size() + 1, code);
        map += line;
    }
    std::string lines;
    if (!map.empty()) lines = "  xmodmap" + map + " 2>/dev/null; sleep 0.3\n";
    // xdotool reads the text in the caller's locale: under POSIX it would drop every character past ASCII.
    return lines + "  LC_ALL=C.UTF-8 xdotool type --delay " + std::to_string(delayMs) + " " + Quote(text) + "\n";
}

// The driver's lines for the button's way down, along and up.
inline std::string ClickCommands(const SClick& click)
{
    if (!click.command.empty()) return click.command + "\n";
    const auto move = [](int x, int y) {
        return "  xdotool mousemove --window \"$id\" " + std::to_string(x) + " " + std::to_string(y) + "\n";
    };
    if (click.button != 1)
        return move(click.x, click.y) + "  sleep 0.3\n  xdotool click " + std::to_string(click.button) + "\n";
    std::string lines = move(click.x, click.y) + "  sleep 0.3\n  xdotool mousedown 1; sleep 0.2\n";
    if (click.toX >= 0 && click.toY >= 0) {
        constexpr int kSteps = 6;
        for (int i = 1; i <= kSteps; ++i) {
            lines += move(click.x + (click.toX - click.x) * i / kSteps, click.y + (click.toY - click.y) * i / kSteps);
            lines += "  sleep 0.1\n";
        }
    }
    return lines + "  xdotool mouseup 1\n";
}

struct SGamePlay {
    std::string game;           // the game folder
    std::string dataHome;       // XDG_DATA_HOME of the run: where XDG save folders go
    std::vector<SClick> clicks; // none: the game plays itself under the offscreen driver
    std::string environment;    // more NAME=value words for the executable
    int timeoutSeconds = 120;
    // Off: the software renderer ("-fsr"), which the goldens were drawn with.
    bool gpu = false;
};

struct SGameResult {
    int status = -1;    // the exit status; 124 when the run was stopped at its time limit
    std::string log;    // standard error: the debug log
    std::string driver; // what the click driver printed (empty without clicks)
};

inline bool CanClickHeadless()
{
    return std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") == 0;
}

// Makes the game folder with the settings most tests use: UTF-8 scripts, debug mode with every log line.
inline void WriteTestGameSettings(const std::filesystem::path& game, int width, int height)
{
    std::filesystem::create_directories(game);
    WriteFileBytes(game / "system.ini",
                   "[WINDOWS]\nWIDTH=" + std::to_string(width) + "\nHEIGHT=" + std::to_string(height) +
                       "\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\n");
}

// ImageMagick's import takes the shots of X windows.
inline bool CanShootWindows() { return std::system("command -v import >/dev/null 2>&1") == 0; }

// The goldens with text were drawn with IPAGothic, the face fontconfig picks for Japanese on Debian.
inline bool HasGoldenFont()
{
    return std::system("fc-match -f '%{file}' 'monospace:lang=ja' | xargs readlink -f | grep -q '/ipag.ttf$'") == 0;
}

// The shell functions a driver script waits with, for the game it started in the background as $pid, its
// debug log in log. `logged TEXT` tells whether the log holds TEXT byte for byte, line ends included: grep -F
// would take a text with a line end as several patterns, an empty one among them that every line matches,
// so awk reads the whole log as one record and looks for the text in it. `awaited TEXT` waits for it, false
// once the game has ended without it or after timeoutSeconds.
inline std::string LogWaitFunctions(const std::string& log, int timeoutSeconds)
{
    return "logged() {\n"
           "  WANT=$1 awk 'BEGIN { RS = \"\\001\" } ENVIRON[\"WANT\"] != \"\" && index($0, ENVIRON[\"WANT\"]) "
           "{ found = 1; exit } END { exit !found }' " +
        Quote(log) +
        " 2>/dev/null\n"
        "}\n"
        "awaited() {\n"
        "  for i in $(seq " +
        std::to_string(timeoutSeconds * 10) +
        "); do\n"
        "    logged \"$1\" && return 0\n"
        "    kill -0 $pid 2>/dev/null || { logged \"$1\"; return; }\n"
        "    sleep 0.1\n"
        "  done\n"
        "  return 1\n"
        "}\n";
}

// A text a click waits for: an empty one would be found at once, which can only be a test's mistake.
inline bool IsWaitText(const std::string& text)
{
    EXPECT_NE("", text) << "a wait for the debug log needs a text to wait for";
    return !text.empty();
}

// With closeAfter, a termination signal asks the game to close once the debug log shows that text.
inline SGameResult PlayGame(const SGamePlay& play, const std::string& closeAfter = std::string())
{
    CTempDir work;
    const std::string log = work / "log.txt";
    const std::string driver = play.clicks.empty() ? "offscreen" : "x11";
    // The configuration folder (the key of persisted Lua code) lies in the run's own folder too; a test's
    // environment may name another.
    const std::string run = "env XDG_DATA_HOME=" + Quote(play.dataHome) +
        " XDG_CONFIG_HOME=" + Quote(play.dataHome + "/config") + " SDL_VIDEODRIVER=" + driver +
        " SDL_AUDIODRIVER=dummy LSAN_OPTIONS=suppressions=" +
        Quote(std::string(VELISTO_TEST_DATA) + "/lsan_system_libraries.supp") + " " + play.environment + " " +
        Quote(GameExecutable()) + " " + Quote(play.game) + (play.gpu ? "" : " -fsr");
    const std::string limit = std::to_string(play.timeoutSeconds);
    SGameResult result;
    if (play.clicks.empty() && !closeAfter.empty()) {
        // The engine turns the signal into a close request; a run that ignores it is killed at the limit.
        const std::string polls = std::to_string(play.timeoutSeconds * 10);
        const std::string close = "set -u\n"
                                  "cd /tmp\n" +
            LogWaitFunctions(log, play.timeoutSeconds) + run + " 2>" + Quote(log) +
            " >/dev/null &\n"
            "pid=$!\n"
            "awaited " +
            Quote(closeAfter) +
            "\n"
            "kill -TERM $pid 2>/dev/null\n"
            "for i in $(seq " +
            polls +
            "); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
            "if kill -0 $pid 2>/dev/null; then kill -KILL $pid; wait $pid; echo 124;\n"
            "else wait $pid; echo $?; fi\n";
        WriteFileBytes(work / "close.sh", close);
        result.status = std::atoi(RunCommand("sh " + Quote(work / "close.sh")).c_str());
    } else if (play.clicks.empty()) {
        // The working folder is not the game's: the engine must find everything through absolute paths.
        const std::string out =
            RunCommand("cd /tmp && timeout " + limit + " " + run + " 2>" + Quote(log) + " >/dev/null; echo $?");
        result.status = std::atoi(out.c_str());
    } else {
        std::string drive = "set -u\n"
                            "cd /tmp\n" +
            LogWaitFunctions(log, play.timeoutSeconds) + run + " 2>" + Quote(log) +
            " >/dev/null &\n"
            "pid=$!\n";
        const std::string polls = std::to_string(play.timeoutSeconds * 10);
        for (const SClick& click : play.clicks) {
            if (!IsWaitText(click.after)) return result;
            drive += "awaited " + Quote(click.after) +
                "\n"
                "if kill -0 $pid 2>/dev/null; then\n"
                "  id=$(timeout 20 xdotool search --sync --onlyvisible --pid $pid | head -n 1)\n" +
                ClickCommands(click) + "  echo " + Quote("clicked after " + click.after) +
                "\n"
                "fi\n";
        }
        drive += "for i in $(seq " + polls +
            "); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
            "if kill -0 $pid 2>/dev/null; then echo 'still running'; kill $pid; wait $pid; echo 'status 124';\n"
            "else wait $pid; echo \"status $?\"; fi\n";
        WriteFileBytes(work / "drive.sh", drive);
        result.driver = RunCommand("timeout " + std::to_string(2 * play.timeoutSeconds + 30) +
                                   " xvfb-run -a -s '-screen 0 1024x768x24' sh " + Quote(work / "drive.sh") + " 2>&1");
        const std::size_t at = result.driver.rfind("status ");
        if (at != std::string::npos) result.status = std::atoi(result.driver.c_str() + at + 7);
    }
    result.log = ReadFileBytes(log);
    return result;
}

// The start of a shell script that runs the game in DIR/game on the X server in the background, its log in
// LOG, and defines `printed TEXT`: waits for a debug print (the print itself follows "): "), false once
// the game has ended without it or a minute has passed; and the functions of LogWaitFunctions. Leak checking
// is off: Mesa's GPU runs leave leaks in a module that no suppression can name.
inline std::string BackgroundGameOnX(const std::filesystem::path& dir, const std::string& log)
{
    return "set -u\n"
           "cd /tmp\n" +
        LogWaitFunctions(log, 60) + "env XDG_DATA_HOME=" + Quote(dir / "xdg") +
        " XDG_CONFIG_HOME=" + Quote(dir / "xdg/config") +
        " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy LSAN_OPTIONS=suppressions=" +
        Quote(std::string(VELISTO_TEST_DATA) + "/lsan_system_libraries.supp") + " ASAN_OPTIONS=detect_leaks=0 " +
        Quote(GameExecutable()) + " " + Quote(dir / "game") + " 2>" + Quote(log) +
        " >/dev/null &\n"
        "pid=$!\n"
        "printed() { awaited \"): $1\"; }\n";
}

// Runs DIR/drive.sh (written by the caller) under a fresh Xvfb screen; returns what it printed.
inline std::string RunDriveScriptOnX(const std::filesystem::path& dir)
{
    return RunCommand("timeout 150 xvfb-run -a -s '-screen 0 1024x768x24' sh " + Quote(dir / "drive.sh") + " 2>&1");
}

// Every click wait of the game first saves a screen shot, once the page's text is revealed, and says
// which page it shows.
inline std::string WithScreenShots(std::string script)
{
    int page = 0;
    for (std::size_t at = script.find("[@]"); at != std::string::npos; at = script.find("[@]", at)) {
        const std::string n = std::to_string(++page);
        const std::string shot =
            "[wait scenario=1][takess][savess file=shots/page" + n + "][debugprint data=shown" + n + "]";
        script.insert(at, shot);
        at += shot.size() + 3;
    }
    return script;
}

// Reads a PNG screen shot the game saved; true (and a test failure) when it is missing or unreadable.
inline bool ReadScreenShot(const std::string& path, CSurface& shot)
{
    CMemoryFile file{ReadFileBytes(path)};
    TPngTextMap texts;
    const bool failed = CPng().Decode(&shot, file, texts);
    EXPECT_FALSE(failed) << "no readable screen shot " << path;
    return failed;
}

} // namespace velisto::test
