/* A native Lua module for the tests of require and package.loadlib. Loading it runs code before any of
 * its functions is called, as every library's constructors do: both leave a line in the file that
 * VELISTO_TEST_MODULE_LOG names, so a test can tell that nothing of a refused module ran. It needs no Lua
 * symbol: an open function that returns nothing leaves require's true. */
#include <stdio.h>
#include <stdlib.h>

static void Note(const char* line)
{
    const char* path = getenv("VELISTO_TEST_MODULE_LOG");
    FILE* file = path ? fopen(path, "a") : NULL;
    if (!file) return;
    fputs(line, file);
    fputc('\n', file);
    fclose(file);
}

__attribute__((constructor)) static void Loaded(void) { Note("loaded"); }

int luaopen_save_evil(void* state)
{
    (void)state;
    Note("luaopen_save_evil");
    return 0;
}

int luaopen_save_cfg(void* state)
{
    (void)state;
    Note("luaopen_save_cfg");
    return 0;
}

int luaopen_gamemod(void* state)
{
    (void)state;
    Note("luaopen_gamemod");
    return 0;
}
