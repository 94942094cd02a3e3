// Pre-rendered ".rft" fonts: the magics and their code-range tables, the rft3 ini header, glyph images as files.
#include "text/rendered_font.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/ini.h"
#include "framework/text_encoding.h"
#include "platform/process_state.h"

namespace velisto {

namespace {

struct CCodeRange {
    std::uint16_t first;
    std::uint16_t last;
};

struct CCodeTable {
    const CCodeRange* ranges;
    std::size_t count;
};

// rft0 and rft1 differ only in where their third range starts; neither holds code 0, so
// OpenGlyph(name, 0) fails for these versions.
constexpr CCodeRange kRft0Ranges[] = {{0x21, 0x7E}, {0xA1, 0xDF}, {0x8141, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
constexpr CCodeRange kRft1Ranges[] = {{0x21, 0x7E}, {0xA1, 0xDF}, {0x8140, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
// The rft3 tables begin with code 0 alone, whose entry at position 4 is the one LookUpCharset and
// CRenderedFont::Open read as the ini header, not a glyph.
constexpr CCodeRange kRft3ShiftJisRanges[] = {{0x0000, 0x0000}, {0x21, 0x7E},     {0xA1, 0xDF},
                                              {0x8140, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
constexpr CCodeRange kRft3Utf8Ranges[] = {{0x0000, 0x0000}, {0x21, 0x7E}, {0x0080, 0xD7FF}, {0xE000, 0xFFFF}};

// The count is deduced from the array, so it always matches the ranges given.
template <std::size_t N>
constexpr CCodeTable Table(const CCodeRange (&ranges)[N])
{
    return {ranges, N};
}

// The index entry of code: its file position, or -1 when no range holds it.
std::int64_t EntryPosition(const CCodeTable& table, std::uint16_t code)
{
    // before counts the entries of the ranges already passed, and the 4 skips the magic. Example:
    // rft1 code 0x8140 passes 94 + 63 = 157 entries, so its entry is at 4 + 8 * 157 = 1260; code
    // 0x41 in rft0 is at 4 + 8 * 32 = 260.
    std::int64_t before = 0;
    for (std::size_t i = 0; i < table.count; ++i) {
        const CCodeRange& range = table.ranges[i];
        if (code >= range.first && code <= range.last) return 4 + 8 * (before + (code - range.first));
        before += range.last - range.first + 1;
    }
    return -1;
}

// A header longer than this is not ini text.
constexpr std::int64_t kMaxHeaderBytes = 1 << 20;

std::uint32_t LittleEndian32(const std::uint8_t* bytes)
{
    // The top byte is widened before its shift: a uint8_t promotes to int, and shifting 0x80 or
    // more left by 24 would overflow it.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The whole of an open file's window as text. True on failure.
bool ReadWindow(CFile& file, std::string& text)
{
    // The file given is an opened glyph entry, so size is the entry's size and Seek(0) is its
    // start; a negative size or one over kMaxHeaderBytes (1 MiB) is refused before allocating.
    const std::int64_t size = file.GetSize();
    if (size < 0 || size > kMaxHeaderBytes || file.Seek(0, SEEK_SET) != 0) return true;
    text.resize(static_cast<std::size_t>(size));
    return file.Read(text.data(), text.size()) != text.size();
}

// Hands RegisterProcessReset a callback that empties the charset cache, so names cached before the
// reset are read again after it.
[[maybe_unused]] const bool kRenderedFontRegistered = platform::RegisterProcessReset(
    platform::EProcessHolder::RENDERED_FONT_CHARSETS, [] { CRenderedFontFile::CharsetCache().clear(); });

} // namespace

CRenderedFontFile::TCharsetCache& CRenderedFontFile::CharsetCache()
{
    static TCharsetCache cache;
    return cache;
}

CRenderedFontFile::CRenderedFontFile(std::shared_ptr<CFileFactory> factory) : m_factory(std::move(factory)) {}

// Without copyState the copy only shares the factory and has no file; with it, it takes the
// encoding, path, entry window and flags, and gets its own clone of the underlying file.
std::shared_ptr<CFile> CRenderedFontFile::Clone(bool copyState) const
{
    auto copy = std::make_shared<CRenderedFontFile>(m_factory);
    if (!copyState) return copy;
    copy->SetEncoding(GetEncoding());
    copy->SetStoredPath(GetPath());
    if (m_file) copy->m_file = m_file->Clone(true);
    copy->m_offset = m_offset;
    copy->m_size = m_size;
    copy->m_version = m_version;
    copy->m_color = m_color;
    return copy;
}

bool CRenderedFontFile::Open(const std::string&) { return true; }

std::size_t CRenderedFontFile::Read(void* buffer, std::size_t n)
{
    // The count is cut to what is left of the entry: with m_size 100 and position 90, a request
    // for 64 reads 10. A position outside the window (Tell gives -1) reads nothing.
    const std::int64_t position = Tell();
    if (position < 0) return 0;
    const auto left = static_cast<std::uint64_t>(m_size - position);
    return m_file->Read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(n, left)));
}

int CRenderedFontFile::Seek(std::int64_t offset, int origin)
{
    if (!m_file) return -1;
    std::int64_t base = 0;
    if (origin == SEEK_CUR) {
        base = Tell();
        if (base < 0) return -1;
    } else if (origin == SEEK_END) {
        base = m_size;
    } else if (origin != SEEK_SET) {
        return -1;
    }
    // The target base + offset must lie in 0..m_size. Example: m_size 100, SEEK_END and offset -10
    // move the underlying file to m_offset + 90, while offset 1 is refused.
    if (offset < -base || offset > m_size - base) return -1;
    return m_file->Seek(m_offset + base + offset, SEEK_SET);
}

std::int64_t CRenderedFontFile::Tell()
{
    if (!m_file) return -1;
    const std::int64_t position = m_file->Tell();
    // Positions are translated back by m_offset; one before the entry or past its end gives -1.
    if (position < m_offset || position - m_offset > m_size) return -1;
    return position - m_offset;
}

int CRenderedFontFile::Close()
{
    const bool wasOpen = m_file != nullptr;
    m_file.reset();
    m_offset = 0;
    m_size = 0;
    // 0 when a file was open, -1 when there was nothing to close; the window is cleared either
    // way.
    return wasOpen ? 0 : -1;
}

bool CRenderedFontFile::ReadEntry(std::int64_t position, std::int64_t fileSize, std::int64_t& offset,
                                  std::int64_t& size)
{
    std::uint8_t entry[8];
    // The entry is two little-endian 32-bit values, offset then size; a failed seek or short read
    // fails.
    if (m_file->Seek(position, SEEK_SET) != 0 || m_file->Read(entry, sizeof entry) != sizeof entry) return true;
    offset = LittleEndian32(entry);
    // The check subtracts rather than adding offset + size. Example: fileSize 1000, offset 900,
    // size 200 fails, since 200 > 1000 - 900.
    size = LittleEndian32(entry + 4);
    // Entries that point past the end would read another entry's bytes or nothing at all.
    return offset > fileSize || size > fileSize - offset;
}

bool CRenderedFontFile::LookUpCharset(const std::string& name, std::int64_t fileSize, bool& utf8)
{
    TCharsetCache& cache = CharsetCache();
    // A cached name answers without touching the file, so each name's header is parsed once until
    // the reset clears the cache.
    if (auto it = cache.find(name); it != cache.end()) {
        utf8 = it->second;
        return false;
    }
    std::int64_t offset = 0;
    std::int64_t size = 0;
    // The entry at position 4 holds the ini header; it must lie inside the file and be at most
    // kMaxHeaderBytes.
    if (ReadEntry(4, fileSize, offset, size) || size > kMaxHeaderBytes) return true;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (m_file->Seek(offset, SEEK_SET) != 0 || m_file->Read(text.data(), text.size()) != text.size()) return true;
    CIni header;
    header.Parse(text);
    // Any CHARSET other than exactly "UTF-8", a missing one included, selects the other rft3
    // table.
    utf8 = header.GetString("FONT", "CHARSET") == "UTF-8";
    cache[name] = utf8;
    return false;
}

bool CRenderedFontFile::OpenGlyph(const std::string& name, std::uint16_t code)
{
    // Close and the resets here mean a failed open leaves no file, version 0 and no colour.
    Close();
    m_version = VERSION_0;
    m_color = false;
    m_file = m_factory ? m_factory->Create() : nullptr;
    if (!m_file) return true;
    // Open returns true on failure: the open is given up only when both name and name + ".rft"
    // fail.
    if (m_file->Open(name) && m_file->Open(name + ".rft")) {
        m_file.reset();
        return true;
    }
    SetStoredPath(name);
    const std::int64_t fileSize = m_file->GetSize();
    char magic[4];
    CCodeTable table{nullptr, 0};
    // The 4-byte magic starts the file; a shorter file fails here.
    if (fileSize < 0 || m_file->Read(magic, sizeof magic) != sizeof magic) {
        m_file.reset();
        return true;
    }
    if (std::memcmp(magic, "rft0", 4) == 0) {
        table = Table(kRft0Ranges);
    } else if (std::memcmp(magic, "rft1", 4) == 0 || std::memcmp(magic, "rft2", 4) == 0) {
        table = Table(kRft1Ranges);
        m_version = VERSION_1;
        // rft1 and rft2 share one table; only the magic's last byte sets the colour flag.
        m_color = magic[3] == '2';
    } else if (std::memcmp(magic, "rft3", 4) == 0) {
        bool utf8 = false;
        // If the charset lookup fails, table stays empty and the open fails below.
        if (!LookUpCharset(name, fileSize, utf8)) table = utf8 ? Table(kRft3Utf8Ranges) : Table(kRft3ShiftJisRanges);
        m_version = VERSION_3;
    }
    // An unknown magic also leaves table empty, giving position -1 and failure.
    const std::int64_t position = table.ranges ? EntryPosition(table, code) : -1;
    std::int64_t offset = 0;
    std::int64_t size = 0;
    if (position < 0 || ReadEntry(position, fileSize, offset, size)) {
        m_file.reset();
        return true;
    }
    // From here the object shows only the entry's bytes: every offset and size is relative to
    // m_offset.
    m_offset = offset;
    m_size = size;
    // Moves the underlying file to the entry's start; a nonzero Seek result becomes failure.
    return Seek(0, SEEK_SET) != 0;
}

// The glyph surface starts empty at 0x0 with its result ignored; each GetGlyph loads into it.
CRenderedFont::CRenderedFont(std::shared_ptr<IImageLoader> loaders, std::shared_ptr<CFileFactory> factory)
    : m_loaders(std::move(loaders)), m_factory(std::move(factory)), m_glyph(std::make_shared<CSurface>())
{
    (void)m_glyph->Create(0, 0, ISurface::PIXEL_BITS_BGRA32, 0);
}

bool CRenderedFont::Open(const std::string& face, int /*charset*/, std::uint8_t size, bool /*bold*/, bool /*italic*/)
{
    // Faces that IsSafeFontPath rejects fail before any file is opened.
    if (!IsSafeFontPath(face)) return true;
    // Example: face "abc" at size 24 opens "abc_24.rft".
    const std::string name = face + "_" + std::to_string(size) + ".rft";
    // Reopening the name already open succeeds without reading anything.
    if (name == m_name) return false;
    CRenderedFontFile file(m_factory);
    int metrics[4] = {0, 0, 0, 0};
    bool color = false;
    // Only rft3 files give code 0 an entry, so this branch reads their ini header for line metrics
    // and colour; other versions fall to the code 0x41 probe, which yields only the colour flag,
    // and their metrics stay 0.
    if (!file.OpenGlyph(name, 0)) {
        std::string text;
        if (ReadWindow(file, text)) return true;
        CIni header;
        header.Parse(text);
        metrics[0] = header.GetFontInt("STRIKEOUT_SIZE");
        metrics[1] = header.GetFontInt("STRIKEOUT_POSITION");
        metrics[2] = header.GetFontInt("UNDERSCORE_SIZE");
        metrics[3] = header.GetFontInt("UNDERSCORE_POSITION");
        color = header.GetFontColor32();
    } else if (!file.OpenGlyph(name, 0x41)) {
        color = file.IsColor32();
    } else {
        return true;
    }
    // The members change only after success, so a failed Open keeps the previous font.
    m_strikeOutSize = metrics[0];
    m_strikeOutPosition = metrics[1];
    m_underlineSize = metrics[2];
    m_underlinePosition = metrics[3];
    m_color = color;
    m_name = name;
    m_size = size;
    return false;
}

bool CRenderedFont::GetGlyph(std::uint16_t code, const std::uint8_t*& bitmap, int& advance, int& cellHeight, int& left,
                             int& top, int& bitmapWidth, int& bitmapRows, int& bytesPerPixel, int& pitch)
{
    // Fails before any Open has succeeded, or without loaders.
    if (m_name.empty() || !m_loaders) return true;
    CRenderedFontFile file(m_factory);
    left = 0;
    top = 0;
    if (file.OpenGlyph(m_name, code)) {
        // Missing spaces are made up: 0x3000, and 0x8140 in Shift-JIS, advance by the full size;
        // 0x20 by half rounded up, e.g. size 25 gives (25 + 1) >> 1 = 13. Any other missing code
        // fails.
        const bool fullWidth = code == 0x3000 || (code == 0x8140 && m_encoding == ENCODING_SHIFT_JIS);
        if (code != 0x20 && !fullWidth) return true;
        bitmap = nullptr;
        advance = fullWidth ? m_size : (m_size + 1) >> 1;
        cellHeight = m_size;
        bitmapWidth = 0;
        bitmapRows = 0;
        bytesPerPixel = 0;
        pitch = 0;
        return false;
    }
    // Load returns true on failure.
    if (m_loaders->Load(*m_glyph, file)) return true;
    // The pitch handed out follows the colour flag; an image of the other kind would be read past its rows.
    const bool wide = m_glyph->GetBits() != ISurface::PIXEL_BITS_A8;
    if (wide != m_color || m_glyph->GetWidth() <= 0 || m_glyph->GetHeight() <= 0) return true;
    // bitmap points into m_glyph, which the next GetGlyph reloads, so it stays valid only until
    // then; left and top stay 0.
    bitmap = m_glyph->GetLine(0);
    advance = bitmapWidth = m_glyph->GetWidth();
    cellHeight = bitmapRows = m_glyph->GetHeight();
    bytesPerPixel = m_color ? 4 : 1;
    pitch = m_glyph->GetPitch();
    return false;
}

} // namespace velisto
