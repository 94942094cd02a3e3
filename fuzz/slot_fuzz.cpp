// Fuzz target for save slots: any bytes as a "BOW" file or a bare archive (keyed and keyless), read into a
// running interpreter whose replayed tags do nothing.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "framework/dynamic_variables.h"
#include "framework/text_util.h"
#include "framework/window.h"
#include "script/save_data.h"
#include "script/velisto.h"

namespace {

using namespace velisto;

struct CGame {
    CWindow window;
    std::shared_ptr<CVelisto> core;
};

CGame* g_game = nullptr;

// Built inside the static's initializer, so it goes at exit before the registries its members joined.
CGame& Game()
{
    static std::unique_ptr<CGame> game = [] {
        auto made = std::make_unique<CGame>();
        made->core = std::make_shared<CVelisto>(made->window);
        return made;
    }();
    return *game;
}

void ReadSlot(CSerializer& archive)
{
    g_game->core->GetSaveData().ReadSlot(archive);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    char folder[] = "/tmp/velisto-slot-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    std::filesystem::current_path(folder);
    std::ofstream("main.iet") << "[var name=a data=1]\n[stop]\n[print data=x]\n[stop]\n";
    SetProcessEncoding(ENCODING_UTF8);
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    settings.SetString("ini.Boot", "main.iet");
    settings.SetString("GameDataPath", folder);
    settings.SetString("SaveDataPath", "");
    g_game = &Game();
    if (g_game->core->Start(false)) std::abort();
    // The reader is under test, not the handlers a replay reaches.
    for (const char* tag : {"print", "rt", "scein", "sceout", "fontinit", "font", "/font", "prohibit", "indent",
                            "wordparts", "ruby", "/ruby", "link", "/link", "voice", "/voice", "lyc", "lyprop",
                            "lyevent", "lydrag", "lyedit", "lytween", "anime", "video", "splay", "sfadein", "sxfade",
                            "seplay", "sefadein", "setonclick", "setonrollover", "setonrollout", "setondragin",
                            "setondrag", "setondragout", "delonclick", "delonrollover", "delonrollout",
                            "delondragin", "delondrag", "delondragout"}) {
        g_game->core->SetTagHandler(tag, [](CScriptBlock&, bool) {});
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CSaveFileContent content;
    if (!CSaveData::DecodeFile(data, size, content)) {
        CSerializer archive;
        archive.Open(content.layout, content.archive);
        ReadSlot(archive);
        return 0;
    }
    auto memory = MakeMemoryStream(std::vector<std::uint8_t>(data, data + size));
    if (!memory) return 0;
    for (bool keyless : {false, true}) {
        CSerializer archive;
        archive.SetKeyless(keyless);
        archive.Open(0, memory);
        ReadSlot(archive);
    }
    return 0;
}
