// Sound tags: the BGM channel with its cross-fade partner, named SE channels, voices, and their replay records.
#include "tags/sound_tags.h"

#include "audio/sound_player.h"
#include "audio/sound_source.h"
#include "core/save_data.h"
#include "core/velisto_variables.h"
#include "framework/engine_messages.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

// Gain and pan as written, when present; key 0 is the script's gain.
void ApplyGainAndPan(CSoundManager& manager, int id, const CScriptBlock& block)
{
    // The last argument is the time in ms, so 0 sets the level at once; callers apply this before
    // Play, so the sound starts at the written gain and pan rather than moving to them.
    if (block.HasParameter("gain")) manager.SetVolume(id, 0, tags::ReadInt(block, "gain"), 0);
    if (block.HasParameter("pan")) manager.SetPan(id, tags::ReadInt(block, "pan"), 0);
}

} // namespace

// Both player sets share one factory, and so one mixer, and one set of loaders. The BGM and SE
// channel ids each belong to their own manager.
CSoundTags::CSoundTags(CTagContext& context, std::shared_ptr<CSoundMixer> mixer)
    : m_context(context), m_soundLoaders(MakeDefaultSoundLoaders()),
      m_playerFactory(std::make_shared<CSoundPlayerFactory>(std::move(mixer))),
      m_bgmPlayers(std::make_shared<CSoundManager>(m_playerFactory, m_soundLoaders)),
      m_sePlayers(std::make_shared<CSoundManager>(m_playerFactory, m_soundLoaders))
{}

CSoundTags::~CSoundTags() = default;

void CSoundTags::Register(CTagTable& table)
{
    table.Add("splay", *this, &CSoundTags::TagSPlay);
    table.Add("sfadein", *this, &CSoundTags::TagSPlay);
    table.Add("sstop", *this, &CSoundTags::TagSStop);
    table.Add("sfadeout", *this, &CSoundTags::TagSStop);
    table.Add("sxfade", *this, &CSoundTags::TagSXFade);
    table.Add("sfade", *this, &CSoundTags::TagSFade);
    table.Add("span", *this, &CSoundTags::TagSPan);
    table.Add("seplay", *this, &CSoundTags::TagSePlay);
    table.Add("sefadein", *this, &CSoundTags::TagSePlay);
    table.Add("sestop", *this, &CSoundTags::TagSeStop);
    table.Add("sefadeout", *this, &CSoundTags::TagSeStop);
    table.Add("sefade", *this, &CSoundTags::TagSeFade);
    table.Add("sepan", *this, &CSoundTags::TagSePan);
    table.Add("voice", *this, &CSoundTags::TagVoice);
    table.Add("/voice", *this, &CSoundTags::TagVoiceEnd);
}

// The channel ids belong to the managers about to be replaced, so they are zeroed and the names
// dropped together with them.
void CSoundTags::Restart()
{
    m_bgmChannel = 0;
    m_bgmFadePartner = 0;
    m_seChannelNames.clear();
    // A mute outlives the game it was set in (the avoid screen stays over a restart).
    const bool muted = m_bgmPlayers->IsMuted();
    m_bgmPlayers = std::make_shared<CSoundManager>(m_playerFactory, m_soundLoaders);
    m_sePlayers = std::make_shared<CSoundManager>(m_playerFactory, m_soundLoaders);
    SetMute(muted);
}

void CSoundTags::Refill()
{
    m_bgmPlayers->Refill();
    m_sePlayers->Refill();
}

void CSoundTags::ApplyVolumes()
{
    // Index 0 pairs the BGM set with "s.bgmvol" and index 1 pairs the SE set with "s.sevol". A set
    // whose master volume already matches is left alone; while muted, the new master is stored but
    // not pushed to the players.
    CVelistoVariables& variables = m_context.GetVariables();
    const std::int32_t volumes[] = {variables.GetInt("s.bgmvol"), variables.GetInt("s.sevol")};
    CSoundManager* sets[] = {m_bgmPlayers.get(), m_sePlayers.get()};
    for (int i = 0; i < 2; ++i) {
        if (sets[i]->GetMasterVolume() == volumes[i]) continue;
        sets[i]->SetMasterVolume(volumes[i]);
        if (!sets[i]->IsMuted()) sets[i]->ApplyVolume();
    }
    // erase returns the next iterator, so ended channels can be dropped while walking the map. A
    // name whose player is gone or in state 0 is forgotten here.
    for (auto entry = m_seChannelNames.begin(); entry != m_seChannelNames.end();) {
        auto player = m_sePlayers->FindChannel(entry->second);
        if (!player || player->GetState() == 0) {
            entry = m_seChannelNames.erase(entry);
            continue;
        }
        // The per-channel gain uses key 1, a factor separate from key 0 (the script's gain), so
        // [sefade] and "s.segain." never overwrite each other. Without the variable, the factor
        // stays as it was.
        const std::string gainName = "s.segain." + entry->first;
        if (variables.Find(gainName)) {
            const std::int32_t gain = variables.GetInt(gainName);
            if (gain != m_sePlayers->GetVolumeFactor(entry->second, 1))
                m_sePlayers->SetVolume(entry->second, 1, gain, 0);
        }
        ++entry;
    }
}

void CSoundTags::SetMute(bool on)
{
    m_bgmPlayers->SetMute(on);
    m_sePlayers->SetMute(on);
}

// Names with no channel are skipped; only state 1 counts. So a list of unknown names gives false.
bool CSoundTags::IsPlayingOnce(const std::vector<std::string>& seChannels) const
{
    for (const std::string& name : seChannels) {
        const std::int32_t id = FindSeChannel(name);
        if (id == 0) continue;
        auto player = m_sePlayers->FindChannel(id);
        if (player && player->GetState() == 1) return true;
    }
    return false;
}

void CSoundTags::PlayVoice(const CScriptBlock& voice)
{
    // The copy is needed because TagSePlay takes a mutable block. Replay true means no SE record
    // is written, but debug fast-forward still suppresses the sound as in [seplay].
    CScriptBlock block = voice;
    TagSePlay(block, true);
}

std::int32_t CSoundTags::FindSeChannel(const std::string& name) const
{
    auto channel = m_seChannelNames.find(name);
    // 0 is free to mean "no channel" because Load's 0 is treated as failure everywhere, so a named
    // channel never holds 0.
    return channel == m_seChannelNames.end() ? 0 : channel->second;
}

void CSoundTags::StopSeChannel(const std::string& name, std::int32_t time)
{
    if (const std::int32_t id = FindSeChannel(name)) m_sePlayers->Stop(id, time);
}

void CSoundTags::SetOnFinish(const std::string* seChannel, CSoundManager::FinishHandler handler)
{
    // A null name selects the BGM set and its current channel, even when that is 0. An unknown SE
    // name changes nothing. An empty handler clears the one already set.
    CSoundManager& players = seChannel ? *m_sePlayers : *m_bgmPlayers;
    const std::int32_t id = seChannel ? FindSeChannel(*seChannel) : m_bgmChannel;
    if (seChannel && id == 0) return;
    if (handler) {
        players.SetOnFinish(id, std::move(handler));
    } else {
        players.ClearOnFinish(id);
    }
}

void CSoundTags::TagSPlay(CScriptBlock& block, bool replay)
{
    // BGM loops unless loop is written false. Under debug fast-forward nothing plays, but the
    // record below is still written, so the tune comes back when the state is played again.
    const bool loop = tags::ReadFlag(block, "loop", true);
    if (!tags::IsFastForwarding(m_context.GetDebugSkipTarget())) {
        // Both the current tune and any tune still fading out from [sxfade] stop at once before
        // the new one loads.
        m_bgmPlayers->Stop(m_bgmChannel, 0);
        m_bgmPlayers->Stop(m_bgmFadePartner, 0);
        m_bgmChannel = m_bgmPlayers->Load(block.GetParameter("file"));
        m_bgmFadePartner = 0;
        // On a failed load the record is not touched, so it keeps the previous block and on-flag.
        if (m_bgmChannel == 0) {
            m_context.ScriptError(1, block, "%s", messages::kLoadFailed);
            return;
        }
        ApplyGainAndPan(*m_bgmPlayers, m_bgmChannel, block);
        if (m_bgmPlayers->Play(m_bgmChannel, tags::ReadInt(block, "time"), loop)) {
            m_context.ScriptError(1, block, "%s", messages::kLoadFailed);
            return;
        }
    }
    if (replay) return;
    CSaveData& saveData = m_context.GetSaveData();
    // A looping tune replaces the record and turns it on. A one-shot turns the record off but
    // leaves the old block in place.
    if (loop) saveData.GetBgmRecord() = block;
    saveData.SetBgmRecordOn(loop);
}

void CSoundTags::TagSStop(CScriptBlock& block, bool replay)
{
    m_bgmPlayers->Stop(m_bgmChannel, tags::ReadInt(block, "time"));
    if (!replay) m_context.GetSaveData().SetBgmRecordOn(false);
}

void CSoundTags::TagSXFade(CScriptBlock& block, bool replay)
{
    const bool loop = tags::ReadFlag(block, "loop", true);
    if (!tags::IsFastForwarding(m_context.GetDebugSkipTarget())) {
        const std::int32_t time = tags::ReadInt(block, "time");
        // Example: A plays and B is still fading from an earlier cross-fade; [sxfade file=C
        // time=1000] stops B at once, fades A out over 1000 ms and fades C in over the same 1000
        // ms. A's fade starts even if C fails to load.
        m_bgmPlayers->Stop(m_bgmFadePartner, 0);
        m_bgmFadePartner = m_bgmChannel;
        m_bgmChannel = m_bgmPlayers->Load(block.GetParameter("file"));
        m_bgmPlayers->Stop(m_bgmFadePartner, time);
        if (m_bgmChannel == 0) {
            m_context.ScriptError(1, block, "%s", messages::kLoadFailed);
            return;
        }
        ApplyGainAndPan(*m_bgmPlayers, m_bgmChannel, block);
        if (m_bgmPlayers->Play(m_bgmChannel, time, loop)) {
            m_context.ScriptError(1, block, "%s", messages::kLoadFailed);
            return;
        }
    }
    if (replay) return;
    CSaveData& saveData = m_context.GetSaveData();
    if (loop) saveData.GetBgmRecord() = block;
    saveData.SetBgmRecordOn(loop);
}

void CSoundTags::TagSFade(CScriptBlock& block, bool replay)
{
    m_bgmPlayers->SetVolume(m_bgmChannel, 0, tags::ReadInt(block, "gain"), tags::ReadInt(block, "time"));
    // The gain goes into the stored [splay] block, so a replayed BGM starts at the faded level.
    // This also happens while the record is off.
    if (!replay) m_context.GetSaveData().GetBgmRecord().SetParameter("gain", block.GetParameter("gain"));
}

void CSoundTags::TagSPan(CScriptBlock& block, bool replay)
{
    m_bgmPlayers->SetPan(m_bgmChannel, tags::ReadInt(block, "pan"), tags::ReadInt(block, "time"));
    if (!replay) m_context.GetSaveData().GetBgmRecord().SetParameter("pan", block.GetParameter("pan"));
}

void CSoundTags::TagSePlay(CScriptBlock& block, bool replay)
{
    // Unlike BGM, an SE plays once unless loop is written.
    const bool loop = tags::ReadFlag(block, "loop", false);
    const std::string name = block.GetParameter("id");
    if (!tags::IsFastForwarding(m_context.GetDebugSkipTarget())) {
        // The named channel is stopped first, so with skippable set during a skip the old sound
        // ends, nothing new plays and no record is written.
        StopSeChannel(name, 0);
        if (block.HasParameter("skippable") && tags::ReadInt(block, "skippable") != 0 && m_context.IsSkipping()) return;
        const int id = m_sePlayers->Load(block.GetParameter("file"));
        if (id == 0) {
            m_context.ScriptError(1, block, "%s", messages::kLoadFailed);
            return;
        }
        // The name is mapped before Play, so ApplyVolumes and FindSeChannel see the new channel
        // from here on.
        m_seChannelNames[name] = id;
        ApplyGainAndPan(*m_sePlayers, id, block);
        const std::string gainName = "s.segain." + name;
        CVelistoVariables& variables = m_context.GetVariables();
        // Setting key 1 now means the first ApplyVolumes finds the factor already equal and leaves
        // it.
        if (variables.Find(gainName)) m_sePlayers->SetVolume(id, 1, variables.GetInt(gainName), 0);
        if (m_sePlayers->Play(id, tags::ReadInt(block, "time"), loop)) {
            m_context.ScriptError(1, block, "%s", messages::kLoadFailed);
            return;
        }
    }
    if (replay) return;
    // A one-shot stores an empty block, which replaces any older looping record under the same
    // name, so a load does not bring back a sound that was replaced.
    m_context.GetSaveData().GetSeRecords()[name] = loop ? block : CScriptBlock();
}

void CSoundTags::TagSeStop(CScriptBlock& block, bool replay)
{
    const std::string name = block.GetParameter("id");
    StopSeChannel(name, tags::ReadInt(block, "time"));
    // Erasing the record keeps a later load from starting this channel again.
    if (!replay) m_context.GetSaveData().GetSeRecords().erase(name);
}

void CSoundTags::TagSeFade(CScriptBlock& block, bool replay)
{
    const std::string name = block.GetParameter("id");
    if (const std::int32_t id = FindSeChannel(name))
        m_sePlayers->SetVolume(id, 0, tags::ReadInt(block, "gain"), tags::ReadInt(block, "time"));
    // A channel without a record gets one of only this attribute, which replays as nothing.
    if (!replay) m_context.GetSaveData().GetSeRecords()[name].SetParameter("gain", block.GetParameter("gain"));
}

void CSoundTags::TagSePan(CScriptBlock& block, bool replay)
{
    const std::string name = block.GetParameter("id");
    if (const std::int32_t id = FindSeChannel(name))
        m_sePlayers->SetPan(id, tags::ReadInt(block, "pan"), tags::ReadInt(block, "time"));
    // As with [sefade], a name with no record gets a record holding only pan.
    if (!replay) m_context.GetSaveData().GetSeRecords()[name].SetParameter("pan", block.GetParameter("pan"));
}

void CSoundTags::TagVoice(CScriptBlock& block, bool replay)
{
    // On replay the voice is neither played nor recorded again; the print record already holds the
    // block.
    if (replay) return;
    // Because this plays with replay false, a looping voice also leaves an SE record under its id.
    TagSePlay(block, false);
    // The block is appended to the print record of the current message layer, paired with the
    // [/voice] block that TagVoiceEnd appends.
    m_context.GetSaveData().AppendPrintRecord(m_context.GetMessageLayerId(), block);
}

void CSoundTags::TagVoiceEnd(CScriptBlock& block, bool replay)
{
    if (!replay) m_context.GetSaveData().AppendPrintRecord(m_context.GetMessageLayerId(), block);
}

} // namespace velisto
