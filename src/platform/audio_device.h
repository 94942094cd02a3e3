// The audio output device: opened once, never paused, pulling 16-bit stereo frames from a render callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace velisto::platform {

class IAudioDevice {
public:
    // Called on the audio thread; must fill every frame and never wait for another thread.
    using RenderFunction = std::function<void(std::int16_t* stereo, std::size_t frames)>;

    virtual ~IAudioDevice() = default;
    virtual std::uint32_t GetSampleRate() const = 0;
};

// Opens the default output (44100 Hz, 16-bit stereo) and starts it; null when no device can be opened.
// The render function is called until the device object is destroyed.
[[nodiscard]] std::unique_ptr<IAudioDevice> OpenAudioDevice(IAudioDevice::RenderFunction render);

} // namespace velisto::platform
