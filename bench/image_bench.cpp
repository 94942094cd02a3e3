// LoadFile of a 2048 x 2048 PNG and JPEG, against raw libpng and libjpeg-turbo decoding the same file into plain memory;
// the same pixels as a Photoshop file, against the PNG loader.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "display/image_loaders.h"
#include "display/jpeg_image.h"
#include "display/png_image.h"
#include "display/psd_image.h"

namespace {

// These are set by MakeImages in main before any benchmark runs, and every benchmark reads them.
std::string g_png;
std::string g_jpg;
std::string g_psd;

// Writes the two images with ImageMagick unless they are already there.
bool MakeImages()
{
    // A fixed folder under the temp directory lets the images be reused from run to run.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "velisto_image_bench";
    std::filesystem::create_directories(folder);
    g_png = (folder / "big8.png").string();
    g_jpg = (folder / "big.jpg").string();
    g_psd = (folder / "big8.psd").string();
    // When all three files exist nothing is made. False means no failure here; if any one file is
    // missing, all of them are made again.
    if (std::filesystem::exists(g_png) && std::filesystem::exists(g_jpg) && std::filesystem::exists(g_psd))
        return false;
    const std::string source = (folder / "source.miff").string();
    // A seeded plasma fractal of 2048 x 2048 is blurred into the source. The PNG gets an alpha
    // ramp from i/w (column 1024 gives 0.5) at 8 bits. The JPEG has quality 90 and no alpha, and
    // the PSD is the PNG with RLE compression. Paths are single-quoted for the shell.
    const std::string make = "convert -size 2048x2048 -seed 7 plasma:fractal -blur 0x1 '" + source + "' && " +
        "convert '" + source + "' -alpha set -channel A -fx 'i/w' +channel -depth 8 -strip '" + g_png +
        "' && convert '" + source + "' -strip -quality 90 '" + g_jpg + "' && convert '" + g_png + "' -compress RLE '" +
        g_psd + "'";
    // Any failed step stops the && chain and gives a nonzero status, which is returned as true.
    return std::system(make.c_str()) != 0;
}

std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    // Opening at the end makes tellg give the file size, which is used to size the buffer before
    // the whole file is read.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.tellg()));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void BM_LoadFilePng(benchmark::State& state)
{
    // Loader setup runs outside the timed loop. Each pass builds a new surface, so its allocation
    // is timed, like the pixel buffer in the raw decoders.
    velisto::CImageLoaders loaders(std::make_shared<velisto::CFileFactory>());
    (void)loaders.Add(std::make_shared<velisto::CPng>());
    (void)loaders.Add(std::make_shared<velisto::CJpg>());
    for (auto _ : state) {
        velisto::CSurface surface;
        // LoadFile returns nonzero on failure.
        if (loaders.LoadFile(surface, g_png)) {
            state.SkipWithError("png did not load");
            return;
        }
        // Using the first row keeps the load from being optimised away.
        benchmark::DoNotOptimize(surface.GetLine(0));
    }
}

// The PNG's pixels as PackBits planes with alpha: the merged picture, taken off white like any.
void BM_LoadFilePsd(benchmark::State& state)
{
    velisto::CImageLoaders loaders(std::make_shared<velisto::CFileFactory>());
    (void)loaders.Add(std::make_shared<velisto::CPng>());
    (void)loaders.Add(std::make_shared<velisto::CJpg>());
    (void)loaders.Add(std::make_shared<velisto::CPsdLoader>());
    for (auto _ : state) {
        velisto::CSurface surface;
        if (loaders.LoadFile(surface, g_psd)) {
            state.SkipWithError("psd did not load");
            return;
        }
        benchmark::DoNotOptimize(surface.GetLine(0));
    }
}

struct CBenchPngSource {
    // The read position inside bytes, advanced by BenchPngRead.
    const std::vector<std::uint8_t>* bytes;
    std::size_t position;
};

void BenchPngRead(png_structp png, png_bytep out, size_t length)
{
    auto* source = static_cast<CBenchPngSource*>(png_get_io_ptr(png));
    // A read past the end calls png_error, which jumps back to the setjmp in RawPngDecode. For
    // example, the 8-byte signature read moves position from 0 to 8.
    if (source->position + length > source->bytes->size()) png_error(png, "short");
    std::memcpy(out, source->bytes->data() + source->position, length);
    source->position += length;
}

// Classic libpng with the same transformations (BGR order, 16 to 8 bits) into plain memory; the rows
// vector lives in the caller, so the error jump skips no destructor.
bool RawPngDecode(png_structp png, png_infop info, CBenchPngSource& source, std::vector<std::uint8_t>& pixels,
                  std::vector<png_bytep>& rows)
{
    // setjmp returns nonzero when libpng jumps back after an error, and this function reports that
    // as true, meaning failure.
    if (setjmp(png_jmpbuf(png))) return true;
    png_set_read_fn(png, &source, BenchPngRead);
    png_read_info(png, info);
    // The transformations have to be set before png_read_update_info, so that png_get_rowbytes
    // reflects 8-bit BGR output. Interlace handling lets png_read_image read every pass.
    png_set_strip_16(png);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // For 2048 pixels of 8-bit RGBA, pitch is 8192 bytes, so the buffer is 16 MiB.
    const std::size_t pitch = png_get_rowbytes(png, info);
    const std::size_t height = png_get_image_height(png, info);
    pixels.resize(pitch * height);
    rows.resize(height);
    for (std::size_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * pitch;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return false;
}

void BM_RawLibpng(benchmark::State& state)
{
    for (auto _ : state) {
        // Reading the file and creating the libpng structs happen inside the timed loop, so the
        // disk read is timed here as it is in LoadFile.
        const std::vector<std::uint8_t> bytes = ReadAll(g_png);
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        CBenchPngSource source{&bytes, 0};
        std::vector<std::uint8_t> pixels;
        std::vector<png_bytep> rows;
        const bool failed = RawPngDecode(png, info, source, pixels, rows);
        // The structs are destroyed on both paths before failed is checked.
        png_destroy_read_struct(&png, &info, nullptr);
        if (failed) {
            state.SkipWithError("libpng failed");
            return;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

void BM_LoadFileJpeg(benchmark::State& state)
{
    velisto::CImageLoaders loaders(std::make_shared<velisto::CFileFactory>());
    (void)loaders.Add(std::make_shared<velisto::CPng>());
    (void)loaders.Add(std::make_shared<velisto::CJpg>());
    for (auto _ : state) {
        velisto::CSurface surface;
        if (loaders.LoadFile(surface, g_jpg)) {
            state.SkipWithError("jpeg did not load");
            return;
        }
        benchmark::DoNotOptimize(surface.GetLine(0));
    }
}

struct CBenchJpegError {
    // As the first member, manager shares the struct's address, so BenchJpegExit can cast
    // info->err back to CBenchJpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process, with a jump back into
// RawJpegDecode.
[[noreturn]] void BenchJpegExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<CBenchJpegError*>(info->err)->jump, 1);
}

// libjpeg-turbo with the same options, from a buffer read from disk into a plain buffer.
bool RawJpegDecode(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& pixels)
{
    jpeg_decompress_struct info{};
    CBenchJpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = BenchJpegExit;
    // After a decode error the jump lands here, the decompressor is freed, and true reports the
    // failure.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return true;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // These must be set after jpeg_read_header and before jpeg_start_decompress. JCS_EXT_BGRX
    // gives 4 bytes per pixel.
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    // For 2048 x 2048 this is 16,777,216 bytes.
    pixels.resize(static_cast<std::size_t>(info.output_width) * info.output_height * 4);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, so each call writes the next row at its
        // offset of output_width * 4 bytes.
        JSAMPROW row = pixels.data() + static_cast<std::size_t>(info.output_scanline) * info.output_width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return false;
}

void BM_RawLibjpeg(benchmark::State& state)
{
    for (auto _ : state) {
        const std::vector<std::uint8_t> bytes = ReadAll(g_jpg);
        std::vector<std::uint8_t> pixels;
        if (RawJpegDecode(bytes, pixels)) {
            state.SkipWithError("libjpeg failed");
            return;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

// Each benchmark runs five repetitions.
BENCHMARK(BM_LoadFilePng)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_RawLibpng)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LoadFilePsd)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LoadFileJpeg)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_RawLibjpeg)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (MakeImages()) {
        std::fprintf(stderr, "could not write the benchmark images (ImageMagick's convert is needed)\n");
        return 1;
    }
    velisto::bench::CRatioReporter reporter;
    // The label reads as the first benchmark's time over the second's.
    reporter.AddRatio("png: LoadFile / libpng", "BM_LoadFilePng", "BM_RawLibpng");
    reporter.AddRatio("jpeg: LoadFile / libjpeg-turbo", "BM_LoadFileJpeg", "BM_RawLibjpeg");
    reporter.AddRatio("psd: LoadFile / png LoadFile, same pixels", "BM_LoadFilePsd", "BM_LoadFilePng");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
