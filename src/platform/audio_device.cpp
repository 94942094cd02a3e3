// The SDL audio device: a thin callback that hands the device buffer to the engine's mixer.
#include "platform/audio_device.h"

#include <SDL.h>

namespace velisto::platform {

namespace {

class CSdlAudioDevice : public IAudioDevice {
public:
    explicit CSdlAudioDevice(RenderFunction render) : m_render(std::move(render)) {}
    ~CSdlAudioDevice() override
    {
        // Closing waits for a running callback, so nothing calls the render function afterwards.
        if (m_device != 0) SDL_CloseAudioDevice(m_device);
        if (m_initialized) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Open()
    {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return true;
        m_initialized = true;
        SDL_AudioSpec wanted{};
        wanted.freq = 44100;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = 2;
        wanted.samples = 1024;
        wanted.callback = &CSdlAudioDevice::Callback;
        wanted.userdata = this;
        SDL_AudioSpec obtained{};
        // No changes allowed: SDL converts to the hardware itself, so the mixer always renders one format.
        m_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        if (m_device == 0) return true;
        m_rate = static_cast<std::uint32_t>(obtained.freq);
        SDL_PauseAudioDevice(m_device, 0);
        return false;
    }

    std::uint32_t GetSampleRate() const override { return m_rate; }

private:
    static void Callback(void* self, Uint8* stream, int length)
    {
        auto& device = *static_cast<CSdlAudioDevice*>(self);
        device.m_render(reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(length) / 4);
    }

    RenderFunction m_render;
    SDL_AudioDeviceID m_device = 0;
    bool m_initialized = false;
    std::uint32_t m_rate = 44100;
};

} // namespace

std::unique_ptr<IAudioDevice> OpenAudioDevice(IAudioDevice::RenderFunction render)
{
    auto device = std::make_unique<CSdlAudioDevice>(std::move(render));
    if (device->Open()) return nullptr;
    return device;
}

} // namespace velisto::platform
