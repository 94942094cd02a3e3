// JPEG decoding through libjpeg-turbo, with the library's error jumps kept out of C++ frames.
#include "display/jpeg_image.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "display/decode_budget.h"

namespace velisto {

namespace {

struct CJpegError {
    jpeg_error_mgr manager; // first, so the library's error pointer is also ours
    std::jmp_buf jump;
};

[[noreturn]] void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<CJpegError*>(info->err)->jump, 1); }
void OnJpegMessage(j_common_ptr) {}

// Everything the guarded decode touches lives here, in the caller's frame: the jump leaves no
// half-updated local behind, and both decompressors can be destroyed from any state (a zeroed one too).
struct CJpegJob {
    ISurface* target;
    const std::uint8_t* data;
    std::size_t size;
    const std::uint8_t* mask;
    std::size_t maskSize;
    std::vector<std::uint8_t>* scratch;
    CDecodeReservation* reservation;
    jpeg_decompress_struct image;
    jpeg_decompress_struct maskImage;
    CJpegError error;
};

void SetDecodeOptions(jpeg_decompress_struct& info)
{
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.quantize_colors = FALSE;
    info.dither_mode = JDITHER_NONE;
    info.two_pass_quantize = FALSE;
    info.desired_number_of_colors = 216;
}

bool GrowScratch(std::vector<std::uint8_t>& scratch, std::size_t size) noexcept
{
    try {
        if (scratch.size() < size) scratch.resize(size);
    } catch (...) {
        return true;
    }
    return false;
}

void OpenSource(jpeg_decompress_struct& info, CJpegError& error, const std::uint8_t* data, std::size_t size)
{
    info.err = &error.manager;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    SetDecodeOptions(info);
}

// The mask's rows, one byte per pixel, into the scratch buffer. True on a refusal.
bool DecodeMask(CJpegJob& job)
{
    jpeg_decompress_struct& mask = job.maskImage;
    OpenSource(mask, job.error, job.mask, job.maskSize);
    if (mask.num_components != 1 || mask.image_width != job.image.image_width ||
        mask.image_height != job.image.image_height) {
        return true;
    }
    mask.out_color_space = JCS_GRAYSCALE;
    const std::size_t width = mask.image_width;
    if (GrowScratch(*job.scratch, width * mask.image_height)) return true;
    jpeg_start_decompress(&mask);
    if (mask.output_components != 1 || mask.output_width != width) return true;
    while (mask.output_scanline < mask.output_height) {
        JSAMPROW row = job.scratch->data() + static_cast<std::size_t>(mask.output_scanline) * width;
        jpeg_read_scanlines(&mask, &row, 1);
    }
    jpeg_finish_decompress(&mask);
    return false;
}

// An upper bound of what the decode allocates for its size: the surface, the mask's rows, and
// the coefficients a progressive image keeps for every block (two bytes each, per component).
std::uint64_t DecodeBytes(const CJpegJob& job)
{
    const jpeg_decompress_struct& image = job.image;
    const std::uint64_t pixels = std::uint64_t{image.image_width} * image.image_height;
    std::uint64_t bytes = pixels * (image.num_components == 3 ? 4 : 1);
    if (jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&image))) {
        bytes += pixels * 2 * static_cast<std::uint64_t>(image.num_components);
    }
    // The mask's header is read later; it may be progressive too.
    if (job.mask) bytes += pixels * 3;
    return bytes;
}

bool DecodeImage(CJpegJob& job)
{
    jpeg_decompress_struct& image = job.image;
    OpenSource(image, job.error, job.data, job.size);
    ISurface::PIXEL_BITS format;
    int components;
    if (image.num_components == 3) {
        image.out_color_space = JCS_EXT_BGRX;
        format = job.mask ? ISurface::PIXEL_BITS_BGRA32 : ISurface::PIXEL_BITS_BGRX32;
        components = 4;
    } else if (image.num_components == 1 && !job.mask) {
        image.out_color_space = JCS_GRAYSCALE;
        format = ISurface::PIXEL_BITS_A8;
        components = 1;
    } else {
        return true;
    }
    if (image.image_width > static_cast<JDIMENSION>(ISurface::MAX_DIMENSION) ||
        image.image_height > static_cast<JDIMENSION>(ISurface::MAX_DIMENSION)) {
        return true;
    }
    if (job.reservation->Reserve(DecodeBytes(job))) return true;
    if (job.mask && DecodeMask(job)) return true;

    // The surface is made before the decoder allocates its own buffers for the size.
    ISurface& target = *job.target;
    if (target.Create(static_cast<int>(image.image_width), static_cast<int>(image.image_height), format, 0)) {
        return true;
    }
    jpeg_start_decompress(&image);
    if (image.output_components != components || image.output_width != image.image_width ||
        image.output_height != image.image_height) {
        return true;
    }
    target.Lock();
    const std::size_t width = image.output_width;
    while (image.output_scanline < image.output_height) {
        const auto y = static_cast<int>(image.output_scanline);
        JSAMPROW row = target.GetLine(y);
        if (!row) return true;
        jpeg_read_scanlines(&image, &row, 1);
        if (!job.mask) continue;
        const std::uint8_t* alpha = job.scratch->data() + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < width; ++x) row[x * 4 + 3] = alpha[x];
    }
    target.PadEdges();
    jpeg_finish_decompress(&image);
    return false;
}

// The only frame that holds the jump target; it and everything it calls keep no object with a destructor.
bool RunGuarded(CJpegJob& job)
{
    jpeg_std_error(&job.error.manager);
    job.error.manager.error_exit = OnJpegError;
    job.error.manager.output_message = OnJpegMessage;
    bool failed = true;
    if (setjmp(job.error.jump) == 0) failed = DecodeImage(job);
    jpeg_destroy_decompress(&job.maskImage);
    jpeg_destroy_decompress(&job.image);
    return failed;
}

} // namespace

void CJpg::GetExtensions(std::vector<std::string>& extensions)
{
    extensions.clear();
    for (const char* e : {"jpg", "jpeg", "JPG", "JPEG"}) extensions.push_back(e);
}

bool CJpg::Load(ISurface& target, CFile& file)
{
    const std::int64_t size = file.GetSize();
    if (size <= 0 || file.Seek(0, SEEK_SET) != 0) return true;
    std::vector<std::uint8_t> data;
    try {
        data.resize(static_cast<std::size_t>(size));
    } catch (...) {
        return true;
    }
    if (file.Read(data.data(), data.size()) != data.size()) return true;
    return Decode(&target, data.data(), data.size(), nullptr, 0);
}

bool CJpg::Decode(ISurface* target, const std::uint8_t* data, std::size_t size, const std::uint8_t* mask,
                  std::size_t maskSize)
{
    if (!target || !data || size < 2 || data[0] != 0xFF || data[1] != 0xD8) return true;
    if (mask && maskSize < 2) return true;
    CJpegJob job{};
    job.target = target;
    job.data = data;
    job.size = size;
    job.mask = mask;
    job.maskSize = maskSize;
    job.scratch = &m_maskScratch;
    // Outside the guarded frame, which must hold nothing with a destructor.
    CDecodeReservation reservation;
    job.reservation = &reservation;
    return RunGuarded(job);
}

} // namespace velisto
