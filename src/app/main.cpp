// Program entry: runs one game, `velisto [GAME_DIR] [switches]`.
#include "framework/main_window.h"
#include "framework/startup.h"
#include "framework/text_util.h"
#include "script/velisto.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    // VELISTO_EXIT_AFTER_FRAMES asks for the window tests' stand-in game, which runs no script.
    if (!std::getenv("VELISTO_EXIT_AFTER_FRAMES")) {
        velisto::SetGameCoreFactory([](velisto::CGameWindow& window) -> std::shared_ptr<velisto::IGameCore> {
            return std::make_shared<velisto::CVelisto>(window);
        });
    }
    const int status = velisto::VelistoMain(velisto::JoinArguments(argc, argv), velisto::GetExecutablePath());
    velisto::ReleaseNativeModules();
    return status;
}
