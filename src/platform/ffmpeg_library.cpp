// FFmpeg's libraries, opened by their version's name the first time a movie needs them.
#include "platform/ffmpeg_library.h"

#include <dlfcn.h>

#include <iterator>
#include <type_traits>

extern "C" {
#include <libavutil/macros.h>
}

namespace velisto::platform {
namespace {

// The major versions the headers were written for: another major version is another interface.
constexpr const char* kLibraries[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

struct SLoaded {
    SFfmpeg functions;
    std::string error;
};

SLoaded Load()
{
    SLoaded loaded;
    void* handles[std::size(kLibraries)] = {};
    for (std::size_t i = 0; i < std::size(kLibraries); ++i) {
        // Never closed: the functions are used until the process ends.
        handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            const char* reason = dlerror();
            loaded.error = std::string("cannot load ") + kLibraries[i] + (reason ? std::string(": ") + reason : "");
            return loaded;
        }
    }
    auto find = [&](auto& pointer, const char* name) {
        for (void* handle : handles) {
            if (void* symbol = dlsym(handle, name)) {
                pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(symbol);
                return;
            }
        }
        if (loaded.error.empty()) loaded.error = std::string("FFmpeg has no function ") + name;
    };
#define VELISTO_FFMPEG_FIND(name) find(loaded.functions.name, #name);
    VELISTO_FFMPEG_FUNCTIONS(VELISTO_FFMPEG_FIND)
#undef VELISTO_FFMPEG_FIND
    return loaded;
}

} // namespace

const SFfmpeg* LoadFfmpeg(std::string& error)
{
    static const SLoaded loaded = Load();
    error = loaded.error;
    return loaded.error.empty() ? &loaded.functions : nullptr;
}

} // namespace velisto::platform
