// JPEG images through libjpeg-turbo, decoded straight into surface rows, with an optional greyscale mask as alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "display/image_loaders.h"

namespace velisto {

class CJpg : public IImageLoader {
public:
    void GetExtensions(std::vector<std::string>& extensions) override;
    // True when the file is empty or unreadable.
    [[nodiscard]] bool Load(ISurface& target, CFile& file) override;

    // Decodes JPEG bytes in memory; false on success. Three components give 32-bit pixels (with alpha from the
    // mask when one is given), one component without a mask gives A8. The mask must be a one-component JPEG of
    // the image's size. Masked decodes share a scratch buffer: one thread per object.
    [[nodiscard]] virtual bool Decode(ISurface* target, const std::uint8_t* data, std::size_t size,
                                      const std::uint8_t* mask, std::size_t maskSize);

private:
    std::vector<std::uint8_t> m_maskScratch;
};

} // namespace velisto
