// Movie sources shown inside a layer: the interface the layer drives once per drawn frame.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "display/surface.h"

namespace velisto {

class CFile;

class IVideoLayer {
public:
    using TEndHandler = std::function<void()>;

    virtual ~IVideoLayer() = default;
    // True on failure.
    [[nodiscard]] virtual bool Open(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file, bool loop) = 0;
    // Writes the frame due now into the target; a movie without loop stops at its end and calls the handler.
    virtual void Update() = 0;
    virtual bool IsPlaying() = 0;
    virtual void SetOption(int option) = 0;
    virtual void SetOnEnd(TEndHandler handler) = 0;
};

} // namespace velisto
