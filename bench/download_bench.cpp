// A download as a game sees it: the real executable fetches 64 MiB from a local nginx with
// [httpget filename=] while a Lua frame hook times every frame; prints the rate beside curl's on the same
// file, and the longest frame during the download against the frame period, as "label = figure" lines.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/nginx_server.h"
#include "support/test_env.h"

extern char** environ;

namespace {

constexpr std::size_t kDownloadSize = 64u << 20;
constexpr int kRuns = 3;
constexpr double kFramePeriodMs = 1000.0 / 60.0;

namespace fs = std::filesystem;

// The game: frames are timed from its start; the download runs after some quiet frames, and its end
// prints its time, its frame count and its longest frame.
std::string DownloadGame(std::uint16_t port)
{
    return "[lua]\n"
           "last = nil\nworst = 0\nframes = 0\ntiming = false\n"
           "function tick(obj)\n"
           "  local now = socket.gettime()\n"
           "  if timing and last then\n"
           "    if now - last > worst then worst = now - last end\n"
           "    frames = frames + 1\n"
           "  end\n"
           "  last = now\n"
           "end\n"
           "function boot(obj) obj:setEventHandler{onEnterFrame = 'tick'} end\n"
           "function start(obj) timing = true; started = socket.gettime() end\n"
           "function stop(obj)\n"
           "  timing = false\n"
           "  obj:debug(string.format('download %.6f %d %.3f', socket.gettime() - started, frames, worst * 1000))\n"
           "end\n"
           "[/lua]\n"
           "[calllua function=boot]\n"
           "[wait time=300]\n"
           "[calllua function=start]\n"
           "[httpget url=\"http://127.0.0.1:" +
        std::to_string(port) +
        "/body.bin\" filename=dl.bin varname_code=code varname_data=data label=done]\n"
        "*done\n"
        "[calllua function=stop]\n"
        "[debugprint data=$code]\n";
}

struct SRun {
    bool ok = false;
    double seconds = 0;
    int frames = 0;
    double worstMs = 0;
};

// Plays the game once; its debug log goes to a file read afterwards.
SRun PlayOnce(const fs::path& game, const fs::path& work)
{
    const fs::path log = work / "game.log";
    // Each run writes a new file: replacing the last run's would time the old file's removal as well.
    fs::remove(game / "dl.bin");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + work.string()});
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = VELISTO_EXE, dir = game.string();
    char* argv[] = {exe.data(), dir.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    SRun run;
    if (pid <= 0) return run;
    int status = 0;
    for (int i = 0; i < 1200 && waitpid(pid, &status, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return run;
    }
    const std::string text = velisto::test::ReadFileBytes(log.string());
    const std::size_t at = text.find("download ");
    if (at == std::string::npos || text.find("): 200\n") == std::string::npos) {
        std::fprintf(stderr, "download_bench: the game did not finish its download:\n%s\n", text.c_str());
        return run;
    }
    run.ok = std::sscanf(text.c_str() + at, "download %lf %d %lf", &run.seconds, &run.frames, &run.worstMs) == 3 &&
        fs::file_size(game / "dl.bin") == kDownloadSize;
    return run;
}

double CurlOnce(std::uint16_t port, const fs::path& out)
{
    const std::string command =
        "curl -s -f -o " + out.string() + " http://127.0.0.1:" + std::to_string(port) + "/body.bin";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    if (!velisto::test::CNginxServer::IsInstalled() || std::system("command -v curl >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "the download figure needs nginx (nginx-light) and curl\n");
        return 1;
    }
    velisto::test::CNginxServer server("");
    if (!server.GetPort()) {
        std::fprintf(stderr, "nginx did not start: %s\n", server.ErrorLog().c_str());
        return 1;
    }
    std::string body(kDownloadSize, '\0');
    std::mt19937 random(11);
    for (char& c : body) c = static_cast<char>(random());
    velisto::test::WriteFileBytes(server.Root() + "/body.bin", body);

    const velisto::test::CTempDir work;
    const fs::path game = work.Path() / "game";
    fs::create_directories(game);
    velisto::test::WriteFileBytes((game / "system.ini").string(),
                                  "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\n");
    velisto::test::WriteFileBytes((game / "main.iet").string(), DownloadGame(server.GetPort()));

    // The best run of each, the one least disturbed by other work on the machine; the frames of every run.
    SRun best;
    double worstMs = 0;
    for (int i = 0; i < kRuns; ++i) {
        const SRun run = PlayOnce(game, work.Path());
        if (!run.ok) return 1;
        std::fprintf(stderr, "engine run %d: %.3f s, %d frames, longest frame %.1f ms\n", i + 1, run.seconds,
                     run.frames, run.worstMs);
        if (!best.ok || run.seconds < best.seconds) best = run;
        worstMs = std::max(worstMs, run.worstMs);
    }
    double curl = -1;
    for (int i = 0; i < kRuns; ++i) {
        const double seconds = CurlOnce(server.GetPort(), work.Path() / "curl.bin");
        if (seconds <= 0) return 1;
        if (curl < 0 || seconds < curl) curl = seconds;
    }
    const double megabytes = static_cast<double>(kDownloadSize) / 1e6;
    std::printf("http 64 MiB [httpget filename=] in the engine, MB/s (curl: %.0f MB/s) = %.1f\n", megabytes / curl,
                megabytes / best.seconds);
    std::printf("http 64 MiB [httpget filename=]: engine time / curl = %.3f\n", best.seconds / curl);
    std::printf("frames during that download: longest / period (%.1f ms) = %.3f\n", kFramePeriodMs,
                worstMs / kFramePeriodMs);
    return 0;
}
