// Program entry: runs one game, `velisto [GAME_DIR] [switches]`.
#include "framework/main_window.h"
#include "framework/startup.h"
#include "framework/system_util.h"
#include "lua/lua_binding.h"
#include "platform/memory.h"
#include "script/velisto.h"

int main(int argc, char** argv)
{
    // Before any thread starts: the heap's arenas are fixed as threads first allocate.
    velisto::platform::LimitHeapArenas();
    velisto::SetGameCoreFactory([](velisto::CGameWindow& window) -> std::shared_ptr<velisto::IGameCore> {
        return std::make_shared<velisto::CVelisto>(window, velisto::MakeLua);
    });
    // Every way out of VelistoMain resets the process state, native modules and tweens included.
    return velisto::VelistoMain(velisto::JoinArguments(argc, argv), velisto::GetExecutablePath());
}
