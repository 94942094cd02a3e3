// Layered Photoshop images, 8-bit RGB only: the merged picture as a loader, and the layers as named image layers.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/graphics_renderer.h"
#include "display/image_loaders.h"
#include "display/layer.h"

namespace velisto {

class CPsdLoader : public IImageLoader {
public:
    using TLayerList = std::vector<std::pair<std::string, std::shared_ptr<ILayer>>>;

    void GetExtensions(std::vector<std::string>& extensions) override;
    // The merged picture; 3 channels give 32-bit without alpha, 4 with. False on success.
    [[nodiscard]] bool Load(ISurface& target, CFile& file) override;
    // Every layer record as a layer of the renderer, bottom first, with its position, opacity and blend mode.
    // False on success; on a refusal the list is empty.
    [[nodiscard]] virtual bool LoadLayers(TLayerList& layers, int& width, int& height, CFile& file,
                                          IGraphicsRenderer& renderer);
};

} // namespace velisto
