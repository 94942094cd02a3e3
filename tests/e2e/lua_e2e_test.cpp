// The real executable plays a game whose title menu is driven by Lua hooks, to the end of its script.
#include <gtest/gtest.h>

#include <string>

#include "e2e/game_runner.h"

namespace velisto::test {
namespace {

const char* const kLuaSystemIni = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\n";
// The menu waits stopped; the frame hook picks an entry after a few frames and takes the script there.
const char* const kLuaMain = "[lua]\n"
                             "frames = 0\n"
                             "function menu(obj)\n"
                             "  frames = frames + 1\n"
                             "  if frames ~= 3 then return end\n"
                             "  obj:debug('menu: ' .. obj:var('choice'))\n"
                             "  obj:tag{'jump', label = obj:var('choice')}\n"
                             "  obj:setScriptStatus(0)\n"
                             "end\n"
                             "function boot(obj, t) obj:setEventHandler{onEnterFrame = t.hook} end\n"
                             "[/lua]\n"
                             "[var name=choice data=start]\n"
                             "[calllua function=boot hook=menu]\n"
                             "*title\n"
                             "[debugprint data=title]\n"
                             "[stop]\n"
                             "*start\n"
                             "[debugprint data=playing]\n"
                             "[wait time=50]\n"
                             "[debugprint data=finished]\n";

TEST(LuaE2eTest, TitleMenuDrivenByLuaPlaysToTheEnd)
{
    CTempDir dir;
    std::filesystem::create_directories(dir / "game");
    WriteFileBytes(dir / "game/system.ini", kLuaSystemIni);
    WriteFileBytes(dir / "game/main.iet", kLuaMain);
    const SGameResult r = PlayGame({dir / "game", dir / "xdg", {}, "", 60});
    EXPECT_EQ(0, r.status) << r.log;
    std::size_t at = 0;
    for (const char* line : {"main.iet(15): title\n", "Lua: menu: start\n", "(1): [jump label=\"start\"]\n",
                             "main.iet(18): playing\n", "main.iet(20): finished\n"}) {
        const std::size_t found = r.log.find(line, at);
        EXPECT_NE(std::string::npos, found) << "in order: " << line << "\n" << r.log;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(std::string::npos, r.log.find("[Lua]")) << r.log;
}

} // namespace
} // namespace velisto::test
