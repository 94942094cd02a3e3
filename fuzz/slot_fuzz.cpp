// Fuzz target for save slots: any bytes as a "BOW" file or a bare archive, loaded as [load] loads a slot
// (checked whole, then restarted and replayed), then run for a few frames with every restored event fired,
// so queued blocks and event handlers reach dispatch. A tag a slot may never run aborts; replayable tags
// do nothing. A keyless read (the debug fast-forward's) only has to survive.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "core/save_data.h"
#include "framework/dynamic_variables.h"
#include "framework/setting_keys.h"
#include "framework/text_encoding.h"
#include "framework/window.h"
#include "lua/lua_binding.h"
#include "script/velisto.h"
#include "tags/event_tags.h"

namespace {

using namespace velisto;

struct CGame {
    CWindow window;
    std::shared_ptr<CVelisto> core;
};

CGame* g_game = nullptr;
std::uint32_t g_now = 1000;

// Built inside the static's initializer, so it goes at exit before the registries its members joined.
CGame& Game()
{
    static std::unique_ptr<CGame> game = [] {
        auto made = std::make_unique<CGame>();
        made->core = std::make_shared<CVelisto>(made->window, MakeLua);
        return made;
    }();
    return *game;
}

// Frames after a load, with every event the slot restored fired once.
void Run(CVelisto& core)
{
    std::vector<CScriptBlock> events;
    for (const auto& entry : core.GetEventTags().GetKeyEvents()) events.push_back(entry.second);
    for (const auto& entry : core.GetEventTags().GetKeyRepeatEvents()) events.push_back(entry.second);
    for (const CScriptBlock& event : events) core.InvokeEvent(event);
    for (int button = 0; button < 3; ++button) core.OnWindowButton(button);
    for (int i = 0; i < 3; ++i) core.Update(g_now += 16);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    char folder[] = "/tmp/velisto-slot-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    std::filesystem::current_path(folder);
    // The game's own script holds no tag a slot may not run, so any such dispatch came from the slot.
    std::ofstream("main.iet") << "[stop]\n[print data=x]\n[@]\n[stop]\n*x\n[print data=y]\n[stop]\n";
    SetProcessEncoding(ENCODING_UTF8);
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    settings.SetString(settings::kBoot, "main.iet");
    settings.SetString(settings::kGameDataPath, folder);
    settings.SetString(settings::kSaveDataPath, "");
    g_game = &Game();
    CVelisto& core = *g_game->core;
    if (core.Start(false)) std::abort();
    const std::set<std::string> game = {"stop", "@"};
    std::vector<std::string> tags;
    for (const auto& entry : core.GetTagTable()) tags.push_back(entry.first);
    for (const std::string& tag : tags) {
        if (game.count(tag)) continue;
        if (CSaveData::LeavesGame(tag)) {
            core.SetTagHandler(tag, [](CScriptBlock& block, bool) {
                std::fprintf(stderr, "a slot ran [%s]\n", block.GetName().c_str());
                std::abort();
            });
        } else {
            // What a replay reaches is not under test here.
            core.SetTagHandler(tag, [](CScriptBlock&, bool) {});
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CVelisto& core = *g_game->core;
    CSaveFileContent content;
    if (!CSaveData::DecodeFile(data, size, content)) {
        if (!core.GetSaveData().LoadSlot(content.layout, content.archive, "fuzz")) Run(core);
        return 0;
    }
    auto memory = MakeMemoryStream(std::vector<std::uint8_t>(data, data + size));
    if (!memory) return 0;
    if (!core.GetSaveData().LoadSlot(0, memory, "fuzz")) Run(core);
    CSerializer keyless;
    keyless.SetKeyless(true);
    (void)keyless.Open(0, memory);
    core.GetSaveData().ReadSlot(keyless);
    return 0;
}
