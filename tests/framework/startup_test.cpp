// Command-line parsing and joining, and "system.ini" values landing in the settings store.
#include <gtest/gtest.h>

#include "framework/startup.h"

#include <memory>
#include <string>
#include <utility>

#include "framework/dynamic_variables.h"
#include "framework/ini.h"
#include "framework/setting_keys.h"

namespace velisto {
namespace {

// Each case parses into an empty map and compares the whole map, so a stray key fails as surely as
// a wrong value. A token opening with / or - is a switch named by the rest of that token. The next
// plain token becomes its value, and with none the value is empty. Other tokens take positional
// keys "0", "1" and so on. Quotes of either kind group text and are dropped, and only spaces
// separate tokens.
TEST(ParseCommandLine, Cases)
{
    struct Case {
        const char* name;
        const char* line;
        CommandLineMap expected;
    };
    // A closing quote ends a token even with no space after it, so "ab"cd gives two positionals.
    // An unclosed quote runs to the end of the line. A bare slash makes a switch with an empty
    // name, and a repeated switch keeps its last value.
    const Case cases[] = {
        {"empty", "", {}},
        {"lone switch", "/s", {{"s", ""}}},
        {"switches, quotes and a positional", "-x 1 /y 'a b' c", {{"x", "1"}, {"y", "a b"}, {"0", "c"}}},
        {"double quotes", "/y \"a b\"", {{"y", "a b"}}},
        {"switch after switch", "/a /b", {{"a", ""}, {"b", ""}}},
        {"switch followed by spaces", "/a   ", {{"a", ""}}},
        {"quoted value then text", "\"ab\"cd", {{"0", "ab"}, {"1", "cd"}}},
        {"unclosed quote", "/k 'a b c", {{"k", "a b c"}}},
        {"tab is ordinary", "a\tb", {{"0", "a\tb"}}},
        {"name keeps = and :", "/k=v:w x", {{"k=v:w", "x"}}},
        {"lone slash", "/ v", {{"", "v"}}},
        {"later key wins", "/a 1 /a 2", {{"a", "2"}}},
        {"switch name with dash", "-fsr -packkey ab", {{"fsr", ""}, {"packkey", "ab"}}},
    };
    for (const Case& c : cases) {
        CommandLineMap map;
        ParseCommandLine(c.line, map);
        EXPECT_EQ(c.expected, map) << c.name;
    }
}

// The expected map has no entry for "velisto", so JoinArguments leaves out argv[0] and "/tmp"
// becomes positional "0". The joined line must guard the space in "with space" and the inner
// double quotes of say "x" so that each argument parses back unchanged, while -k takes the next
// argument as its value.
TEST(JoinArguments, RoundTripsThroughTheParser)
{
    // "/tmp" is a folder, so it must stay a positional value rather than become a switch.
    const char* argv[] = {"velisto", "/tmp", "with space", "-fsr", "-k", "say \"x\""};
    CommandLineMap map;
    ParseCommandLine(JoinArguments(6, argv), map);
    const CommandLineMap expected = {{"0", "/tmp"}, {"1", "with space"}, {"fsr", ""}, {"k", "say \"x\""}};
    EXPECT_EQ(expected, map);
}

// Each ini name lands under its key with its type. The key texts are pinned: renaming one would
// silently part a writer from its readers.
TEST(ApplySystemIni, EachIniNameLandsUnderItsKeyWithItsType)
{
    // Kind picks which store getter reads a value back, so one table covers ints, flags and text.
    enum Kind { INT, BOOL, TEXT };
    struct Case {
        const char* iniLine;
        const char* key;
        const char* keyText;
        Kind kind;
        const char* expected; // decimal for INT, "1"/"0" for BOOL
    };
    // Ini names differ from key texts in more than case: SAVEPATH_CSIDL becomes SavePathCSIDL.
    // DEBUG_MODE is read as an int, not a flag, and CHARSET=utf-8 comes back as UTF-8.
    const Case cases[] = {
        {"WIDTH=640", settings::kWidth, "ini.Width", INT, "640"},
        {"HEIGHT=480", settings::kHeight, "ini.Height", INT, "480"},
        {"SIDECUT=1", settings::kSideCut, "ini.SideCut", BOOL, "1"},
        {"SIDE_PICTURE=side.png", settings::kSidePicture, "ini.SidePicture", TEXT, "side.png"},
        {"SURFACE_CACHE_SIZE=64", settings::kSurfaceCacheSize, "ini.SurfaceCacheSize", INT, "64"},
        {"FONT_CACHE_SIZE=32", settings::kFontCacheSize, "ini.FontCacheSize", INT, "32"},
        {"POWER_SAVING=2", settings::kPowerSaving, "ini.PowerSaving", INT, "2"},
        {"BOOT=start.iet", settings::kBoot, "ini.Boot", TEXT, "start.iet"},
        {"CHARSET=utf-8", settings::kCharset, "ini.Charset", TEXT, "UTF-8"},
        {"NO_SAVE=1", settings::kNoSave, "ini.NoSave", BOOL, "1"},
        {"DEBUG_MODE=1", settings::kDebugMode, "ini.DebugMode", INT, "1"},
        {"DEBUG_LEVEL=3", settings::kDebugLevel, "ini.DebugLevel", INT, "3"},
        {"SCREEN_SAVER=1", settings::kScreenSaver, "ini.ScreenSaver", BOOL, "1"},
        {"SCREEN_SAVER_TITLE=Title", settings::kScreenSaverTitle, "ini.ScreenSaverTitle", TEXT, "Title"},
        {"SAVEPATH=save", settings::kSavePath, "ini.SavePath", TEXT, "save"},
        {"SAVEPATH_CSIDL=5", settings::kSavePathCSIDL, "ini.SavePathCSIDL", INT, "5"},
        {"FRAMELESS=1", settings::kFrameless, "ini.Frameless", BOOL, "1"},
        {"RESIZABLE=1", settings::kResizable, "ini.Resizable", BOOL, "1"},
        {"FIXED_ASPECT_RATIO=1", settings::kFixedAspectRatio, "ini.FixedAspectRatio", BOOL, "1"},
        {"FORCE_SOFTWARE_RENDER=1", settings::kForceSoftwareRender, "ini.ForceSoftwareRender", BOOL, "1"},
        {"PREVENT_MULTIPLE_PROCESS=game", settings::kPreventMultipleProcess, "ini.PreventMultipleProcess", TEXT,
         "game"},
    };
    // Every line goes under the one section later passed to ApplySystemIni, so a single call
    // covers all cases.
    std::string text = "[WINDOWS]\n";
    for (const Case& c : cases) text += std::string(c.iniLine) + "\n";
    auto ini = std::make_shared<CIni>();
    // A false return is taken as success, and on failure the test stops since nothing could be
    // checked.
    ASSERT_FALSE(ini->Parse(text));
    CDynamicVariables store;
    ApplySystemIni(store, "WINDOWS", ini);
    for (const Case& c : cases) {
        // Pins each constant to its literal, then reads through the literal, so a reader knowing
        // only the text finds what was written.
        EXPECT_STREQ(c.key, c.keyText) << c.iniLine;
        switch (c.kind) {
        // Ints compare as decimal text so the table needs one expected column: WIDTH=640 reads
        // back as 640, printed "640".
        case INT: EXPECT_EQ(std::to_string(store.GetInt(c.keyText)), c.expected) << c.iniLine; break;
        case BOOL: EXPECT_EQ(store.GetBool(c.keyText) ? "1" : "0", std::string(c.expected)) << c.iniLine; break;
        case TEXT: EXPECT_EQ(store.GetString(c.keyText), c.expected) << c.iniLine; break;
        }
    }
}

// The keys start-up works out keep their texts too.
TEST(SettingKeys, StartUpKeysKeepTheirTexts)
{
    const std::pair<const char*, const char*> cases[] = {
        {settings::kApplicationPath, "ApplicationPath"},
        {settings::kApplicationArguments, "ApplicationArguments"},
        {settings::kGameDataPath, "GameDataPath"},
        {settings::kSaveDataPath, "SaveDataPath"},
    };
    for (const auto& [key, text] : cases) EXPECT_STREQ(key, text);
}

// A value the ini leaves absent or empty, or puts in another section, keeps what the store held.
TEST(ApplySystemIni, AbsentEmptyAndOtherSectionValuesKeepTheStoreValue)
{
    auto ini = std::make_shared<CIni>();
    // WIDTH is present but empty, HEIGHT sits only under [OTHER], and BOOT is absent: one line for
    // each rule in the test name.
    ASSERT_FALSE(ini->Parse("[WINDOWS]\nWIDTH=\n[OTHER]\nHEIGHT=1\n"));
    CDynamicVariables store;
    // Seeding first lets the checks tell a kept value from an overwritten one. For example, the
    // empty WIDTH must leave 800 rather than 0.
    store.SetInt(settings::kWidth, 800);
    store.SetInt(settings::kHeight, 600);
    store.SetString(settings::kBoot, "main.iet");
    ApplySystemIni(store, "WINDOWS", ini);
    EXPECT_EQ(store.GetInt(settings::kWidth), 800);
    EXPECT_EQ(store.GetInt(settings::kHeight), 600);
    EXPECT_EQ(store.GetString(settings::kBoot), "main.iet");
}

} // namespace
} // namespace velisto
