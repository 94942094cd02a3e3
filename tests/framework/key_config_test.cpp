// Key configuration: the default table, clicks and holds of actions, Alt+Enter, save data.
#include "fakes/fake_key_source.h"
#include "framework/input.h"
#include "framework/key_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velisto {
namespace {

using fakes::FakeKeySource;

// Members are initialized in declaration order, so keys exists before input is built over it, and
// input exists before config. Each test builds its own fixture, so key state never carries over
// from another case.
struct KeyConfigFixture {
    std::shared_ptr<FakeKeySource> keys = std::make_shared<FakeKeySource>();
    CVelistoInput input{keys, nullptr};
    CVelistoKeyConfig config;
    // The clock value handed to Update: starting at 1000, the first Frame passes 1016 and the
    // second 1032.
    std::uint32_t now = 1000;

    // One frame with these keys physically down.
    void Frame(std::initializer_list<int> down)
    {
        // Clearing first makes each frame hold exactly the listed keys, so a key left out of the
        // list counts as released in that frame.
        keys->down.reset();
        for (int code : down) keys->Set(code, true);
        input.Update(now += 16);
    }
    std::vector<int> ClickedActions()
    {
        // Actions 0 to 16 are scanned, past the last bound action 14, so unbound 15 and 16 must
        // never show up. Results come in ascending order, and the expected vectors follow that
        // order.
        std::vector<int> actions;
        for (int action = 0; action <= 16; ++action) {
            if (config.IsActionClicked(action)) actions.push_back(action);
        }
        return actions;
    }
};

TEST(KeyConfigTest, DefaultTableMatchesTheDocumentedOne)
{
    // Holds every code that any default row uses. Rows 4, 10 and 13 take all of these codes and
    // both wheel directions.
    const std::set<int> all = {1, 2, 13, 16, 17, 27, 32, 38, 40, 65, 139, 140, 143, 151, 152, 153, 154};
    // Row 11 takes every code except 1 and 13, which the cases below use as the left click and
    // Enter.
    std::set<int> allButClickAndEnter = all;
    allButClickAndEnter.erase(1);
    allButClickAndEnter.erase(13);
    struct Row {
        int action;
        std::set<int> codes;
        bool wheelUp, wheelDown;
    };
    const std::vector<Row> rows = {
        {0, {1, 13}, false, true},
        {1, {2, 27, 139}, false, false},
        {2, {2, 27, 139}, false, false},
        {3, {32, 154}, false, false},
        {4, all, true, true},
        {5, {38, 151}, true, false},
        {6, {2, 27, 139}, false, false},
        {7, {38, 151}, true, false},
        {8, {40, 153}, false, true},
        {9, {65, 143}, false, false},
        {10, all, true, true},
        {11, allButClickAndEnter, true, false},
        {12, {16, 152}, false, false},
        {13, all, true, true},
        {14, {17, 140}, false, false},
    };
    CVelistoKeyConfig config;
    for (const Row& row : rows) {
        EXPECT_EQ(config.GetKeyMap()[row.action], row.codes) << "action " << row.action;
        EXPECT_EQ(config.GetWheelUp()[row.action], row.wheelUp) << "action " << row.action;
        EXPECT_EQ(config.GetWheelDown()[row.action], row.wheelDown) << "action " << row.action;
    }
    // Equal size shows that no action outside 0 to 14 is bound by default.
    EXPECT_EQ(config.GetKeyMap().size(), rows.size());
}

TEST(KeyConfigTest, KeysTriggerTheirActionsInTheSameFrame)
{
    struct Case {
        const char* name;
        std::initializer_list<int> down;
        std::vector<int> actions;
    };
    // Expected actions are the rows whose sets hold a down key. For example, space 32 is in rows 3
    // and 11 and in the all-code rows 4, 10 and 13. With Alt (18) and Enter (13) down, every
    // action whose set holds 13 is refused even when space, another of its codes, is also down.
    // That leaves only 3 and 11.
    const Case cases[] = {
        {"left click", {1}, {0, 4, 10, 13}},
        {"Enter", {13}, {0, 4, 10, 13}},
        {"space is seen by every test", {32}, {3, 4, 10, 11, 13}},
        {"Alt+Enter refuses every action bound to Enter", {18, 13}, {}},
        {"Alt+Enter with space still refuses the Enter actions", {18, 13, 32}, {3, 11}},
        {"Alt alone does not matter", {18, 27}, {1, 2, 4, 6, 10, 11, 13}},
        {"Alt with a click", {18, 1}, {0, 4, 10, 13}},
    };
    for (const Case& c : cases) {
        KeyConfigFixture f;
        // An empty frame comes first, so each listed key goes from up to down between two frames
        // and counts as a click.
        f.Frame({});
        f.Frame(c.down);
        EXPECT_EQ(f.ClickedActions(), c.actions) << c.name;
    }
}

TEST(KeyConfigTest, WheelNotchIsConsumedByTheFirstActionThatTestsIt)
{
    KeyConfigFixture f;
    f.Frame({});
    f.input.SetKeyState(KEY_WHEEL_UP, KEY_STATE_PRESSED);
    // Rows 5 and 7 both take wheel up; the first query consumes the notch, so the second sees
    // none.
    EXPECT_TRUE(f.config.IsActionClicked(5));
    EXPECT_FALSE(f.config.IsActionClicked(7));

    f.input.SetKeyState(KEY_WHEEL_DOWN, KEY_STATE_PRESSED);
    // IsActionDown also sees a notch: row 0 takes wheel down and consumes it before row 8 asks.
    EXPECT_TRUE(f.config.IsActionDown(0)) << "one notch towards the user advances";
    EXPECT_FALSE(f.config.IsActionDown(8));
}

TEST(KeyConfigTest, HeldActionAndUnknownActions)
{
    KeyConfigFixture f;
    f.Frame({17});
    // Code 17 is down in two frames in a row, so action 14 is held rather than clicked.
    f.Frame({17});
    EXPECT_TRUE(f.config.IsActionDown(14));
    EXPECT_FALSE(f.config.IsActionClicked(14)) << "held, not clicked";
    // Action 15 has no entry and -1 is out of range; both answer false instead of failing.
    EXPECT_FALSE(f.config.IsActionDown(15));
    EXPECT_FALSE(f.config.IsActionDown(-1));
    // Emptying the set unbinds action 14 even though 17 is still down.
    f.config.GetKeyMap()[14].clear();
    EXPECT_FALSE(f.config.IsActionDown(14));
}

// The archive as a reader gets it from a file: its own buffer.
std::shared_ptr<CMemory> Copy(const std::shared_ptr<CMemory>& memory)
{
    // The bytes are copied into a new stream, so the reader never shares the writer's buffer.
    return MakeMemoryStream(std::vector<std::uint8_t>(memory->Data(), memory->Data() + memory->Size()));
}

TEST(KeyConfigTest, SaveAndLoadCarryTheKeyMapButNotTheWheelFlags)
{
    KeyConfigFixture f;
    f.config.Add(20, 65);
    f.config.Add(20, KEY_WHEEL_UP);
    // Stored among other save data, as a slot holds it.
    CSerializer writer;
    // A value under id 1 comes before the config under id 2, so loading must find the object by
    // its id among other data.
    writer.WriteValue32(std::uint32_t{1002}, 1);
    writer.SaveObject(f.config, 2);
    auto data = Copy(writer.Finish());
    ASSERT_TRUE(data);

    CVelistoKeyConfig loaded;
    // These are stale entries: one the saved map also has (3) and one it lacks (30). The equality
    // check below shows that loading replaces the whole map.
    loaded.GetKeyMap()[3] = {99};
    loaded.GetKeyMap()[30] = {1};
    CSerializer reader;
    // OpenMemory and LoadObject return false on success.
    ASSERT_FALSE(reader.OpenMemory(data));
    ASSERT_FALSE(reader.LoadObject(loaded, 2));
    EXPECT_EQ(loaded.GetKeyMap(), f.config.GetKeyMap());
    // Whatever Add made of the wheel code, the loaded object's wheel-up flag for action 20 stays
    // false, because wheel flags are not read from the archive.
    EXPECT_FALSE(loaded.GetWheelUp()[20]) << "wheel flags stay those of the current configuration";
    // The default wheel-down flag of action 0 survives the load.
    EXPECT_TRUE(loaded.GetWheelDown()[0]);
}

TEST(KeyConfigTest, LoadWithoutTheKeyMapLeavesItUnchanged)
{
    CSerializer writer;
    // Only a plain 32-bit value sits under id 2, so the archive holds no key map. Load's result is
    // not checked; the test checks only that the preset entry for action 3 survives.
    writer.WriteValue32(std::int32_t{7}, 2);
    auto data = Copy(writer.Finish());
    CVelistoKeyConfig config;
    config.GetKeyMap()[3] = {99};
    CSerializer reader;
    ASSERT_FALSE(reader.OpenMemory(data));
    config.Load(reader);
    EXPECT_EQ(config.GetKeyMap()[3], std::set<int>{99});
}

} // namespace
} // namespace velisto
