// PNG images through libpng: decoding into surfaces and encoding surfaces, the engine's only image writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "display/image_loaders.h"

namespace velisto {

// PNG keyword -> text.
using TPngTextMap = std::map<std::string, std::string>;

// Where CPng::Encode writes. Without countOnly the file is data[0 .. written); with it only the length is counted.
struct CPngOutput {
    std::vector<std::uint8_t> data;
    std::size_t written = 0;
    bool countOnly = false;
};

class CPng : public IImageLoader {
public:
    void GetExtensions(std::vector<std::string>& extensions) override;
    [[nodiscard]] bool Load(ISurface& target, CFile& file) override;

    // False on success. A null target reads only the header and the text chunks.
    [[nodiscard]] virtual bool Decode(ISurface* target, CFile& file, TPngTextMap& texts);
    // 32-bit without alpha is written as 24-bit RGB, with alpha as RGBA, A8 as 8-bit grey. level: zlib level or -1.
    [[nodiscard]] virtual bool Encode(ISurface& surface, CPngOutput& output, int level, const TPngTextMap& texts);
    [[nodiscard]] virtual bool Save(ISurface& surface, CPngOutput& output, int level);
};

} // namespace velisto
