// The [var] queries of the running system: platform, screen, window, message pages, backlog, layers, sounds,
// files, the command line and the installed fonts.
#include "tags/var_queries.h"

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "audio/sound_manager.h"
#include "core/save_data.h"
#include "core/velisto_variables.h"
#include "framework/dynamic_variables.h"
#include "framework/pack_file.h"
#include "framework/save_folder.h"
#include "framework/setting_keys.h"
#include "framework/system_util.h"
#include "framework/window.h"
#include "platform/file_system.h"
#include "stage/stage.h"
#include "tags/backlog_tags.h"
#include "tags/sound_tags.h"
#include "tags/tag_args.h"
#include "text/backlog.h"

namespace velisto {

namespace {

// Scripts branch on the name of the system the engine was first made for.
constexpr const char* kOsName = "windows";
// The prefix that marks a vertical font family.
constexpr char kVerticalMark = '@';

// name.0, name.1, ...: the fonts first when `allfont` is on, then the page's blocks; then name.size.
template <typename TFonts, typename TBlocks>
void WritePage(CVarCall& call, const TFonts* fonts, const TBlocks& blocks)
{
    // n runs across both loops, so the blocks are numbered after the fonts. For example, two fonts
    // and three blocks give fonts in name.0 and name.1, blocks in name.2 to name.4, and name.size
    // 5.
    std::int32_t n = 0;
    if (fonts && tags::ReadFlag(call.block, "allfont", false)) {
        for (const CFontProperty& font : *fonts)
            call.variables.SetText(call.Field(std::to_string(n++)), font.ToString());
    }
    for (const CScriptBlock& block : blocks) call.variables.SetText(call.Field(std::to_string(n++)), block.ToCsvText());
    call.variables.SetInt(call.Field("size"), n);
}

void WriteLayer(CVelistoVariables& variables, const std::string& prefix, const IDisplayObject& object)
{
    const std::pair<const char*, std::int32_t> fields[] = {
        {"left", tags::Truncate(object.GetX())},
        {"top", tags::Truncate(object.GetY())},
        {"width", tags::Truncate(object.GetWidth())},
        {"height", tags::Truncate(object.GetHeight())},
        {"alpha", tags::Truncate(object.GetAlpha() * 255.0)},
        {"xscale", tags::Truncate(object.GetXScale() * 100.0)},
        {"yscale", tags::Truncate(object.GetYScale() * 100.0)},
        {"rotate", tags::Truncate(object.GetRotation())},
        {"layermode", object.GetLayerMode()},
        {"negative", object.GetNegative() ? 1 : 0},
        {"grayscale", object.GetGrayscale() ? 1 : 0},
        {"colormultiply", object.GetColorMultiply()},
        {"visible", object.IsVisible() ? 1 : 0},
    };
    for (const auto& [field, value] : fields) variables.SetInt(prefix + "." + field, value);
}

void WriteSound(CVelistoVariables& variables, const std::string& prefix, const CSoundManager& sounds, int id)
{
    variables.SetInt(prefix + ".playing", sounds.GetPlayState(id));
    variables.SetInt(prefix + ".gain", sounds.GetVolume(id));
    variables.SetInt(prefix + ".pan", sounds.GetPan(id));
}

// A loose file at the contained path, or an entry of the packs under the name as given.
bool ExistsForSaves(const std::string& file, int encoding)
{
    std::string path;
    // Resolve returns false once the name maps to a path inside the save folder; that file counts
    // only when it also opens.
    if (!CSaveFolder::Saves().Resolve(file, encoding, path) && platform::OpenFileForReading(path)) return true;
    CVelistoPackFile packed;
    // A loose file the pack layer finds lies in the game folder, which is not where saves are looked for.
    return !packed.Open(file) && !packed.GetFileInfo().path.empty();
}

} // namespace

// The same fixed text on every platform.
void VarOs(CVarCall& call) { call.variables.SetText(call.name, kOsName); }

void VarScreenWidth(CVarCall& call) { call.variables.SetInt(call.name, call.context.GetStage().GetWidth()); }

void VarScreenHeight(CVarCall& call) { call.variables.SetInt(call.name, call.context.GetStage().GetHeight()); }

void VarFullScreen(CVarCall& call)
{
    // A window that is not a CGameWindow reports 0.
    const auto* window = dynamic_cast<const CGameWindow*>(&call.sources.window);
    call.variables.SetInt(call.name, window && window->IsFullScreen() ? 1 : 0);
}

void VarMinimize(CVarCall& call) { call.variables.SetInt(call.name, call.sources.window.IsMinimized() ? 1 : 0); }

void VarMessageLayerWidth(CVarCall& call)
{
    const auto& layer = call.context.GetStage().GetCurrentMessageLayer();
    // 0 when there is no current message layer; the value is the width of the text, not of the
    // layer.
    call.variables.SetInt(call.name, layer ? tags::Truncate(layer->GetTextWidth()) : 0);
}

void VarMessageLayerHeight(CVarCall& call)
{
    const auto& layer = call.context.GetStage().GetCurrentMessageLayer();
    // The text's bottom edge stands for the height, and the result is 0 without a message layer.
    call.variables.SetInt(call.name, layer ? tags::Truncate(layer->GetTextBottom()) : 0);
}

void VarMessageTags(CVarCall& call)
{
    CSaveData& saves = call.context.GetSaveData();
    const std::string id = call.Get("id");
    const auto page = saves.GetPrintRecords().find(id);
    // An id with no print record writes nothing, so whatever the variable held stays. A page
    // without a font record writes its blocks only, whatever allfont says.
    if (page == saves.GetPrintRecords().end()) return;
    const auto& fontRecords = saves.GetFontStackRecords();
    const auto fonts = fontRecords.find(id);
    WritePage(call, fonts == fontRecords.end() ? nullptr : &fonts->second, page->second);
}

void VarBacklogSize(CVarCall& call)
{
    call.variables.SetInt(call.name, call.sources.backlog.GetPages().GetPageCount());
}

void VarBacklogTags(CVarCall& call)
{
    CBackLog& backlog = call.sources.backlog.GetPages();
    const std::int32_t page = tags::ReadInt(call.block, "page");
    // Pages outside 0 to count - 1 write nothing.
    if (page < 0 || page >= backlog.GetPageCount()) return;
    const auto index = static_cast<std::size_t>(page);
    // The queues are kept of equal length; a damaged save must still not index past one.
    if (index >= backlog.GetPageRecords().size()) return;
    const auto& fonts = backlog.GetFontStacks();
    WritePage(call, index < fonts.size() ? &fonts[index] : nullptr, backlog.GetPageRecords()[index]);
}

void VarLayerInfo(CVarCall& call)
{
    CStage& stage = call.context.GetStage();
    // With an id, only the fields of that layer's work page are written, with no id or size
    // fields. Without one, every layer collected from the root is written.
    if (call.Has("id")) {
        const std::shared_ptr<CVelistoLayer> layer = stage.FindByPath(call.Get("id"));
        if (!layer) return;
        if (const auto object = layer->GetWorkPage()) WriteLayer(call.variables, call.name, *object);
        return;
    }
    // style=map keys each layer's fields by its path, while any other style numbers them in the
    // map's order. size is written first in both cases.
    const bool keyed = call.Get("style") == "map";
    CVelistoLayer::TLayerMap layers;
    stage.GetRoot()->CollectLayers(std::string(), layers);
    call.variables.SetInt(call.Field("size"), static_cast<std::int32_t>(layers.size()));
    std::int32_t i = 0;
    for (const auto& [path, layer] : layers) {
        const std::string prefix = call.Field(keyed ? path : std::to_string(i++));
        call.variables.SetText(prefix + ".id", path);
        // A layer without a work page keeps only its id field.
        if (const auto object = layer->GetWorkPage()) WriteLayer(call.variables, prefix, *object);
    }
}

void VarSoundInfo(CVarCall& call)
{
    const CSoundTags& sound = call.sources.sound;
    const CSoundManager& effects = sound.GetSePlayers();
    const std::map<std::string, std::int32_t>& channels = sound.GetSeChannelNames();
    if (call.Has("id")) {
        // A channel name that gives 0 counts as not found, and then only name.playing is written,
        // as 0.
        if (const std::int32_t channel = sound.FindSeChannel(call.Get("id")))
            WriteSound(call.variables, call.name, effects, channel);
        else
            call.variables.SetInt(call.Field("playing"), 0);
        return;
    }
    // Without an id, the BGM channel's fields go directly under the name, then each effect channel
    // is numbered in the order of its name as a map key.
    WriteSound(call.variables, call.name, sound.GetBgmPlayers(), sound.GetBgmChannel());
    call.variables.SetInt(call.Field("size"), static_cast<std::int32_t>(channels.size()));
    std::int32_t i = 0;
    for (const auto& [channelName, id] : channels) {
        const std::string prefix = call.Field(std::to_string(i++));
        call.variables.SetText(prefix + ".id", channelName);
        WriteSound(call.variables, prefix, effects, id);
    }
}

void VarFileExists(CVarCall& call)
{
    const std::string file = call.Get("file");
    bool found = false;
    if (tags::ReadFlag(call.block, "save", false)) {
        // save=1 looks in the save folder and then the packs. Otherwise, Open returning false
        // means the file was found by the pack layer.
        found = ExistsForSaves(file, call.context.GetScriptEncoding());
    } else {
        CVelistoPackFile opened;
        found = !opened.Open(file);
    }
    call.variables.SetInt(call.name, found ? 1 : 0);
}

void VarExeParameter(CVarCall& call)
{
    CDynamicVariables::StringMap arguments;
    // TryGetStringMap returns true when no arguments are stored, and then nothing is written. Keys
    // become field names after conversion to the script's encoding.
    if (CDynamicVariables::GetInstance().TryGetStringMap(settings::kApplicationArguments, arguments)) return;
    for (const auto& [key, value] : arguments)
        call.variables.SetText(call.Field(call.context.Utf8ToScriptText(key)), call.context.Utf8ToScriptText(value));
}

void VarFont(CVarCall& call)
{
    std::set<std::string> families;
    EnumInstalledFonts(families, true, tags::ReadFlag(call.block, "monospace", false), true);
    // Every face for Japanese text also has a vertical family of the same name behind an at sign.
    std::set<std::string> names;
    for (const std::string& family : families) {
        // A family the system already lists with '@' is skipped, and each plain family adds both
        // forms. For example, "A", "@A" and "B" give "A" and "B" by default, and "@A" and "@B"
        // with vertical=1.
        if (family.empty() || family[0] == kVerticalMark) continue;
        names.insert(family);
        names.insert(kVerticalMark + family);
    }
    const bool vertical = tags::ReadFlag(call.block, "vertical", false);
    std::int32_t n = 0;
    for (const std::string& name : names) {
        // The vertical flag chooses which half of the sorted set is written.
        if ((name[0] == kVerticalMark) != vertical) continue;
        call.variables.SetText(call.Field(std::to_string(n++)), call.context.Utf8ToScriptText(name));
    }
    call.variables.SetInt(call.Field("size"), n);
}

} // namespace velisto
