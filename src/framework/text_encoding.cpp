// Conversions between the encoding types, UTF-16, and the path form the file system takes.
#include "framework/text_util.h"

#include <algorithm>

#include "platform/encoding.h"

namespace velisto {

namespace {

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

std::string ConvertEncoding(const std::string& text, int fromType, int toType)
{
    platform::Charset from, to;
    if (fromType == toType || !ToCharset(fromType, from) || !ToCharset(toType, to)) return text;
    return platform::ConvertCharset(text, from, to);
}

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

std::string ToSystemPath(const std::string& path, int encoding)
{
    std::string result =
        (encoding == ENCODING_SHIFT_JIS || encoding == ENCODING_EUC_JP) ? ConvertEncoding(path, encoding, ENCODING_UTF8)
                                                                         : path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

} // namespace velisto
