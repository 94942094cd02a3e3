// Script blocks: archive round trip, the old text form, tag and CSV texts, sameness.
#include <gtest/gtest.h>

#include "framework/script_block.h"
#include "framework/serializer.h"
#include "framework/text_encoding.h"

namespace velisto {
namespace {

// Writes one block through a fresh serializer and hands back the finished buffer, so a test can
// feed it straight into LoadBlock.
std::shared_ptr<CMemory> SaveBlock(const CScriptBlock& block)
{
    CSerializer writer;
    block.Save(writer);
    return writer.Finish();
}

// The target block is taken by value so a test can pass a pre-filled block and see which members
// Load overwrites and which it leaves alone; by default Load starts from an empty block.
CScriptBlock LoadBlock(std::shared_ptr<CMemory> data, CScriptBlock block = CScriptBlock())
{
    CSerializer reader;
    // The tests expect OpenMemory to return false when it opens the buffer, as the keyless test
    // below also asserts.
    EXPECT_FALSE(reader.OpenMemory(std::move(data)));
    block.Load(reader);
    return block;
}

TEST(ScriptBlock, RoundTripKeepsNameParametersAndLineButNotSourceName)
{
    // A negative line number checks that the line survives the round trip with its sign intact.
    CScriptBlock block(std::string(CScriptBlock::kJumpName), -12);
    block.SetParameter(CScriptBlock::kJumpParameter, "42");
    // The explicit length of 7 keeps the embedded NUL in the value, so the archive must carry it
    // with the comma and quotes byte for byte.
    block.SetParameter("text", std::string("a\0b,\"c\"", 7));
    block.SetParameter("", "empty key");
    block.SetSourceName("chunk.lua");

    const CScriptBlock loaded = LoadBlock(SaveBlock(block));
    EXPECT_EQ(loaded.GetName(), block.GetName());
    EXPECT_EQ(loaded.GetParameters(), block.GetParameters());
    EXPECT_EQ(loaded.GetLine(), -12);
    // The source name is not stored, so the loaded block has it empty, yet IsSame still holds
    // because it ignores that member.
    EXPECT_EQ(loaded.GetSourceName(), "");
    EXPECT_TRUE(loaded.IsSame(block));
}

TEST(ScriptBlock, LoadReadsOldTextFormAndLeavesAbsentKeysAlone)
{
    struct Case {
        const char* label;
        bool writeOldKey;
        std::int32_t oldKeyValue;
        const char* expectName;
        const char* expectData;
    };
    // With key 1 set to 0, the key 3 string becomes the data of a print block. With any other
    // value, or with no key 1, the same string is read as the name and the old data is kept.
    const Case cases[] = {
        {"old text block", true, 0, "print", "Hello, world"},
        {"key 1 other than 0", true, 7, "Hello, world", "kept"},
        {"no key 1", false, 0, "Hello, world", "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CSerializer writer;
        if (c.writeOldKey) writer.WriteValue32(c.oldKeyValue, 1);
        writer.WriteString("Hello, world", 3);
        // No key 2 (line) and no key 4 (parameters): those members stay as they were.
        CScriptBlock target("old", 9);
        target.SetParameter("data", "kept");
        target.SetParameter("other", "x");
        const CScriptBlock loaded = LoadBlock(writer.Finish(), target);
        EXPECT_EQ(loaded.GetName(), c.expectName);
        EXPECT_EQ(loaded.GetParameter("data"), c.expectData);
        EXPECT_EQ(loaded.GetParameter("other"), "x");
        // The line keeps the target's 9 because the archive has no key 2.
        EXPECT_EQ(loaded.GetLine(), 9);
    }
}

TEST(ScriptBlock, LoadReplacesParametersWhenTheMapIsStored)
{
    const CScriptBlock stored("bg", "file", "a.png");
    CScriptBlock target("x", "left", "10");
    const CScriptBlock loaded = LoadBlock(SaveBlock(stored), target);
    // A stored map replaces the target's map outright: its "left" entry is gone rather than
    // merged.
    EXPECT_EQ(loaded.GetParameters(), (CScriptBlock::ParameterMap{{"file", "a.png"}}));
}

TEST(ScriptBlock, TagTextListsKeysInByteOrderWithQuotedValues)
{
    CScriptBlock block("bg", 3);
    block.SetParameter("left", "10");
    block.SetParameter("file", "a \"b\".png");
    block.SetParameter("Z", "");
    // Keys sort by byte value, so uppercase "Z" (0x5A) comes before "file" and "left". Each value
    // is wrapped in double quotes with inner quotes left as they are, and an empty value gives "".
    EXPECT_EQ(block.ToTagText(), "[bg Z=\"\" file=\"a \"b\".png\" left=\"10\"]");
    // With no parameters, the tag holds only the name, with no trailing space.
    EXPECT_EQ(CScriptBlock("r").ToTagText(), "[r]");
}

TEST(ScriptBlock, CsvTextEscapesCommasInValuesOnly)
{
    // The encoding is process-wide and ToCsvText reads it, so it is saved here and restored after
    // the loop.
    const int saved = GetProcessEncoding();
    struct Case {
        const char* label;
        int encoding;
        std::string key;
        std::string value;
        std::string expect;
    };
    // Only commas in values gain a backslash, trailing ones included; the key "a,b" keeps its
    // comma, and the fields are joined as name,key,value.
    const Case cases[] = {
        {"plain comma", ENCODING_UTF8, "a,b", "x,y,", "t,a,b,x\\,y\\,"},
        {"no comma", ENCODING_UTF8, "k", "v", "t,k,v"},
        // A lead byte takes the comma as its trail byte: one character, left alone.
        {"comma after a Shift-JIS lead byte", ENCODING_SHIFT_JIS, "k", "\x81,x,", "t,k,\x81,x\\,"},
        {"same bytes in UTF-8", ENCODING_UTF8, "k", "\x81,", "t,k,\x81\\,"},
        {"lead byte at the end", ENCODING_SHIFT_JIS, "k", ",\x81", "t,k,\\,\x81"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetProcessEncoding(c.encoding);
        EXPECT_EQ(CScriptBlock("t", c.key, c.value).ToCsvText(), c.expect);
    }
    SetProcessEncoding(saved);
}

TEST(ScriptBlock, IsSameComparesLineNameAndEveryParameter)
{
    CScriptBlock base("ch", "text", "hi", 5);
    base.SetParameter("size", "20");
    struct Case {
        const char* label;
        // A plain function pointer is enough because every case lambda is captureless.
        void (*change)(CScriptBlock&);
        bool same;
    };
    const Case cases[] = {
        {"identical", [](CScriptBlock&) {}, true},
        {"only the source name differs", [](CScriptBlock& b) { b.SetSourceName("x.lua"); }, true},
        {"line differs", [](CScriptBlock& b) { b.SetLine(6); }, false},
        {"name differs", [](CScriptBlock& b) { b.SetName("CH"); }, false},
        {"value differs", [](CScriptBlock& b) { b.SetParameter("size", "21"); }, false},
        {"extra parameter", [](CScriptBlock& b) { b.SetParameter("x", ""); }, false},
        {"key renamed",
         [](CScriptBlock& b) {
             // GetParameters gives a mutable map here, so the copy loses "size" before the
             // near-identical key is added.
             b.GetParameters().erase("size");
             // The key differs only in the case of one letter, so this case shows that keys
             // compare case-sensitively.
             b.SetParameter("sizE", "20");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case changes a fresh copy, so no case sees another's change.
        CScriptBlock other = base;
        c.change(other);
        // Both directions are checked so that an extra parameter on either side counts as a
        // difference.
        EXPECT_EQ(base.IsSame(other), c.same);
        EXPECT_EQ(other.IsSame(base), c.same);
    }
}

} // namespace
} // namespace velisto

namespace velisto {
namespace {

TEST(ScriptBlock, BlocksBackToBackInAKeylessArchiveReadBackInOrder)
{
    CSerializer writer;
    // Writer and reader must both be keyless: with no keys to find records by, two blocks in one
    // buffer load back only in the order they were saved.
    writer.SetKeyless(true);
    CScriptBlock first("lyc", "id", "a", 3);
    CScriptBlock second("print", "data", "text", 4);
    first.Save(writer);
    second.Save(writer);
    CSerializer reader;
    reader.SetKeyless(true);
    ASSERT_FALSE(reader.OpenMemory(writer.Finish()));
    CScriptBlock a, b;
    a.Load(reader);
    b.Load(reader);
    EXPECT_TRUE(a.IsSame(first)) << a.ToTagText();
    EXPECT_TRUE(b.IsSame(second)) << b.ToTagText();
}

} // namespace
} // namespace velisto
