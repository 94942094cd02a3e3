// Sound tags: the BGM channel with its cross-fade partner, named SE channels, voices, and their replay records.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_manager.h"
#include "core/tag_context.h"
#include "core/tag_table.h"

namespace velisto {

class CSoundMixer;
class CSoundPlayerFactory;

class CSoundTags : public CTagFamily {
public:
    // Sounds play on the given mixer, rendered by whoever made it; null plays them on the process's mixer and
    // audio device.
    CSoundTags(CTagContext& context, std::shared_ptr<CSoundMixer> mixer);
    ~CSoundTags() override;
    CSoundTags(const CSoundTags&) = delete;
    CSoundTags& operator=(const CSoundTags&) = delete;

    // None of its state is in a slot: the BGM and SE records of the save data play the sounds again.
    void Register(CTagTable& table) override;
    // The old game's sounds end: both sets of players start afresh, keeping their mute, and no channel is named.
    void Restart() override;

    // The next data of every player; once a frame, in the background too.
    void Refill();
    // The master volumes follow "s.bgmvol" and "s.sevol", a named SE channel its "s.segain." variable; a name
    // whose sound ended is forgotten. Once a frame.
    void ApplyVolumes();
    void SetMute(bool on);
    // True while one of the named SE channels plays a sound once (a looping one never counts).
    bool IsPlayingOnce(const std::vector<std::string>& seChannels) const;
    // The player set's channel of a named SE channel; 0 for a name no channel has.
    std::int32_t FindSeChannel(const std::string& name) const;
    // A backlog voice link: the [voice] block plays again as [seplay] does, without a record.
    void PlayVoice(const CScriptBlock& voice);
    // Stops the sound of a named SE channel, fading out over time ms; nothing for a name no channel has.
    void StopSeChannel(const std::string& name, std::int32_t time);
    // The handler runs when the sound ends: on the named SE channel, or on the BGM channel when the name is null.
    // Null as handler takes it away.
    void SetOnFinish(const std::string* seChannel, CSoundManager::FinishHandler handler);

    const CSoundManager& GetBgmPlayers() const { return *m_bgmPlayers; }
    const CSoundManager& GetSePlayers() const { return *m_sePlayers; }
    const std::map<std::string, std::int32_t>& GetSeChannelNames() const { return m_seChannelNames; }
    std::int32_t GetBgmChannel() const { return m_bgmChannel; }
    std::int32_t GetBgmFadePartner() const { return m_bgmFadePartner; }

private:
    void TagSPlay(CScriptBlock& block, bool replay);
    void TagSStop(CScriptBlock& block, bool replay);
    void TagSXFade(CScriptBlock& block, bool replay);
    void TagSFade(CScriptBlock& block, bool replay);
    void TagSPan(CScriptBlock& block, bool replay);
    void TagSePlay(CScriptBlock& block, bool replay);
    void TagSeStop(CScriptBlock& block, bool replay);
    void TagSeFade(CScriptBlock& block, bool replay);
    void TagSePan(CScriptBlock& block, bool replay);
    void TagVoice(CScriptBlock& block, bool replay);
    void TagVoiceEnd(CScriptBlock& block, bool replay);

    CTagContext& m_context;
    std::shared_ptr<CSoundLoaders> m_soundLoaders;
    std::shared_ptr<CSoundPlayerFactory> m_playerFactory;
    std::shared_ptr<CSoundManager> m_bgmPlayers;
    std::shared_ptr<CSoundManager> m_sePlayers;
    // The BGM playing now, and the one a cross-fade fades out.
    std::int32_t m_bgmChannel = 0;
    std::int32_t m_bgmFadePartner = 0;
    // The SE channels by the name the script gave them.
    std::map<std::string, std::int32_t> m_seChannelNames;
};

} // namespace velisto
