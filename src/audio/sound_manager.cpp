// Channels of a sound manager: loading, play and stop with fades, volume factors, pan and the per-frame refill.
#include "audio/sound_manager.h"

#include <cmath>
#include <set>
#include <vector>

#include "framework/tween.h"

namespace velisto {

namespace {

// Every live manager is registered here by its constructor and removed by its destructor, so that
// Load can sweep stopped channels out of all managers and not only the one loading.
std::set<CSoundManager*>& Managers()
{
    static std::set<CSoundManager*> managers;
    return managers;
}

} // namespace

CSoundManager::CSoundObject::~CSoundObject()
{
    // A noted id may belong to a tween that has already ended; FindTween then gives null and that
    // entry is skipped.
    for (const auto& entry : m_tweens) {
        if (ITween* tween = FindTween(entry.second)) tween->Stop();
    }
    if (m_player) m_player->Release();
}

void CSoundManager::CSoundObject::SetFactor(int key, int value)
{
    m_factors[key] = value;
    ApplyVolume();
}

int CSoundManager::CSoundObject::GetFactor(int key, int fallback) const
{
    auto found = m_factors.find(key);
    return found == m_factors.end() ? fallback : found->second;
}

void CSoundManager::CSoundObject::ApplyVolume()
{
    // While muted, the players sit at 0 from SetMute, so factor changes are only stored here;
    // unmuting applies them.
    if (m_manager->m_muted) return;
    double volume = m_manager->m_masterVolume;
    // The volume is the master volume times each factor per mille, in key order: master 1000, fade
    // factor 1000 and key 0 at 500 give 1000, then 500, which floor(v + 0.5) rounds half up.
    for (const auto& factor : m_factors) volume = volume * factor.second / 1000.0;
    m_player->SetVolume(static_cast<int>(std::floor(volume + 0.5)));
}

void CSoundManager::CSoundObject::StopTween(int key)
{
    auto found = m_tweens.find(key);
    if (found == m_tweens.end()) return;
    if (ITween* tween = FindTween(found->second)) tween->Stop();
    // Erased after stopping, so a later NoteTween under this key starts clean and the old tween
    // cannot keep writing the factor.
    m_tweens.erase(found);
}

void CSoundManager::CSoundObject::ForgetTween(int key, int id)
{
    auto found = m_tweens.find(key);
    // Erased only when the id still matches, so a finished tween's end callback cannot remove the
    // entry of a newer tween noted under the same key.
    if (found != m_tweens.end() && found->second == id) m_tweens.erase(found);
}

CSoundManager::CSoundManager(std::shared_ptr<ISoundPlayerFactory> factory, std::shared_ptr<CSoundLoaders> loaders)
    : m_factory(std::move(factory)), m_loaders(std::move(loaders))
{
    Managers().insert(this);
}

CSoundManager::~CSoundManager()
{
    // Leaves the registry before its channels go, so a Load in another manager no longer sweeps
    // this one.
    Managers().erase(this);
    m_channels.clear();
}

std::shared_ptr<CSoundManager::CSoundObject> CSoundManager::Find(int id) const
{
    auto found = m_channels.find(id);
    return found == m_channels.end() ? nullptr : found->second;
}

std::shared_ptr<ISoundPlayer> CSoundManager::FindChannel(int id) const
{
    auto channel = Find(id);
    return channel ? channel->GetPlayer() : nullptr;
}

void CSoundManager::EraseStopped()
{
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        // A state of 0 counts as stopped; the channel's id then resolves to nothing in Find.
        if (it->second->GetPlayer()->GetState() == 0)
            it = m_channels.erase(it);
        else
            ++it;
    }
}

int CSoundManager::Load(const std::string& file)
{
    // Channels that ended are freed whenever any manager loads, with no per-frame check.
    for (CSoundManager* manager : Managers()) manager->EraseStopped();
    if (!m_loaders || !m_factory) return 0;
    std::shared_ptr<ISound> sound;
    // A true result from LoadFile is failure; 0 is never a channel id because ids start at 1.
    if (m_loaders->LoadFile(sound, file)) return 0;
    std::shared_ptr<ISoundPlayer> player = m_factory->Create();
    if (!player || player->SetSource(std::move(sound), false)) return 0;
    // m_nextId only grows, so ids are not reused: loads give 1, 2, 3 even after channel 1 is
    // erased.
    const int id = m_nextId++;
    m_channels[id] = std::make_shared<CSoundObject>(*this, std::move(player));
    return id;
}

int CSoundManager::StartTween(int start, int end, int time, std::function<void(int)> setter,
                              std::function<void()> onEnd)
{
    auto tween = std::make_unique<TTween<int>>(std::move(setter), start, end, time, 0);
    if (onEnd) tween->SetOnFinish(std::move(onEnd));
    return RegisterTween(std::move(tween));
}

bool CSoundManager::Play(int id, int fadeIn, bool loop)
{
    auto channel = Find(id);
    if (!channel) return true;
    // Stopping the earlier fade first keeps a fade-out in progress from lowering the factor after
    // this Play.
    channel->StopTween(kFadeKey);
    if (fadeIn > 0) {
        // The fade factor starts at 0 so the first output is silent; the tween raises it to 1000
        // over fadeIn.
        channel->SetFactor(kFadeKey, 0);
        std::weak_ptr<CSoundObject> weak = channel;
        // The id is known only once StartTween returns, yet the end callback must compare it, so
        // both share this int.
        auto tweenId = std::make_shared<int>(0);
        *tweenId = StartTween(
            0, 1000, fadeIn,
            [weak](int value) {
                // The weak capture keeps the tween from holding an erased channel alive; once it
                // is gone the setter does nothing.
                if (auto target = weak.lock()) target->SetFactor(kFadeKey, value);
            },
            [weak, tweenId] {
                if (auto target = weak.lock()) target->ForgetTween(kFadeKey, *tweenId);
            });
        channel->NoteTween(kFadeKey, *tweenId);
    } else {
        // With no fade, the stored factors are applied as they are.
        channel->ApplyVolume();
    }
    return channel->GetPlayer()->Play(loop);
}

void CSoundManager::Stop(int id, int fadeOut)
{
    auto channel = Find(id);
    if (!channel) return;
    channel->StopTween(kFadeKey);
    if (fadeOut <= 0) {
        // An immediate stop erases the channel; its destructor stops its tweens, and GetVolume
        // then returns -1 for this id.
        m_channels.erase(id);
        return;
    }
    std::weak_ptr<CSoundObject> weak = channel;
    auto tweenId = std::make_shared<int>(0);
    *tweenId = StartTween(
        channel->GetFactor(kFadeKey, 1000), 0, fadeOut,
        [weak](int value) {
            if (auto target = weak.lock()) target->SetFactor(kFadeKey, value);
        },
        [weak, tweenId] {
            if (auto target = weak.lock()) {
                target->ForgetTween(kFadeKey, *tweenId);
                // The player is stopped but the channel stays in the map until a later Load's
                // sweep sees state 0.
                target->GetPlayer()->Stop();
            }
        });
    channel->NoteTween(kFadeKey, *tweenId);
}

void CSoundManager::SetVolume(int id, int key, int value, int fade)
{
    auto channel = Find(id);
    if (!channel) return;
    channel->StopTween(key);
    if (fade <= 0) {
        channel->SetFactor(key, value);
        return;
    }
    std::weak_ptr<CSoundObject> weak = channel;
    auto tweenId = std::make_shared<int>(0);
    *tweenId = StartTween(
        channel->GetFactor(key, 1000), value, fade,
        [weak, key](int v) {
            if (auto target = weak.lock()) target->SetFactor(key, v);
        },
        [weak, key, tweenId] {
            if (auto target = weak.lock()) target->ForgetTween(key, *tweenId);
        });
    channel->NoteTween(key, *tweenId);
}

void CSoundManager::SetPan(int id, int pan, int fade)
{
    auto channel = Find(id);
    if (!channel) return;
    channel->StopTween(kPanKey);
    if (fade <= 0) {
        // Pan is not a factor: it goes straight to the player, and kPanKey only names its tween.
        channel->GetPlayer()->SetPan(pan);
        return;
    }
    std::weak_ptr<CSoundObject> weak = channel;
    auto tweenId = std::make_shared<int>(0);
    *tweenId = StartTween(
        channel->GetPlayer()->GetPan(), pan, fade,
        [weak](int v) {
            if (auto target = weak.lock()) target->GetPlayer()->SetPan(v);
        },
        [weak, tweenId] {
            if (auto target = weak.lock()) target->ForgetTween(kPanKey, *tweenId);
        });
    channel->NoteTween(kPanKey, *tweenId);
}

int CSoundManager::GetPlayState(int id) const
{
    auto channel = Find(id);
    return channel ? channel->GetPlayer()->GetState() : 0;
}

int CSoundManager::GetVolume(int id) const
{
    auto channel = Find(id);
    // Only key 0 is read, not the product of all factors.
    return channel ? channel->GetFactor(0, 1000) : -1;
}

int CSoundManager::GetPan(int id) const
{
    auto channel = Find(id);
    return channel ? channel->GetPlayer()->GetPan() : 0;
}

int CSoundManager::GetVolumeFactor(int id, int key) const
{
    auto channel = Find(id);
    return channel ? channel->GetFactor(key, 1000) : 1000;
}

void CSoundManager::SetOnFinish(int id, FinishHandler handler)
{
    if (auto channel = Find(id)) channel->GetPlayer()->SetOnFinish(std::move(handler));
}

void CSoundManager::ClearOnFinish(int id)
{
    if (auto channel = Find(id)) channel->GetPlayer()->ClearOnFinish();
}

void CSoundManager::SetMute(bool mute)
{
    if (mute) {
        // Each player is set to 0 directly and the factors are kept; m_muted then blocks
        // ApplyVolume so later changes do not make a channel audible.
        for (const auto& channel : m_channels) channel.second->GetPlayer()->SetVolume(0);
        m_muted = true;
        return;
    }
    m_muted = false;
    ApplyVolume();
}

void CSoundManager::SetMasterVolume(int volume)
{
    // An unchanged value skips re-applying every channel.
    if (volume == m_masterVolume) return;
    m_masterVolume = volume;
    ApplyVolume();
}

void CSoundManager::ApplyVolume()
{
    if (m_muted) return;
    for (const auto& channel : m_channels) channel.second->ApplyVolume();
}

void CSoundManager::Refill()
{
    PumpDefaultSoundOutput();
    // Handlers may load or stop sounds, which changes the channel map: walk a snapshot, call afterwards.
    m_snapshot.clear();
    for (const auto& channel : m_channels) m_snapshot.push_back(channel.second->GetPlayer());
    std::vector<FinishHandler> handlers;
    for (const auto& player : m_snapshot) {
        // A handler is queued only for players whose Stream call returns true and that have a
        // handler set.
        if (player->Stream() && player->GetOnFinish()) handlers.push_back(player->GetOnFinish());
    }
    m_snapshot.clear();
    // Handlers run after the snapshot is cleared, so channels they load or erase cannot disturb a
    // walk.
    for (const auto& handler : handlers) handler();
}

} // namespace velisto
