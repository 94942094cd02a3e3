// Program entry: runs one game, `velisto [GAME_DIR] [switches]`.
#include "framework/startup.h"
#include "framework/text_util.h"

int main(int argc, char** argv)
{
    return velisto::VelistoMain(velisto::JoinArguments(argc, argv), velisto::GetExecutablePath());
}
