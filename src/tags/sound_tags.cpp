// Sound tags: the BGM channel with its cross-fade partner, named SE channels, voices, and their replay records.
#include "framework/engine_messages.h"
#include "script/velisto.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

// Gain and pan as written, when present; key 0 is the script's gain.
void ApplyGainAndPan(CSoundManager& manager, int id, const CScriptBlock& block)
{
    if (block.HasParameter("gain")) manager.SetVolume(id, 0, tags::ReadInt(block, "gain"), 0);
    if (block.HasParameter("pan")) manager.SetPan(id, tags::ReadInt(block, "pan"), 0);
}

} // namespace

void CVelisto::TagSPlay(CScriptBlock& block, bool replay)
{
    const bool loop = tags::ReadFlag(block, "loop", true);
    if (!tags::IsFastForwarding(GetDebugSkipTarget())) {
        m_bgmPlayers->Stop(m_channels.bgmChannel, 0);
        m_bgmPlayers->Stop(m_channels.bgmFadePartner, 0);
        m_channels.bgmChannel = m_bgmPlayers->Load(block.GetParameter("file"));
        m_channels.bgmFadePartner = 0;
        if (m_channels.bgmChannel == 0) {
            ScriptError(1, block, "%s", messages::kLoadFailed);
            return;
        }
        ApplyGainAndPan(*m_bgmPlayers, m_channels.bgmChannel, block);
        if (m_bgmPlayers->Play(m_channels.bgmChannel, tags::ReadInt(block, "time"), loop)) {
            ScriptError(1, block, "%s", messages::kLoadFailed);
            return;
        }
    }
    if (replay) return;
    if (loop) m_saveData->GetBgmRecord() = block;
    m_saveData->SetBgmRecordOn(loop);
}

void CVelisto::TagSStop(CScriptBlock& block, bool replay)
{
    m_bgmPlayers->Stop(m_channels.bgmChannel, tags::ReadInt(block, "time"));
    if (!replay) m_saveData->SetBgmRecordOn(false);
}

void CVelisto::TagSXFade(CScriptBlock& block, bool replay)
{
    const bool loop = tags::ReadFlag(block, "loop", true);
    if (!tags::IsFastForwarding(GetDebugSkipTarget())) {
        const std::int32_t time = tags::ReadInt(block, "time");
        m_bgmPlayers->Stop(m_channels.bgmFadePartner, 0);
        m_channels.bgmFadePartner = m_channels.bgmChannel;
        m_channels.bgmChannel = m_bgmPlayers->Load(block.GetParameter("file"));
        m_bgmPlayers->Stop(m_channels.bgmFadePartner, time);
        if (m_channels.bgmChannel == 0) {
            ScriptError(1, block, "%s", messages::kLoadFailed);
            return;
        }
        ApplyGainAndPan(*m_bgmPlayers, m_channels.bgmChannel, block);
        if (m_bgmPlayers->Play(m_channels.bgmChannel, time, loop)) {
            ScriptError(1, block, "%s", messages::kLoadFailed);
            return;
        }
    }
    if (replay) return;
    if (loop) m_saveData->GetBgmRecord() = block;
    m_saveData->SetBgmRecordOn(loop);
}

void CVelisto::TagSFade(CScriptBlock& block, bool replay)
{
    m_bgmPlayers->SetVolume(m_channels.bgmChannel, 0, tags::ReadInt(block, "gain"), tags::ReadInt(block, "time"));
    if (!replay) m_saveData->GetBgmRecord().SetParameter("gain", block.GetParameter("gain"));
}

void CVelisto::TagSPan(CScriptBlock& block, bool replay)
{
    m_bgmPlayers->SetPan(m_channels.bgmChannel, tags::ReadInt(block, "pan"), tags::ReadInt(block, "time"));
    if (!replay) m_saveData->GetBgmRecord().SetParameter("pan", block.GetParameter("pan"));
}

void CVelisto::TagSePlay(CScriptBlock& block, bool replay)
{
    const bool loop = tags::ReadFlag(block, "loop", false);
    const std::string name = block.GetParameter("id");
    if (!tags::IsFastForwarding(GetDebugSkipTarget())) {
        auto channel = m_channels.seChannelNames.find(name);
        if (channel != m_channels.seChannelNames.end()) m_sePlayers->Stop(channel->second, 0);
        if (block.HasParameter("skippable") && tags::ReadInt(block, "skippable") != 0 && IsSkipping()) return;
        const int id = m_sePlayers->Load(block.GetParameter("file"));
        if (id == 0) {
            ScriptError(1, block, "%s", messages::kLoadFailed);
            return;
        }
        m_channels.seChannelNames[name] = id;
        ApplyGainAndPan(*m_sePlayers, id, block);
        const std::string gainName = "s.segain." + name;
        if (m_variables->Find(gainName)) m_sePlayers->SetVolume(id, 1, m_variables->GetInt(gainName), 0);
        if (m_sePlayers->Play(id, tags::ReadInt(block, "time"), loop)) {
            ScriptError(1, block, "%s", messages::kLoadFailed);
            return;
        }
    }
    if (replay) return;
    m_saveData->GetSeRecords()[name] = loop ? block : CScriptBlock();
}

void CVelisto::TagSeStop(CScriptBlock& block, bool replay)
{
    const std::string name = block.GetParameter("id");
    auto channel = m_channels.seChannelNames.find(name);
    if (channel != m_channels.seChannelNames.end()) m_sePlayers->Stop(channel->second, tags::ReadInt(block, "time"));
    if (!replay) m_saveData->GetSeRecords().erase(name);
}

void CVelisto::TagSeFade(CScriptBlock& block, bool replay)
{
    const std::string name = block.GetParameter("id");
    auto channel = m_channels.seChannelNames.find(name);
    if (channel != m_channels.seChannelNames.end()) {
        m_sePlayers->SetVolume(channel->second, 0, tags::ReadInt(block, "gain"), tags::ReadInt(block, "time"));
    }
    // A channel without a record gets one of only this attribute, which replays as nothing.
    if (!replay) m_saveData->GetSeRecords()[name].SetParameter("gain", block.GetParameter("gain"));
}

void CVelisto::TagSePan(CScriptBlock& block, bool replay)
{
    const std::string name = block.GetParameter("id");
    auto channel = m_channels.seChannelNames.find(name);
    if (channel != m_channels.seChannelNames.end()) {
        m_sePlayers->SetPan(channel->second, tags::ReadInt(block, "pan"), tags::ReadInt(block, "time"));
    }
    if (!replay) m_saveData->GetSeRecords()[name].SetParameter("pan", block.GetParameter("pan"));
}

void CVelisto::TagVoice(CScriptBlock& block, bool replay)
{
    if (replay) return;
    TagSePlay(block, false);
    m_saveData->AppendPrintRecord(m_text.messageLayer, block);
}

void CVelisto::TagVoiceEnd(CScriptBlock& block, bool replay)
{
    if (!replay) m_saveData->AppendPrintRecord(m_text.messageLayer, block);
}

} // namespace velisto
