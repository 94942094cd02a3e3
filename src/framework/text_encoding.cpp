// The process encoding type and conversions between the encoding types and UTF-16.
#include "framework/text_encoding.h"

#include <atomic>

#include "platform/encoding.h"
#include "platform/process_state.h"

namespace velisto {

namespace {

// UTF-8 until "system.ini" has been applied.
std::atomic<int> g_processEncoding{ENCODING_UTF8};

// Registering with the process reset puts the encoding back to UTF-8 whenever the PROCESS_ENCODING
// holder is reset; the flag exists so the registration runs during static initialisation.
[[maybe_unused]] const bool kEncodingRegistered = platform::RegisterProcessReset(
    platform::EProcessHolder::PROCESS_ENCODING, [] { g_processEncoding.store(ENCODING_UTF8); });

// Maps the four conversion types to platform charsets; any other type gives false, which makes
// ConvertEncoding hand back its input.
bool ToCharset(int type, platform::Charset& charset)
{
    switch (type) {
    case ENCODING_SHIFT_JIS: charset = platform::Charset::SHIFT_JIS; return true;
    case ENCODING_EUC_JP: charset = platform::Charset::EUC_JP; return true;
    case ENCODING_UTF8: charset = platform::Charset::UTF8; return true;
    case ENCODING_JIS: charset = platform::Charset::ISO_2022_JP; return true;
    default: return false;
    }
}

} // namespace

int GetProcessEncoding() { return g_processEncoding.load(std::memory_order_relaxed); }
void SetProcessEncoding(int encoding) { g_processEncoding.store(encoding, std::memory_order_relaxed); }

std::string ConvertEncoding(const std::string& text, int fromType, int toType)
{
    platform::Charset from, to;
    // Equal types return the text before any charset lookup, and an unknown type on either side
    // does the same; for example (text, 2, 7) comes back unchanged.
    if (fromType == toType || !ToCharset(fromType, from) || !ToCharset(toType, to)) return text;
    return platform::ConvertCharset(text, from, to);
}

// These two use fixed charsets and ignore the process encoding.
std::string ConvertSjisToUtf8(const std::string& text)
{
    return platform::ConvertCharset(text, platform::Charset::SHIFT_JIS, platform::Charset::UTF8);
}

std::string ConvertUtf8ToSjis(const std::string& text)
{
    return platform::ConvertCharset(text, platform::Charset::UTF8, platform::Charset::SHIFT_JIS);
}

std::u16string ConvertUtf8ToUtf16(const std::string& text) { return platform::Utf8ToUtf16(text); }

std::string ConvertUtf16ToUtf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

} // namespace velisto
