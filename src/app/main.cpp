// Program entry: runs one game.
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "velisto: the engine cannot run games yet\n");
    return 0;
}
