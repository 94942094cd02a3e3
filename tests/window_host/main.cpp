// A host for the window and frame-loop tests: the real start-up and main window around a
// scriptless game core that reports what the window asks of it.
#include "framework/main_window.h"
#include "framework/startup.h"
#include "framework/system_util.h"
#include "stand_in_core.h"

int main(int argc, char** argv)
{
    velisto::SetGameCoreFactory([](velisto::CGameWindow& window) -> std::shared_ptr<velisto::IGameCore> {
        return std::make_shared<velisto::CStandInCore>(window);
    });
    return velisto::VelistoMain(velisto::JoinArguments(argc, argv), velisto::GetExecutablePath());
}
