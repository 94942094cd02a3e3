// Expression evaluator: precedence, concatenation, signs, failures, names and 32-bit arithmetic.
#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <string>

#include "allocation_budget.h"
#include "core/velisto_variables.h"
#include "framework/text_encoding.h"

namespace velisto {
namespace {

class ComputeTest : public ::testing::Test {
protected:
    ComputeTest() { store.AddQuoteChar('\''); }
    CVelistoVariables store;
};

TEST_F(ComputeTest, EvaluatesTheTableOfCases)
{
    store.SetInt("a", 4);
    store.SetText("t", "5");
    store.SetText("w", "word");
    store.SetInt("g.n", 3);
    store.SetInt("arr3", 33);
    store.SetText("arr3.x", "deep");
    struct Case {
        const char* expression;
        const char* expect;
    };
    const Case cases[] = {
        {"1+2*3", "7"},
        {"(1+2)*3", "9"},
        {"7/2", "3"},
        {"-7/2", "-3"},
        {"-7%2", "-1"},
        {"7%-2", "1"},
        {"10-4-3", "3"},
        {"64/4/2", "8"},
        {"2*3%4", "2"},
        {"'abc'+1", "abc1"},
        {"'2'+1", "3"},
        {"'2'-'x'", "2"},
        {"1+'abc'", "1abc"},
        {"'a'+'b'+1", "ab1"},
        {"1-2", "-1"},
        {"1 -2", "-1"},
        {"1--2", "3"},
        {"1+-2", "-1"},
        {"+5", "5"},
        {"-(2)", ""},
        {"-a", ""},
        {"'a'=='a'", "1"},
        {"'05'==5", "0"},
        {"5==5", "1"},
        {"t==5", "1"},
        {"t!=5", "0"},
        {"w=='word'", "1"},
        {"1<2", "1"},
        {"2<=2", "1"},
        {"3>=4", "0"},
        {"3>2==1", "1"},
        {"1==1&&0", "0"},
        {"0||2", "1"},
        {"1||0&&0", "1"},
        {"(1||0)&&0", "0"},
        {"0x10+0X0f", "31"},
        {"1 2", ""},
        {"a b", ""},
        {"1(2)", ""},
        {"4/0", ""},
        {"4%0", ""},
        {"", ""},
        {"   ", ""},
        {"()", ""},
        {"*3", ""},
        {"3*", ""},
        {"1**2", ""},
        {"(1 2)+3", ""},
        {"'x'a", ""},
        {"a'x'", ""},
        {"1'x'", ""},
        {"a=1", "0"},
        {"a+1", "5"},
        {"a*a", "16"},
        {"arr(g.n)", "33"},
        {"arr(g.n).x", "deep"},
        {"arr(1+2)", "33"},
        {"arr(1 2)", ""},
        {"'it\\'s'", "it's"},
        {"'open", ""},
        {"1+'open", ""},
        {"(1+2", "3"},
        {"(1+2))*5", "3"},
        {"'a' + 'b'", "ab"},
        {"2147483647+1", "-2147483648"},
        {"65536*65536", "0"},
        {"-2147483648-1", "2147483647"},
        {"2147483648", "2147483647"},
        {"-2147483649", "-2147483648"},
        {"0xffffffff", "2147483647"},
        {"-2147483648/-1", "-2147483648"},
        {"-2147483648%-1", "0"},
        {"1+=2", ""},
        {"a<&b", "0"},
        {"\t1\r\n+\n2", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(store.Evaluate(c.expression), c.expect);
    }
}

// Where a text, a number or a name ends, and what a name's splices create before the name is placed.
TEST_F(ComputeTest, TokensEndWhereTheyShould)
{
    store.SetInt("i", 2);
    store.SetInt("a2", 22);
    struct Case {
        const char* name;
        const char* expression;
        const char* expect;
        const char* created; // a name that exists afterwards
        const char* absent;  // one that does not
    };
    const Case cases[] = {
        {"an unclosed text ends the expression", "1 'open", "1", nullptr, "open"},
        {"in parentheses too", "(1 'open", "1", nullptr, nullptr},
        {"and in a splice, which the name then ends", "a(1 'open", "0", "a1", nullptr},
        {"an escape at the very end", "1 '\\", "1", nullptr, nullptr},
        {"0x without digits is zero", "0x+1", "1", nullptr, nullptr},
        {"a name straight after a number", "0xg", "", nullptr, "g"},
        {"two splices", "a(i)(i)", "0", "a22", nullptr},
        {"a name goes on after its splice", "a(i)x", "0", "a2x", nullptr},
        {"a white ends a spliced name", "a(i) ", "22", nullptr, nullptr},
        {"the end closes a splice", "a(i", "22", nullptr, nullptr},
        {"a quote after a splice", "a(i)'x'", "", nullptr, nullptr},
        {"a misplaced name still evaluates its splice", "1 a(fresh)", "", "fresh", "a0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store.Evaluate(c.expression), c.expect);
        if (c.created) {
            EXPECT_NE(store.Find(c.created), nullptr) << c.created;
        }
        if (c.absent) {
            EXPECT_EQ(store.Find(c.absent), nullptr) << c.absent;
        }
    }
}

TEST_F(ComputeTest, UnknownNamesAreCreatedWithZeroInTheMainMap)
{
    store.PushLocalFrame().SetInt("inframe", 7);
    store.SetGlobalsChanged(false);
    EXPECT_EQ(store.Evaluate("fresh+inframe"), "7");
    ASSERT_NE(store.Find("fresh"), nullptr);
    EXPECT_FALSE(store.Find("fresh")->IsText());
    EXPECT_EQ(store.GetLocalFrame()->Find("fresh"), nullptr);
    EXPECT_FALSE(store.IsGlobalsChanged());
    EXPECT_EQ(store.Evaluate("g.new"), "0");
    EXPECT_TRUE(store.IsGlobalsChanged());
    // A lone "=", "!", "&" or "|" belongs to the name.
    EXPECT_EQ(store.Evaluate("x=1|y&z!"), "0");
    EXPECT_NE(store.Find("x=1|y&z!"), nullptr);
}

TEST_F(ComputeTest, NamesFollowTheirVariablesForm)
{
    // A literal above the range is clamped; a variable's text wraps modulo 2^32.
    store.SetText("big", "4294967295");
    EXPECT_EQ(store.Evaluate("big+0"), "-1");
    EXPECT_EQ(store.Evaluate("4294967295+0"), "2147483647");
    store.SetText("t5", "5");
    store.SetInt("i5", 5);
    EXPECT_EQ(store.Evaluate("t5==i5"), "1"); // text comparison of "5" and "5"
    store.SetText("t5", "05");
    EXPECT_EQ(store.Evaluate("t5==i5"), "0");
    EXPECT_EQ(store.Evaluate("t5<6"), "1");
    // The stored variable itself is a value: the evaluation must not change it.
    EXPECT_EQ(store.Evaluate("i5+1"), "6");
    EXPECT_EQ(store.GetInt("i5"), 5);
}

TEST_F(ComputeTest, ParenthesesDeeperThanTheCapFail)
{
    auto nested = [](int depth, const std::string& inner) {
        return std::string(static_cast<std::size_t>(depth), '(') + inner +
            std::string(static_cast<std::size_t>(depth), ')');
    };
    EXPECT_EQ(store.Evaluate(nested(CCompute::kMaxDepth, "1+1")), "2");
    EXPECT_EQ(store.Evaluate(nested(CCompute::kMaxDepth + 1, "1+1")), "");
    EXPECT_EQ(store.Evaluate(std::string(100000, '(')), "");
    std::string splices;
    for (int i = 0; i < 100000; ++i) splices += "a(";
    EXPECT_EQ(store.Evaluate(splices), "");
}

TEST_F(ComputeTest, TextsPastTheCapFail)
{
    store.SetText("v", std::string(CCompute::kMaxTextSize, 'v'));
    store.SetText("w", "w");
    struct Case {
        const char* name;
        const char* expression;
        std::size_t size; // of the result; 0: the expression fails
        bool tooLong;
    };
    const Case cases[] = {
        {"a join of exactly the cap", "v+''", CCompute::kMaxTextSize, false},
        {"one byte past it", "v+w", 0, true},
        {"the byte in front", "w+v", 0, true},
        {"inside parentheses", "1+(v+w)", 0, true},
        {"a spliced name", "a(v)", 0, true},
        {"a comparison builds no text", "v==v", 1, false},
        {"other failures are not too long", "v/0", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store.Evaluate(c.expression).size(), c.size);
        EXPECT_EQ(store.IsTextTooLong(), c.tooLong);
    }
    EXPECT_EQ(store.Evaluate("w+w"), "ww");
    EXPECT_FALSE(store.IsTextTooLong()) << "each evaluation starts clear";
}

// Each join used to copy the text built so far and keep every copy until the end: a chain of n
// terms held n^2/2 bytes (1.6 GB for 40,000). Now the memory follows the result.
TEST_F(ComputeTest, LongChainsUseMemoryOfTheirSize)
{
    auto chain = [](int terms, const std::string& first, const std::string& term) {
        std::string text = first;
        for (int i = 1; i < terms; ++i) text += "+" + term;
        return text;
    };
    auto repeat = [](const std::string& text, int count) {
        std::string result;
        for (int i = 0; i < count; ++i) result += text;
        return result;
    };
    struct Case {
        const char* name;
        std::string expression;
        std::string expect;
    };
    const Case cases[] = {
        {"quoted texts", chain(40000, "'ab'", "'ab'"), repeat("ab", 40000)},
        {"a text that reads as a number", chain(40000, "'0x'", "'f'"), "0x" + repeat("f", 39999)},
        {"products between joins", chain(10000, "'ab'", "2*'ab'"), "ab" + repeat("0", 9999)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result;
        bool withinBudget = true;
        {
            // A few times the result: a level keeps a handful of values, never its whole chain.
            test::CAllocationBudget budget(1u << 20);
            try {
                result = store.Evaluate(c.expression);
            } catch (const std::bad_alloc&) {
                withinBudget = false;
            }
        }
        ASSERT_TRUE(withinBudget) << "the evaluation asked for more than 1 MiB";
        EXPECT_TRUE(result == c.expect) << result.size() << " bytes, " << c.expect.size() << " expected";
    }
}

TEST_F(ComputeTest, QuotedTextsStepOverMultibyteCharacters)
{
    // "ソ" in Shift-JIS ends in 0x5C, the backslash: it must not escape the closing quote.
    store.SetEncoding(ENCODING_SHIFT_JIS);
    EXPECT_EQ(store.Evaluate("'\x83\x5C'+'a'"),
              "\x83\x5C"
              "a");
    EXPECT_EQ(store.Evaluate("'\x83\x5C'=='\x83\x5C'"), "1");
    // In UTF-8 the same bytes are a lone lead byte with a backslash: the quote is escaped.
    store.SetEncoding(ENCODING_UTF8);
    EXPECT_EQ(store.Evaluate("'\xE3\x82\xBD'+'a'"),
              "\xE3\x82\xBD"
              "a");
    // A lead byte at the very end never reads past the text.
    EXPECT_EQ(store.Evaluate("'\xF0"), "");
    EXPECT_EQ(store.Evaluate("a\xF0"), "0");
}

// Expressions and expected values made by tests/tools/gen_expressions.py, which computes them with
// a tree walk of its own under 32-bit wraparound.
TEST_F(ComputeTest, MatchesTheGeneratedOracle)
{
    std::ifstream in(VELISTO_TEST_DATA "/script/expressions.txt", std::ios::binary);
    ASSERT_TRUE(in) << "missing fixture";
    std::string line;
    int count = 0;
    int mismatches = 0;
    while (std::getline(in, line)) {
        const auto tab = line.rfind('\t');
        ASSERT_NE(tab, std::string::npos);
        const std::string expression = line.substr(0, tab);
        const std::string expected = line.substr(tab + 1);
        const std::string actual = store.Evaluate(expression);
        ++count;
        if (actual != expected && ++mismatches <= 10)
            ADD_FAILURE() << expression << "\n  expected '" << expected << "' got '" << actual << "'";
    }
    EXPECT_GE(count, 1000);
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace velisto
