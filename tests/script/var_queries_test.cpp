// The [var] queries of the running system: what each writes, and where it writes nothing at all.
#include "lua/lua_binding.h"
#include "script/interpreter_fixture.h"

#include <initializer_list>
#include <set>
#include <sstream>
#include <utility>

#include "audio/sound_fixtures.h"
#include "framework/file.h"
#include "framework/pack_file.h"
#include "support/requirement.h"

namespace velisto::test {
namespace {

using Attributes = std::initializer_list<std::pair<const char*, std::string>>;

// A game window whose state the test sets.
class FakeGameWindow : public CGameWindow {
public:
    // Checks what [var system=...] queries write. Each test starts an interpreter with Run, on the
    // fake window whose full-screen and minimised flags the test sets, or with the fixture's Boot.
    // Query then dispatches a var block named r with the system and any further attributes.
    // Results gathers r and every r.* variable as sorted name=value lines, so a whole answer is
    // compared at once. The save path, screen size, argument map, pack caches and root pack name
    // are process-wide, so SetUp and TearDown set and reset them. Packs come from a Python tool,
    // and font lists are compared with fontconfig's fc-list.
    bool IsFullScreen() const override { return fullScreen; }
    bool IsMinimized() const override { return minimized; }

    // The overrides read these fields, so a test can flip them between queries without restarting.
    bool fullScreen = false;
    bool minimized = false;
};

class VarQueryTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        // The save data path points at the save folder made here; file_exists with save=1 looks
        // there.
        std::filesystem::create_directories(m_dir.Path() / "save");
        CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, (m_dir.Path() / "save").string());
    }

    void TearDown() override
    {
        // The settings object is a shared instance that outlives the test. The values tests change
        // are therefore put back, and the pack caches and root pack name reset, before the next
        // test.
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        settings.SetInt(settings::kWidth, 0);
        settings.SetInt(settings::kHeight, 0);
        settings.SetStringMap(settings::kApplicationArguments, {});
        ClearPackCaches();
        SetRootPackName("root.pfs");
        InterpreterTest::TearDown();
    }

    // As Boot, on the fake game window.
    CVelisto& Run(const std::string& script)
    {
        Write("main.iet", script + "[stop]\n");
        // The previous interpreter is dropped before the new one, with a fresh key source, is
        // built on the fake window.
        m_core.reset();
        m_keys = std::make_shared<fakes::FakeKeySource>();
        m_core = std::make_shared<CVelisto>(m_gameWindow, MakeLua, m_keys, m_mixer);
        // Start returns false on success, and one frame then runs the script.
        EXPECT_FALSE(m_core->Start(false));
        Frame();
        return *m_core;
    }

    void Query(const std::string& system, Attributes attributes = {})
    {
        // Every query writes into the variable r; the attributes are added after system on the
        // block.
        CScriptBlock block("var", "name", "r");
        block.SetParameter("system", system);
        for (const auto& [key, value] : attributes) block.SetParameter(key, value);
        m_core->DispatchTag(block, false);
    }

    CVelistoVariables& Variables() { return m_core->GetVariables(); }
    std::string Text(const std::string& name) { return Variables().GetText(name); }
    bool Exists(const std::string& name) { return Variables().Find(name) != nullptr; }
    // Every variable named r or r.<anything>, as "name=value" lines in name order.
    std::string Results()
    {
        std::set<std::string> lines;
        for (const auto& [name, value] : Variables().GetMap()) {
            // rfind from position 0 is a prefix test. The set puts the lines in byte order, which
            // is the order the expected strings follow.
            if (name == "r" || name.rfind("r.", 0) == 0) lines.insert(name + "=" + value.ToText());
        }
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
    // Results sees all of r, so this is called before queries whose output is compared whole.
    void ClearResults() { Variables().Clear("r"); }

    FakeGameWindow m_gameWindow;
};

TEST_F(VarQueryTest, PlatformScreenAndWindow)
{
    // These are set before Run, so the query reports these values and not the window's.
    CDynamicVariables::GetInstance().SetInt(settings::kWidth, 1280);
    CDynamicVariables::GetInstance().SetInt(settings::kHeight, 720);
    Run("");
    struct Case {
        const char* name;
        const char* system;
        bool fullScreen;
        bool minimized;
        const char* expected;
    };
    const Case cases[] = {
        {"os stays the name scripts branch on", "os", false, false, "r=windows\n"},
        {"screen width from the ini, not the window", "screen_width", false, false, "r=1280\n"},
        {"screen height", "screen_height", false, false, "r=720\n"},
        {"in a window", "fullscreen", false, false, "r=0\n"},
        {"full screen", "fullscreen", true, false, "r=1\n"},
        {"shown", "minimize", false, false, "r=0\n"},
        {"minimised", "minimize", false, true, "r=1\n"},
        {"minimised says nothing of full screen", "fullscreen", false, true, "r=0\n"},
    };
    for (const Case& c : cases) {
        m_gameWindow.fullScreen = c.fullScreen;
        m_gameWindow.minimized = c.minimized;
        ClearResults();
        Query(c.system);
        EXPECT_EQ(c.expected, Results()) << c.name;
    }
}

TEST_F(VarQueryTest, WindowStateOfAWindowThatIsNoGameWindow)
{
    // Boot uses the fixture's own window rather than FakeGameWindow, and both queries report 0
    // there.
    Boot("[stop]\n");
    Query("fullscreen");
    EXPECT_EQ("r=0\n", Results());
    // No clear is needed here, since the second query overwrites r.
    Query("minimize");
    EXPECT_EQ("r=0\n", Results()) << "no native window is no minimised one";
}

TEST_F(VarQueryTest, MessageLayerSizeMeasuresTheTextWrittenSoFar)
{
    Run("[font size=20]\n[print data=WWWW]\n");
    const auto& layer = m_core->GetStage().GetCurrentMessageLayer();
    ASSERT_TRUE(layer);
    Query("get_message_layer_width");
    const std::int32_t width = Variables().GetInt("r");
    // The width is the layer's text width cut to an integer; four W at size 20 must come to more
    // than 20.
    EXPECT_EQ(static_cast<std::int32_t>(layer->GetTextWidth()), width);
    EXPECT_GT(width, 20) << "four wide letters of size 20";
    Query("get_message_layer_height");
    EXPECT_GE(Variables().GetInt("r"), 20);
    EXPECT_EQ(static_cast<std::int32_t>(layer->GetTextBottom()), Variables().GetInt("r"));

    // Run restarts the interpreter, and the [rp] clears the page before the query.
    Run("[font size=20]\n[print data=WWWW]\n[rp]\n");
    Query("get_message_layer_width");
    EXPECT_EQ("r=0\n", Results()) << "a cleared page has no text";
}

TEST_F(VarQueryTest, MessageTagsListThePageAndItsFonts)
{
    // After the [rp], the page holds font face, print xy and font size 12; the size-30 font and
    // "old" belong to the page before.
    Run("[font size=30]\n[print data=old]\n[rp]\n[font face=\"a,b\"]\n[print data=xy]\n[font size=12]\n");
    struct Case {
        const char* name;
        Attributes attributes;
        bool fontsFirst;
    };
    const Case cases[] = {
        {"allfont absent", {}, false},
        {"allfont 0", {{"allfont", "0"}}, false},
        {"allfont 1", {{"allfont", "1"}}, true},
        {"allfont empty is on", {{"allfont", ""}}, true},
    };
    // The comma inside the face value is written with a backslash before it, so it does not split
    // the entry.
    const std::string page = "r.0=font,face,a\\,b\nr.1=print,data,xy\nr.2=font,size,12\n";
    for (const Case& c : cases) {
        ClearResults();
        Query("get_message_tags", c.attributes);
        const std::string results = Results();
        if (!c.fontsFirst) {
            EXPECT_EQ(page + "r.size=3\n", results) << c.name;
            continue;
        }
        // The stack as the page began.
        const auto& fonts = m_core->GetSaveData().GetFontStackRecords()[""];
        ASSERT_FALSE(fonts.empty());
        std::string expected;
        for (std::size_t i = 0; i < fonts.size(); ++i)
            expected += "r." + std::to_string(i) + "=" + fonts[i].ToString() + "\n";
        // The page's three tags follow the n font entries; for example, with n = 2 they are r.2 to
        // r.4 and r.size is 5.
        const std::size_t n = fonts.size();
        expected += "r." + std::to_string(n) + "=font,face,a\\,b\nr." + std::to_string(n + 1) + "=print,data,xy\nr." +
            std::to_string(n + 2) + "=font,size,12\nr.size=" + std::to_string(n + 3) + "\n";
        EXPECT_EQ(expected, results) << c.name;
        // The last font entry carries size 30, the font in force when the [rp] began this page.
        EXPECT_NE(std::string::npos, fonts.back().ToString().find("30")) << "the font of the page before";
    }
    ClearResults();
    Query("get_message_tags", {{"id", "never_shown"}, {"allfont", "1"}});
    EXPECT_EQ("", Results()) << "a layer without a page record writes not even a size";
}

TEST_F(VarQueryTest, BacklogTagsListAKeptPage)
{
    // Each [rp] keeps one page in the backlog: page 0 holds print first, and page 1 holds print
    // second and font size 14.
    Run("[print data=first]\n[rp]\n[print data=second]\n[font size=14]\n[rp]\n");
    Query("get_backlog_size");
    EXPECT_EQ("r=2\n", Results());
    struct Case {
        const char* name;
        const char* page;
        const char* allfont;
        const char* expected; // without the font entries
    };
    const Case cases[] = {
        {"oldest page", "0", nullptr, "r.0=print,data,first\nr.size=1\n"},
        {"newest page", "1", nullptr, "r.0=print,data,second\nr.1=font,size,14\nr.size=2\n"},
        {"negative page", "-1", "1", ""},
        {"page past the end", "2", "1", ""},
        {"page text reads as atoi", "1x", nullptr, "r.0=print,data,second\nr.1=font,size,14\nr.size=2\n"},
    };
    for (const Case& c : cases) {
        ClearResults();
        if (c.allfont)
            Query("get_backlog_tags", {{"page", c.page}, {"allfont", c.allfont}});
        else
            Query("get_backlog_tags", {{"page", c.page}});
        EXPECT_EQ(c.expected, Results()) << c.name;
    }
    ClearResults();
    Query("get_backlog_tags", {{"page", "1"}, {"allfont", "1"}});
    // With allfont, page 1's font stack comes first, so r.0 is a font entry and r.size is the
    // stack size plus the page's two tags.
    const auto& fonts = m_core->GetBackLog().GetFontStacks()[1];
    ASSERT_FALSE(fonts.empty());
    EXPECT_EQ("font", Text("r.0").substr(0, 4));
    EXPECT_EQ(static_cast<std::int32_t>(fonts.size()) + 2, Variables().GetInt("r.size"));
}

TEST_F(VarQueryTest, LayerInfoReadsTheLayerOrEveryLayer)
{
    // Creating grp.sub also makes the layer grp, which is why the map and list below count four
    // layers.
    Run("[lyc id=bg width=40 height=30 color=FF0000]\n"
        "[lyprop id=bg left=-5.9 top=7 alpha=127.9 xscale=150 yscale=50 rotate=30.7 layermode=add negative=1 "
        "colormultiply=80FF0000]\n"
        "[lyc id=grp.sub width=8 height=8 color=00FF00]\n[lyprop id=grp.sub visible=0]\n"
        "[lyc id=box width=2 height=2 color=0000FF]\n[lyprop id=box grayscale=1]\n");
    Query("get_layer_info", {{"id", "bg"}});
    // Fractions are cut toward zero: left -5.9 gives -5, alpha 127.9 gives 127 and rotate 30.7
    // gives 30. colormultiply 80FF0000, read as a signed 32-bit integer, is 2164195328 -
    // 4294967296 = -2130771968.
    EXPECT_EQ("r.alpha=127\nr.colormultiply=-2130771968\nr.grayscale=0\nr.height=30\nr.layermode=1\nr.left=-5\n"
              "r.negative=1\nr.rotate=30\nr.top=7\nr.visible=1\nr.width=40\nr.xscale=150\nr.yscale=50\n",
              Results());

    ClearResults();
    Query("get_layer_info", {{"id", "nothing"}});
    EXPECT_EQ("", Results()) << "an id that names no layer writes nothing";
    Query("get_layer_info", {{"id", "bg.sub"}});
    EXPECT_EQ("", Results()) << "an image layer holds no layers";

    // style=map keys each field by the layer's full id with its dots kept, as in r.grp.sub.width.
    Query("get_layer_info", {{"style", "map"}});
    EXPECT_EQ(4, Variables().GetInt("r.size"));
    EXPECT_EQ("grp", Text("r.grp.id"));
    EXPECT_EQ("grp.sub", Text("r.grp.sub.id"));
    EXPECT_EQ(0, Variables().GetInt("r.grp.sub.visible"));
    EXPECT_EQ(8, Variables().GetInt("r.grp.sub.width"));
    EXPECT_EQ(1, Variables().GetInt("r.box.grayscale"));
    EXPECT_EQ(127, Variables().GetInt("r.bg.alpha"));

    ClearResults();
    // style=list numbers the entries r.0 to r.3 in an order the test does not fix. The ids are
    // therefore gathered into a set, and each entry's fields are checked against its own id.
    Query("get_layer_info", {{"style", "list"}});
    EXPECT_EQ(4, Variables().GetInt("r.size"));
    std::set<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        const std::string prefix = "r." + std::to_string(i);
        const std::string id = Text(prefix + ".id");
        ids.insert(id);
        // Each entry's fields belong to its own id.
        EXPECT_EQ(id == "box" ? 1 : 0, Variables().GetInt(prefix + ".grayscale")) << prefix;
        EXPECT_EQ(id == "grp.sub" ? 0 : 1, Variables().GetInt(prefix + ".visible")) << prefix;
    }
    EXPECT_EQ((std::set<std::string>{"bg", "box", "grp", "grp.sub"}), ids);
}

TEST_F(VarQueryTest, SoundInfoReadsTheMusicAndTheEffectChannels)
{
    // This makes a 2-second mono tone of signed 16-bit samples at 22050 Hz, played below as a
    // sound effect.
    MakeTone(m_dir / "se.wav", "pcm_s16le", 22050, 1, 2.0);
    Run("");
    // Without music, channel 0 still reports gain -1, pan 0 and playing 0, with r.size 0 effect
    // channels.
    Query("get_sound_info");
    EXPECT_EQ("r.gain=-1\nr.pan=0\nr.playing=0\nr.size=0\n", Results()) << "no music: channel 0 is no sound";

    // zeta starts first and loops; alpha is panned to -300 and zeta faded to gain 400.
    Run("[seplay id=zeta file=se.wav loop=1]\n[seplay id=alpha file=se.wav]\n[sepan id=alpha pan=-300]\n"
        "[sefade id=zeta gain=400]\n");
    ClearResults();
    Query("get_sound_info");
    // Effect channels are listed by name, so alpha is r.0 even though zeta started first. zeta,
    // started with loop=1, reports playing 2 where alpha reports 1, and the gains read 1000
    // unfaded and 400 faded.
    EXPECT_EQ("r.0.gain=1000\nr.0.id=alpha\nr.0.pan=-300\nr.0.playing=1\n"
              "r.1.gain=400\nr.1.id=zeta\nr.1.pan=0\nr.1.playing=2\n"
              "r.gain=-1\nr.pan=0\nr.playing=0\nr.size=2\n",
              Results())
        << "channels in byte order of their names";

    ClearResults();
    Query("get_sound_info", {{"id", "zeta"}});
    EXPECT_EQ("r.gain=400\nr.pan=0\nr.playing=2\n", Results());
    // There is no clear in between, so the gain and pan left by the zeta query show that an
    // unknown id writes only playing.
    Query("get_sound_info", {{"id", "nobody"}});
    EXPECT_EQ("r.gain=400\nr.pan=0\nr.playing=0\n", Results()) << "only playing is written for an unknown channel";
}

TEST_F(VarQueryTest, FileExistsLooksInTheGameOrTheSaveFolderAndThePacks)
{
    Write("loose.txt", "x");
    Write("save/slot1.png", "x");
    std::filesystem::create_directories(m_dir.Path() / "src");
    Write("src/packed.txt", "packed");
    // make_pack.py builds root.pfs holding src/packed.txt under the name packed.txt. The echo runs
    // only if the script succeeded, so finding "made" checks that the pack was built.
    const std::string make = VELISTO_PYTHON " " + Quote(std::string(VELISTO_SOURCE_DIR) + "/tests/tools/make_pack.py") +
        " " + Quote(m_dir / "root.pfs") + " --version 6 " + Quote("packed.txt=@" + (m_dir / "src/packed.txt")) +
        " && echo made";
    ASSERT_NE(std::string::npos, RunCommand(make).find("made")) << make;
    // The caches are cleared and the new pack named before Run, so the interpreter starts with it.
    ClearPackCaches();
    SetRootPackName((m_dir / "root.pfs"));
    Run("");
    struct Case {
        const char* name;
        const char* system;
        Attributes attributes;
        const char* expected;
    };
    // save=1 resolves file against the save folder and save=0 against the game folder; packs
    // answer either way, and paths leading out of the read roots give 0.
    const Case cases[] = {
        {"loose game file", "file_exists", {{"file", "loose.txt"}}, "r=1\n"},
        {"the other spelling", "file_exist", {{"file", "loose.txt"}}, "r=1\n"},
        {"only in the pack", "file_exists", {{"file", "packed.txt"}}, "r=1\n"},
        {"missing", "file_exists", {{"file", "none.txt"}}, "r=0\n"},
        {"no file attribute", "file_exists", {}, "r=0\n"},
        {"save folder through the game folder", "file_exists", {{"file", "save/slot1.png"}}, "r=1\n"},
        {"saved slot", "file_exists", {{"file", "slot1.png"}, {"save", "1"}}, "r=1\n"},
        {"save 0 looks in the game folder", "file_exists", {{"file", "slot1.png"}, {"save", "0"}}, "r=0\n"},
        {"missing slot", "file_exists", {{"file", "slot2.png"}, {"save", "1"}}, "r=0\n"},
        {"game file is no saved file", "file_exists", {{"file", "loose.txt"}, {"save", "1"}}, "r=0\n"},
        {"packs are searched for saves too", "file_exists", {{"file", "packed.txt"}, {"save", "1"}}, "r=1\n"},
        {"no way out of the save folder", "file_exists", {{"file", "../loose.txt"}, {"save", "1"}}, "r=0\n"},
        {"no absolute path", "file_exists", {{"file", "/etc/passwd"}}, "r=0\n"},
        {"no way out of the game folder", "file_exists", {{"file", "../../../etc/passwd"}}, "r=0\n"},
    };
    // Reads stay inside the game and save folders, as start-up confines them.
    SetReadRoots({m_dir.Path().string(), (m_dir.Path() / "save").string()});
    for (const Case& c : cases) {
        ClearResults();
        Query(c.system, c.attributes);
        EXPECT_EQ(c.expected, Results()) << c.name;
    }
    SetReadRoots({});
    EXPECT_EQ(m_dir.Path(), std::filesystem::current_path()) << "the working folder never changes";
}

TEST_F(VarQueryTest, ExeParameterCopiesTheCommandLine)
{
    Run("");
    // The argument map is emptied after Run, and an empty map writes nothing.
    CDynamicVariables::GetInstance().SetStringMap(settings::kApplicationArguments, {});
    Query("get_exe_parameter");
    EXPECT_EQ("", Results());
    // Each argument becomes r.<key> with its value, even an empty one; Results sorts 0 before
    // debug before fsr.
    CDynamicVariables::GetInstance().SetStringMap(settings::kApplicationArguments,
                                                  {{"fsr", ""}, {"0", "game"}, {"debug", "2"}});
    Query("get_exe_parameter");
    EXPECT_EQ("r.0=game\nr.debug=2\nr.fsr=\n", Results()) << "no size is written";
}

// fontconfig's own listing is the oracle.
std::set<std::string> FcFamilies(const std::string& pattern)
{
    // fc-list prints one line per face, which may hold several family names separated by commas;
    // the set keeps each name once.
    std::set<std::string> families;
    std::istringstream lines(RunCommand("fc-list " + Quote(pattern) + " family"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream names(line);
        for (std::string name; std::getline(names, name, ',');)
            if (!name.empty()) families.insert(name);
    }
    return families;
}

TEST_F(VarQueryTest, FontListsJapaneseOutlineFamiliesAndTheirVerticalNames)
{
    const std::set<std::string> japanese = FcFamilies(":lang=ja:outline=true");
    // The test needs at least one Japanese outline font on the host.
    VELISTO_REQUIRE(!japanese.empty(), "a Japanese outline font");
    Run("");
    const auto listed = [&](Attributes attributes) {
        ClearResults();
        Query("get_font", attributes);
        std::set<std::string> names;
        const std::int32_t size = Variables().GetInt("r.size");
        std::string previous;
        for (std::int32_t i = 0; i < size; ++i) {
            const std::string name = Text("r." + std::to_string(i));
            // Starting from the empty string, a strict less-than check on each name proves both
            // ascending order and that no name repeats.
            EXPECT_LT(previous, name) << "ascending byte order, each once";
            previous = name;
            names.insert(name);
        }
        return names;
    };
    EXPECT_EQ(japanese, listed({})) << "horizontal names only";
    EXPECT_EQ(japanese, listed({{"vertical", "0"}}));
    std::set<std::string> vertical;
    // The vertical names are the horizontal ones with @ in front.
    for (const std::string& name : japanese) vertical.insert("@" + name);
    EXPECT_EQ(vertical, listed({{"vertical", "1"}}));

    // Dual-width faces count as fixed pitch: half-width Latin, full-width kana and kanji.
    std::set<std::string> fixed;
    // Each fc-list pattern names one spacing, so the three lists are merged into one set.
    for (const char* spacing : {"dual", "mono", "charcell"}) {
        const std::set<std::string> some = FcFamilies(std::string(":lang=ja:outline=true:spacing=") + spacing);
        fixed.insert(some.begin(), some.end());
    }
    EXPECT_EQ(fixed, listed({{"monospace", "1"}}));
}

} // namespace
} // namespace velisto::test
