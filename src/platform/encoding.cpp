// Character-set conversion between the Japanese legacy encodings, UTF-8 and UTF-16, over iconv.
#include "platform/encoding.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iconv.h>

namespace velisto::platform {

namespace {

// Must equal the number of Charset enumerators: the converter cache is a square table of this
// side, indexed by the enumerators' values.
constexpr std::size_t kCharsetCount = 5;
// The value iconv_open returns on failure, used also to mark a cache slot not yet opened, so a
// failed open is tried again on the next Get.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

const char* IconvName(Charset charset)
{
    switch (charset) {
    // Plain "SHIFT_JIS" would turn 0x5C into a yen sign and lacks the NEC/IBM rows.
    case Charset::SHIFT_JIS: return "CP932";
    case Charset::EUC_JP: return "EUC-JP-MS";
    case Charset::ISO_2022_JP: return "ISO-2022-JP";
    case Charset::UTF8: return "UTF-8";
    case Charset::UTF16LE: return "UTF-16LE";
    }
    // Reached only by a value outside the enumerators, which is then treated as UTF-8.
    return "UTF-8";
}

bool IsLegacy(Charset charset)
{
    return charset == Charset::SHIFT_JIS || charset == Charset::EUC_JP || charset == Charset::ISO_2022_JP;
}

// iconv descriptors are not thread-safe, so each thread keeps its own.
class CConverterCache {
public:
    CConverterCache() { m_handles.fill(kNoConverter); }
    ~CConverterCache()
    {
        for (iconv_t handle : m_handles)
            if (handle != kNoConverter) iconv_close(handle);
    }
    CConverterCache(const CConverterCache&) = delete;
    CConverterCache& operator=(const CConverterCache&) = delete;

    // Opens a converter on first use and keeps it for the thread. The slot is from * kCharsetCount
    // + to: EUC_JP to UTF8 is 1 * 5 + 3 = 8. iconv_open takes the target first, hence the reversed
    // arguments.
    iconv_t Get(Charset from, Charset to)
    {
        iconv_t& handle = m_handles[static_cast<std::size_t>(from) * kCharsetCount + static_cast<std::size_t>(to)];
        if (handle == kNoConverter) handle = iconv_open(IconvName(to), IconvName(from));
        return handle;
    }

private:
    std::array<iconv_t, kCharsetCount * kCharsetCount> m_handles;
};

thread_local CConverterCache t_converters;

// Length of the maximal ill-formed (or the complete well-formed) UTF-8 sequence at p.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n)
{
    const unsigned char lead = p[0];
    std::size_t need = 0;
    // low and high bound only the first continuation byte; later ones are reset to 80..BF. A lead
    // of C0, C1, F5 or above, or a continuation byte, needs nothing and counts as 1. Example: E0
    // A0 41 accepts A0, stops at 41 and gives 2; E0 80 stops at once and gives 1.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        need = 1;
    else if (lead == 0xE0) {
        need = 2;
        low = 0xA0;
    } else if (lead >= 0xE1 && lead <= 0xEC)
        need = 2;
    else if (lead == 0xED) {
        need = 2;
        high = 0x9F;
    } else if (lead >= 0xEE && lead <= 0xEF)
        need = 2;
    else if (lead == 0xF0) {
        need = 3;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3)
        need = 3;
    else if (lead == 0xF4) {
        need = 3;
        high = 0x8F;
    }
    std::size_t length = 1;
    // Also stops at the input's end, so a sequence cut short counts only the bytes present.
    for (std::size_t k = 0; k < need && length < n; ++k) {
        if (p[length] < low || p[length] > high) break;
        low = 0x80;
        high = 0xBF;
        ++length;
    }
    return length;
}

// Input bytes to drop at a sequence iconv refused.
std::size_t SkipLength(Charset from, const unsigned char* p, std::size_t n)
{
    switch (from) {
    case Charset::UTF8: return Utf8SequenceLength(p, n);
    case Charset::UTF16LE: {
        // A lone trailing byte is dropped on its own; a high surrogate followed by a low one drops
        // 4 bytes, and any other unit, a lone surrogate included, drops 2.
        if (n < 2) return n;
        const unsigned first = p[0] | (p[1] << 8);
        if (first >= 0xD800 && first <= 0xDBFF && n >= 4) {
            const unsigned second = p[2] | (p[3] << 8);
            if (second >= 0xDC00 && second <= 0xDFFF) return 4;
        }
        return 2;
    }
    default:
        // A legacy byte is dropped alone so that an ASCII byte after a bad lead byte survives.
        return 1;
    }
}

std::string_view Replacement(Charset to)
{
    switch (to) {
    case Charset::UTF8: return "\xEF\xBF\xBD";
    case Charset::UTF16LE: return std::string_view("\xFD\xFF", 2);
    default: return "?";
    }
}

std::string ConvertDirect(std::string_view text, Charset from, Charset to)
{
    iconv_t converter = t_converters.Get(from, to);
    // A pair iconv cannot open gives an empty string.
    if (converter == kNoConverter) return {};

    std::string result;
    result.reserve(text.size() + text.size() / 2 + 8);
    char buffer[4096];
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    auto drain = [&] {
        result.append(buffer, static_cast<std::size_t>(out - buffer));
        out = buffer;
        outLeft = sizeof buffer;
    };
    auto flushShiftState = [&] {
        drain();
        iconv(converter, nullptr, nullptr, &out, &outLeft);
        drain();
    };

    // Starts from the initial shift state, whatever the cached converter was left in.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    while (inLeft > 0) {
        // Any result but -1 means all input was consumed. E2BIG only means the 4096-byte buffer
        // filled, so it is moved into result and the call repeats.
        if (iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) break;
        const int error = errno;
        if (error == E2BIG) {
            drain();
            continue;
        }
        // EILSEQ marks an invalid or unmappable sequence and EINVAL one cut off by the input's
        // end; both get a replacement. Any other error stops the loop, keeping what was converted.
        if (error != EILSEQ && error != EINVAL) break;
        // A stateful target must be back in ASCII before the replacement byte.
        if (to == Charset::ISO_2022_JP)
            flushShiftState();
        else
            drain();
        result.append(Replacement(to));
        const auto* bytes = reinterpret_cast<const unsigned char*>(in);
        // At least 1 so the loop always advances, at most inLeft so it never passes the end.
        const std::size_t skip = std::clamp<std::size_t>(SkipLength(from, bytes, inLeft), 1, inLeft);
        in += skip;
        inLeft -= skip;
    }
    // For ISO-2022-JP this writes the escape back to ASCII so the text ends in the initial state;
    // for other targets it only drains the buffer.
    flushShiftState();
    return result;
}

} // namespace

std::string ConvertCharset(std::string_view text, Charset from, Charset to)
{
    // Legacy to legacy goes through UTF-8, so an unmappable character is dropped whole.
    if (IsLegacy(from) && IsLegacy(to))
        return ConvertDirect(ConvertDirect(text, from, Charset::UTF8), Charset::UTF8, to);
    return ConvertDirect(text, from, to);
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    // UTF-16LE output holds whole two-byte units, so halving the size loses nothing; each unit is
    // rebuilt low byte first.
    const std::string bytes = ConvertDirect(text, Charset::UTF8, Charset::UTF16LE);
    std::u16string result(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < result.size(); ++i) {
        const auto low = static_cast<unsigned char>(bytes[2 * i]);
        const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
        result[i] = static_cast<char16_t>(low | (high << 8));
    }
    return result;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    // Lays the code units out as UTF-16LE bytes, low byte first, for iconv.
    std::string bytes(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return ConvertDirect(bytes, Charset::UTF16LE, Charset::UTF8);
}

} // namespace velisto::platform
