// Runs a fuzz target once on every file under the folders (or files) named on the command line, so the
// sanitized build checks the seeds and every input a fuzzing run has found, without libFuzzer. Every
// target is linked into this one program (one link rather than one per target).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/replay_targets.h"

namespace {

// Replays one target: its set-up, when it has one, then every input.
int Replay(const SReplayTarget& target, int argc, char** argv)
{
    // Named before the target's set-up, which may change the working folder.
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        const std::filesystem::path named = std::filesystem::absolute(argv[i], error);
        if (std::filesystem::is_directory(named, error)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(named))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else {
            inputs.push_back(named);
        }
    }
    if (target.initialize && target.initialize(&argc, &argv)) return 1;
    std::sort(inputs.begin(), inputs.end());
    for (const auto& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        target.testOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs ran\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}

} // namespace

// fuzz_replay NAME INPUT...: the targets are linked into one program, named by their file names.
int main(int argc, char** argv)
{
    for (const SReplayTarget& target : kReplayTargets) {
        if (argc < 2 || std::strcmp(argv[1], target.name) != 0) continue;
        argv[1] = argv[0];
        return Replay(target, argc - 1, argv + 1);
    }
    std::fprintf(stderr, "usage: fuzz_replay TARGET INPUT...; the targets:");
    for (const SReplayTarget& target : kReplayTargets) std::fprintf(stderr, " %s", target.name);
    std::fprintf(stderr, "\n");
    return 2;
}
