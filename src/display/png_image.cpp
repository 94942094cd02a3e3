// PNG decoding and encoding through libpng, with libpng's error jumps kept out of C++ frames.
#include "display/png_image.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "display/decode_budget.h"

namespace velisto {

namespace {

// libpng reports errors by longjmp. Every libpng call that can fail runs as a step inside RunGuarded;
// neither that frame nor a step holds an object with a destructor, so a jump skips no clean-up.
using TPngStep = void (*)(png_structp png, png_infop info, void* context);

// Returns true when the step ended by a libpng error jump and false when it returned normally. The
// setjmp is armed in this frame, which stays live for the whole step, so OnPngError's png_longjmp
// lands here with 1.
bool RunGuarded(png_structp png, png_infop info, TPngStep step, void* context)
{
    if (setjmp(png_jmpbuf(png))) return true;
    step(png, info, context);
    return false;
}

// Drops the message and jumps to the setjmp armed by RunGuarded; libpng requires error handlers
// not to return. Warnings are ignored.
[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

// Owns one libpng read struct and its info struct and frees both in the destructor. Either pointer
// may be null if creation failed, so callers check both. Copying is deleted so no struct is
// destroyed twice.
class CPngReader {
public:
    CPngReader()
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
        if (png) info = png_create_info_struct(png);
    }
    ~CPngReader()
    {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
    CPngReader(const CPngReader&) = delete;
    CPngReader& operator=(const CPngReader&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
};

// The write-side twin of CPngReader, with the same ownership and null rules.
class CPngWriter {
public:
    CPngWriter()
    {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
        if (png) info = png_create_info_struct(png);
    }
    ~CPngWriter()
    {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
    CPngWriter(const CPngWriter&) = delete;
    CPngWriter& operator=(const CPngWriter&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
};

// A short read raises png_error, which jumps back to RunGuarded, so libpng never decodes a partial
// buffer.
void ReadFromFile(png_structp png, png_bytep data, size_t length)
{
    auto* file = static_cast<CFile*>(png_get_io_ptr(png));
    if (file->Read(data, length) != length) png_error(png, "file cut short");
}

// Returns true only when storing fails. With countOnly, nothing is stored and only the length
// grows, which gives the encoded size. The try block keeps a bad_alloc from unwinding through
// libpng's C frames; WriteToOutput turns the true result into png_error. written grows only after
// a successful insert, so data[0 .. written) stays valid.
bool Append(CPngOutput& output, const png_bytep data, size_t length) noexcept
{
    if (output.countOnly) {
        output.written += length;
        return false;
    }
    try {
        output.data.insert(output.data.end(), data, data + length);
    } catch (...) {
        return true;
    }
    output.written += length;
    return false;
}

void WriteToOutput(png_structp png, png_bytep data, size_t length)
{
    if (Append(*static_cast<CPngOutput*>(png_get_io_ptr(png)), data, length)) png_error(png, "out of memory");
}

// The output is memory, so there is nothing to flush (the library's default would fflush its pointer).
void FlushNothing(png_structp) {}

// Filled by StepReadHeader. hasTransparency is set only when a tRNS chunk is present and its count
// is non-zero.
struct CPngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colorType = 0;
    bool hasTransparency = false;
};

// The header's colour type, depth and transparency go in; rowBytes comes out as the row size after
// all conversions.
struct CTransform {
    int colorType;
    int depth;
    bool hasTransparency;
    png_size_t rowBytes;
};

struct CPixels {
    png_bytepp rows;
};

// The context for StepEncode. texts and rows point into vectors owned by Encode that outlive the
// guarded call.
struct CEncodeJob {
    png_uint_32 width;
    png_uint_32 height;
    int bits;
    int level;
    png_textp texts;
    int textCount;
    png_bytepp rows;
};

// The limits are set before png_read_info, so a header over MAX_DIMENSION in either direction
// fails inside this step, not later.
void StepReadHeader(png_structp png, png_infop info, void* context)
{
    auto& header = *static_cast<CPngHeader*>(context);
    png_set_user_limits(png, ISurface::MAX_DIMENSION, ISurface::MAX_DIMENSION);
    png_read_info(png, info);
    png_get_IHDR(png, info, &header.width, &header.height, &header.depth, &header.colorType, nullptr, nullptr, nullptr);
    png_bytep alpha = nullptr;
    int count = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS) && png_get_tRNS(png, info, &alpha, &count, nullptr)) {
        header.hasTransparency = count != 0;
    }
}

// Each branch converts the pixels to the layout ChooseFormat picked. Grey stays one byte, widened
// to 8 bits if smaller. RGB gets a 0xFF fourth byte. Palette becomes RGB plus alpha from tRNS, or
// plus the 0xFF filler. Grey-alpha becomes RGBA. 16-bit samples are cut to 8 bits, and colour is
// reordered to BGR. After png_read_update_info, rowBytes is the output row: 8-bit RGB 100 pixels
// wide gives 400.
void StepTransform(png_structp png, png_infop info, void* context)
{
    auto& transform = *static_cast<CTransform*>(context);
    switch (transform.colorType) {
    case PNG_COLOR_TYPE_GRAY:
        if (transform.depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        break;
    case PNG_COLOR_TYPE_RGB: png_set_filler(png, 0xFF, PNG_FILLER_AFTER); break;
    case PNG_COLOR_TYPE_PALETTE:
        png_set_palette_to_rgb(png);
        if (transform.hasTransparency)
            png_set_tRNS_to_alpha(png);
        else
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: png_set_gray_to_rgb(png); break;
    default: break;
    }
    if (transform.depth == 16) png_set_strip_16(png);
    if (transform.colorType != PNG_COLOR_TYPE_GRAY) png_set_bgr(png);
    // This lets png_read_image return whole final rows for interlaced files too.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    transform.rowBytes = png_get_rowbytes(png, info);
}

// rows must hold one pointer per image row, each with room for rowBytes bytes; Decode checks this
// before calling.
void StepReadPixels(png_structp png, png_infop, void* context)
{
    png_read_image(png, static_cast<CPixels*>(context)->rows);
    png_read_end(png, nullptr);
}

// Rows are written unfiltered at the caller's zlib level.
void StepEncode(png_structp png, png_infop info, void* context)
{
    const auto& job = *static_cast<CEncodeJob*>(context);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, job.level);
    const int colorType = job.bits == ISurface::PIXEL_BITS_A8 ? PNG_COLOR_TYPE_GRAY
        : job.bits == ISurface::PIXEL_BITS_BGRX32             ? PNG_COLOR_TYPE_RGB
                                                              : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, job.width, job.height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (job.textCount > 0) png_set_text(png, info, job.texts, job.textCount);
    png_write_info(png, info);
    // These are set after png_write_info, for the pixel data only. BGR surface bytes are swapped
    // back to RGB, and for RGB the filler call makes libpng drop the fourth byte of each 4-byte
    // surface pixel.
    if (colorType != PNG_COLOR_TYPE_GRAY) png_set_bgr(png);
    if (colorType == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_write_image(png, job.rows);
    png_write_end(png, nullptr);
}

// The surface format for a colour type and depth; -1 when the combination is not read.
int ChooseFormat(const CPngHeader& header)
{
    // RGB and RGBA are taken only at 8 or 16 bits per sample. Grey and palette at any depth are
    // widened by StepTransform.
    const bool deep = header.depth == 8 || header.depth == 16;
    switch (header.colorType) {
    case PNG_COLOR_TYPE_GRAY: return ISurface::PIXEL_BITS_A8;
    case PNG_COLOR_TYPE_RGB: return deep ? ISurface::PIXEL_BITS_BGRX32 : -1;
    case PNG_COLOR_TYPE_PALETTE:
        // This matches StepTransform's palette branch: alpha from tRNS, otherwise the opaque
        // filler.
        return header.hasTransparency ? ISurface::PIXEL_BITS_BGRA32 : ISurface::PIXEL_BITS_BGRX32;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return ISurface::PIXEL_BITS_BGRA32;
    case PNG_COLOR_TYPE_RGB_ALPHA: return deep ? ISurface::PIXEL_BITS_BGRA32 : -1;
    default: return -1;
    }
}

// Locks the surface and points each entry at its line. Returns true, leaving the table partly
// filled, at the first null line.
bool FillRowTable(ISurface& surface, std::vector<png_bytep>& rows)
{
    rows.resize(static_cast<std::size_t>(surface.GetHeight()));
    surface.Lock();
    for (int y = 0; y < surface.GetHeight(); ++y) {
        rows[static_cast<std::size_t>(y)] = surface.GetLine(y);
        if (!rows[static_cast<std::size_t>(y)]) return true;
    }
    return false;
}

} // namespace

// Both letter cases are listed, so a match on either is found.
void CPng::GetExtensions(std::vector<std::string>& extensions)
{
    extensions.clear();
    extensions.push_back("png");
    extensions.push_back("PNG");
}

// The text chunks are read and then dropped.
bool CPng::Load(ISurface& target, CFile& file)
{
    TPngTextMap texts;
    return Decode(&target, file, texts);
}

bool CPng::Decode(ISurface* target, CFile& file, TPngTextMap& texts)
{
    // The first 16 bytes must hold the signature and then, after the first chunk's 4-byte length,
    // the chunk type at offset 12. The file is then rewound so libpng reads it from the start.
    unsigned char head[16];
    if (file.Seek(0, SEEK_SET) != 0 || file.Read(head, sizeof head) != sizeof head) return true;
    if (std::memcmp(head, "\x89PNG", 4) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return true;
    if (file.Seek(0, SEEK_SET) != 0) return true;

    CPngReader reader;
    if (!reader.png || !reader.info) return true;
    png_set_read_fn(reader.png, &file, ReadFromFile);
    CPngHeader header;
    if (RunGuarded(reader.png, reader.info, StepReadHeader, &header)) return true;

    texts.clear();
    png_textp text = nullptr;
    // A repeated keyword keeps its last text; a null text becomes an empty string.
    const int textCount = png_get_text(reader.png, reader.info, &text, nullptr);
    for (int i = 0; i < textCount; ++i) {
        texts[text[i].key] = std::string(text[i].text ? text[i].text : "", text[i].text ? text[i].text_length : 0);
    }
    // With no target, only the header and the text chunks are read, and this counts as success.
    if (!target) return false;

    const int format = ChooseFormat(header);
    if (format < 0) return true;
    CTransform transform{header.colorType, header.depth, header.hasTransparency, 0};
    if (RunGuarded(reader.png, reader.info, StepTransform, &transform)) return true;
    // Reserved before the surface is made: a header claiming a huge size allocates nothing.
    CDecodeReservation reservation;
    // A refused reservation fails the decode before Create. For example, 1000 x 1000 pixels at 4
    // bytes each reserves 4,000,000 bytes.
    if (reservation.Reserve(std::uint64_t{header.width} * header.height *
                            static_cast<std::uint64_t>(BytesPerPixel(format)))) {
        return true;
    }
    if (target->Create(static_cast<int>(header.width), static_cast<int>(header.height),
                       static_cast<ISurface::PIXEL_BITS>(format), 0)) {
        return true;
    }
    // The row libpng will write must be exactly a surface row.
    if (transform.rowBytes != static_cast<png_size_t>(target->GetPitch())) return true;
    std::vector<png_bytep> rows;
    if (FillRowTable(*target, rows)) return true;
    CPixels pixels{rows.data()};
    if (RunGuarded(reader.png, reader.info, StepReadPixels, &pixels)) return true;
    target->PadEdges();
    return false;
}

// The output is reset first, so written starts from zero on every call.
bool CPng::Encode(ISurface& surface, CPngOutput& output, int level, const TPngTextMap& texts)
{
    output.written = 0;
    output.data.clear();
    const int bits = surface.GetBits();
    // A surface format whose bytes per pixel come out as 0 is refused.
    if (BytesPerPixel(bits) == 0) return true;
    CPngWriter writer;
    if (!writer.png || !writer.info) return true;
    png_set_write_fn(writer.png, &output, WriteToOutput, FlushNothing);

    // Each chunk's key and text point into the caller's map, which outlives the guarded encode.
    std::vector<png_text> chunks;
    for (const auto& [key, value] : texts) {
        png_text chunk{};
        chunk.compression = PNG_TEXT_COMPRESSION_NONE;
        chunk.key = const_cast<png_charp>(key.c_str());
        chunk.text = const_cast<png_charp>(value.c_str());
        chunk.text_length = value.size();
        chunks.push_back(chunk);
    }
    std::vector<png_bytep> rows;
    if (FillRowTable(surface, rows)) return true;
    CEncodeJob job{static_cast<png_uint_32>(surface.GetWidth()),
                   static_cast<png_uint_32>(surface.GetHeight()),
                   bits,
                   level,
                   chunks.data(),
                   static_cast<int>(chunks.size()),
                   rows.data()};
    // True when libpng raised an error, including out of memory from WriteToOutput.
    return RunGuarded(writer.png, writer.info, StepEncode, &job);
}

// Encodes with no text chunks.
bool CPng::Save(ISurface& surface, CPngOutput& output, int level)
{
    return Encode(surface, output, level, TPngTextMap());
}

} // namespace velisto
