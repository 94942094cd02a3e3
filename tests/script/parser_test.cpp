// Text script parser: blocks, labels, errors, line tags, directives, jumps and multibyte text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/text_encoding.h"
#include "script/velisto_parser.h"
#include "support/test_env.h"

namespace velisto {
namespace {

// Spells out the two control characters that would otherwise make a dump unreadable or split one
// block over several lines. A vertical tab (0x0B) becomes "^K" and a line feed becomes a backslash
// and "n", so "a\x0Bb\n" dumps as "a^Kb\n". The expectations below show the parser's generated
// keys and goto blocks starting with 0x0B.
std::string Visible(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\x0B')
            out += "^K";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// One line per block ("index:line name key=value ..."), then labels ("*name=index") and errors ("!").
std::string Dump(const CVelistoParser& parser)
{
    std::string out;
    const auto& blocks = parser.GetBlocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        out += std::to_string(i) + ":" + std::to_string(blocks[i]->GetLine()) + " " + Visible(blocks[i]->GetName());
        // Parameters are printed in whatever order GetParameters yields them, and the expected
        // strings are written in that order.
        for (const auto& [key, value] : blocks[i]->GetParameters()) out += " " + Visible(key) + "=" + Visible(value);
        out += "\n";
    }
    // Labels are copied out and sorted by name, so the dump does not depend on the label
    // container's iteration order. Example: "*start", "*dup", "*end" come out as dup, end, start.
    std::vector<std::pair<std::string, int>> labels(parser.GetLabels().begin(), parser.GetLabels().end());
    std::sort(labels.begin(), labels.end());
    for (const auto& [name, index] : labels) out += "*" + name + "=" + std::to_string(index) + "\n";
    // Errors keep the order the parser recorded them in, which is also the order the sink receives
    // them.
    for (const auto& error : parser.GetErrors()) out += "!" + error + "\n";
    return out;
}

std::shared_ptr<const CIni> MakeIni(const char* text)
{
    // A null text gives a null ini, so the parser runs with no tag definitions at all. A word at a
    // line start then yields the "tag settings file not found" error instead of a block.
    if (!text) return nullptr;
    auto ini = std::make_shared<CIni>();
    ini->Parse(text);
    return ini;
}

std::string ParseToDump(const std::string& script, int encoding, const char* tagIni = nullptr)
{
    // The calls run in a fixed order: encoding, then text, then Parse. The text pointer comes from
    // the caller's string, which outlives the parse because it is a reference parameter.
    CVelistoParser parser(MakeIni(tagIni));
    parser.SetEncoding(encoding);
    parser.SetText(script.c_str());
    parser.Parse();
    return Dump(parser);
}

// One table row: a trace label, the script text, and the full expected dump of blocks, labels and
// errors.
struct Case {
    const char* label;
    std::string script;
    std::string expect;
};

void RunCases(const std::vector<Case>& cases, const char* tagIni = nullptr)
{
    for (const Case& c : cases) {
        // SCOPED_TRACE names the failing row in each failure message. Every table is parsed as
        // UTF-8.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ParseToDump(c.script, ENCODING_UTF8, tagIni), c.expect);
    }
}

TEST(VelistoParser, TextTagsClickWaitsAndComments)
{
    RunCases({
        {"text between tags", "[r]abc@def[r]", "0:1 r\n1:1 print data=abc\n2:1 @\n3:1 print data=def\n4:1 r\n"},
        {"a word at a line start is a line tag", "abc@def[r] x\n",
         "!(2): スクリプト内にラインタグを見つけましたが、タグ設定ファイルが見つからないため、無視されます。\n"},
        {"attributes, bare words, quotes", "[font size=20 bold face=\"M S\" x = \"a\\\"b\" c]",
         "0:1 font 0=bold 1=c face=M S size=20 x=a\"b\n"},
        {"tag over several lines", "[font\n size=20\n\tbold\n]", "0:4 font 0=bold size=20\n"},
        {"later attribute wins", "[t a=1 a=2]", "0:1 t a=2\n"},
        {"value ends at the closer", "[t a=1]2", "0:1 t a=1\n1:1 print data=2\n"},
        {"escapes in text", "[r]\\@\\[x\\;y\\\\", "0:1 r\n1:1 print data=@[x;y\\\n"},
        {"trailing space before a comment stays", "[r]ab ;c\n1", "0:1 r\n1:1 print data=ab \n2:2 print data=1\n"},
        {"comments inside text", "[r]a//x\n1/*\n\n*/b", "0:1 r\n1:1 print data=a\n2:4 print data=1b\n"},
        {"tabs and carriage returns vanish", "[r]a\tb\r\n1", "0:1 r\n1:1 print data=ab\n2:2 print data=1\n"},
        {"leading spaces", "[r]   ab[r]   [r]  \\ ab[r]\\ [r]",
         "0:1 r\n1:1 print data=ab\n2:1 r\n3:1 r\n4:1 print data= ab\n5:1 r\n6:1 r\n"},
        {"escaped line feed", "[r]1\\\n2@", "0:1 r\n1:2 print data=1\\n2\n2:2 @\n"},
        {"tag cut off by the end", "[r]1[font size=", "0:1 r\n1:1 print data=1\n"},
        {"empty tag and empty name", "[ ][]1", "0:1 print data=1\n"},
        {"escape at the very end", "1\\", "0:1 print data=1\n"},
        {"quoted value keeps comments", "[t v=\"a;b//c\"]", "0:1 t v=a;b//c\n"},
        {"unclosed quote drops the tag", "[t v=\"abc", ""},
    });
}

TEST(VelistoParser, LabelsAndLineTags)
{
    // Each section is a line tag, and its numbered keys name the parameters by argument position.
    // So "ch Alice,Hello" becomes name=Alice text=Hello, while "one" accepts a single argument
    // "a".
    const char* tagIni = "[ch]\n0=name\n1=text\n[one]\n0=a\n";
    RunCases(
        {
            {"labels", "*start\n[a]\n*dup\n[b]\n*dup\n*end", "0:2 a\n1:4 b\n*dup=2\n*end=2\n*start=0\n"},
            {"label arguments are ignored", "*go here,x\n", "*go=0\n"},
            {"line tag with definitions", "ch Alice,Hello\n[r]", "0:2 ch name=Alice text=Hello\n1:2 r\n"},
            {"more arguments than definitions", "ch Alice,Hello, there\n[r]",
             "0:2 r\n"
             "!(2): "
             "スクリプト内にラインタグを見つけましたが、タグ設定ファイルに該当のタグの設定が見つからないか、不足してい"
             "るため、無視されます。\n"},
            {"line tag arguments keep spaces", "ch  Alice , Hi \n", "0:2 ch name=Alice  text= Hi \n"},
            {"line tag without arguments needs no definition", "wait\nwait2\r\n", "0:2 wait\n1:3 wait2\n"},
            {"line tag at the end of the text", "one x", "0:1 one a=x\n"},
            {"trailing comma at the end", "one x,", "0:1 one a=x\n"},
            {"undefined line tag", "two x\n",
             "!(2): "
             "スクリプト内にラインタグを見つけましたが、タグ設定ファイルに該当のタグの設定が見つからないか、不足してい"
             "るため、無視されます。\n"},
            {"escaped letter is text", "\\abc\n", "0:1 print data=abc\n"},
            {"ampersand starts a line tag", "&x\n", "!(2): 未知のプリプロセッサ &x が見つかりました。無視されます。\n"},
        },
        tagIni);
}

TEST(VelistoParser, ConditionalsAndLoopsCompileToJumps)
{
    // Trace of the first row. The if at block 0 jumps to 3, the elseif, when false. The goto at 2
    // skips to 7, past /if. The elseif at 3 jumps to 6, the else body. [else] and [/if] leave no
    // blocks of their own. In a loop, the loop block's index points past the end and a goto at the
    // end returns to 0.
    RunCases({
        {"if elseif else", "[if exp=a]1[elseif exp=b]2[else]3[/if]4",
         "0:1 if ^Kindex=3 exp=a\n1:1 print data=1\n2:0 ^Kgoto ^Kindex=7\n3:1 elseif ^Kindex=6 exp=b\n"
         "4:1 print data=2\n5:0 ^Kgoto ^Kindex=7\n6:1 print data=3\n7:1 print data=4\n"},
        {"if without else", "[if exp=a]1[/if]", "0:1 if ^Kindex=2 exp=a\n1:1 print data=1\n"},
        {"nested if in loop", "[loop][if exp=x]a[/if][/loop]b",
         "0:1 loop ^Kindex=4\n1:1 if ^Kindex=3 exp=x\n2:1 print data=a\n3:0 ^Kgoto ^Kindex=0\n4:1 print data=b\n"},
        {"nested ifs", "[if]1[if]2[else]3[/if][else]4[/if]",
         "0:1 if ^Kindex=7\n1:1 print data=1\n2:1 if ^Kindex=5\n3:1 print data=2\n4:0 ^Kgoto ^Kindex=6\n"
         "5:1 print data=3\n6:0 ^Kgoto ^Kindex=8\n7:1 print data=4\n"},
        {"misplaced closers", "[elseif][else][/if][/loop]",
         "!(1): elseif に対応する if が見つかりません。\n!(1): else に対応する if が見つかりません。\n"
         "!(1): /if に対応する if が見つかりません。\n!(1): /loop に対応する loop が見つかりません。\n"},
        {"after else", "[if]\n[else][else][elseif][/if]",
         "0:1 if ^Kindex=2\n1:0 ^Kgoto ^Kindex=2\n!(2): else の次に else がきています。\n"
         "!(2): else の次に elseif がきています。\n"},
        {"if left open jumps past the end", "[if exp=1]x[else]y\n\n",
         "0:1 if ^Kindex=3 exp=1\n1:1 print data=x\n2:0 ^Kgoto ^Kindex=4\n3:1 print data=y\n"
         "!(3): if に対応する /if が見つかりません。\n"},
        {"elseif left open", "\n[if]1[elseif]2",
         "0:2 if ^Kindex=3\n1:2 print data=1\n2:0 ^Kgoto ^Kindex=5\n3:2 elseif ^Kindex=5\n4:2 print data=2\n"
         "!(2): if に対応する /if が見つかりません。\n"},
        {"loop left open", "[loop]x",
         "0:1 loop ^Kindex=2\n1:1 print data=x\n!(1): loop に対応する /loop が見つかりません。\n"},
        {"names are case sensitive", "[IF][Else]", "0:1 IF\n1:1 Else\n"},
    });
}

TEST(VelistoParser, LuaSectionsAreKeptRaw)
{
    // The lua body is kept verbatim: comment characters, backslashes and line feeds are not
    // treated as script syntax. A body never closed gets no script parameter at all.
    RunCases({
        {"lua", "[lua]a = 1 -- ;x \\t\n[[s]]\n[/lua][r]", "0:1 lua script=a = 1 -- ;x \\t\\n[[s]]\\n\n1:3 r\n"},
        {"lua never closed", "[lua]x=1\n", "0:1 lua\n"},
        {"lua with attributes", "[lua x=1][/lua]", "0:1 lua script= x=1\n"},
    });
}

TEST(VelistoParser, DirectivesChangeTheSyntaxFromWhereTheyStand)
{
    const char* tagIni = "[ch]\n0=name\n";
    // Each directive affects only the text after it. The "prefix=#" row shows "abc" parsing as a
    // line tag before the directive and as plain text after it.
    RunCases(
        {
            {"line tag prefix", "abc\n[&linetag allow=1 prefix=#]\n#ch A\nabc\n*l\n",
             "0:2 abc\n1:4 ch name=A\n2:4 print data=abc\n*l=3\n"},
            {"line tags off", "[&linetag allow=0]\nabc\n", "0:2 print data=abc\n"},
            {"line tags back on", "[&linetag allow=1 prefix=#][&linetag allow=1]\nch X\n#ch Y\n",
             "0:3 ch name=X\n1:3 print data=#ch Y\n"},
            {"blank line command", "[&autoinsert target=blankline command=\"[p]\"]\n12\n\t\n34\n// c\n56",
             "0:2 print data=12\n1:3 p\n2:4 print data=34\n3:6 print data=56\n"},
            {"line head and line end commands",
             "[&autoinsert target=linehead command=\"[h]\"][&autoinsert target=lineend command=@]\n1x\n",
             "0:2 h\n1:2 print data=1x\n2:2 @\n"},
            {"line-end characters",
             "[&scpsupport mode=add char=! command=@][&scpsupport mode=addsp command=p]\n1hi!\n2ok\n"
             "[&scpsupport mode=init]\n3no\n",
             "0:2 print data=1hi!\n1:2 @\n2:3 print data=2ok\n3:3 p\n4:5 print data=3no\n"},
            {"a command that replaces itself",
             "[&autoinsert target=linehead command=\"[&autoinsert target=linehead command=@]\"]\n1a\n2b\n",
             "0:2 print data=1a\n1:3 @\n2:3 print data=2b\n"},
            {"bad directives", "[&scpsupport mode=x][&scpsupport command=y][&what]",
             "!(1): &scpsupport modeパラメータが不正です。\n!(1): &scpsupport modeパラメータが不正です。\n"
             "!(1): 未知のプリプロセッサ &what が見つかりました。無視されます。\n"},
        },
        tagIni);
}

class CCaptureSink : public IScriptErrorSink {
public:
    // Flattens each report into "file|line|level|message" so a whole run compares as one vector.
    void OnScriptError(const std::string& file, int line, int level, const std::string& message) override
    {
        lines.push_back(file + "|" + std::to_string(line) + "|" + std::to_string(level) + "|" + message);
    }
    std::vector<std::string> lines;
};

TEST(VelistoParser, ErrorsReachTheSinkWithFileAndLine)
{
    auto sink = std::make_shared<CCaptureSink>();
    CVelistoParser parser(nullptr);
    parser.SetEncoding(ENCODING_UTF8);
    parser.SetErrorSink(sink, "first.iet");
    const std::string script = "[r]\n\n[/if]\n[loop]";
    parser.SetText(script.c_str());
    parser.Parse();
    EXPECT_EQ(sink->lines,
              (std::vector<std::string>{"first.iet|3|1|/if に対応する if が見つかりません。",
                                        "first.iet|4|1|loop に対応する /loop が見つかりません。"}));
    // Errors still go to GetErrors as well as to the sink.
    EXPECT_EQ(parser.GetErrors().size(), 2u);
    // TakeBlocks moves out the two blocks from "[r]" and "[loop]" and leaves the parser's own list
    // empty.
    auto blocks = parser.TakeBlocks();
    EXPECT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(parser.GetBlocks().empty());
}

TEST(VelistoParser, ShiftJisMessagesWhenTheScriptIsShiftJis)
{
    CVelistoParser parser(nullptr);
    // With a Shift_JIS script, the messages themselves come back as Shift_JIS bytes, so they are
    // converted before being compared.
    parser.SetEncoding(ENCODING_SHIFT_JIS);
    const std::string script = "[/loop]";
    parser.SetText(script.c_str());
    parser.Parse();
    ASSERT_EQ(parser.GetErrors().size(), 1u);
    EXPECT_EQ(ConvertSjisToUtf8(parser.GetErrors()[0]), "(1): /loop に対応する loop が見つかりません。");
}

std::string ReadFile(const std::string& path)
{
    // Read in binary so that no bytes are changed. A file that cannot be opened yields an empty
    // string, which the callers assert against.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Converts through the iconv program, an oracle of our conversions.
std::string RunIconv(const std::string& from, const std::string& to, const std::string& inputPath)
{
    // The path is wrapped in single quotes for the shell. A nonzero exit of iconv fails the test
    // through pclose.
    const std::string command = "iconv -f " + from + " -t " + to + " '" + inputPath + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0);
    }
    return out;
}

TEST(VelistoParser, JapaneseScriptParsesAlikeInUtf8AndShiftJis)
{
    // VELISTO_TEST_DATA is a string literal, so the two literals join at compile time.
    const std::string dir = VELISTO_TEST_DATA "/script/parser/";
    const std::string utf8 = ReadFile(dir + "japanese.iet");
    const std::string expected = ReadFile(dir + "japanese.expected");
    ASSERT_FALSE(utf8.empty());
    EXPECT_EQ(ParseToDump(utf8, ENCODING_UTF8), expected);

    // The UTF-8 fixture is converted to CP932, the Windows form of Shift_JIS, to get the same
    // script in the second encoding.
    const std::string sjis = RunIconv("UTF-8", "CP932", dir + "japanese.iet");
    // The fixture exists for its trail bytes: ソ, 表, 能, 十, 予 and 申 all end in 0x5C.
    ASSERT_GE(std::count(sjis.begin(), sjis.end(), '\\'), 15);
    // Both the dump and its messages are in Shift_JIS. They go to a temporary file and back
    // through iconv, so the result must match the UTF-8 expectation byte for byte.
    const std::string dump = ParseToDump(sjis, ENCODING_SHIFT_JIS);
    // mkstemp replaces the XXXXXX in place, which is why the path is a writable array rather than
    // a literal pointer.
    char path[] = "/tmp/velisto-parser-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* file = fdopen(fd, "wb");
    fwrite(dump.data(), 1, dump.size(), file);
    fclose(file);
    EXPECT_EQ(RunIconv("CP932", "UTF-8", path), expected);
    std::remove(path);
}

} // namespace
} // namespace velisto

namespace velisto {
namespace {

// The definitions of line tags come from "tag.ini", found like every other game file.
TEST(VelistoParser, TagDefinitionsAreReadFromTagIni)
{
    const test::CTempDir dir;
    const std::filesystem::path oldFolder = std::filesystem::current_path();
    // The default-constructed parser finds tag.ini like other game files, which here means the
    // current directory. The test therefore switches into an empty temporary folder.
    std::filesystem::current_path(dir.Path());
    const auto parseWithGameDefinitions = [] {
        CVelistoParser parser;
        parser.SetEncoding(ENCODING_UTF8);
        parser.SetText("ch Alice,Hello\n");
        parser.Parse();
        return Dump(parser);
    };
    // With no tag.ini in the folder, no "ch" block appears in the dump.
    EXPECT_EQ(std::string::npos, parseWithGameDefinitions().find(" ch ")) << "without tag.ini the line tag is unknown";
    // The file is written with CRLF line endings.
    test::WriteFileBytes((dir.Path() / "tag.ini").string(), "[ch]\r\n0=name\r\n1=text\r\n");
    EXPECT_EQ("0:2 ch name=Alice text=Hello\n", parseWithGameDefinitions());
    // Restores the working directory so later tests resolve paths as before.
    std::filesystem::current_path(oldFolder);
}

} // namespace
} // namespace velisto
