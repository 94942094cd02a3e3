// Starting a game: the reset of the interpreter, the system variables and loading scenarios.
#include "script/velisto.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "framework/dynamic_variables.h"
#include "framework/pack_file.h"
#include "framework/setting_keys.h"
#include "framework/system_util.h"
#include "script/compiled_script.h"
#include "script/velisto_parser.h"
#include "tags/backlog_tags.h"
#include "tags/debug_tags.h"
#include "tags/dialog_tags.h"
#include "tags/event_tags.h"
#include "tags/flow_tags.h"
#include "tags/message_tags.h"
#include "tags/mode_tags.h"
#include "tags/sound_tags.h"
#include "tags/system_tags.h"
#include "tags/tween_tags.h"
#include "tags/ui_tags.h"
#include "tags/video_tags.h"

namespace velisto {

namespace {

constexpr std::int32_t kEngineVersion = 2552;
constexpr std::int32_t kMinimumSupportVersion = 1103;
constexpr std::int32_t kSaveDataVersion = 1002;
constexpr const char* kScenarioExtension = ".iet";
// Refused as a missing file is, with the reason.
constexpr const char* kScenarioRefused = "%s: the scenario is not run: %s";
constexpr const char* kCopyright =
    "Velisto revision 2552. Uses Lua 5.1 (Copyright (C) 1994-2012 Lua.org, PUC-Rio), luabind "
    "(Copyright (c) 2003 Daniel Wallin and Arvid Norberg), SDL2, zlib, libpng, libjpeg, libogg, libvorbis, "
    "libtheora, FreeType and Boost.";

// The build time in the C library's date form, each field separated by one space.
std::string BuildDate()
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const char* date = __DATE__; // "Mmm dd yyyy", the day padded with a space
    std::tm tm{};
    for (int m = 0; m < 12; ++m) {
        if (std::strncmp(date, kMonths[m], 3) == 0) tm.tm_mon = m;
    }
    std::sscanf(date + 4, "%d %d", &tm.tm_mday, &tm.tm_year);
    tm.tm_year -= 1900;
    tm.tm_hour = 12;
    // timegm normalises the date and works out its weekday without a time zone.
    timegm(&tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %d %s %d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12], tm.tm_mday,
                  __TIME__, tm.tm_year + 1900);
    return text;
}

// The whole file and a terminating 0; true when it cannot be read.
bool ReadWholeFile(CFile& file, std::vector<char>& buffer)
{
    const std::int64_t size = file.GetSize();
    if (size < 0) return true;
    buffer.assign(static_cast<std::size_t>(size) + 1, '\0');
    const std::size_t got = file.Read(buffer.data(), static_cast<std::size_t>(size));
    buffer[got] = '\0';
    buffer.resize(got + 1);
    return false;
}

} // namespace

bool CVelisto::LoadScenario(std::string& name)
{
    if (m_scenarios.count(name)) return false;
    const std::string withExtension = name + kScenarioExtension;
    if (m_scenarios.count(withExtension)) {
        name = withExtension;
        return false;
    }
    // Decided on the file opened, whoever named it: a slot, an expression, a variable, the game itself.
    CVelistoPackFile file;
    std::string refusal;
    const std::string named = name;
    const bool missing = OpenScenarioFile(file, name, refusal);
    if (!refusal.empty()) Log(1, kScenarioRefused, named.c_str(), refusal.c_str());
    if (missing) return true;
    std::vector<char> buffer;
    if (ReadWholeFile(file, buffer)) return true;
    file.Close();

    ScriptBlockList blocks;
    ScriptLabelMap labels;
    std::vector<std::string> errors;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
    const std::size_t size = buffer.size() - 1;
    if (IsCompiledScript(bytes, size)) {
        if (ReadCompiledScript(bytes, size, blocks, labels)) {
            errors.push_back(": the compiled script is cut short; the records after the cut are missing");
        }
    } else {
        CVelistoParser parser;
        parser.SetEncoding(m_scriptEncoding);
        parser.SetText(buffer.data());
        parser.Parse();
        blocks = parser.TakeBlocks();
        labels = parser.TakeLabels();
        errors = parser.GetErrors();
    }
    for (auto& block : blocks) {
        if (block->GetName() != "lua") continue;
        if (m_lua->DoString(block->GetParameter("script"))) {
            Log(1, "%s(%d): [Lua] %s", name.c_str(), block->GetLine(), m_lua->GetLastError().c_str());
        }
        // The chunk ran once; it is never kept or saved.
        block->SetParameter("script", "");
    }
    m_scenarios[name] = std::move(blocks);
    m_labels[name] = std::move(labels);
    for (const std::string& error : errors) Log(1, "%s%s", name.c_str(), error.c_str());
    return false;
}

bool CVelisto::OpenScenarioFile(CVelistoPackFile& file, std::string& name, std::string& refusal)
{
    refusal.clear();
    // Why a form found nothing where a pack lay in the save folder: told only when no form opens.
    std::string missed;
    const auto open = [&](const std::string& candidate) {
        if (!file.Open(candidate)) {
            std::string reason;
            if (file.GetCodeOrigin(reason) != CSaveFolder::ORIGIN_SHARED) return false;
            if (refusal.empty()) refusal = reason;
            if (!file.OpenPacked(candidate)) return false;
        }
        if (missed.empty()) missed = file.GetRefusal();
        return true;
    };
    const std::string withExtension = name + kScenarioExtension;
    if (!open(name)) return false;
    if (!open(withExtension)) {
        name = withExtension;
        return false;
    }
    if (refusal.empty()) refusal = missed;
    return true;
}

void CVelisto::ResetForStart()
{
    // Auto mode goes off with its indicator, variable and event while the old game's settings still hold.
    m_modeTags->SetAutoMode(false, false);
    m_touch->SetLongPressEnabled(0);
    m_dialogTags->Restart();
    // In place: the system tags hold the configuration.
    *m_keyConfig = CVelistoKeyConfig();
    m_uiTags->Restart();

    m_modeTags->Restart();
    m_flow = CFlowState();
    m_flowTags->Restart();
    m_systemTags->Restart();
    m_debugTags->Restart();
    m_messageTags->Restart();
    m_backlogTags->Restart();
    m_eventTags->Restart();
    m_hooks.Restart();
    m_soundTags->Restart();
    m_videoTags->Restart();
    m_tweenTags->Restart();

    m_stage->ResetLayers();
    m_stage->SetMessageLayer("backlog", 0);
    m_stage->SetMessageLayer("", 0);
}

bool CVelisto::Start(bool reset)
{
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    std::string boot = settings.GetString(settings::kBoot);
    // Back into the old tree before the reset drops it, so the home layer starts empty.
    m_messageTags->HideClickGlyph();
    ResetForStart();
    m_flow.caret = CCaret(boot, 0);
    m_debugTags->TakeSettings();
    // The stage chose its renderer before the debug settings were read: a fallback is an error line now.
    if (!reset && !m_stage->GetRendererFallback().empty())
        Log(1, "The GPU renderer cannot start (%s); the software renderer draws the game.",
            m_stage->GetRendererFallback().c_str());
    if (!reset) {
        for (const char* name : {"s.bgmvol", "s.sevol", "s.videovol", "s.automodewait"})
            m_variables->SetInt(name, 1000);
        m_saveData->LoadKeepingDamaged("saveg.dat");
        m_saveData->LoadKeepingDamaged("system.dat");
        SetSystemVariables();
    }
    m_saveData->ClearReplayRecords();
    if (LoadScenario(boot)) return true;
    // The caret names the scenario as stored, so a boot name without ".iet" still finds its blocks.
    m_flow.caret.file = boot;
    return false;
}

void CVelisto::SetSystemVariables()
{
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    m_variables->SetInt("s.engineversion", kEngineVersion);
    m_variables->SetInt("s.minimumsupportversion", kMinimumSupportVersion);
    m_variables->SetInt("s.savedataversion", kSaveDataVersion);
    m_variables->SetText("s.datapath", settings.GetString(settings::kGameDataPath));
    m_variables->SetText("s.savepath", settings.GetString(settings::kSaveDataPath));
    m_variables->SetText("s.copyright", kCopyright);
    for (const char* name : {"s.status.automode", "s.status.commandskip", "s.status.controlskip",
                             "s.status.alreadyread", "s.status.avoid"}) {
        m_variables->SetInt(name, 0);
    }
    m_variables->SetText("s.builddate", BuildDate());
    int major = 0;
    int minor = 0;
    (void)GetOsVersion(major, minor);
    m_variables->SetText("s.windowsversion", std::to_string(major) + "." + std::to_string(minor));
    m_variables->SetInt("s.windowstouch", m_touch->IsAvailable() ? 1 : 0);
    m_variables->SetInt("s.status.windowbutton", 0);
    m_previousScreenDirection = m_screenDirection;
}

} // namespace velisto
