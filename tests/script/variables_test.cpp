// Variables: value conversions, the flat store, prefixes, local frames and slot persistence.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "core/velisto_variables.h"
#include "framework/serializer.h"

namespace velisto {
namespace {

// ToInt skips leading whitespace, then reads an optional sign and decimal digits, or base 16 only
// when the text starts with "0x" or "0X"; it stops at the first other character. Results act as
// unsigned 32 bits: 2147483648 becomes INT32_MIN, and anything past 4294967295, including
// -4294967296, reads as -1.
TEST(Variant, TextToIntFollowsUnsigned32BitConversion)
{
    struct Case {
        const char* text;
        std::int32_t expect;
    };
    const Case cases[] = {
        {"0x10", 16},
        {"0X1f", 31},
        {"0xffffffff", -1},
        {"0x1ffffffff", -1},
        {"0x", 0},
        {"0xg", 0},
        {"12ab", 12},
        {"abc", 0},
        {"", 0},
        {"-5", -5},
        {"+7", 7},
        {"  \t42", 42},
        {"-", 0},
        {"2147483648", INT32_MIN},
        {"4294967295", -1},
        {"4294967296", -1},
        {"99999999999999999999", -1},
        {"-4294967296", -1},
        {"-2147483648", INT32_MIN},
        // Only a leading "0x" selects base 16; elsewhere the x ends a decimal number.
        {" 0x10", 0},
        {"-0x10", 0},
        {"010", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CVariant v;
        v.SetText(c.text);
        EXPECT_EQ(v.ToInt(), c.expect);
        // Reading as an integer does not convert the value; it stays text with the same
        // characters.
        EXPECT_TRUE(v.IsText());
        EXPECT_EQ(v.ToText(), c.text);
    }
}

// IsNumeric accepts an optional minus with decimal digits, or 0x with hex digits, and also the
// bare "-" and "0X"; a space, a plus sign, a decimal point or a trailing letter makes it
// non-numeric. Equals needs a numeric value, so "abc" does not equal 0 though it reads as 0.
TEST(Variant, IsNumericAndEquals)
{
    struct Case {
        const char* text;
        bool numeric;
    };
    const Case cases[] = {
        {"-12", true}, {"0x1f", true}, {"0X", true},    {"-", true},    {"0", true},    {"1.5", false},
        {" 1", false}, {"", false},    {"0x1g", false}, {"12a", false}, {"--1", false}, {"+1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CVariant v;
        v.SetText(c.text);
        EXPECT_EQ(v.IsNumeric(), c.numeric);
    }
    CVariant text;
    text.SetText("abc");
    EXPECT_FALSE(text.Equals(0)); // reads as 0, but is no number
    text.SetText("0x10");
    EXPECT_TRUE(text.Equals(16));
    CVariant number;
    EXPECT_TRUE(number.Equals(0)); // a new value is the integer 0
    EXPECT_FALSE(number.IsText());
}

// Each Set replaces any conversion cached by an earlier ToText or ToInt, so the second read
// returns the new value.
TEST(Variant, SettingDropsTheCachedConversion)
{
    CVariant v;
    v.SetInt(-7);
    EXPECT_EQ(v.ToText(), "-7");
    v.SetInt(8);
    EXPECT_EQ(v.ToText(), "8");
    v.SetText("5");
    EXPECT_EQ(v.ToInt(), 5);
    v.SetText("6");
    EXPECT_EQ(v.ToInt(), 6);
    v.SetInt(INT32_MIN);
    EXPECT_EQ(v.ToText(), "-2147483648");
}

// Clear removes an existing name alone; for an absent name it removes every name starting with
// that name plus a dot, so "item" reaches item.a but not items or itemx.a. "item." is absent and
// nothing starts with "item..", so all four stay. An empty name clears everything.
TEST(Variables, ClearTakesTheNameOrElseEverythingUnderIt)
{
    struct Case {
        const char* label;
        std::vector<std::string> names;
        std::string clear;
        std::vector<std::string> remain;
    };
    const Case cases[] = {
        {"existing name only", {"item", "item.a", "items"}, "item", {"item.a", "items"}},
        {"prefix when absent", {"item.a", "item.b", "items", "item"}, "item.", {"item", "item.a", "item.b", "items"}},
        {"names under an absent name", {"item.a", "item.b", "items", "itemx.a"}, "item", {"items", "itemx.a"}},
        {"empty name clears all", {"a", "g.b"}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CVariables store;
        for (const auto& name : c.names) store.SetInt(name, 1);
        store.Clear(c.clear);
        std::vector<std::string> remain;
        for (const auto& entry : store.GetMap()) remain.push_back(entry.first);
        std::sort(remain.begin(), remain.end());
        EXPECT_EQ(remain, c.remain);
    }
}

// Creating a g. variable sets the flag; writing the same value in either form, setting non-global
// names or clearing g.a does not. SetInt of a number equal to a text's value keeps the text, while
// a different number stores an integer. SetText of the same decimal form keeps an integer, but
// "012" stores text.
TEST(VelistoVariables, GlobalsChangedOnlyWhenAGlobalValueChanges)
{
    CVelistoVariables store;
    store.SetInt("g.a", 0);
    EXPECT_TRUE(store.IsGlobalsChanged()); // created
    store.SetGlobalsChanged(false);

    store.SetInt("g.a", 0);
    store.SetText("g.a", "0");
    store.SetInt("a", 5);
    store.SetText("s.x", "y");
    store.Clear("g.a");
    EXPECT_FALSE(store.IsGlobalsChanged());

    store.SetText("g.t", "3");
    store.SetGlobalsChanged(false);
    store.SetInt("g.t", 3); // a text reading as 3: unchanged and still a text
    EXPECT_FALSE(store.IsGlobalsChanged());
    EXPECT_TRUE(store.Find("g.t")->IsText());
    store.SetInt("g.t", 4);
    EXPECT_TRUE(store.IsGlobalsChanged());
    EXPECT_FALSE(store.Find("g.t")->IsText());

    store.SetInt("n", 12);
    store.SetText("n", "12"); // equal decimal form: stays an integer
    EXPECT_FALSE(store.Find("n")->IsText());
    store.SetText("n", "012");
    EXPECT_TRUE(store.Find("n")->IsText());
}

// Reads check only the innermost frame and then the main store, and writes through the store go to
// the main store even when a frame holds the name. Each pop reveals the next frame out; a pop with
// none left does nothing.
TEST(VelistoVariables, FramesAnswerReadsButNeverTakeWrites)
{
    CVelistoVariables store;
    store.SetText("x", "main");
    store.SetText("y", "main y");
    CVelistoVariables& outer = store.PushLocalFrame();
    outer.SetText("y", "outer y");
    CVelistoVariables& inner = store.PushLocalFrame();
    inner.SetText("x", "frame");
    EXPECT_EQ(store.GetLocalFrame(), &inner);

    EXPECT_EQ(store.GetText("x"), "frame");
    EXPECT_EQ(store.GetText("y"), "main y"); // only the innermost frame is consulted
    store.SetText("x", "written");
    EXPECT_EQ(store.GetText("x"), "frame");
    EXPECT_EQ(inner.GetText("x"), "frame");

    store.PopLocalFrame();
    EXPECT_EQ(store.GetText("x"), "written");
    EXPECT_EQ(store.GetText("y"), "outer y");
    store.PopLocalFrame();
    store.PopLocalFrame(); // no frame left: nothing happens
    EXPECT_EQ(store.GetLocalFrame(), nullptr);
    EXPECT_EQ(store.GetText("y"), "main y");
}

// Clear("") keeps only s. names, and ClearLocal keeps g. and s. names; "gx" and "s" lack the dot
// and go in both. Neither sets the globals flag.
TEST(VelistoVariables, ClearAndClearLocalKeepTheirPrefixes)
{
    const std::vector<std::string> names = {"a", "t.b", "g.c", "s.d", "gx", "s"};
    auto remaining = [&](void (*action)(CVelistoVariables&)) {
        CVelistoVariables store;
        for (const auto& name : names) store.SetInt(name, 1);
        store.SetGlobalsChanged(false);
        action(store);
        EXPECT_FALSE(store.IsGlobalsChanged());
        std::vector<std::string> left;
        for (const auto& entry : store.ExportToMap()) left.push_back(entry.first);
        return left;
    };
    EXPECT_EQ(remaining([](CVelistoVariables& s) { s.Clear(""); }), (std::vector<std::string>{"s.d"}));
    EXPECT_EQ(remaining([](CVelistoVariables& s) { s.ClearLocal(); }), (std::vector<std::string>{"g.c", "s.d"}));
}

std::shared_ptr<CMemory> SaveStore(const CVelistoVariables& store)
{
    CSerializer writer;
    store.Save(writer);
    return writer.Finish();
}

// The assertion requires OpenMemory to return false before Load runs.
void LoadStore(CVelistoVariables& store, std::shared_ptr<CMemory> data)
{
    CSerializer reader;
    ASSERT_FALSE(reader.OpenMemory(std::move(data)));
    store.Load(reader);
}

// After loading, plain names come back as text even if saved as integers, and t. names are gone
// from both stores. The loading store's g. and s. values are kept over the saved ones, the saved
// frames replace the old ones, the quote character comes back, and the globals flag stays clear.
TEST(VelistoVariables, SlotSaveAndLoadKeepPlainNamesAsTextsAndFrames)
{
    CVelistoVariables saved;
    saved.AddQuoteChar('\'');
    saved.SetInt("n", 5);
    saved.SetText("s", "text");
    saved.SetInt("t.temp", 1);
    saved.SetInt("g.global", 1);
    saved.SetInt("s.system", 1);
    saved.PushLocalFrame().SetText("arg", "frame value");
    const auto data = SaveStore(saved);

    CVelistoVariables loaded;
    loaded.SetInt("stale", 1);
    loaded.SetInt("t.temp2", 1);
    loaded.SetInt("g.global", 2);
    loaded.SetInt("s.system", 3);
    loaded.PushLocalFrame().SetInt("old", 1);
    loaded.SetGlobalsChanged(false);
    LoadStore(loaded, data);

    EXPECT_TRUE(loaded.IsQuoteChar('\''));
    EXPECT_TRUE(loaded.Find("n")->IsText());
    EXPECT_EQ(loaded.GetText("n"), "5");
    EXPECT_EQ(loaded.GetText("s"), "text");
    EXPECT_EQ(loaded.Find("stale"), nullptr);
    EXPECT_EQ(loaded.Find("t.temp"), nullptr);
    EXPECT_EQ(loaded.Find("t.temp2"), nullptr);
    EXPECT_EQ(loaded.GetInt("g.global"), 2);
    EXPECT_EQ(loaded.GetInt("s.system"), 3);
    EXPECT_FALSE(loaded.IsGlobalsChanged());
    ASSERT_EQ(loaded.GetLocalFrameCount(), 1u);
    EXPECT_EQ(loaded.GetText("arg"), "frame value");
    EXPECT_EQ(loaded.GetLocalFrame()->Find("old"), nullptr);
}

// 40 nested frames are saved, but loading stops at kMaxLoadDepth levels, counted by following each
// frame's own frame.
TEST(VelistoVariables, DeeplyNestedStoredFramesLoadWithoutExhaustingTheStack)
{
    CVelistoVariables saved;
    CVelistoVariables* frame = &saved;
    for (int i = 0; i < 40; ++i) {
        frame = &frame->PushLocalFrame();
        frame->SetInt("depth", i);
    }
    CVelistoVariables loaded;
    LoadStore(loaded, SaveStore(saved));
    int depth = 0;
    for (CVelistoVariables* f = loaded.GetLocalFrame(); f; f = f->GetLocalFrame()) ++depth;
    EXPECT_EQ(depth, CVelistoVariables::kMaxLoadDepth);
    EXPECT_EQ(loaded.GetText("depth"), "0");
}

// SaveByPrefix writes the g. names under key 2. LoadByPrefix returns true for key 1, which the
// data lacks, and false once key 2 loads; the loaded values arrive as text and join g.kept without
// setting the globals flag.
TEST(VelistoVariables, PrefixFilesRoundTrip)
{
    CVelistoVariables saved;
    saved.SetInt("g.a", 1);
    saved.SetText("g.b", "two");
    saved.SetInt("s.c", 3);
    saved.SetInt("plain", 4);
    CSerializer writer;
    saved.SaveByPrefix(writer, 2, "g.");
    CSerializer reader;
    ASSERT_FALSE(reader.OpenMemory(writer.Finish()));

    CVelistoVariables loaded;
    loaded.SetInt("g.kept", 9);
    loaded.SetGlobalsChanged(false);
    EXPECT_TRUE(loaded.LoadByPrefix(reader, 1)); // absent key: nothing
    EXPECT_FALSE(loaded.LoadByPrefix(reader, 2));
    EXPECT_EQ(loaded.ExportToMap(),
              (std::map<std::string, std::string>{{"g.a", "1"}, {"g.b", "two"}, {"g.kept", "9"}}));
    EXPECT_TRUE(loaded.Find("g.a")->IsText());
    EXPECT_FALSE(loaded.IsGlobalsChanged());
}

} // namespace
} // namespace velisto
