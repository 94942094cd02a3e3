// The [var] tag through the interpreter: assignment, arrays, random numbers, text operations,
// charset conversions against iconv, digests, dates and file stamps inside their folders.
#include "script/interpreter_fixture.h"

#include "allocation_budget.h"

#include <utime.h>

#include <ctime>
#include <initializer_list>
#include <set>
#include <sstream>
#include <utility>

namespace velisto::test {
namespace {

using Attributes = std::initializer_list<std::pair<const char*, std::string>>;

// Each test boots a script of only [stop] and then dispatches [var] blocks straight to the core,
// so results are read back from the variable store and the log rather than from script flow.
class VarTagTest : public InterpreterTest {
protected:
    // Creates a "save" folder inside the test directory and points the save-data setting at it,
    // which the file_update_time cases rely on to find stamp.dat and to reject files outside it.
    void SetUp() override
    {
        InterpreterTest::SetUp();
        std::filesystem::create_directories(m_dir.Path() / "save");
        CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, (m_dir.Path() / "save").string());
    }

    // Dispatches one [var] block made from the attributes, as a script line would.
    void Var(Attributes attributes)
    {
        CScriptBlock block("var");
        for (const auto& [key, value] : attributes) block.SetParameter(key, value);
        m_core->DispatchTag(block, false);
    }

    // Text and Exists read through this store; Exists tells an absent variable from one set to the
    // empty text, which Text alone cannot.
    CVelistoVariables& Variables() { return m_core->GetVariables(); }
    std::string Text(const std::string& name) { return Variables().GetText(name); }
    bool Exists(const std::string& name) { return Variables().Find(name) != nullptr; }
};

// With both data and system given, data is written and the operation ignored. An operation name
// that matches none, including one differing only in letter case or an empty one, leaves the
// target unset, as does a block with a name alone.
TEST_F(VarTagTest, AssignmentWinsAndUnknownOperationsDoNothing)
{
    Boot("[stop]\n");
    Var({{"name", "a"}, {"data", "x"}, {"system", "length"}, {"source", "abc"}});
    EXPECT_EQ("x", Text("a"));
    Var({{"name", "b"}, {"data", ""}});
    EXPECT_TRUE(Exists("b"));
    EXPECT_EQ("", Text("b"));
    // The log is captured here so only what the following blocks add is inspected.
    const std::string before = Log();
    for (const char* system : {"Length", "no_such_operation", ""}) {
        Var({{"name", "c"}, {"system", system}, {"source", "abc"}});
        EXPECT_FALSE(Exists("c")) << system;
    }
    Var({{"name", "c"}});
    EXPECT_FALSE(Exists("c"));
    // Only the dispatch trace of each block, no report.
    std::istringstream lines(Log().substr(before.size()));
    // Every added log line must begin with "[var ", so none of these blocks produced a report.
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(0u, line.find("[var ")) << line;
}

// Any local value other than "0" (here "1" and "00") limits var_exist to the innermost frame, so a
// main-store name reads 0 with it. Without local, or with "0", both the frame and the main store
// are searched.
TEST_F(VarTagTest, VarExistLooksAtTheInnermostFrameWhenAskedTo)
{
    Boot("[stop]\n");
    Variables().SetText("main", "1");
    struct Case {
        const char* name;
        const char* target;
        const char* local; // nullptr: absent
        bool inFrame;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"main store, local absent", "main", nullptr, false, 1},
        {"main store, local on, no frame", "main", "1", false, 0},
        {"missing", "none", nullptr, false, 0},
        {"main store seen from a frame", "main", nullptr, true, 1},
        {"main store, local on, in a frame", "main", "1", true, 0},
        {"frame variable, local on", "inner", "1", true, 1},
        {"frame variable, local \"00\" is on", "inner", "00", true, 1},
        {"frame variable, local 0 searches both", "inner", "0", true, 1},
    };
    for (const Case& c : cases) {
        // The frame is pushed before the dispatch and popped right after, so each case leaves the
        // store without a frame.
        if (c.inFrame) Variables().PushLocalFrame().SetText("inner", "1");
        if (c.local)
            Var({{"name", "r"}, {"system", "var_exist"}, {"target", c.target}, {"local", c.local}});
        else
            Var({{"name", "r"}, {"system", "var_exist"}, {"target", c.target}});
        if (c.inFrame) Variables().PopLocalFrame();
        EXPECT_EQ(c.expected, Variables().GetInt("r")) << c.name;
    }
}

TEST_F(VarTagTest, DeleteErasesTheVariableBeforeTheArray)
{
    Boot("[stop]\n");
    // s.keep and g.global are there to show which prefixes a nameless delete spares.
    for (const char* name : {"a", "a.0", "a.size", "ab", "s.keep", "g.global"}) Variables().SetText(name, "v");
    // The first delete removes only the exact name "a"; the second, finding no "a", removes every
    // name under "a.". Without a name, delete clears everything but s. names.
    Var({{"name", "a"}, {"system", "delete"}});
    EXPECT_FALSE(Exists("a"));
    EXPECT_TRUE(Exists("a.0"));
    Var({{"name", "a"}, {"system", "delete"}});
    EXPECT_FALSE(Exists("a.0"));
    EXPECT_FALSE(Exists("a.size"));
    EXPECT_TRUE(Exists("ab")) << "only names under \"a.\" belong to the array";
    Var({{"system", "delete"}});
    EXPECT_FALSE(Exists("ab"));
    EXPECT_FALSE(Exists("g.global"));
    EXPECT_TRUE(Exists("s.keep"));
}

// Making an array writes size 0 as an integer but leaves existing elements such as x.0 in place.
TEST_F(VarTagTest, ArrayStartsEmptyAndKeepsOldElements)
{
    Boot("[stop]\n");
    Variables().SetText("x.0", "old");
    Var({{"name", "x"}, {"system", "array"}});
    EXPECT_EQ(0, Variables().GetInt("x.size"));
    EXPECT_TRUE(Variables().Find("x.size")->IsNumeric());
    EXPECT_EQ("old", Text("x.0"));
}

TEST_F(VarTagTest, RandomStaysInItsRangeAndSurvivesEmptyRanges)
{
    Boot("[stop]\n");
    struct Case {
        const char* name;
        const char* min;
        const char* max;
        std::int64_t low;
        std::int64_t high;
    };
    // A missing bound, or only one bound, gives 0..65535. When max is below min the result is
    // pinned to min, so 5..4 yields only 5. The full 32-bit case expects values only from min up
    // to min + 65535.
    const Case cases[] = {
        {"no bounds", nullptr, nullptr, 0, 65535},
        {"a die", "1", "6", 1, 6},
        {"one value", "5", "5", 5, 5},
        {"min alone", "10", nullptr, 0, 65535},
        {"max alone", nullptr, "3", 0, 65535},
        {"max one below min: no division by zero", "5", "4", 5, 5},
        {"max far below min", "5", "-100", 5, 5},
        {"whole 32-bit range", "-2147483648", "2147483647", -2147483648LL, -2147483648LL + 65535},
    };
    for (const Case& c : cases) {
        std::set<std::int32_t> seen;
        // Each case draws 600 values, and every one must fall within [low, high].
        for (int i = 0; i < 600; ++i) {
            CScriptBlock block("var");
            block.SetParameter("name", "r");
            block.SetParameter("system", "random");
            if (c.min) block.SetParameter("min", c.min);
            if (c.max) block.SetParameter("max", c.max);
            m_core->DispatchTag(block, false);
            const std::int32_t r = Variables().GetInt("r");
            ASSERT_TRUE(r >= c.low && r <= c.high) << c.name << ": " << r;
            seen.insert(r);
        }
        // Only ranges of exactly 6 or 65536 values get a spread check; the single-value and pinned
        // cases rest on the range assertion alone.
        if (c.high - c.low == 5) {
            EXPECT_EQ(6u, seen.size()) << c.name << ": every face comes up in 600 throws";
        } else if (c.high - c.low == 65535) {
            EXPECT_GT(seen.size(), 500u) << c.name;
        }
    }
}

TEST_F(VarTagTest, TextOperationsCountBytes)
{
    Boot("[stop]\n");
    struct Case {
        const char* name;
        Attributes attributes;
        const char* expected; // nullptr: r is not written
    };
    // Lengths and positions count bytes: three 3-byte UTF-8 characters give length 9, and substr
    // from byte 1 of "あい" returns the two bytes after the first lead byte. A position plus length
    // past the source, or a negative part, leaves r unwritten; 2147483647 + 2147483647 must count
    // as too long rather than wrap.
    const Case cases[] = {
        {"length", {{"system", "length"}, {"source", "abc"}}, "3"},
        {"length of three 3-byte characters", {{"system", "length"}, {"source", "あいう"}}, "9"},
        {"length without source", {{"system", "length"}}, "0"},
        {"find", {{"system", "find"}, {"source", "abcabc"}, {"string", "c"}}, "2"},
        {"find missing", {{"system", "find"}, {"source", "abcabc"}, {"string", "z"}}, "-1"},
        {"find empty", {{"system", "find"}, {"source", "abc"}, {"string", ""}}, "0"},
        {"substr", {{"system", "substr"}, {"source", "abcdef"}, {"position", "2"}, {"length", "3"}}, "cde"},
        {"substr at the end", {{"system", "substr"}, {"source", "abcdef"}, {"position", "6"}, {"length", "0"}}, ""},
        {"substr past the end",
         {{"system", "substr"}, {"source", "abcdef"}, {"position", "4"}, {"length", "3"}},
         nullptr},
        {"substr negative", {{"system", "substr"}, {"source", "abcdef"}, {"position", "-1"}, {"length", "1"}}, nullptr},
        {"substr sum past 32 bits",
         {{"system", "substr"}, {"source", "abcdef"}, {"position", "2147483647"}, {"length", "2147483647"}},
         nullptr},
        {"substr cuts a character",
         {{"system", "substr"}, {"source", "あい"}, {"position", "1"}, {"length", "2"}},
         "\x81\x82"},
    };
    for (const Case& c : cases) {
        // r is cleared first so a case expecting no write is not fooled by the previous case's
        // value.
        Variables().Clear("r");
        CScriptBlock block("var");
        block.SetParameter("name", "r");
        for (const auto& [key, value] : c.attributes) block.SetParameter(key, value);
        m_core->DispatchTag(block, false);
        if (c.expected)
            EXPECT_EQ(c.expected, Text("r")) << c.name;
        else
            EXPECT_FALSE(Exists("r")) << c.name;
    }
    // The two messages pair with the past-the-end and negative substr cases above.
    EXPECT_TRUE(Logged("positionパラメータとlengthパラメータの合計が、sourceパラメータの長さを超えています。"))
        << Log();
    EXPECT_TRUE(Logged("positionパラメータまたはlengthパラメータに負の値が設定されています。")) << Log();
}

TEST_F(VarTagTest, ImplodeAndExplodeRoundTripArrays)
{
    Boot("[stop]\n");
    // arr.1 is left unset, so it joins as an empty element between x and z.
    Variables().SetInt("arr.size", 3);
    Variables().SetText("arr.0", "x");
    Variables().SetText("arr.2", "z");
    struct ImplodeCase {
        const char* name;
        Attributes attributes;
        const char* expected;
    };
    const ImplodeCase implodes[] = {
        {"comma by default", {{"source", "arr"}}, "x,,z"},
        {"empty delimiter", {{"source", "arr"}, {"delimiter", ""}}, "xz"},
        {"no array", {{"source", "none"}}, ""},
    };
    // Implode joins arr.0 through arr.(size-1) with the delimiter, a comma by default; a missing
    // array gives empty text.
    for (const ImplodeCase& c : implodes) {
        CScriptBlock block("var", "name", "r");
        block.SetParameter("system", "implode");
        for (const auto& [key, value] : c.attributes) block.SetParameter(key, value);
        m_core->DispatchTag(block, false);
        EXPECT_EQ(c.expected, Text("r")) << c.name;
    }

    struct ExplodeCase {
        const char* name;
        Attributes attributes;
        std::vector<std::string> parts;
    };
    // Explode splits on the delimiter, a comma by default, unless the escape character, a
    // backslash by default, comes before it; the escape is dropped from the part. A trailing
    // escape byte is dropped too, and an empty delimiter keeps the whole source as one part.
    const ExplodeCase explodes[] = {
        {"empty parts", {{"source", "a,b,,c"}}, {"a", "b", "", "c"}},
        {"empty text", {{"source", ""}}, {""}},
        {"escaped delimiter", {{"source", "a\\,b,c"}}, {"a,b", "c"}},
        {"two-byte delimiter", {{"source", "a::b"}, {"delimiter", "::"}}, {"a", "b"}},
        {"delimiter at the end", {{"source", "a,"}}, {"a", ""}},
        {"escape as the last byte", {{"source", "a,b\\"}}, {"a", "b"}},
        {"empty delimiter does not split", {{"source", "a,b"}, {"delimiter", ""}}, {"a,b"}},
        {"other escape", {{"source", "a/,b"}, {"escape", "/"}}, {"a,b"}},
    };
    for (const ExplodeCase& c : explodes) {
        CScriptBlock block("var", "name", "parts");
        block.SetParameter("system", "explode");
        for (const auto& [key, value] : c.attributes) block.SetParameter(key, value);
        m_core->DispatchTag(block, false);
        ASSERT_EQ(static_cast<std::int32_t>(c.parts.size()), Variables().GetInt("parts.size")) << c.name;
        for (std::size_t i = 0; i < c.parts.size(); ++i)
            EXPECT_EQ(c.parts[i], Text("parts." + std::to_string(i))) << c.name << " part " << i;
    }

    // Exploding "d" into y after "a,b,c" sets y.size to 1 and rewrites y.0, but y.1 and y.2 from
    // the first split are not removed.
    Var({{"name", "y"}, {"system", "explode"}, {"source", "a,b,c"}});
    Var({{"name", "y"}, {"system", "explode"}, {"source", "d"}});
    EXPECT_EQ(1, Variables().GetInt("y.size"));
    EXPECT_EQ("d", Text("y.0"));
    EXPECT_EQ("b", Text("y.1")) << "elements past the new size stay";
    // Without source, explode writes nothing, not even n.size.
    Var({{"name", "n"}, {"system", "explode"}});
    EXPECT_FALSE(Exists("n.size")) << "no source, nothing";
}

// A size of 2^31 - 1 used to walk every index in one frame; now the work follows the elements
// that exist and the text built, which has the expression's cap.
TEST_F(VarTagTest, ImplodeVisitsOnlyTheElementsThatExist)
{
    Boot("[stop]\n");
    Variables().SetText("arr.0", "x");
    Variables().SetText("arr.2", "z");
    // Names that are not an index as the engine writes one.
    for (const char* other : {"arr.01", "arr.-1", "arr.2x", "arr.", "arr.99999999999", "arrr.1"})
        Variables().SetText(other, "!");
    struct Case {
        const char* name;
        std::int32_t size;
        const char* delimiter;
        const char* frameElement; // arr.1 in a local frame, when set
        std::string expected;     // empty: too long, r is left as it was
    };
    // With size 5 and ",", indexes 0..4 give x, "", z, "", "" joined by four commas, "x,,z,,".
    // With size 1000000 and "::", 999999 delimiters are joined: two around the empty arr.1 and
    // 999997 after z. With INT32_MAX and ",", the INT32_MAX - 1 commas alone pass 16777216 bytes,
    // so the log reports it and r keeps "before"; without a delimiter only x and z add bytes.
    const Case cases[] = {
        {"the largest size with a delimiter", INT32_MAX, ",", nullptr, ""},
        {"the largest size without one", INT32_MAX, "", nullptr, "xz"},
        {"missing elements at the end keep their delimiters", 5, ",", nullptr, "x,,z,,"},
        {"a size past the variables", 1000000, "::", nullptr, "x::::z" + std::string(2 * 999997, ':')},
        {"a size cutting the array", 2, ",", nullptr, "x,"},
        {"the innermost frame first", 3, "-", "y", "x-y-z"},
        {"the innermost frame past the variables", 1000000, "", "y", "xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Variables().SetInt("arr.size", c.size);
        // When set, arr.1 exists only in a pushed frame, and the join reads it there, giving
        // x-y-z.
        if (c.frameElement) Variables().PushLocalFrame().SetText("arr.1", c.frameElement);
        Variables().SetText("r", "before");
        const std::string logBefore = Log();
        bool withinBudget = true;
        {
            // A bad_alloc thrown while the budget object is alive is taken as the join asking for
            // more than 8 MiB (8u << 20 = 8388608 bytes).
            test::CAllocationBudget budget(8u << 20);
            try {
                Var({{"name", "r"}, {"system", "implode"}, {"source", "arr"}, {"delimiter", c.delimiter}});
            } catch (const std::bad_alloc&) {
                withinBudget = false;
            }
        }
        // The frame is popped before the assertion so a failing case does not leave it pushed for
        // the next one.
        if (c.frameElement) Variables().PopLocalFrame();
        ASSERT_TRUE(withinBudget) << "the join asked for more than 8 MiB";
        // Only the log this dispatch added is searched, starting at the earlier log length.
        const bool tooLong =
            Log().find("implode: the joined text would pass 16777216 bytes", logBefore.size()) != std::string::npos;
        EXPECT_EQ(tooLong, c.expected.empty());
        // Only the first 40 characters of r are printed on failure, since the expected text can be
        // about 2 MB.
        EXPECT_TRUE(Text("r") == (c.expected.empty() ? "before" : c.expected)) << Text("r").substr(0, 40);
    }
}

TEST_F(VarTagTest, ExplodeNeverSplitsInsideAShiftJisCharacter)
{
    // Under Shift_JIS, 0x83 is a lead byte, so the 0x5C after it is its trail byte and counts
    // neither as the escape nor as a delimiter; the first source splits only at the comma.
    SetProcessEncoding(ENCODING_SHIFT_JIS);
    Boot("[stop]\n");
    // ソ is 0x83 0x5C: its trail byte is the escape character and must stay part of it.
    Var({{"name", "p"},
         {"system", "explode"},
         {"source",
          "\x83\x5C,\x83\x5C"
          "a"}});
    ASSERT_EQ(2, Variables().GetInt("p.size"));
    EXPECT_EQ("\x83\x5C", Text("p.0"));
    EXPECT_EQ("\x83\x5C"
              "a",
              Text("p.1"));
    // A delimiter byte equal to a trail byte does not split either.
    Var({{"name", "q"}, {"system", "explode"}, {"source", "\x83\x5C\\x"}, {"delimiter", "\\"}, {"escape", ""}});
    ASSERT_EQ(2, Variables().GetInt("q.size"));
    EXPECT_EQ("\x83\x5C", Text("q.0"));
}

// The bytes the iconv command makes of a UTF-8 text.
TEST_F(VarTagTest, ConversionsAgreeWithIconv)
{
    Boot("[stop]\n");
    const std::string sample = "表示ソ\\～①の日本語テキスト";
    // The expected bytes come from Iconv in CP932, EUC-JP-MS and ISO-2022-JP; the sample mixes ソ,
    // whose trail byte is 0x5C, with a backslash, ～ and ①.
    const std::string sjis = Iconv(sample, "CP932");
    const std::string euc = Iconv(sample, "EUC-JP-MS");
    const std::string plainJis = Iconv("日本語のテキスト", "ISO-2022-JP");
    ASSERT_FALSE(sjis.empty());
    ASSERT_FALSE(euc.empty());
    // U+FFFD in UTF-8, the replacement character expected for bytes that cannot be decoded.
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        Attributes attributes;
        std::string expected;
    };
    // Without from, or with a from name not accepted (cp932 here), the source encoding is
    // detected. Characters jis cannot hold become '?', and an invalid or cut Shift_JIS sequence
    // becomes one replacement character.
    const Case cases[] = {
        {"to_utf8", {{"system", "to_utf8"}, {"source", sjis}}, sample},
        {"to_sjis", {{"system", "to_sjis"}, {"source", sample}}, sjis},
        {"to_utf8 of nothing", {{"system", "to_utf8"}, {"source", ""}}, ""},
        {"named sets", {{"system", "convert_encoding"}, {"source", sjis}, {"from", "sjis"}, {"to", "euc"}}, euc},
        {"detected euc", {{"system", "convert_encoding"}, {"source", euc}, {"to", "utf8"}}, sample},
        {"unknown from is detected",
         {{"system", "convert_encoding"}, {"source", sjis}, {"from", "cp932"}, {"to", "utf8"}},
         sample},
        {"detected jis", {{"system", "convert_encoding"}, {"source", plainJis}, {"to", "utf8"}}, "日本語のテキスト"},
        {"to jis",
         {{"system", "convert_encoding"}, {"source", "日本語のテキスト"}, {"from", "utf8"}, {"to", "jis"}},
         plainJis},
        {"jis cannot carry ～ and ①",
         {{"system", "convert_encoding"}, {"source", "あ～①い"}, {"from", "utf8"}, {"to", "jis"}},
         Iconv("あ", "ISO-2022-JP") + "??" + Iconv("い", "ISO-2022-JP")},
        {"invalid shift-jis lead byte",
         {{"system", "convert_encoding"},
          {"source", Iconv("あ", "CP932") + "\x80" + Iconv("い", "CP932")},
          {"from", "sjis"},
          {"to", "utf8"}},
         "あ" + replacement + "い"},
        {"shift-jis cut after a lead byte",
         {{"system", "convert_encoding"}, {"source", Iconv("あ", "CP932") + "\x82"}, {"from", "sjis"}, {"to", "utf8"}},
         "あ" + replacement},
    };
    for (const Case& c : cases) {
        CScriptBlock block("var", "name", "r");
        for (const auto& [key, value] : c.attributes) block.SetParameter(key, value);
        m_core->DispatchTag(block, false);
        // Compared as hex so a mismatch in non-ASCII bytes is readable in the failure output.
        EXPECT_EQ(ToHex(c.expected), ToHex(Text("r"))) << c.name;
    }
}

TEST_F(VarTagTest, ConvertEncodingChecksItsAttributesInOrder)
{
    Boot("[stop]\n");
    struct Case {
        Attributes attributes;
        const char* message;
    };
    // The checks run in the order to, source, then whether to names a known set: with nothing
    // given the missing-to message comes first, and "utf-8" is rejected though "utf8" is accepted.
    // r is never written on these errors.
    const Case cases[] = {
        {{}, "変換先文字コード(to)の指定がありません。"},
        {{{"to", "utf8"}}, "変換元(source)の指定がありません。"},
        {{{"to", "utf-8"}, {"source", "abc"}}, "変換先文字コード(to)の指定が不正です。"},
    };
    for (const auto& [attributes, message] : cases) {
        CScriptBlock block("var", "name", "r");
        block.SetParameter("system", "convert_encoding");
        for (const auto& [key, value] : attributes) block.SetParameter(key, value);
        const std::size_t before = Log().size();
        m_core->DispatchTag(block, false);
        EXPECT_NE(std::string::npos, Log().find(message, before)) << message << "\n" << Log();
        EXPECT_FALSE(Exists("r")) << message;
    }
}

TEST_F(VarTagTest, WebCodingsAndDigests)
{
    Boot("[stop]\n");
    struct Case {
        Attributes attributes;
        const char* expected;
    };
    // url_encode leaves ~ as is and writes a space or a high byte as uppercase %XX; url_decode
    // turns + into a space and keeps a lone % at the end. A 20-byte key gives a digest, while the
    // 5-byte "short" key gives an empty result.
    const Case cases[] = {
        {{{"system", "url_encode"}, {"source", " ~\xE3"}}, "%20~%E3"},
        {{{"system", "url_decode"}, {"source", "a+%41%"}}, "a A%"},
        {{{"system", "base64_encode"}, {"source", "fo"}}, "Zm8="},
        {{{"system", "character_reference_to_utf8"}, {"source", "A&#66;C&#x3042;"}}, "ABC\xE3\x81\x82"},
        {{{"system", "hmac_sha1_base64"}, {"key", std::string(20, '\x0b')}, {"message", "Hi There"}},
         "thcxhlUFcmTii8C2+zeMjvFGvgA="},
        {{{"system", "hmac_sha1_base64"}, {"key", "short"}, {"message", "Hi There"}}, ""},
    };
    for (const auto& [attributes, expected] : cases) {
        CScriptBlock block("var", "name", "r");
        for (const auto& [key, value] : attributes) block.SetParameter(key, value);
        m_core->DispatchTag(block, false);
        EXPECT_EQ(expected, Text("r")) << expected;
    }
    const std::string secret = "my-secret-key-of-twenty-bytes";
    Var({{"name", "mac"}, {"system", "hmac_sha1_base64"}, {"key", secret}, {"message", "m"}});
    // An HMAC-SHA1 digest is 20 bytes, and base64 of 20 bytes is 28 characters: 7 groups of up to
    // 3 bytes, the last padded, times 4.
    EXPECT_EQ(28u, Text("mac").size());
    // The dispatch trace masks the key attribute as "***", so the secret text itself must not
    // appear anywhere in the log.
    EXPECT_TRUE(Logged("key=\"***\"")) << Log();
    EXPECT_FALSE(Logged(secret)) << "the key never reaches the log";
}

// Local time in a zone nine hours east of UTC, without daylight saving.
class CTokyoTime {
public:
    // The POSIX TZ value JST-9 means nine hours ahead of UTC; tzset makes the C library's
    // local-time functions read the new TZ.
    CTokyoTime() : m_zone("TZ", std::string("JST-9")) { tzset(); }
    ~CTokyoTime() { tzset(); }

private:
    CScopedEnv m_zone;
};

TEST_F(VarTagTest, DatesAreLocalTime)
{
    CTokyoTime tokyo;
    Boot("[stop]\n");
    // The expected fields are UTC plus nine hours: 0 is 09:00:00, -1 is one second earlier, and
    // 2147483647, 03:14:07 UTC on 2038-01-19, is 12:14:07.
    const std::pair<const char*, std::array<int, 6>> cases[] = {
        {"0", {1970, 1, 1, 9, 0, 0}},
        {"-1", {1970, 1, 1, 8, 59, 59}},
        {"1425668709", {2015, 3, 7, 4, 5, 9}},
        {"2147483647", {2038, 1, 19, 12, 14, 7}},
    };
    const char* const fields[] = {"year", "month", "day", "hour", "minute", "second"};
    for (const auto& [unixtime, expected] : cases) {
        Var({{"name", "d"}, {"system", "date"}, {"unixtime", unixtime}});
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(expected[i], Variables().GetInt(std::string("d.") + fields[i])) << unixtime << " " << fields[i];
    }
    // now must fall between two time() readings taken around the dispatch, and today's year is
    // checked against the local time of the later reading.
    const std::time_t before = std::time(nullptr);
    Var({{"name", "now"}, {"system", "unixtime"}});
    Var({{"name", "today"}, {"system", "date"}});
    const std::time_t after = std::time(nullptr);
    EXPECT_GE(Variables().GetInt("now"), before);
    EXPECT_LE(Variables().GetInt("now"), after);
    std::tm local{};
    localtime_r(&after, &local);
    EXPECT_EQ(local.tm_year + 1900, Variables().GetInt("today.year"));
}

TEST_F(VarTagTest, FileUpdateTimeReadsOnlyTheSaveFolder)
{
    CTokyoTime tokyo;
    Boot("[stop]\n");
    WriteFileBytes(m_dir / "save/stamp.dat", "x");
    WriteFileBytes(m_dir / "game_only.dat", "x");
    // Both access and modification time are set to 1425668709, which is 2015/03/07 04:05:09 in the
    // zone set above.
    utimbuf times{1425668709, 1425668709};
    ASSERT_EQ(0, utime((m_dir / "save/stamp.dat").c_str(), &times));
    struct Case {
        const char* name;
        Attributes attributes;
        const char* expected;
    };
    // File names match regardless of letter case, and d/M/yy prints without leading zeros. Files
    // are looked up only in the save folder: a file only in the game folder, a ../ path or an
    // absolute path gives the noexist value, or empty text without one.
    const Case cases[] = {
        {"default format", {{"file", "stamp.dat"}}, "2015/03/07 04:05:09"},
        {"short tokens", {{"file", "stamp.dat"}, {"format", "d/M/yy"}}, "7/3/15"},
        {"long year hides the short one", {{"file", "stamp.dat"}, {"format", "yyyy-yy"}}, "2015-yy"},
        {"other letter case", {{"file", "STAMP.DAT"}}, "2015/03/07 04:05:09"},
        {"missing with noexist", {{"file", "absent.dat"}, {"noexist", "none"}}, "none"},
        {"missing without noexist", {{"file", "absent.dat"}}, ""},
        {"only in the game folder", {{"file", "game_only.dat"}, {"noexist", "none"}}, "none"},
        {"outside the save folder", {{"file", "../game_only.dat"}, {"noexist", "none"}}, "none"},
        {"absolute path", {{"file", (m_dir / "save/stamp.dat")}, {"noexist", "none"}}, "none"},
    };
    for (const Case& c : cases) {
        CScriptBlock block("var", "name", "r");
        block.SetParameter("system", "file_update_time");
        for (const auto& [key, value] : c.attributes) block.SetParameter(key, value);
        m_core->DispatchTag(block, false);
        EXPECT_EQ(c.expected, Text("r")) << c.name;
    }
    // The flag is cleared so the following write to a g. name can be checked for setting it.
    Variables().SetGlobalsChanged(false);
    Var({{"name", "g.stamp"}, {"system", "file_update_time"}, {"file", "stamp.dat"}});
    EXPECT_EQ("2015/03/07 04:05:09", Text("g.stamp"));
    EXPECT_FALSE(Variables().IsGlobalsChanged()) << "a file stamp is no change of the global save data";
    // The working folder is compared with the test folder, so the operation must leave the process
    // working folder where it was.
    EXPECT_EQ(m_dir.Path(), std::filesystem::current_path()) << "the working folder never changes";
}

TEST_F(VarTagTest, FileCrcReadsOnlyTheGameFolder)
{
    Boot("[stop]\n");
    // cbf43926 is the standard CRC-32 check value of "123456789".
    WriteFileBytes(m_dir / "check.txt", "123456789");
    WriteFileBytes(m_dir / "small.txt", "16660"); // zlib.crc32(b"16660") == 0xf9ad
    WriteFileBytes(m_dir / "save/saved.txt", "123456789");
    struct Case {
        const char* name;
        Attributes attributes;
        const char* expected;
    };
    // Output is lowercase hex without leading zeros; zerox adds 0x, caps uppercases, and "0" turns
    // either off. A missing file, a path leaving the game folder or a path starting with ':' gives
    // empty text, even with a copy in the save folder.
    const Case cases[] = {
        {"check value", {{"file", "check.txt"}}, "cbf43926"},
        {"prefix and capitals", {{"file", "check.txt"}, {"zerox", "1"}, {"caps", "1"}}, "0xCBF43926"},
        {"flags off with 0", {{"file", "check.txt"}, {"zerox", "0"}, {"caps", "0"}}, "cbf43926"},
        {"no leading zeros", {{"file", "small.txt"}}, "f9ad"},
        {"missing", {{"file", "absent.txt"}}, ""},
        {"outside the game folder", {{"file", "../check.txt"}}, ""},
        {"alias", {{"file", ":save/saved.txt"}}, ""},
    };
    for (const Case& c : cases) {
        // r is set to "stale" first, so an empty expectation shows r was overwritten with empty
        // text rather than left alone.
        Variables().SetText("r", "stale");
        CScriptBlock block("var", "name", "r");
        block.SetParameter("system", "file_crc");
        for (const auto& [key, value] : c.attributes) block.SetParameter(key, value);
        m_core->DispatchTag(block, false);
        EXPECT_EQ(c.expected, Text("r")) << c.name;
    }
}

} // namespace
} // namespace velisto::test
