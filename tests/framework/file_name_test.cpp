// Path splitting: folder, stem and extension, with multibyte names in the process encoding.
#include "framework/file_name.h"

#include "framework/text_encoding.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace velisto {
namespace {

// The expected pieces of one path: the directory without and with its trailing separator, the
// stem, the extension, and the path minus the extension and its dot.
struct SplitCase {
    const char* name;
    int encoding;
    std::string path;
    char separator;
    std::string directory, directoryWithSeparator, stem, extension, pathWithoutExtension;
};

// Keeps test names readable in CTest.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// "表" in Shift-JIS is 0x95 0x5C: its trail byte is the backslash.
const std::string kOmote = "\x95\x5C";
// "ソ" (0x83 0x5C) likewise.
const std::string kSo = "\x83\x5C";

// The extension follows the last dot of the last component only, so a dot in a folder name does
// not start one. A lone leading separator is dropped from the directory, so "\x.png" gives an
// empty directory and "x". With '/' as the separator, a backslash is an ordinary character. In
// Shift-JIS a 0x5C trail byte belongs to its character and never splits the path, and a lead byte
// cut off at the end stays in the extension.
const SplitCase kSplitCases[] = {
    {"DotInFolderOnly", ENCODING_SHIFT_JIS, "C:\\a.b\\game", '\\', "C:\\a.b", "C:\\a.b\\", "game", "", "C:\\a.b\\game"},
    {"TwoExtensionsNoFolder", ENCODING_SHIFT_JIS, "archive.tar.gz", '\\', "", "", "archive.tar", "gz", "archive.tar"},
    {"Empty", ENCODING_SHIFT_JIS, "", '\\', "", "", "", "", ""},
    {"DotFile", ENCODING_SHIFT_JIS, "save\\.cfg", '\\', "save", "save\\", "", "cfg", "save\\"},
    {"TrailingSeparator", ENCODING_SHIFT_JIS, "data\\bgm\\", '\\', "data\\bgm", "data\\bgm\\", "", "", "data\\bgm\\"},
    {"TrailingDot", ENCODING_SHIFT_JIS, "a\\b.", '\\', "a", "a\\", "b", "", "a\\b"},
    {"RootOnlyLosesSeparator", ENCODING_SHIFT_JIS, "\\x.png", '\\', "", "", "x", "png", "x"},
    {"SlashSeparator", ENCODING_UTF8, "a/b.c/d.e\\f", '/', "a/b.c", "a/b.c/", "d", "e\\f", "a/b.c/d"},
    {"ShiftJisFolderEndingInTrailBackslash", ENCODING_SHIFT_JIS, "C:\\" + kOmote + "\\a.txt", '\\', "C:\\" + kOmote,
     "C:\\" + kOmote + "\\", "a", "txt", "C:\\" + kOmote + "\\a"},
    {"ShiftJisNameEndingInTrailBackslash", ENCODING_SHIFT_JIS, "bg\\" + kSo + kOmote, '\\', "bg", "bg\\", kSo + kOmote,
     "", "bg\\" + kSo + kOmote},
    {"ShiftJisNoFolder", ENCODING_SHIFT_JIS, kOmote + ".ks", '\\', "", "", kOmote, "ks", kOmote},
    {"ShiftJisCutLeadByteAtEnd", ENCODING_SHIFT_JIS, "a\\b.c\x95", '\\', "a", "a\\", "b", "c\x95", "a\\b"},
    {"EucJp", ENCODING_EUC_JP, "\xC9\xBD\\\xA4\xA2.png", '\\', "\xC9\xBD", "\xC9\xBD\\", "\xA4\xA2", "png",
     "\xC9\xBD\\\xA4\xA2"},
    {"Utf8", ENCODING_UTF8, "\xE8\xA1\xA8\\\xE5\x90\x8D.ogg", '\\', "\xE8\xA1\xA8", "\xE8\xA1\xA8\\", "\xE5\x90\x8D",
     "ogg", "\xE8\xA1\xA8\\\xE5\x90\x8D"},
    // Malformed UTF-8: a lead byte that claims more bytes must not hide the separator.
    {"Utf8MalformedLeadBeforeSeparator", ENCODING_UTF8, "caf\xE9\\x.y", '\\', "caf\xE9", "caf\xE9\\", "x", "y",
     "caf\xE9\\x"},
};

// The process encoding is read when the fixture is built and restored in TearDown, so one case's
// setting cannot leak into the next.
class FileNameSplitTest : public testing::TestWithParam<SplitCase> {
protected:
    void TearDown() override { SetProcessEncoding(m_saved); }
    int m_saved = GetProcessEncoding();
};

TEST_P(FileNameSplitTest, Splits)
{
    const SplitCase& c = GetParam();
    SetProcessEncoding(c.encoding);
    // The one-argument form is used for the backslash cases, which checks that backslash is the
    // default separator.
    const CFileName name = c.separator == '\\' ? CFileName(c.path) : CFileName(c.path, c.separator);
    // Switching the encoding after construction shows that each getter uses the encoding captured
    // at that time.
    SetProcessEncoding(c.encoding == ENCODING_UTF8 ? ENCODING_SHIFT_JIS : ENCODING_UTF8);

    EXPECT_EQ(name.GetEncodingType(), c.encoding) << "taken from the process at construction";
    EXPECT_EQ(name.GetSeparator(), c.separator);
    EXPECT_EQ(name.GetPath(), c.path);
    EXPECT_EQ(name.GetDirectory(), c.directory);
    EXPECT_EQ(name.GetDirectoryWithSeparator(), c.directoryWithSeparator);
    EXPECT_EQ(name.GetStem(), c.stem);
    EXPECT_EQ(name.GetExtension(), c.extension);
    EXPECT_EQ(name.GetPathWithoutExtension(), c.pathWithoutExtension);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileNameSplitTest, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace velisto
