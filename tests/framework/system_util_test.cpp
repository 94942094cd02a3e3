// Tests of the helpers that reach the system: paths, files and folders, file times, local time, shell open.
#include "framework/file_util.h"
#include "framework/string_util.h"
#include "framework/system_util.h"
#include "framework/text_encoding.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/patience.h"
#include "support/test_env.h"

namespace velisto {
namespace {

namespace fs = std::filesystem;

// Every entry under root, relative, folders marked with a trailing "/".
std::set<std::string> ListTree(const fs::path& root)
{
    // A std::set keeps entries sorted and unique, so comparing with an expected tree does not
    // depend on the order the recursive iterator yields them.
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Paths are taken relative to root, so the random name of the temporary folder never
        // enters the result and nested entries read like "a/b/c.txt".
        std::string name = fs::relative(entry.path(), root).string();
        // The trailing slash lets an expected set tell an empty folder apart from a file of the
        // same name.
        if (entry.is_directory()) name += "/";
        entries.insert(name);
    }
    return entries;
}

// Sets TZ for the test and makes the C library read it again.
class CScopedTimeZone {
public:
    explicit CScopedTimeZone(const std::string& zone)
    {
        // The variable is held in an optional so the destructor can end it explicitly before its
        // own tzset call; tzset alone would otherwise keep reading the zone set here.
        m_env.emplace("TZ", zone);
        tzset();
    }
    ~CScopedTimeZone()
    {
        // Restoring TZ before tzset is the order that lets later tests see the previous zone
        // again.
        m_env.reset();
        tzset();
    }

private:
    std::optional<test::CScopedEnv> m_env;
};

TEST(FileUtilPathTest, ToSystemPathConvertsBeforeTurningBackslashes)
{
    // Each case pairs a raw path in the given encoding with the UTF-8 path expected once
    // conversion and separator turning are both done.
    struct Case {
        const char* name;
        std::string path;
        int encoding;
        std::string expected;
    };
    // If backslashes were turned first, the Shift-JIS trail byte 0x5C in the first case would
    // become "/" and split the character; converting first leaves only real backslashes. A type
    // number without a named constant leaves the byte 0x95 as it is and still turns the backslash.
    const Case cases[] = {
        // 表 is 95 5C in Shift-JIS: its trail byte must not become a separator.
        {"sjis_trail_5c", "dir\\\x95\x5C.txt", ENCODING_SHIFT_JIS, "dir/\xE8\xA1\xA8.txt"},
        {"euc", "\xC9\xBD\\x", ENCODING_EUC_JP, "\xE8\xA1\xA8/x"},
        {"utf8", "a\\b/c", ENCODING_UTF8, "a/b/c"},
        {"single_byte_type", "a\\\x95", 9, "a/\x95"},
    };
    // SCOPED_TRACE labels a failure with the case name, since all cases share one EXPECT.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToSystemPath(c.path, c.encoding), c.expected);
    }
}

TEST(FileUtilPathTest, ConvertEncodingMapsTheTypes)
{
    // The literal is split so that "abc" is not read as further hex digits of the preceding \x
    // escape; the same split recurs below.
    const std::string utf8 = "\xE8\xA1\xA8\xE7\xA4\xBA"
                             "abc"; // 表示abc
    EXPECT_EQ(ConvertEncoding(utf8, ENCODING_UTF8, ENCODING_SHIFT_JIS),
              "\x95\x5C\x8E\xA6"
              "abc");
    EXPECT_EQ(ConvertEncoding(utf8, ENCODING_UTF8, ENCODING_EUC_JP),
              "\xC9\xBD\xBC\xA8"
              "abc");
    // The JIS form wraps the two-byte characters in escape sequences that switch to the two-byte
    // set and back, so the ASCII after them reads as ASCII.
    EXPECT_EQ(ConvertEncoding(utf8, ENCODING_UTF8, ENCODING_JIS),
              "\x1B$B"
              "I=<("
              "\x1B(B"
              "abc");
    EXPECT_EQ(ConvertEncoding("\x95\x5C\x8E\xA6", ENCODING_SHIFT_JIS, ENCODING_EUC_JP), "\xC9\xBD\xBC\xA8");
    // Converting to Shift-JIS and back must return the same UTF-8 bytes for characters both
    // encodings hold.
    EXPECT_EQ(ConvertSjisToUtf8(ConvertUtf8ToSjis(utf8)), utf8);
    // U+1F600 lies above 0xFFFF, so UTF-16 needs a surrogate pair where UTF-8 uses four bytes;
    // both directions are checked.
    EXPECT_EQ(ConvertUtf8ToUtf16("\xE3\x81\x82\xF0\x9F\x98\x80"), std::u16string(u"\u3042\U0001F600"));
    EXPECT_EQ(ConvertUtf16ToUtf8(u"\u3042\U0001F600"), "\xE3\x81\x82\xF0\x9F\x98\x80");
    // Equal or unknown types leave even invalid bytes alone.
    EXPECT_EQ(ConvertEncoding("\xFF\x81", ENCODING_SHIFT_JIS, ENCODING_SHIFT_JIS), "\xFF\x81");
    EXPECT_EQ(ConvertEncoding("\xFF\x81", 9, ENCODING_UTF8), "\xFF\x81");
}

TEST(FileUtilTest, CreateFileWithFoldersTakesBothSeparators)
{
    struct Case {
        const char* name;
        std::string path;
        int encoding;
        std::set<std::string> tree;
    };
    const Case cases[] = {
        {"forward", "a/b/c.txt", ENCODING_UTF8, {"a/", "a/b/", "a/b/c.txt"}},
        {"back", "a\\b\\c.txt", ENCODING_UTF8, {"a/", "a/b/", "a/b/c.txt"}},
        {"mixed", "a/b\\c/d.txt", ENCODING_UTF8, {"a/", "a/b/", "a/b/c/", "a/b/c/d.txt"}},
        {"doubled_separator", "a//b.txt", ENCODING_UTF8, {"a/", "a/b.txt"}},
        // 表\ソ.txt: both characters end in the byte 0x5C.
        {"sjis_trail_5c",
         "\x95\x5C\\\x83\x5C.txt",
         ENCODING_SHIFT_JIS,
         {"\xE8\xA1\xA8/", "\xE8\xA1\xA8/\xE3\x82\xBD.txt"}},
        {"no_folder", "plain.txt", ENCODING_UTF8, {"plain.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh temporary folder per case keeps the trees left by earlier cases out of ListTree.
        test::CTempDir dir;
        // The prefix is joined with "/" while c.path may use backslashes, so the function must
        // split on both kinds; "a//b.txt" must not make an empty folder.
        const std::string path = dir.Path().string() + "/" + c.path;
        // CreateFileWithFolders returns false on success and true on failure, as the failure test
        // below shows.
        EXPECT_FALSE(CreateFileWithFolders(path, c.encoding));
        EXPECT_EQ(ListTree(dir.Path()), c.tree);
        // The folders exist now; a second call still succeeds.
        EXPECT_FALSE(CreateFileWithFolders(path, c.encoding));
    }
}

TEST(FileUtilTest, CreateFileWithFoldersHandsOverATruncatedFile)
{
    test::CTempDir dir;
    const std::string path = dir / "save/slot.dat";
    ASSERT_FALSE(CreateFileWithFolders(path, ENCODING_UTF8));
    // The old contents make it visible whether the returned handle truncates: writing "new" in
    // place without truncation would leave "new contents".
    test::WriteFileBytes(path, "old contents");

    platform::FileHandle file;
    // With the out-parameter the call also opens the file and hands the handle over to the caller.
    ASSERT_FALSE(CreateFileWithFolders(path, ENCODING_UTF8, &file));
    ASSERT_TRUE(file);
    ASSERT_EQ(std::fwrite("new", 1, 3, file.get()), 3u);
    // Resetting closes the handle, so the write reaches the file before it is read back.
    file.reset();
    EXPECT_EQ(test::ReadFileBytes(path), "new");
}

TEST(FileUtilTest, CreateFileWithFoldersFailsWhereNoFileCanBe)
{
    test::CTempDir dir;
    test::WriteFileBytes(dir / "blocker", "x");
    platform::FileHandle file;
    // A regular file stands where a folder is needed, so the folder cannot be made; the call fails
    // and leaves the handle empty.
    EXPECT_TRUE(CreateFileWithFolders(dir / "blocker/inner.txt", ENCODING_UTF8, &file));
    EXPECT_FALSE(file);
    // A trailing slash leaves no file name, and an empty path has no name at all; both fail.
    EXPECT_TRUE(CreateFileWithFolders(dir.Path().string() + "/", ENCODING_UTF8));
    EXPECT_TRUE(CreateFileWithFolders("", ENCODING_UTF8));
}

TEST(FileUtilTest, RemoveFileTakesTheEncoding)
{
    test::CTempDir dir;
    const std::string utf8Path = dir / "\xE8\xA1\xA8.txt";
    test::WriteFileBytes(utf8Path, "x");
    // The Shift-JIS name converts to the UTF-8 name written above, so the removal hits that file
    // and returns 0.
    EXPECT_EQ(RemoveFile(dir.Path().string() + "/\x95\x5C.txt", ENCODING_SHIFT_JIS), 0);
    EXPECT_FALSE(fs::exists(utf8Path));
    // The file is already gone, so a second removal returns nonzero.
    EXPECT_NE(RemoveFile(utf8Path, ENCODING_UTF8), 0);
}

TEST(FileUtilTest, GetFileTimeIsTheModificationTimeWithoutDaylightShift)
{
    // Summer time in Berlin: a conversion through local time would be off by an hour.
    CScopedTimeZone zone("Europe/Berlin");
    // 1400000000 is 2014-05-13 16:53:20 UTC, as the UTC case of the local time test lists, when
    // Berlin is on summer time.
    const std::int64_t stamp = 1400000000;
    test::CTempDir dir;
    const std::string path = dir / "\xE8\xA1\xA8.dat";
    test::WriteFileBytes(path, "x");
    // touch sets the modification time to exactly stamp; "ok" is printed only when touch succeeds,
    // so a failed touch stops the test here instead of giving a misleading time.
    ASSERT_EQ(test::RunCommand("touch -m -d @" + std::to_string(stamp) + " '" + path + "' && echo ok"), "ok\n");

    std::tm local{};
    // The return value is the raw stamp in both encodings; the tm out-parameter receives the local
    // breakdown.
    EXPECT_EQ(GetFileTime(dir.Path().string() + "/\x95\x5C.dat", ENCODING_SHIFT_JIS, &local), stamp);
    EXPECT_EQ(GetFileTime(path, ENCODING_UTF8), stamp);

    // Python's time.localtime under the same zone gives an independent breakdown; the year minus
    // 1900 and the month minus 1 match the std::tm conventions.
    const std::string python = test::RunCommand(
        "TZ=Europe/Berlin " VELISTO_PYTHON " -c \"import time; t = time.localtime(" + std::to_string(stamp) +
        "); print(t.tm_year - 1900, t.tm_mon - 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_isdst)\"");
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%d %d %d %d %d %d %d\n", local.tm_year, local.tm_mon, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, local.tm_isdst);
    // Both sides print the same seven fields, tm_isdst included, so an hour off or a wrong
    // daylight flag shows as a string mismatch.
    EXPECT_EQ(buffer, python);
}

TEST(FileUtilTest, GetFileTimeIsZeroWithoutAFile)
{
    test::CTempDir dir;
    std::tm untouched{};
    // A recognisable nonzero year shows whether a failing call writes into the tm.
    untouched.tm_year = 77;
    std::tm local = untouched;
    EXPECT_EQ(GetFileTime(dir / "missing", ENCODING_UTF8, &local), 0);
    // A missing file leaves the tm as it was.
    EXPECT_EQ(local.tm_year, 77);
    // A folder gives 0 as well.
    EXPECT_EQ(GetFileTime(dir.Path().string(), ENCODING_UTF8, &local), 0);
}

TEST(SystemUtilTimeTest, GetLocalDateTimeBreaksDownSigned32BitTimes)
{
    struct Case {
        const char* zone;
        std::int32_t time;
        // Year, month counted from 1, day, hour, minute, second.
        int fields[6];
    };
    // The cases span INT32_MIN to INT32_MAX, so times are taken as signed: -1 is the last second
    // of 1969, not a date after 2038. Tokyo at 0 reads 09:00, and Berlin in May reads two hours
    // after the UTC case.
    const Case cases[] = {
        {"UTC", 0, {1970, 1, 1, 0, 0, 0}},
        {"UTC", 1400000000, {2014, 5, 13, 16, 53, 20}},
        {"UTC", -1, {1969, 12, 31, 23, 59, 59}},
        {"UTC", INT32_MAX, {2038, 1, 19, 3, 14, 7}},
        {"UTC", INT32_MIN, {1901, 12, 13, 20, 45, 52}},
        {"Asia/Tokyo", 0, {1970, 1, 1, 9, 0, 0}},
        {"Europe/Berlin", 1400000000, {2014, 5, 13, 18, 53, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.time));
        // The zone is set inside the loop so each case ends with its own restore.
        CScopedTimeZone zone(c.zone);
        // Starting every field at -1 shows any field the call leaves unset.
        int f[6] = {-1, -1, -1, -1, -1, -1};
        GetLocalDateTime(f[0], f[1], f[2], f[3], f[4], f[5], c.time);
        EXPECT_EQ(std::vector<int>(f, f + 6), std::vector<int>(c.fields, c.fields + 6));
    }
}

TEST(SystemUtilTimeTest, GetTimeNeverGoesBackwards)
{
    const std::uint32_t first = GetTime();
    const std::uint32_t second = GetTime();
    EXPECT_NE(first, 0u);
    // Going back would wrap to nearly 2^32; a minute leaves room for a loaded machine between the calls.
    EXPECT_LT(static_cast<std::uint32_t>(second - first), 60000u);
}

// A stand-in opener on a private PATH that records its arguments, one per line; like the real one it
// refuses anything but exactly one argument.
class ShellOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The opener sits in its own bin folder, which m_path makes the only PATH entry, so no
        // system opener can be found instead.
        fs::create_directory(m_dir / "bin");
        m_record = m_dir / "argv.txt";
        // The script exits 1 unless it gets exactly one argument, writes each argument on a line
        // of the record file, and exits with VELISTO_OPENER_STATUS, or 0 when that is unset, so a
        // test can make the opener fail.
        WriteOpener("#!/bin/sh\n[ $# -eq 1 ] || exit 1\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                    m_record + "'\nexit ${VELISTO_OPENER_STATUS:-0}\n");
    }

    // Rewriting the script lets a test swap in another opener; the permissions argument lets it
    // drop the execute bit.
    void WriteOpener(const std::string& script, fs::perms permissions = fs::perms::owner_all)
    {
        const std::string opener = m_dir / "bin/xdg-open";
        test::WriteFileBytes(opener, script);
        fs::permissions(opener, permissions);
    }

    std::vector<std::string> Recorded() const
    {
        std::vector<std::string> lines;
        // The record ends in a newline, so splitting leaves an empty last piece that is dropped:
        // "a\n" gives {"a"}.
        SplitString(test::ReadFileBytes(m_record), lines, "\n", ENCODING_UTF8);
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }

    // Members are built in declaration order, so m_dir exists before m_path reads its path; moving
    // m_path above it would read an unbuilt folder.
    test::CTempDir m_dir;
    std::string m_record;
    // PATH is replaced, not extended, for the lifetime of each test.
    test::CScopedEnv m_path{"PATH", (m_dir.Path() / "bin").string()};
};

TEST_F(ShellOpenTest, PassesTheTargetAndParametersAsArguments)
{
    using Args = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string file, parameters;
        int encoding;
        Args expected;
    };
    // Parameters are dropped for a document or URL, which goes to the opener alone. A name
    // starting with "-" gets "./" in front so the opener cannot take it as an option, and shell
    // characters reach it as plain text.
    const Case cases[] = {
        {"url", "http://example.com/a?b=1&c", "", ENCODING_UTF8, {"http://example.com/a?b=1&c"}},
        {"a document with parameters opens alone", "doc.txt", "-x \"two words\"  y", ENCODING_UTF8, {"doc.txt"}},
        {"a URL with parameters opens alone", "http://example.com/", "-x", ENCODING_UTF8, {"http://example.com/"}},
        {"sjis_path", "dir\\\x95\x5C.txt", "", ENCODING_SHIFT_JIS, {"dir/\xE8\xA1\xA8.txt"}},
        // A URL keeps its bytes: the Shift-JIS trail byte 0x5C is no separator there either.
        {"sjis_url", "http://example.com/\x95\x5C", "", ENCODING_SHIFT_JIS, {"http://example.com/\xE8\xA1\xA8"}},
        {"file_like_an_option", "-rf", "", ENCODING_UTF8, {"./-rf"}},
        {"shell_characters_stay_text", "a;touch pwned $(id)", "", ENCODING_UTF8, {"a;touch pwned $(id)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the record first makes a case that never runs the opener show an empty list
        // instead of the previous case's lines.
        fs::remove(m_record);
        EXPECT_FALSE(ShellOpen(c.file, c.parameters, true, c.encoding));
        EXPECT_EQ(Recorded(), c.expected);
    }
    // No file named "pwned" appeared, so no case ran the text as a shell command.
    EXPECT_FALSE(fs::exists(m_dir / "pwned"));
}

// With parameters, a program runs itself with them as its arguments, without the opener; a wait waits for
// the program.
TEST_F(ShellOpenTest, AProgramWithParametersRunsWithThemAsItsArguments)
{
    const std::string program = m_dir / "tool.sh";
    const std::string toolRecord = m_dir / "tool.txt";
    test::WriteFileBytes(program,
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + toolRecord + "'\nexit 4\n");
    fs::permissions(program, fs::perms::owner_all);
    // The parameters are split into words with quotes honoured, so "two words" stays one argument,
    // while ";" and "$(id)" stay literal text.
    EXPECT_FALSE(ShellOpen(program, "-x \"two words\" ;touch pwned $(id)", true, ENCODING_UTF8));
    EXPECT_EQ(test::ReadFileBytes(toolRecord), "-x\ntwo words\n;touch\npwned\n$(id)\n");
    EXPECT_FALSE(fs::exists(m_record)) << "the opener is not involved";
    EXPECT_FALSE(fs::exists(m_dir / "pwned"));

    // A program on the PATH, named without a folder.
    fs::remove(toolRecord);
    // Moving the script into bin puts it on the private PATH under the bare name "tool".
    fs::rename(program, m_dir / "bin/tool");
    // The tool exits with 4, yet the call still returns false.
    EXPECT_FALSE(ShellOpen("tool", "a", true, ENCODING_UTF8));
    EXPECT_EQ(test::ReadFileBytes(toolRecord), "a\n");
    EXPECT_FALSE(fs::exists(m_record));
}

TEST_F(ShellOpenTest, ReportsFailures)
{
    {
        SCOPED_TRACE("opener reports an error");
        // Status 3 makes the opener exit nonzero, which ShellOpen reports as a failure; the scoped
        // variable ends with this block, so later blocks run with status 0.
        test::CScopedEnv status("VELISTO_OPENER_STATUS", "3");
        EXPECT_TRUE(ShellOpen("missing.txt", "", true, ENCODING_UTF8));
    }
    {
        SCOPED_TRACE("empty target");
        EXPECT_TRUE(ShellOpen("", "", true, ENCODING_UTF8));
    }
    {
        SCOPED_TRACE("opener not executable");
        // Only read and write bits: the opener is found but cannot be run.
        WriteOpener("#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(ShellOpen("x", "", true, ENCODING_UTF8));
    }
    {
        SCOPED_TRACE("no opener on the path");
        // This block comes last because it removes the opener for the rest of the test.
        fs::remove(m_dir / "bin/xdg-open");
        EXPECT_TRUE(ShellOpen("x", "", true, ENCODING_UTF8));
        // A missing opener is reported as a failure even when the call does not wait.
        EXPECT_TRUE(ShellOpen("x", "", false, ENCODING_UTF8));
    }
}

TEST_F(ShellOpenTest, DoesNotWaitWhenNotAsked)
{
    // The opener waits for a go file, so the call can only return because it did not wait.
    const std::string go = m_dir / "go";
    // The script sets its own PATH so that sleep is found, since the fixture's PATH holds only the
    // private bin.
    WriteOpener("#!/bin/sh\nPATH=/usr/bin:/bin\nwhile [ ! -e '" + go +
                "' ]; do sleep 0.05; done\nprintf '%s\\n' \"$1\" > '" + m_record + "'\n");
    EXPECT_FALSE(ShellOpen("page.html", "", false, ENCODING_UTF8));
    // The opener is still waiting for the go file, so it has written nothing yet.
    EXPECT_FALSE(fs::exists(m_record));
    test::WriteFileBytes(go, "");
    // CPatience bounds the wait; the loop polls every 5 ms until the record appears, so a stuck
    // opener fails the test instead of hanging it.
    for (test::CPatience patience; patience.Lasts() && Recorded().empty();)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Recorded(), std::vector<std::string>{"page.html"});
}

} // namespace
} // namespace velisto
