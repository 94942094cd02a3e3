// Encodings, digests, checksums and time stamps behind the [var] operations on texts and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace velisto {

class CVelistoVariables;

// RFC 4648 alphabet, padded with "=", no line breaks; empty input gives the empty text.
std::string Base64Encode(const void* data, std::size_t size);

// Base64 of HMAC-SHA1 (RFC 2104) of the message; the empty text when the key is shorter than
// 20 bytes.
std::string HmacSha1Base64(const std::string& key, const std::string& message);

// The encoding type (ENCODING_SHIFT_JIS, ENCODING_EUC_JP, ENCODING_UTF8 or ENCODING_JIS) the
// first 8192 bytes look like: JIS escape sequences, then valid UTF-8, then EUC-JP against
// Shift-JIS by their count of invalid and double-byte characters. Plain ASCII is UTF-8.
int DetectEncoding(const std::string& text);

// The encoding type a character-set name of the conversions names ("sjis", "euc", "jis", "utf8",
// compared exactly); -1 for any other text.
int CharsetByName(const std::string& name);

// Decimal (&#NNN;) and hexadecimal (&#xHHH;) references become UTF-8; the byte after the
// digits is dropped whether or not it is ";". Surrogates and values past U+10FFFF give U+FFFD;
// a value of 0 gives nothing.
std::string CharacterReferencesToUtf8(const std::string& text);

// The format with its yyyy/yy, MM/M, dd/d, hh/h, mm/m, ss/s tokens replaced (a long token
// present hides the short one); an empty format is "yyyy/MM/dd hh:mm:ss".
std::string FormatFileTime(const std::string& format, const std::tm& time, int encoding);

// CRC-32 (ISO 3309, as zlib computes it) of a file read in 1 MiB chunks; true when it cannot be
// opened. The path is a UTF-8 system path.
[[nodiscard]] bool ComputeFileCrc32(const std::string& path, std::uint32_t& crc);

// The formatted last-write time of a file inside the save folder, stored in name without
// marking the globals as changed. True, storing nothing, when the file is missing or its name
// would leave the save folder.
[[nodiscard]] bool StoreFileUpdateTime(CVelistoVariables& variables, const std::string& name, const std::string& file,
                                       const std::string& format);

} // namespace velisto
