// The real executable runs a game that transforms variables with [var] and prints them with [debugprint].
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/game_runner.h"

namespace velisto::test {
namespace {

TEST(VarE2eTest, GameTransformsVariablesAndPrintsThem)
{
    CTempDir dir;
    WriteTestGameSettings(dir / "game", 320, 240);
    // The CRC-32 of these nine digits is the well-known check value 0xCBF43926, which file_crc
    // prints with zerox and caps set.
    WriteFileBytes(dir / "game/check.txt", "123456789");
    const std::string mac = RunCommand(
        VELISTO_PYTHON
        " -c \"import hmac,hashlib,base64;"
        "print(base64.b64encode(hmac.new(b'01234567890123456789',b'hello',hashlib.sha1).digest()).decode())\"");
    // An HMAC-SHA1 digest is 20 bytes, 28 base64 characters, plus the newline Python prints; the
    // expectation below drops that newline.
    ASSERT_EQ(29u, mac.size()) << mac;

    // Each step is a [var] line followed by a [debugprint] of its result.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"[var name=s data=\"a,b,c\"]", "$s"},
        {"[var name=parts system=explode source=$s]", "$parts.size"},
        {"[var name=joined system=implode source=parts delimiter=+]", "$joined"},
        {"[var name=sub system=substr source=abcdef position=2 length=3]", "$sub"},
        {"[var name=at system=find source=abcabc string=c]", "$at"},
        {"[var name=r system=random min=5 max=5]", "$r"},
        {"[var name=b64 system=base64_encode source=foobar]", "$b64"},
        {"[var name=mac system=hmac_sha1_base64 key=01234567890123456789 message=hello]", "$mac"},
        {"[var name=crc system=file_crc file=check.txt zerox=1 caps=1]", "$crc"},
        {"[var name=d system=date unixtime=86399]", "$d.hour"},
        {"[var name=ref system=character_reference_to_utf8 source=\"&#x3042;&#66;\"]", "$ref"},
        {"[var name=sj system=to_sjis source=$ref]", "$sj"},
        {"[var name=back system=convert_encoding source=$sj to=utf8]", "$back"},
        {"[var name=url system=url_encode source=\"a b\"]", "$url"},
        {"[var name=stamp system=file_update_time file=none.dat noexist=missing]", "$stamp"},
    };
    // Worked results: substr from position 2 of abcdef takes cde, find gives the zero-based 2,
    // unixtime 86399 is 23:59:59 in UTC, and a missing file yields its noexist value.
    const std::vector<std::string> expected = {
        "a,b,c",      "3",  "a+b+c", "cde",         "2",   "5",     "Zm9vYmFy", mac.substr(0, 28),
        "0xCBF43926", "23", "あB",   std::string(), "あB", "a%20b", "missing",
    };
    std::string script;
    for (const auto& [tag, print] : steps) script += tag + "\n[debugprint data=" + print + "]\n";
    // These tags only have to be recognised; openbrowser with a file URL must be refused with the
    // message checked below.
    script += "[keyconfig role=0 keys=1,13]\n[rclick file=menu.iet]\n[autosave allow=1]\n[mouse hide=0]\n"
              "[openbrowser url=\"file:///etc/passwd\"]\n[debugprint data=finished]\n";
    WriteFileBytes(dir / "game/main.iet", script);

    // TZ=UTC fixes the hour the date step prints at 23.
    const SGameResult run = PlayGame({dir / "game", dir / "xdg", {}, "TZ=UTC", 60});
    const std::string& log = run.log;
    EXPECT_EQ(0, run.status) << log;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The Shift-JIS bytes are logged converted back from the UTF-8 script, so only their line is checked.
        const std::string line = "main.iet(" + std::to_string(2 * i + 2) + "): ";
        // Step 11 is to_sjis, whose expected value is left empty.
        if (i == 11) {
            EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
            continue;
        }
        EXPECT_NE(std::string::npos, log.find(line + expected[i] + "\n")) << line << expected[i] << "\n" << log;
    }
    EXPECT_NE(std::string::npos, log.find("only http, https and mailto addresses can be opened")) << log;
    EXPECT_EQ(std::string::npos, log.find("未知のタグ")) << log;
    // The key is written in the script's hmac tag, yet no log line may carry it.
    EXPECT_EQ(std::string::npos, log.find("01234567890123456789")) << "the HMAC key never reaches the log";
    EXPECT_NE(std::string::npos, log.find("): finished\n")) << log;
}

} // namespace
} // namespace velisto::test
