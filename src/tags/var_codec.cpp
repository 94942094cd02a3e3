// Encodings, digests, checksums and time stamps behind the [var] operations on texts and files.
#include "tags/var_codec.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <boost/crc.hpp>
#include <boost/uuid/detail/sha1.hpp>

#include "core/velisto_variables.h"
#include "framework/save_folder.h"
#include "framework/string_util.h"
#include "framework/text_encoding.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace velisto {

namespace {

// DetectEncoding examines at most this many leading bytes; a longer text counts as a cut sample.
constexpr std::size_t kDetectBytes = 8192;
// One read buffer of 1 MiB, reused for each chunk of the file.
constexpr std::size_t kCrcChunk = 1u << 20;
// HMAC-SHA1 works on 64-byte key blocks: a shorter key is zero-padded, and a longer one is
// replaced by its 20-byte SHA-1 digest first.
constexpr std::size_t kHmacBlock = 64;
constexpr std::size_t kHmacMinimumKey = 20;
constexpr const char* kDefaultTimeFormat = "yyyy/MM/dd hh:mm:ss";
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

using Sha1Digest = std::array<unsigned char, 20>;

// Hashes the prefix and then the data as one stream, so HMAC can feed its padded key block without
// copying the message. The five 32-bit words are written out big-endian: byte i takes bits 24 -
// 8*(i%4) of word i/4, so a word 0x01020304 gives bytes 01 02 03 04.
Sha1Digest Sha1(const std::string& prefix, const void* data, std::size_t size)
{
    boost::uuids::detail::sha1 sha;
    sha.process_bytes(prefix.data(), prefix.size());
    sha.process_bytes(data, size);
    unsigned int words[5];
    sha.get_digest(words);
    Sha1Digest digest;
    for (std::size_t i = 0; i < 20; ++i) digest[i] = static_cast<unsigned char>(words[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

// Surrogates and values past U+10FFFF become U+FFFD before encoding. For example, U+00E9 takes the
// two-byte form: 0xC0|3 gives 0xC3, and 0x80|0x29 gives 0xA9.
void AppendUtf8(std::string& out, std::uint32_t code)
{
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = kReplacementCharacter;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool InRange(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// Strict UTF-8; a sequence cut by the end counts as valid only when the sample was cut.
bool IsValidUtf8(const unsigned char* p, std::size_t n, bool cut)
{
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // need is the count of trail bytes. low and high narrow only the first trail, which
        // rejects overlong forms (E0 needs A0 and up, F0 needs 90 and up), surrogates (ED up to
        // 9F) and values past U+10FFFF (F4 up to 8F). Later trails take 80 to BF. Leads C0, C1, F5
        // and up, and stray trail bytes fail.
        std::size_t need = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (InRange(lead, 0xC2, 0xDF))
            need = 1;
        else if (lead == 0xE0) {
            need = 2;
            low = 0xA0;
        } else if (InRange(lead, 0xE1, 0xEC) || InRange(lead, 0xEE, 0xEF))
            need = 2;
        else if (lead == 0xED) {
            need = 2;
            high = 0x9F;
        } else if (lead == 0xF0) {
            need = 3;
            low = 0x90;
        } else if (InRange(lead, 0xF1, 0xF3))
            need = 3;
        else if (lead == 0xF4) {
            need = 3;
            high = 0x8F;
        } else
            return false;
        for (std::size_t k = 1; k <= need; ++k) {
            // A trail past the end counts as valid only for a cut sample; a whole text ending
            // mid-sequence is not UTF-8.
            if (i + k >= n) return cut;
            if (!InRange(p[i + k], low, high)) return false;
            low = 0x80;
            high = 0xBF;
        }
        i += need + 1;
    }
    return true;
}

// errors counts bytes that start no valid character, and pairs counts multibyte characters.
// DetectEncoding uses pairs only to break a tie in errors.
struct CScore {
    std::size_t errors = 0;
    std::size_t pairs = 0;
};

// A lead byte whose trail lies past the sample is left out when the sample was cut.
CScore ScoreEuc(const unsigned char* p, std::size_t n, bool cut)
{
    CScore score;
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        std::size_t length = 1;
        bool valid = true;
        if (b < 0x80) {
        } else if (InRange(b, 0xA1, 0xFE)) {
            length = 2;
            valid = i + 1 < n && InRange(p[i + 1], 0xA1, 0xFE);
        } else if (b == 0x8E) {
            length = 2;
            valid = i + 1 < n && InRange(p[i + 1], 0xA1, 0xDF);
        } else if (b == 0x8F) {
            length = 3;
            valid = i + 2 < n && InRange(p[i + 1], 0xA1, 0xFE) && InRange(p[i + 2], 0xA1, 0xFE);
        } else {
            valid = false;
        }
        // When an invalid sequence would run past the end of a cut sample, scanning stops instead
        // of counting an error.
        if (!valid && cut && i + length > n) break;
        if (!valid) {
            // An error skips one byte only, so the next byte is tried as a lead.
            ++score.errors;
            ++i;
            continue;
        }
        if (length >= 2 && b != 0x8E) ++score.pairs;
        i += length;
    }
    return score;
}

CScore ScoreShiftJis(const unsigned char* p, std::size_t n, bool cut)
{
    CScore score;
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        // ASCII and half-width katakana (A1 to DF) are single bytes in Shift-JIS.
        if (b < 0x80 || InRange(b, 0xA1, 0xDF)) {
            ++i;
            continue;
        }
        if (InRange(b, 0x81, 0x9F) || InRange(b, 0xE0, 0xFC)) {
            if (i + 1 >= n && cut) break;
            // A trail byte lies in 40 to 7E or 80 to FC, so 7F is rejected. A lead whose trail is
            // missing in an uncut text falls through to an error.
            if (i + 1 < n && (InRange(p[i + 1], 0x40, 0x7E) || InRange(p[i + 1], 0x80, 0xFC))) {
                ++score.pairs;
                i += 2;
                continue;
            }
        }
        ++score.errors;
        ++i;
    }
    return score;
}

} // namespace

// Bits are taken six at a time as bytes arrive; only the low bits of bits are read, so its
// unmasked shifts lose nothing. For example, "Ma" (4D 61) gives 19 'T' and 22 'W', then the last 4
// bits shifted left by 2 give 4 'E', padded to "TWE=".
std::string Base64Encode(const void* data, std::size_t size)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size / 3 * 4 + 4);
    std::uint32_t bits = 0;
    int waiting = 0;
    for (std::size_t i = 0; i < size; ++i) {
        bits = (bits << 8) | bytes[i];
        waiting += 8;
        while (waiting >= 6) {
            waiting -= 6;
            out += kAlphabet[(bits >> waiting) & 0x3F];
        }
    }
    if (waiting > 0) out += kAlphabet[(bits << (6 - waiting)) & 0x3F];
    while (out.size() % 4 != 0) out += '=';
    return out;
}

// Computes SHA1((K^0x5C) || SHA1((K^0x36) || message)), with K the 64-byte key block built below.
std::string HmacSha1Base64(const std::string& key, const std::string& message)
{
    if (key.size() < kHmacMinimumKey) return std::string();
    std::string block(kHmacBlock, '\0');
    if (key.size() > kHmacBlock) {
        const Sha1Digest digest = Sha1(std::string(), key.data(), key.size());
        std::copy(digest.begin(), digest.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::string inner = block;
    std::string outer = block;
    for (std::size_t i = 0; i < kHmacBlock; ++i) {
        inner[i] = static_cast<char>(inner[i] ^ 0x36);
        outer[i] = static_cast<char>(outer[i] ^ 0x5C);
    }
    const Sha1Digest innerDigest = Sha1(inner, message.data(), message.size());
    const Sha1Digest outerDigest = Sha1(outer, innerDigest.data(), innerDigest.size());
    return Base64Encode(outerDigest.data(), outerDigest.size());
}

int CharsetByName(const std::string& name)
{
    if (name == "sjis") return ENCODING_SHIFT_JIS;
    if (name == "euc") return ENCODING_EUC_JP;
    if (name == "jis") return ENCODING_JIS;
    if (name == "utf8") return ENCODING_UTF8;
    return -1;
}

int DetectEncoding(const std::string& text)
{
    // For example, a 10000-byte text is judged on its first 8192 bytes and marked cut.
    const std::size_t n = std::min(text.size(), kDetectBytes);
    const bool cut = text.size() > n;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    bool ascii = true;
    for (std::size_t i = 0; i < n; ++i) {
        // An ESC followed by '$' or '(' anywhere in the sample decides JIS before any other test.
        if (p[i] == 0x1B && i + 1 < n && (p[i + 1] == '$' || p[i + 1] == '(')) return ENCODING_JIS;
        if (p[i] & 0x80) ascii = false;
    }
    if (ascii || IsValidUtf8(p, n, cut)) return ENCODING_UTF8;
    const CScore euc = ScoreEuc(p, n, cut);
    const CScore sjis = ScoreShiftJis(p, n, cut);
    // Fewer errors wins. With equal errors, more pairs decides, and a full tie goes to Shift-JIS.
    // For example, 3 EUC errors against 1 Shift-JIS error gives Shift-JIS.
    if (euc.errors != sjis.errors) return euc.errors < sjis.errors ? ENCODING_EUC_JP : ENCODING_SHIFT_JIS;
    return euc.pairs > sjis.pairs ? ENCODING_EUC_JP : ENCODING_SHIFT_JIS;
}

// For example, "&#65;B" gives "AB": strtoul reads 65 and stops at ';', which is then dropped.
// "&#;" gives nothing, since the value is 0 and the ';' goes too. A lone '&' is copied as it is.
std::string CharacterReferencesToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // c_str() keeps strtoul inside the text: it stops at the terminating NUL at the latest.
    const char* const begin = text.c_str();
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        if (text[i] != '&' || i + 1 >= size || text[i + 1] != '#') {
            out += text[i++];
            continue;
        }
        i += 2;
        int base = 10;
        if (i < size && (text[i] == 'x' || text[i] == 'X')) {
            base = 16;
            ++i;
        }
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(begin + i, &end, base);
        // ERANGE or a value past U+10FFFF gives U+FFFD; AppendUtf8 turns surrogate values into
        // U+FFFD too.
        const bool overflow = errno == ERANGE || value > 0x10FFFFul;
        i = static_cast<std::size_t>(end - begin);
        if (overflow)
            AppendUtf8(out, kReplacementCharacter);
        else if (value != 0)
            AppendUtf8(out, static_cast<std::uint32_t>(value));
        // The byte that ends the reference is dropped, whatever it is.
        if (i < size) ++i;
    }
    return out;
}

// Units are replaced in the order year, month, day, hour, minute, second, and tokens are
// case-sensitive, so MM is the month and mm the minute. When a unit's long token is absent, every
// occurrence of its short one is replaced, and M, d, h, m and s are single letters. Month 3 gives
// "03" under MM and "3" under M.
std::string FormatFileTime(const std::string& format, const std::tm& time, int encoding)
{
    struct CUnit {
        const char* longToken;
        const char* longFormat;
        const char* shortToken;
        const char* shortFormat;
        int value;
        int shortValue;
    };
    const int year = time.tm_year + 1900;
    const CUnit units[] = {
        {"yyyy", "%d", "yy", "%02d", year, year % 100},
        {"MM", "%02d", "M", "%d", time.tm_mon + 1, time.tm_mon + 1},
        {"dd", "%02d", "d", "%d", time.tm_mday, time.tm_mday},
        {"hh", "%02d", "h", "%d", time.tm_hour, time.tm_hour},
        {"mm", "%02d", "m", "%d", time.tm_min, time.tm_min},
        {"ss", "%02d", "s", "%d", time.tm_sec, time.tm_sec},
    };
    std::string text = format.empty() ? std::string(kDefaultTimeFormat) : format;
    char number[16];
    for (const CUnit& unit : units) {
        const bool hasLong = text.find(unit.longToken) != std::string::npos;
        std::snprintf(number, sizeof number, hasLong ? unit.longFormat : unit.shortFormat,
                      hasLong ? unit.value : unit.shortValue);
        text = ReplaceAll(text, hasLong ? unit.longToken : unit.shortToken, number, encoding);
    }
    return text;
}

// Returns true, leaving crc untouched, when the file cannot be opened. A read that yields nothing
// ends the loop, so the checksum covers the bytes read up to then.
bool ComputeFileCrc32(const std::string& path, std::uint32_t& crc)
{
    platform::FileHandle file = platform::OpenFileForReading(path);
    if (!file) return true;
    std::vector<char> buffer(kCrcChunk);
    boost::crc_32_type sum;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0) break;
        sum.process_bytes(buffer.data(), got);
    }
    crc = sum.checksum();
    return false;
}

bool StoreFileUpdateTime(CVelistoVariables& variables, const std::string& name, const std::string& file,
                         const std::string& format)
{
    std::int64_t seconds = 0;
    std::tm local{};
    // GetModifiedTime and ToLocalTime return true on failure, and either failure stops before
    // anything is stored.
    if (CSaveFolder::Saves().GetModifiedTime(file, variables.GetEncoding(), seconds) ||
        platform::ToLocalTime(seconds, local))
        return true;
    // A file stamp is not a change of the global save data, even under a "g." name.
    const bool changed = variables.IsGlobalsChanged();
    variables.SetText(name, FormatFileTime(format, local, variables.GetEncoding()));
    // Restoring the earlier flag undoes only what this SetText did to it.
    variables.SetGlobalsChanged(changed);
    return false;
}

} // namespace velisto
