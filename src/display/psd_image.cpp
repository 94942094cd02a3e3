// Photoshop images: the header, planar raw and PackBits channels, the white-matte alpha fix-up, and layer records.
#include "display/psd_image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/decode_budget.h"

namespace velisto {

namespace {

constexpr std::size_t kHeaderBytes = 26;
constexpr int kMaxChannelId = 2;
constexpr const char* kCutShort = "its data is cut short";
constexpr const char* kRowsShort = "its pixel data is cut short, damaged, or has rows that end before their width";

// Big-endian reads over bytes in memory. A read past the end fails, returns 0, and every later read fails too.
class CCursor {
public:
    CCursor(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Failed() const { return m_failed; }
    std::size_t Left() const { return m_size - m_position; }
    // n bytes and the cursor past them; null when fewer are left.
    const std::uint8_t* Take(std::size_t n)
    {
        if (m_failed || n > Left()) {
            m_failed = true;
            return nullptr;
        }
        const std::uint8_t* at = m_data + m_position;
        m_position += n;
        return at;
    }
    void Skip(std::size_t n) { (void)Take(n); }
    bool Peek(const char* bytes, std::size_t n) const
    {
        return !m_failed && n <= Left() && std::memcmp(m_data + m_position, bytes, n) == 0;
    }
    std::uint32_t Number(std::size_t n)
    {
        const std::uint8_t* at = Take(n);
        std::uint32_t value = 0;
        for (std::size_t i = 0; at && i < n; ++i) value = value << 8 | at[i];
        return value;
    }
    std::uint8_t U8() { return static_cast<std::uint8_t>(Number(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Number(2)); }
    std::uint32_t U32() { return Number(4); }
    std::int16_t S16() { return static_cast<std::int16_t>(U16()); }
    std::int32_t S32() { return static_cast<std::int32_t>(U32()); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
    bool m_failed = false;
};

struct CPsdHeader {
    int channels = 0;
    int width = 0;
    int height = 0;
};

// A Photoshop file this reader does not take, with the reason; true, for the caller to return.
bool RefusePsd(const CFile& file, const std::string& reason)
{
    std::fprintf(stderr, "velisto: Photoshop image %s refused: %s\n", file.GetPath().c_str(), reason.c_str());
    return true;
}

// Signature, version 1, depth 8 and RGB mode; sizes beyond a surface's are refused as damage. False on
// success; a file without the signature is refused silently (it is of another kind).
bool ParseHeader(CCursor& in, const CFile& file, CPsdHeader& header)
{
    const std::uint8_t* signature = in.Take(4);
    if (!signature || std::memcmp(signature, "8BPS", 4) != 0) return true;
    const std::uint16_t version = in.U16();
    in.Skip(6);
    header.channels = in.U16();
    const std::uint32_t height = in.U32();
    const std::uint32_t width = in.U32();
    const std::uint16_t depth = in.U16();
    const std::uint16_t mode = in.U16();
    if (in.Failed()) return RefusePsd(file, "its header is cut short");
    // Large documents (version 2) have wider lengths and row counts: read as version 1 they come out as stripes.
    if (version == 2) return RefusePsd(file, "large-document files (version 2) are not read");
    if (version != 1) return RefusePsd(file, "version " + std::to_string(version) + " is unknown");
    if (depth != 8) return RefusePsd(file, std::to_string(depth) + "-bit channels; only 8-bit ones are read");
    if (mode != 3) return RefusePsd(file, "colour mode " + std::to_string(mode) + "; only RGB (3) is read");
    if (width > ISurface::MAX_DIMENSION || height > ISurface::MAX_DIMENSION)
        return RefusePsd(file, "a size of " + std::to_string(width) + " x " + std::to_string(height) + " is too large");
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);
    return false;
}

// The surface byte a channel id fills; -1 for ids outside the subset.
int TargetByte(int id) { return id < 0 ? 3 : id <= kMaxChannelId ? kMaxChannelId - id : -1; }

void ReadRawChannel(const std::uint8_t* source, ISurface& surface, int byte, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = surface.GetLine(y) + byte;
        const std::uint8_t* row = source + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x) out[static_cast<std::size_t>(x) * 4] = row[x];
    }
}

// One PackBits row into every fourth byte of out (with out null the row is only checked). Header 128 is
// PackBits' no-op (writers pad rows with it). True when a run passes the row's byte count or the row ends
// before or after its width.
bool UnpackRow(const std::uint8_t* packed, std::size_t count, std::uint8_t* out, int width)
{
    std::size_t i = 0;
    std::size_t x = 0;
    const auto pixels = static_cast<std::size_t>(width);
    while (i < count) {
        const std::uint8_t n = packed[i++];
        if (n < 128) {
            const std::size_t length = std::size_t{n} + 1;
            if (length > count - i || length > pixels - x) return true;
            for (std::size_t k = 0; out && k < length; ++k) out[(x + k) * 4] = packed[i + k];
            i += length;
            x += length;
        } else if (n > 128) {
            const std::size_t length = 257 - std::size_t{n};
            if (i >= count || length > pixels - x) return true;
            const std::uint8_t value = packed[i++];
            for (std::size_t k = 0; out && k < length; ++k) out[(x + k) * 4] = value;
            x += length;
        }
    }
    return x != pixels;
}

// rows packed rows whose big-endian byte counts are at counts, into the surface (or only checked, without
// one). Every row must fill its width: a file cannot claim a large picture with a few bytes.
bool ReadPackedRows(const std::uint8_t* counts, CCursor& in, ISurface* surface, int byte, int width, std::size_t rows)
{
    if (!counts) return true;
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t count = std::size_t{counts[2 * y]} << 8 | counts[2 * y + 1];
        const std::uint8_t* packed = in.Take(count);
        std::uint8_t* out = surface ? surface->GetLine(static_cast<int>(y)) + byte : nullptr;
        if (!packed || UnpackRow(packed, count, out, width)) return true;
    }
    return false;
}

// One channel after its compression word. False on success.
bool ReadChannel(CCursor& in, int compression, ISurface& surface, int byte, int width, int height)
{
    if (width <= 0 || height <= 0) return false;
    if (compression == 0) {
        const std::uint8_t* source = in.Take(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        if (!source) return true;
        ReadRawChannel(source, surface, byte, width, height);
        return false;
    }
    const std::uint8_t* counts = in.Take(2 * static_cast<std::size_t>(height));
    return !counts || ReadPackedRows(counts, in, &surface, byte, width, static_cast<std::size_t>(height));
}

// One channel after its compression word, only checked; false when its rows are all there and fill the width.
bool CheckChannel(CCursor& in, int compression, int width, int height)
{
    if (width <= 0 || height <= 0) return false;
    if (compression == 0) return !in.Take(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const std::uint8_t* counts = in.Take(2 * static_cast<std::size_t>(height));
    return !counts || ReadPackedRows(counts, in, nullptr, 0, width, static_cast<std::size_t>(height));
}

void SetOpaque(ISurface& surface)
{
    for (int y = 0; y < surface.GetHeight(); ++y) {
        std::uint8_t* row = surface.GetLine(y);
        for (int x = 0; x < surface.GetWidth(); ++x) row[static_cast<std::size_t>(x) * 4 + 3] = 255;
    }
}

bool HasAnyAlpha(ISurface& surface)
{
    for (int y = 0; y < surface.GetHeight(); ++y) {
        const std::uint8_t* row = surface.GetLine(y);
        for (int x = 0; x < surface.GetWidth(); ++x)
            if (row[static_cast<std::size_t>(x) * 4 + 3] != 0) return true;
    }
    return false;
}

// An empty alpha channel counts as opaque; partly transparent colours are taken off the white they were
// composed over.
void FixAlpha(ISurface& surface)
{
    if (!HasAnyAlpha(surface)) {
        SetOpaque(surface);
        return;
    }
    for (int y = 0; y < surface.GetHeight(); ++y) {
        std::uint8_t* pixel = surface.GetLine(y);
        for (int x = 0; x < surface.GetWidth(); ++x, pixel += 4) {
            const int a = pixel[3];
            if (a == 0 || a == 255) continue;
            for (int c = 0; c < 3; ++c) {
                const int value = (pixel[c] - 255) * 256 / a + 255;
                pixel[c] = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
            }
        }
    }
}

// The whole file in memory, or from offset to its end. True when it cannot be read.
bool ReadFrom(CFile& file, std::int64_t offset, std::vector<std::uint8_t>& bytes)
{
    const std::int64_t size = file.GetSize();
    if (size < offset || offset < 0 || file.Seek(offset, SEEK_SET) != 0) return true;
    try {
        bytes.resize(static_cast<std::size_t>(size - offset));
    } catch (...) {
        return true;
    }
    return file.Read(bytes.data(), bytes.size()) != bytes.size();
}

struct CLayerRecord {
    std::shared_ptr<ILayer> layer;
    std::shared_ptr<ISurface> surface;
    std::vector<int> ids;
    int width = 0; // the rectangle's; 0 for an empty one
    int height = 0;
};

const std::uint8_t* SkipSized(CCursor& in) { return in.Take(in.U32()); }

// One layer record after the record count; false on success.
bool ReadLayerRecord(CCursor& in, IGraphicsRenderer& renderer, CLayerRecord& record, std::string& name)
{
    record.layer = renderer.CreateLayer();
    record.surface = renderer.CreateSurface();
    if (!record.layer || !record.surface) return true;
    const std::int64_t top = in.S32();
    const std::int64_t left = in.S32();
    const std::int64_t bottom = in.S32();
    const std::int64_t right = in.S32();
    record.layer->SetY(static_cast<float>(top));
    record.layer->SetX(static_cast<float>(left));

    const std::size_t channels = in.U16();
    if (channels * 6 > in.Left()) return true;
    for (std::size_t i = 0; i < channels; ++i) {
        const int id = in.S16();
        in.Skip(4);
        if (id == -2 || TargetByte(id) < 0) return true;
        record.ids.push_back(id);
    }
    const std::int64_t width = right - left;
    const std::int64_t height = bottom - top;
    if (width > 0 && height > 0) {
        if (width > ISurface::MAX_DIMENSION || height > ISurface::MAX_DIMENSION) return true;
        record.width = static_cast<int>(width);
        record.height = static_cast<int>(height);
    }

    in.Skip(4);
    const std::uint8_t* key = in.Take(4);
    if (!key) return true;
    if (std::memcmp(key, "scrn", 4) == 0) record.layer->SetLayerMode(4);
    if (std::memcmp(key, "mul ", 4) == 0) record.layer->SetLayerMode(2);
    record.layer->SetAlpha(static_cast<float>(in.U8()) / 255.0f);
    in.Skip(7);
    // The mask data is skipped by its length, so a record with mask data is still read in step.
    (void)SkipSized(in);
    (void)SkipSized(in);
    const std::size_t length = in.U8();
    const std::uint8_t* text = in.Take(length);
    if (!text) return true;
    name.assign(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), length));
    if ((length + 1) % 4 != 0) in.Skip(4 - (length + 1) % 4);
    while (in.Peek("8BIM", 4)) {
        in.Skip(8);
        (void)SkipSized(in);
    }
    return in.Failed();
}

// The channel data of one layer, only checked; the cursor moves past it. False when it is all there.
bool CheckLayerChannels(CCursor& in, const CLayerRecord& record)
{
    for (std::size_t i = 0; i < record.ids.size(); ++i) {
        const int compression = in.U16();
        if (in.Failed() || compression > 1 || CheckChannel(in, compression, record.width, record.height)) return true;
    }
    return false;
}

// The layer's pixels, reserved against the decode budget; false on success.
bool CreateLayerSurface(const CLayerRecord& record, CDecodeReservation& reservation)
{
    ISurface& surface = *record.surface;
    if (record.width > 0 && record.height > 0) {
        const auto bits = record.ids.size() == 3 ? ISurface::PIXEL_BITS_BGRX32 : ISurface::PIXEL_BITS_BGRA32;
        const std::uint64_t pixels = std::uint64_t(record.width) * static_cast<std::uint64_t>(record.height);
        if (reservation.Reserve(pixels * 4) || surface.Create(record.width, record.height, bits, 0)) return true;
        surface.Lock();
        surface.Clear();
    }
    record.layer->SetSurface(record.surface);
    return false;
}

// The channel data of one layer, in the order of its ids; false on success.
bool ReadLayerChannels(CCursor& in, const CLayerRecord& record)
{
    ISurface& surface = *record.surface;
    const int width = surface.GetWidth();
    const int height = surface.GetHeight();
    for (const int id : record.ids) {
        const int compression = in.U16();
        if (in.Failed() || compression > 1) return true;
        if (ReadChannel(in, compression, surface, TargetByte(id), width, height)) return true;
    }
    if (width > 0 && height > 0) {
        if (record.ids.size() == 4)
            FixAlpha(surface);
        else
            SetOpaque(surface);
    }
    surface.PadEdges();
    return false;
}

bool ReadLayers(CCursor& in, IGraphicsRenderer& renderer, const CFile& file, CPsdLoader::TLayerList& layers)
{
    in.Skip(8);
    const int count = std::abs(static_cast<int>(in.S16()));
    if (in.Failed()) return RefusePsd(file, kCutShort);
    std::vector<CLayerRecord> records;
    for (int i = 0; i < count; ++i) {
        CLayerRecord record;
        std::string name;
        if (ReadLayerRecord(in, renderer, record, name)) return RefusePsd(file, "a layer record is damaged");
        layers.emplace_back(std::move(name), record.layer);
        records.push_back(std::move(record));
    }
    // Every layer's data is checked before any layer's pixels are made.
    CCursor check = in;
    for (const CLayerRecord& record : records) {
        if (CheckLayerChannels(check, record)) return RefusePsd(file, kRowsShort);
    }
    CDecodeReservation reservation;
    for (const CLayerRecord& record : records) {
        if (CreateLayerSurface(record, reservation)) return true;
    }
    for (const CLayerRecord& record : records) {
        if (ReadLayerChannels(in, record)) return true;
    }
    return false;
}

} // namespace

void CPsdLoader::GetExtensions(std::vector<std::string>& extensions)
{
    extensions.clear();
    extensions.push_back("psd");
    extensions.push_back("PSD");
}

bool CPsdLoader::Load(ISurface& target, CFile& file)
{
    std::uint8_t head[kHeaderBytes];
    if (file.Seek(0, SEEK_SET) != 0 || file.Read(head, sizeof head) != sizeof head) return true;
    CCursor headIn(head, sizeof head);
    CPsdHeader header;
    if (ParseHeader(headIn, file, header)) return true;
    if (header.channels != 3 && header.channels != 4)
        return RefusePsd(file, std::to_string(header.channels) + " channels; only 3 or 4 are read");
    if (header.width == 0 || header.height == 0) return RefusePsd(file, "it has no pixels");
    // Colour mode data, image resources, layer and mask information: each skipped by its length.
    const std::int64_t size = file.GetSize();
    std::int64_t position = kHeaderBytes;
    for (int section = 0; section < 3; ++section) {
        std::uint8_t length[4];
        if (file.Seek(position, SEEK_SET) != 0 || file.Read(length, 4) != 4) return RefusePsd(file, kCutShort);
        position += 4 + CCursor(length, 4).U32();
        if (position > size) return RefusePsd(file, kCutShort);
    }
    std::vector<std::uint8_t> bytes;
    if (ReadFrom(file, position, bytes)) return RefusePsd(file, kCutShort);
    CCursor in(bytes.data(), bytes.size());
    const int compression = in.U16();
    if (in.Failed()) return RefusePsd(file, kCutShort);
    if (compression > 1) return RefusePsd(file, "compression " + std::to_string(compression) + " is not read");
    // A file cut short, or whose packed rows cannot fill the picture, is refused before its surface is made.
    CCursor check = in;
    if (CheckChannel(check, compression, header.width, header.channels * header.height))
        return RefusePsd(file, kRowsShort);

    CDecodeReservation reservation;
    const std::uint64_t pixels = std::uint64_t(header.width) * static_cast<std::uint64_t>(header.height);
    if (reservation.Reserve(pixels * 4)) return true;
    const auto bits = header.channels == 3 ? ISurface::PIXEL_BITS_BGRX32 : ISurface::PIXEL_BITS_BGRA32;
    if (target.Create(header.width, header.height, bits, 0)) return true;
    target.Lock();
    target.Clear();
    const std::size_t tableBytes =
        compression == 1 ? 2 * static_cast<std::size_t>(header.channels) * static_cast<std::size_t>(header.height) : 0;
    const std::uint8_t* table = in.Take(tableBytes);
    for (int c = 0; c < header.channels; ++c) {
        const int byte = TargetByte(c == 3 ? -1 : c);
        bool failed;
        if (compression == 0) {
            failed = ReadChannel(in, 0, target, byte, header.width, header.height);
        } else {
            const std::uint8_t* rows =
                table + 2 * static_cast<std::size_t>(c) * static_cast<std::size_t>(header.height);
            failed = ReadPackedRows(rows, in, &target, byte, header.width, static_cast<std::size_t>(header.height));
        }
        if (failed) return true;
    }
    if (header.channels == 4)
        FixAlpha(target);
    else
        SetOpaque(target);
    target.PadEdges();
    return false;
}

bool CPsdLoader::LoadLayers(TLayerList& layers, int& width, int& height, CFile& file, IGraphicsRenderer& renderer)
{
    layers.clear();
    std::vector<std::uint8_t> bytes;
    if (ReadFrom(file, 0, bytes)) return true;
    CCursor in(bytes.data(), bytes.size());
    CPsdHeader header;
    if (ParseHeader(in, file, header)) return true;
    width = header.width;
    height = header.height;
    (void)SkipSized(in);
    (void)SkipSized(in);
    if ((in.Failed() && RefusePsd(file, kCutShort)) || ReadLayers(in, renderer, file, layers)) {
        layers.clear();
        return true;
    }
    return false;
}

} // namespace velisto
