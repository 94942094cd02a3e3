// Base64, HMAC-SHA1, CRC-32, character references, time formats and charset detection against outside oracles.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/string_util.h"
#include "framework/text_encoding.h"
#include "support/test_env.h"
#include "tags/var_codec.h"

namespace velisto::test {
namespace {

// Checks the codec helpers against fixed vectors and outside oracles. Base64 is tested against RFC
// 4648, HMAC-SHA1 against RFC 2202 with keys under 20 bytes refused, and file CRC-32 against the
// check value and zlib. Sixty random keys and messages are checked against a Python script run
// through RunCommand. Character references are decoded to UTF-8, time formats are filled in token
// by token, and DetectEncoding is checked on text that the iconv command converts. B64 passes the
// string's data and size, so NUL bytes are encoded like any other byte.
std::string B64(const std::string& bytes) { return Base64Encode(bytes.data(), bytes.size()); }

TEST(VarCodecTest, Base64MatchesRfc4648Vectors)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(expected, B64(input)) << '"' << input << '"';
    // The bytes 0x00 0xFF are 16 bits; they split into 000000, 001111 and 111100, with two zero
    // bits padded, which gives A, P, 8 and one '='.
    EXPECT_EQ("AP8=", B64(std::string("\x00\xFF", 2))) << "a NUL byte is data";
}

TEST(VarCodecTest, HmacSha1MatchesRfc2202AndRefusesShortKeys)
{
    struct Case {
        const char* name;
        std::string key;
        std::string message;
        const char* expected; // Base64 of the RFC's digest
    };
    // The bytes 1 to 25 form the key of case 4.
    std::string counting;
    for (int i = 1; i <= 25; ++i) counting += static_cast<char>(i);
    // An empty expected string marks a refused key; keys shorter than 20 bytes give an empty
    // result.
    const Case cases[] = {
        {"rfc 2202 case 1", std::string(20, '\x0b'), "Hi There", "thcxhlUFcmTii8C2+zeMjvFGvgA="},
        {"rfc 2202 case 3", std::string(20, '\xaa'), std::string(50, '\xdd'), "El1zQrmsEc2Ro5r0iqF7T2PxddM="},
        {"rfc 2202 case 4", counting, std::string(50, '\xcd'), "TJAH9AJiUMa8hBT5v1DIbC1yNdo="},
        {"rfc 2202 case 5", std::string(20, '\x0c'), "Test With Truncation", "TBoDQktV4H/n8nvh1Yu5MkqaWgQ="},
        {"rfc 2202 case 6, key past a block", std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key - Hash Key First", "qkrl4VJy0A6VcFY3zoo7Ve1AIRI="},
        {"rfc 2202 case 7", std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data", "6OmdD0UjfXhta7qnllx4CLv/GpE="},
        {"rfc 2202 case 2: a 4-byte key is too short", "Jefe", "what do ya want for nothing?", ""},
        {"19-byte key", std::string(19, 'k'), "message", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, HmacSha1Base64(c.key, c.message)) << c.name;
    // Twenty bytes is the shortest key taken. Its 20-byte digest is six full 3-byte groups plus 2
    // bytes, so it encodes as 28 characters with one '='.
    const std::string twenty = HmacSha1Base64(std::string(20, 'k'), "message");
    EXPECT_EQ(28u, twenty.size());
    EXPECT_EQ('=', twenty.back());
}

// Random keys and messages against Python's hmac, base64 and zlib.
TEST(VarCodecTest, RandomInputsAgreeWithPython)
{
    CTempDir dir;
    // A fixed seed makes every run send the same cases, so a failure can be replayed.
    std::mt19937 random(20240611);
    auto bytes = [&random](std::size_t size) {
        std::string out(size, '\0');
        for (char& c : out) c = static_cast<char>(random() & 0xFF);
        return out;
    };
    std::vector<std::pair<std::string, std::string>> inputs;
    std::string request;
    for (int i = 0; i < 60; ++i) {
        // Keys from the shortest accepted to past one SHA-1 block; messages from empty to several blocks.
        std::string key = bytes(20 + random() % 90);
        // Case 0 forces an empty message; the others take 0 to 299 bytes.
        std::string message = bytes(i == 0 ? 0 : random() % 300);
        // Each line holds the hex key, a space and the hex message, with '-' for an empty message
        // so the line still has two fields.
        request += ToHex(key) + " " + (message.empty() ? "-" : ToHex(message)) + "\n";
        inputs.emplace_back(std::move(key), std::move(message));
    }
    WriteFileBytes(dir / "request.txt", request);
    // The oracle reads the request on standard input. Its output is read back as three
    // whitespace-separated tokens per case: the MAC, the Base64 text or '-', and the CRC in hex.
    std::istringstream answers(RunCommand(VELISTO_PYTHON " '" + std::string(VELISTO_SOURCE_DIR) +
                                          "/tests/tools/digest_oracle.py' < '" + (dir / "request.txt") + "'"));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::string mac, encoded, crc;
        // This stops the test when the oracle answered fewer cases than were sent.
        ASSERT_TRUE(answers >> mac >> encoded >> crc) << "python3 answered " << i << " lines";
        const auto& [key, message] = inputs[i];
        EXPECT_EQ(mac, HmacSha1Base64(key, message)) << "case " << i;
        EXPECT_EQ(encoded == "-" ? "" : encoded, B64(message)) << "case " << i;
        WriteFileBytes(dir / "message.bin", message);
        std::uint32_t sum = 0;
        // ComputeFileCrc32 returns false on success and true on failure, as the absent-file and
        // folder checks below show.
        ASSERT_FALSE(ComputeFileCrc32(dir / "message.bin", sum));
        EXPECT_EQ(crc, IntToHexString(static_cast<int>(sum), false, false)) << "case " << i;
    }
}

TEST(VarCodecTest, FileCrcReadsWholeFilesInChunks)
{
    CTempDir dir;
    std::uint32_t sum = 0;
    // 0xCBF43926 is the standard CRC-32 check value of these nine digits.
    WriteFileBytes(dir / "check.txt", "123456789");
    ASSERT_FALSE(ComputeFileCrc32(dir / "check.txt", sum));
    EXPECT_EQ(0xCBF43926u, sum) << "the published check value";
    // Past one chunk of 1 MiB, so the sum carries over between reads; zlib.crc32 gives the value.
    const std::string big((1u << 20) + 3, 'a');
    WriteFileBytes(dir / "big.bin", big);
    ASSERT_FALSE(ComputeFileCrc32(dir / "big.bin", sum));
    const std::string expected = RunCommand(VELISTO_PYTHON " -c \"import zlib;print(format(zlib.crc32(b'a'*" +
                                            std::to_string(big.size()) + ") & 0xFFFFFFFF, 'x'))\"");
    // Python's print adds a newline, so the same newline is appended on this side.
    EXPECT_EQ(expected, IntToHexString(static_cast<int>(sum), false, false) + "\n");
    EXPECT_TRUE(ComputeFileCrc32(dir / "absent.bin", sum));
    EXPECT_TRUE(ComputeFileCrc32(dir.Path().string(), sum)) << "a folder is not a file";
}

TEST(VarCodecTest, CharacterReferencesBecomeUtf8)
{
    // The decimal, lower-case x and upper-case X forms of one code point give the same three
    // bytes. A reference that names no valid code point becomes U+FFFD, which is EF BF BD in
    // UTF-8.
    const std::pair<const char*, const char*> cases[] = {
        {"A&#66;C", "ABC"},
        {"&#x3042;", "\xE3\x81\x82"},
        {"&#X3042;", "\xE3\x81\x82"},
        {"&#12354;", "\xE3\x81\x82"},
        {"no references & no hash", "no references & no hash"},
        {"&#66C", "B"},                              // the byte after the digits goes, ";" or not
        {"&#x1F600;", "\xF0\x9F\x98\x80"},           // past 16 bits, kept whole
        {"&#xD800;", "\xEF\xBF\xBD"},                // a lone surrogate
        {"&#x110000;", "\xEF\xBF\xBD"},              // past the last code point
        {"&#99999999999999999999;", "\xEF\xBF\xBD"}, // past 64 bits
        {"a&#;b", "ab"},                             // no digits: nothing, and ";" goes
        {"&#65", "A"},                               // digits up to the end
        {"&#", ""},
        {"&#x", ""},
        {"&", "&"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(expected, CharacterReferencesToUtf8(input)) << input;
}

TEST(VarCodecTest, FileTimeFormatsReplaceLongTokensBeforeShortOnes)
{
    std::tm time{};
    time.tm_year = 2015 - 1900;
    // tm_mon counts from 0 and tm_year from 1900, so this date is in March 2015, shown as 03 by MM
    // and 3 by M.
    time.tm_mon = 2;
    time.tm_mday = 7;
    time.tm_hour = 4;
    time.tm_min = 5;
    time.tm_sec = 9;
    // The tokens give: yyyy 2015, yy 15, MM 03, M 3, mm 05 minutes, d 7, h 4, s 9. "yyyy yy" shows
    // that once the four-letter year is replaced, a later yy stays as text; "at s" shows that a
    // and t are not tokens.
    const std::pair<const char*, const char*> cases[] = {
        {"", "2015/03/07 04:05:09"}, {"d/M/yy", "7/3/15"}, {"yyyy yy", "2015 yy"}, {"h:m:s", "4:5:9"},
        {"MM mm", "03 05"},          {"[_]", "[_]"},       {"at s", "at 9"},
    };
    for (const auto& [format, expected] : cases)
        EXPECT_EQ(expected, FormatFileTime(format, time, ENCODING_UTF8)) << format;
    // "d" after the Shift-JIS lead byte 0x82 is a trail byte, never a token.
    EXPECT_EQ("\x82"
              "d 7",
              FormatFileTime("\x82"
                             "d d",
                             time, ENCODING_SHIFT_JIS));
}

// Texts in a charset, made by the iconv command.
const char* const kSample = "日本語のテキスト、表示ソ\\です。カタカナとかなと漢字";

TEST(VarCodecTest, DetectionFindsTheCharsetIconvWrote)
{
    struct Case {
        const char* name;
        std::string text;
        int expected;
    };
    // The EUC-JP text is made once and reused to build the long cut case.
    const std::string euc = Iconv(kSample, "EUC-JP-MS");
    const std::string utf8Long = std::string(kSample) + std::string(9000, 'a');
    std::string eucCut = "a";
    while (eucCut.size() < 9000) eucCut += euc;
    // Each あ is 3 UTF-8 bytes and 8192 = 3 × 2730 + 2, so byte 8192 ends two bytes into a
    // character.
    std::string utf8Cut;
    while (utf8Cut.size() < 9000) utf8Cut += "あ";
    const Case cases[] = {
        {"shift-jis", Iconv(kSample, "CP932"), ENCODING_SHIFT_JIS},
        {"shift-jis half-width katakana", Iconv("ｱｲｳｴｵ", "CP932"), ENCODING_SHIFT_JIS},
        {"euc-jp", euc, ENCODING_EUC_JP},
        {"iso-2022-jp", Iconv(kSample, "ISO-2022-JP"), ENCODING_JIS},
        {"utf-8", kSample, ENCODING_UTF8},
        {"ascii", "plain text", ENCODING_UTF8},
        {"utf-8 past the sample", utf8Long, ENCODING_UTF8},
        {"euc-jp cut inside a character at 8192", eucCut, ENCODING_EUC_JP},
        {"utf-8 cut inside a character at 8192", utf8Cut, ENCODING_UTF8},
    };
    for (const Case& c : cases) {
        // An empty text would mean that iconv could not write the charset, not that detection
        // failed.
        ASSERT_FALSE(c.text.empty()) << c.name << ": iconv wrote nothing";
        EXPECT_EQ(c.expected, DetectEncoding(c.text)) << c.name;
    }
}

} // namespace
} // namespace velisto::test
