// Settings store: the singleton's life, typed reads, absent keys and wrong-typed reads.
#include "framework/dynamic_variables.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/setting_keys.h"

namespace velisto {
namespace {

using StringMap = CDynamicVariables::StringMap;

// Starts from no instance, in case an earlier test left one behind.
TEST(DynamicVariablesTest, InstanceLivesUntilDestroyed)
{
    CDynamicVariables::DestroyInstance();
    CDynamicVariables& store = CDynamicVariables::GetInstance();
    // GetInstance hands back the same object until DestroyInstance is called.
    EXPECT_EQ(&store, &CDynamicVariables::GetInstance());
    store.SetInt(settings::kWidth, 640);
    EXPECT_EQ(CDynamicVariables::GetInstance().GetInt(settings::kWidth), 640);

    CDynamicVariables::DestroyInstance();
    // A second destroy with no instance in place is harmless.
    CDynamicVariables::DestroyInstance();
    // After a destroy the next GetInstance builds an empty store, so the width reads as 0.
    EXPECT_EQ(CDynamicVariables::GetInstance().GetInt(settings::kWidth), 0);
    std::string out = "kept";
    // The key is gone: TryGetString returns true for an absent key and leaves the output as it
    // was.
    EXPECT_TRUE(CDynamicVariables::GetInstance().TryGetString(settings::kWidth, out));
    // Leaves no instance behind for later tests.
    CDynamicVariables::DestroyInstance();
}

TEST(DynamicVariablesTest, ValuesRoundTripAndKeysStayApart)
{
    CDynamicVariables store;
    const StringMap arguments{{"0", "game"}, {"debug", "1"}};
    store.SetBool(settings::kResizable, true);
    store.SetInt(settings::kWidth, -5);
    // The embedded NUL survives, so strings are stored by length, not up to the first zero byte.
    store.SetString(settings::kApplicationPath, std::string("a\0b", 3));
    store.SetStringMap(settings::kApplicationArguments, arguments);
    store.SetString("applicationpath", "other");

    EXPECT_TRUE(store.GetBool(settings::kResizable));
    EXPECT_EQ(store.GetInt(settings::kWidth), -5);
    EXPECT_EQ(store.GetString(settings::kApplicationPath), std::string("a\0b", 3));
    EXPECT_EQ(store.GetString("applicationpath"), "other") << "keys are case-sensitive";
    StringMap map;
    // The Try forms return false when the key is found and holds the requested type.
    EXPECT_FALSE(store.TryGetStringMap(settings::kApplicationArguments, map));
    EXPECT_EQ(map, arguments);
}

TEST(DynamicVariablesTest, AbsentKeysReadAsDefaults)
{
    CDynamicVariables store;
    // An absent key reads as its type's default: empty, zero or false.
    EXPECT_EQ(store.GetString("x"), "");
    EXPECT_EQ(store.GetInt("x"), 0);
    EXPECT_FALSE(store.GetBool("x"));

    std::string text = "unchanged";
    EXPECT_TRUE(store.TryGetString("x", text));
    EXPECT_EQ(text, "unchanged");
    StringMap map{{"k", "v"}};
    // An absent key leaves the output's old contents in place.
    EXPECT_TRUE(store.TryGetStringMap("x", map));
    EXPECT_EQ(map, (StringMap{{"k", "v"}}));
}

TEST(DynamicVariablesTest, TryFormsReplaceOutContents)
{
    CDynamicVariables store;
    store.SetString("s", "new");
    store.SetStringMap("m", {{"b", "2"}});
    std::string text = "old text";
    StringMap map{{"a", "1"}};
    EXPECT_FALSE(store.TryGetString("s", text));
    // A found value replaces the output's whole contents, so the old "a" entry does not survive.
    EXPECT_FALSE(store.TryGetStringMap("m", map));
    EXPECT_EQ(text, "new");
    EXPECT_EQ(map, (StringMap{{"b", "2"}}));
}

TEST(DynamicVariablesTest, SettingReplacesValueOfAnyType)
{
    CDynamicVariables store;
    store.SetInt("k", 3);
    // Setting a key drops its old value whatever its type, so a read must ask for the last type
    // set.
    store.SetString("k", "text");
    EXPECT_EQ(store.GetString("k"), "text");
    store.SetBool("k", false);
    EXPECT_FALSE(store.GetBool("k"));
    // There is no conversion between types: reading a bool as a string throws boost::bad_any_cast.
    EXPECT_THROW(store.GetString("k"), boost::bad_any_cast);
}

TEST(DynamicVariablesTest, WrongTypedReadThrowsBadCast)
{
    using Read = std::function<void(const CDynamicVariables&)>;
    struct Case {
        const char* name;
        Read read;
    };
    const Case cases[] = {
        {"GetStringOfInt", [](const CDynamicVariables& s) { s.GetString("int"); }},
        {"GetIntOfBool", [](const CDynamicVariables& s) { s.GetInt("bool"); }},
        {"GetBoolOfInt", [](const CDynamicVariables& s) { s.GetBool("int"); }},
        {"GetIntOfString", [](const CDynamicVariables& s) { s.GetInt("string"); }},
        {"GetStringOfMap", [](const CDynamicVariables& s) { s.GetString("map"); }},
        {"TryGetStringOfMap",
         [](const CDynamicVariables& s) {
             std::string out;
             (void)s.TryGetString("map", out);
         }},
        {"TryGetStringMapOfString",
         [](const CDynamicVariables& s) {
             StringMap out;
             (void)s.TryGetStringMap("string", out);
         }},
    };
    CDynamicVariables store;
    store.SetInt("int", 1);
    store.SetBool("bool", true);
    store.SetString("string", "1");
    // Even an empty map is stored as a map, so reading it as a string throws.
    store.SetStringMap("map", {});
    // Each read asks for a type other than the stored one, including the string "1" read as an
    // int.
    for (const Case& c : cases) EXPECT_THROW(c.read(store), boost::bad_any_cast) << c.name;
}

} // namespace
} // namespace velisto
