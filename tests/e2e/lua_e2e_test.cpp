// The real executable plays games driven by Lua hooks: a title menu, and pages read with an overridden key.
#include <gtest/gtest.h>

#include <string>

#include "display/surface.h"
#include "e2e/game_runner.h"
#include "support/requirement.h"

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

// A player is sent a save file: the game reads it with pluto.unpersist. Its code (a restore function that
// runs a shell command) runs only on the installation that wrote it, whose key lives outside the save folder.
const char* const kSharedSave =
    "[lua]\n"
    "function share(obj)\n"
    "  local mark = os.getenv('MARK')\n"
    "  local t = setmetatable({}, {__persist = function() return function()\n"
    "    os.execute('touch ' .. mark) return {restored = true} end end})\n"
    "  local f = assert(io.open(os.getenv('SHARED'), 'wb'))\n"
    "  f:write(pluto.persist({}, {t = t, note = 'hello'})) f:close()\n"
    "  obj:debug('shared')\n"
    "end\n"
    "function open(obj)\n"
    "  local f = assert(io.open(os.getenv('SHARED'), 'rb'))\n"
    "  local data = f:read('*a') f:close()\n"
    "  local ok, v = pcall(pluto.unpersist, {}, data)\n"
    "  obj:debug(ok and ('read: ' .. v.note .. ' ' .. tostring(v.t.restored)) or ('refused: ' .. v))\n"
    "end\n"
    "function run(obj)\n"
    "  if os.getenv('PHASE') == 'share' then share(obj) end\n"
    "  open(obj)\n"
    "  local f, e = loadstring(string.dump(function() end))\n"
    "  obj:debug('compiled: ' .. tostring(e))\n"
    "end\n"
    "[/lua]\n"
    "[calllua function=run]\n";

TEST(LuaE2eTest, ASharedSaveRunsNoCodeFromAnotherInstallation)
{
    CTempDir dir;
    std::filesystem::create_directories(dir / "game/save");
    WriteFileBytes(dir / "game/system.ini", std::string(kLuaSystemIni) + "SAVEPATH=save\n");
    const std::string shared = dir / "game/save/shared.sav";
    const std::string mark = dir / "ran";
    WriteFileBytes(dir / "game/main.iet", kSharedSave);
    const auto play = [&](const char* phase, const char* config) {
        return PlayGame({dir / "game",
                         dir / "xdg",
                         {},
                         std::string("PHASE=") + phase + " XDG_CONFIG_HOME=" + Quote(dir / config) +
                             " SHARED=" + Quote(shared) + " MARK=" + Quote(mark),
                         60});
    };
    // Written here, read here: the restore function runs (the control).
    SGameResult r = play("share", "mine");
    EXPECT_EQ(0, r.status) << r.log;
    EXPECT_NE(std::string::npos, r.log.find("Lua: read: hello true\n")) << r.log;
    EXPECT_TRUE(std::filesystem::exists(mark));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "mine/velisto/lua-persist.key"));
    EXPECT_FALSE(std::filesystem::exists(dir / "game/save/velisto")) << "the key stays out of the save folder";
    std::filesystem::remove(mark);

    // Another player's installation: refused, and nothing ran.
    r = play("open", "theirs");
    EXPECT_EQ(0, r.status) << r.log;
    EXPECT_NE(std::string::npos,
              r.log.find("Lua: refused: persisted data refused: it carries code (a restore function) and its "
                         "signature is not this installation's"))
        << r.log;
    EXPECT_FALSE(std::filesystem::exists(mark)) << "a command from the shared save ran";
    EXPECT_NE(std::string::npos, r.log.find("precompiled chunk refused")) << r.log;
}

// The text game of the click-driven test, read under the offscreen driver: at each click wait the frame hook
// presses Enter for one frame through a key override, and no click comes from outside.
const char* const kPressAtClickWaits =
    "[lua]\n"
    "function press(obj)\n"
    "  if obj:getScriptStatus() == 1 then obj:overrideKey{key = 13, status = 32} end\n"
    "end\n"
    "function waiting(obj) obj:debug('waiting at a click') end\n"
    "function boot(obj)\n"
    "  obj:setEventHandler{onEnterFrame = 'press', onClickWaitIn = 'waiting'}\n"
    "end\n"
    "[/lua]\n"
    "[calllua function=boot]\n";

TEST(LuaE2eTest, ThreePagesReadWithAnOverriddenKeyMatchTheGoldens)
{
    // As for the clicked reading: other optimisation settings round glyph coverage by up to 3 levels.
    constexpr int kGoldenTolerance = 4;
    const std::string data = std::string(VELISTO_TEST_DATA) + "/text_e2e/";
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 320, 160);
    WriteFileBytes(dir / "game/main.iet",
                   kPressAtClickWaits + WithScreenShots(ReadFileBytes(data + "main.iet")) + "[debugprint data=read]\n");
    const SGameResult run = PlayGame({dir / "game", dir / "xdg", {}, "", 60});
    EXPECT_EQ(0, run.status) << run.log;
    std::size_t at = 0;
    for (const char* line : {"shown1\n", "Lua: waiting at a click\n", "shown2\n", "Lua: waiting at a click\n",
                             "shown3\n", "Lua: waiting at a click\n", "): read\n"}) {
        const std::size_t found = run.log.find(line, at);
        EXPECT_NE(std::string::npos, found) << "in order: " << line << "\n" << run.log;
        if (found != std::string::npos) at = found + 1;
    }
    EXPECT_EQ(std::string::npos, run.log.find("[Lua]")) << run.log;
    VELISTO_REQUIRE(HasGoldenFont(), "the IPAGothic font (the goldens' pages are drawn with it)");
    for (const char* page : {"page1", "page2", "page3"}) {
        CSurface shot;
        ASSERT_FALSE(ReadScreenShot(dir / ("game/shots/" + std::string(page) + ".png"), shot)) << run.log;
        CheckGolden(data + page + ".png", shot, kGoldenTolerance);
    }
}

} // namespace
} // namespace velisto::test
