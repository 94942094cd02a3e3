// The glyph cache written to a folder and read back: numbered PNG pages and a keyless index archive.
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "display/png_image.h"
#include "framework/file.h"
#include "framework/file_util.h"
#include "framework/serializer.h"
#include "platform/atomic_file.h"
#include "text/font_renderer.h"

namespace velisto {

namespace {

constexpr const char* kIndexName = "index.dat";
constexpr std::size_t kPngStartBytes = 102400;
// Face length, four key words, page and four rectangle floats.
constexpr std::uint32_t kMinRecordBytes = 4 + 4 * 4 + 4 + 4 * 4;
// Far beyond any real cache; a larger file or page count comes from damage, not from the renderer.
constexpr std::int64_t kMaxIndexBytes = 64 << 20;
constexpr int kMaxPages = 1024;

bool WriteWhole(const std::string& folder, const std::string& name, int encoding, const void* data, std::size_t size,
                std::string& error)
{
    const std::string path = InGameFolder(ToSystemPath(folder + name, encoding));
    if (!platform::WriteFileAtomically(path, {{data, size}}, error)) return false;
    error = path + ": " + error;
    return true;
}

bool IsWholeNumber(float value) { return std::isfinite(value) && value == std::floor(value); }

// A cell of right - left + 1 by bottom - top + 1 pixels (0 allowed) wholly inside the page.
bool CellFits(float left, float top, float right, float bottom, const ISurface& page)
{
    for (const float value : {left, top, right, bottom}) {
        if (!IsWholeNumber(value)) return false;
    }
    return left >= 0 && top >= 0 && right >= left - 1 && bottom >= top - 1 &&
        right < static_cast<float>(page.GetWidth()) && bottom < static_cast<float>(page.GetHeight());
}

struct CRecord {
    std::string face;
    std::uint32_t key[4] = {};
    std::uint32_t page = 0;
    float rect[4] = {};
};

// True when the record is cut short.
bool ReadRecord(CSerializer& archive, CRecord& record)
{
    if (archive.ReadString(record.face, 0)) return true;
    for (std::uint32_t& word : record.key) {
        if (archive.ReadValue32(word, 0)) return true;
    }
    if (archive.ReadValue32(record.page, 0)) return true;
    for (float& value : record.rect) {
        if (archive.ReadValue32(value, 0)) return true;
    }
    return false;
}

// The index bytes through the open file; false when they could not all be read.
bool ReadIndexBytes(CFile& file, std::vector<std::uint8_t>& bytes)
{
    const std::int64_t size = file.GetSize();
    if (size <= 0 || size > kMaxIndexBytes) return false;
    bytes.resize(static_cast<std::size_t>(size));
    return file.Read(bytes.data(), bytes.size()) == bytes.size();
}

} // namespace

bool CFontRenderer::SaveGlyphCache(const std::string& folder, int encoding, std::string* error)
{
    // Pages are numbered by the first entry that uses them; entries without a page have nothing to restore.
    std::unordered_map<const ISurface*, std::uint32_t> numbers;
    std::vector<ISurface*> pages;
    std::uint32_t count = 0;
    for (const auto& [key, cell] : GlyphCache()) {
        if (cell.IsEmpty()) continue;
        ++count;
        if (numbers.emplace(cell.GetSurface().get(), static_cast<std::uint32_t>(pages.size())).second) {
            pages.push_back(cell.GetSurface().get());
        }
    }

    bool failed = false;
    std::string reason;
    const auto note = [&](const std::string& text) {
        if (error && !failed) *error = text;
        failed = true;
    };
    for (std::size_t n = 0; n < pages.size(); ++n) {
        CPngOutput png;
        png.data.reserve(kPngStartBytes);
        const std::string name = std::to_string(n) + ".png";
        if (CPng().Encode(*pages[n], png, -1, {})) {
            note(folder + name + ": the page could not be encoded");
        } else if (WriteWhole(folder, name, encoding, png.data.data(), png.written, reason)) {
            note(reason);
        }
    }

    CSerializer archive;
    archive.WriteValue32(count, 0);
    for (const auto& [key, cell] : GlyphCache()) {
        if (cell.IsEmpty()) continue;
        archive.WriteString(key.face, 0);
        archive.WriteValue32(key.color, 0);
        archive.WriteValue32(key.shadowColor, 0);
        archive.WriteValue32(key.outlineColor, 0);
        archive.WriteValue32(key.codeWord, 0);
        archive.WriteValue32(numbers.at(cell.GetSurface().get()), 0);
        const TRect<float>& rect = cell.GetRect();
        archive.WriteValue32(rect.GetLeft(), 0);
        archive.WriteValue32(rect.GetTop(), 0);
        archive.WriteValue32(rect.GetRight(), 0);
        archive.WriteValue32(rect.GetBottom(), 0);
    }
    const std::shared_ptr<CMemory> index = archive.Finish();
    if (!index) {
        note(folder + kIndexName + ": the index is too large to store");
    } else if (WriteWhole(folder, kIndexName, encoding, index->Data(), index->Size(), reason)) {
        note(reason);
    }
    return failed;
}

CFontRenderer::CGlyphCacheLoad CFontRenderer::LoadGlyphCache(const std::string& folder, CFile& file,
                                                             const std::shared_ptr<IGraphicsRenderer>& renderer,
                                                             IImageLoader& loaders)
{
    CGlyphCacheLoad result;
    std::vector<std::shared_ptr<ISurface>> pages;
    while (renderer && static_cast<int>(pages.size()) < kMaxPages) {
        if (file.Open(folder + std::to_string(pages.size()) + ".png")) break;
        std::shared_ptr<ISurface> page = renderer->CreateSurface();
        // Glyphs are drawn from 32-bit pages with alpha only.
        const bool loaded = page && !loaders.Load(*page, file) && page->GetBits() == ISurface::PIXEL_BITS_BGRA32;
        file.Close();
        if (!loaded) break;
        pages.push_back(std::move(page));
    }
    result.pages = static_cast<int>(pages.size());

    if (file.Open(folder + kIndexName)) return result;
    result.indexFound = true;
    std::vector<std::uint8_t> bytes;
    const bool read = ReadIndexBytes(file, bytes);
    file.Close();
    std::shared_ptr<CMemory> memory = read ? MakeMemoryStream(std::move(bytes)) : nullptr;
    CSerializer archive;
    std::uint32_t count = 0;
    // Keyless, the reads stop where the values end and the key tables begin; the count is checked
    // against the bytes there before anything is kept for it.
    result.damaged = !memory || archive.Open(0, memory);
    archive.SetKeyless(true);
    result.damaged = result.damaged || archive.ReadCount(count, kMinRecordBytes);
    if (result.damaged) return result;

    // Every record is read before any is used, so a cut-short index changes nothing.
    std::vector<std::pair<CGlyphKey, CClippedSurface>> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        CRecord record;
        if (ReadRecord(archive, record)) {
            result.damaged = true;
            return result;
        }
        const auto [left, top, right, bottom] = record.rect;
        if (record.page >= pages.size() || !CellFits(left, top, right, bottom, *pages[record.page])) {
            ++result.refused;
            continue;
        }
        entries.emplace_back(
            CGlyphKey(std::move(record.face), record.key[0], record.key[1], record.key[2], record.key[3]),
            CClippedSurface(pages[record.page], TRect<float>(left, top, right - left + 1, bottom - top + 1)));
    }
    TGlyphCache& cache = GlyphCache();
    for (auto& [key, cell] : entries) cache.insert_or_assign(std::move(key), std::move(cell));
    result.restored = entries.size();
    return result;
}

} // namespace velisto
