// Sound channels: numbered players with volume factors, fades, pan tweens and end handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/sound_player.h"
#include "audio/sound_source.h"

namespace velisto {

class CSoundManager {
public:
    using FinishHandler = ISoundPlayer::FinishHandler;

    // One channel: its player, volume factors by key and running tweens by key.
    class CSoundObject {
    public:
        CSoundObject(CSoundManager& manager, std::shared_ptr<ISoundPlayer> player)
            : m_manager(&manager), m_player(std::move(player))
        {}
        ~CSoundObject();
        CSoundObject(const CSoundObject&) = delete;
        CSoundObject& operator=(const CSoundObject&) = delete;

        void SetFactor(int key, int value);
        // The factor of key, or fallback when unset.
        int GetFactor(int key, int fallback) const;
        void ApplyVolume();
        // Stops the running tween noted under key, if any.
        void StopTween(int key);
        void NoteTween(int key, int id) { m_tweens[key] = id; }
        void ForgetTween(int key, int id);
        const std::shared_ptr<ISoundPlayer>& GetPlayer() const { return m_player; }

    private:
        CSoundManager* m_manager;
        std::shared_ptr<ISoundPlayer> m_player;
        std::map<int, int> m_factors;
        std::map<int, int> m_tweens;
    };

    // Keys of the factor and tween maps the manager uses itself.
    static constexpr int kFadeKey = -1;
    static constexpr int kPanKey = -2;

    CSoundManager(std::shared_ptr<ISoundPlayerFactory> factory, std::shared_ptr<CSoundLoaders> loaders);
    ~CSoundManager();
    CSoundManager(const CSoundManager&) = delete;
    CSoundManager& operator=(const CSoundManager&) = delete;

    // The new channel id (never reused), or 0 when the file cannot be loaded or played.
    [[nodiscard]] int Load(const std::string& file);
    // True when the channel does not exist or the player fails.
    [[nodiscard]] bool Play(int id, int fadeIn, bool loop);
    void Stop(int id, int fadeOut);
    void SetVolume(int id, int key, int value, int fade);
    void SetPan(int id, int pan, int fade);
    // 0 for an unknown channel.
    int GetPlayState(int id) const;
    // Factor of key 0 (1000 when unset); -1 for an unknown channel.
    int GetVolume(int id) const;
    int GetPan(int id) const;
    void SetOnFinish(int id, FinishHandler handler);
    void ClearOnFinish(int id);
    void SetMute(bool mute);
    bool IsMuted() const { return m_muted; }
    void SetMasterVolume(int volume);
    int GetMasterVolume() const { return m_masterVolume; }
    // Applies every channel's volume again (nothing while muted).
    void ApplyVolume();
    // The factor of key on a channel, 1000 when unset or unknown.
    int GetVolumeFactor(int id, int key) const;
    // The channel's player; null for an unknown channel.
    std::shared_ptr<ISoundPlayer> FindChannel(int id) const;
    std::size_t GetChannelCount() const { return m_channels.size(); }
    // The stream step of every channel; end handlers run after the walk.
    void Refill();

private:
    friend class CSoundObject;
    std::shared_ptr<CSoundObject> Find(int id) const;
    // Starts a linear tween of an int from start to end through setter; returns its id.
    static int StartTween(int start, int end, int time, std::function<void(int)> setter, std::function<void()> onEnd);
    void EraseStopped();

    std::shared_ptr<ISoundPlayerFactory> m_factory;
    std::shared_ptr<CSoundLoaders> m_loaders;
    std::unordered_map<int, std::shared_ptr<CSoundObject>> m_channels;
    int m_nextId = 1;
    int m_masterVolume = 1000;
    bool m_muted = false;
    // Reused by every refill so the per-frame step allocates nothing.
    std::vector<std::shared_ptr<ISoundPlayer>> m_snapshot;
};

} // namespace velisto
