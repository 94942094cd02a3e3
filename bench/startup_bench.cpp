// Start-up to the first frame and exit: the real executable plays a game that shows one picture and ends, on
// the GPU renderer (SDL's offscreen driver, Mesa's GL) and on the software renderer, beside a bare SDL program
// that makes the same GL 3.3 core context and presents one cleared frame, and beside that program showing one
// picture through one textured quad (what any GL renderer must at least do for this game). Prints the median wall times and
// peak resident sizes as "label = figure" lines, and whether a start under a 1 GiB address-space limit
// reaches the end of the game.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/png_image.h"
#include "display/surface.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 7;
constexpr rlim_t kAddressLimit = rlim_t{1} << 30;

struct SRun {
    double seconds = -1.0;
    double megabytes = -1.0;
    int status = -1;
};

// Runs args to its end with the extra environment, stderr into errPath; optionally under an address limit.
SRun RunOnce(const std::vector<std::string>& args, const std::vector<std::string>& environment,
             const std::string& errPath, rlim_t addressLimit = RLIM_INFINITY)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
        const int null = open("/dev/null", O_WRONLY);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 1);
        dup2(err >= 0 ? err : null, 2);
        if (addressLimit != RLIM_INFINITY) {
            const rlimit limit{addressLimit, addressLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    SRun run;
    if (pid < 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1.0 : values[values.size() / 2];
}

struct SFigures {
    double seconds = -1.0;
    double megabytes = -1.0;
    bool ok = true;
};

SFigures Measure(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                 const std::string& errPath)
{
    std::vector<double> seconds, megabytes;
    SFigures out;
    for (int i = 0; i < kRuns; ++i) {
        const SRun run = RunOnce(args, environment, errPath);
        if (run.status != 0) out.ok = false;
        seconds.push_back(run.seconds);
        megabytes.push_back(run.megabytes);
    }
    out.seconds = Median(seconds);
    out.megabytes = Median(megabytes);
    return out;
}

bool WriteGame(const fs::path& game)
{
    fs::create_directories(game);
    std::ofstream ini(game / "system.ini");
    ini << "[WINDOWS]\nWIDTH=640\nHEIGHT=480\nCHARSET=UTF-8\n";
    std::ofstream script(game / "main.iet");
    // Shown by the frame that runs the script, then the game ends: one frame presented, as the bare programs do.
    script << "[lyc id=bg file=bg.png]\n[flip]\n";
    velisto::CSurface picture;
    if (picture.Create(640, 480, velisto::ISurface::PIXEL_BITS_BGRX32, 0)) return true;
    picture.Lock();
    for (int y = 0; y < 480; ++y) {
        std::uint8_t* row = picture.GetLine(y);
        for (int x = 0; x < 640; ++x) {
            row[x * 4] = static_cast<std::uint8_t>(x / 3);
            row[x * 4 + 1] = static_cast<std::uint8_t>(y / 2);
            row[x * 4 + 2] = 120;
            row[x * 4 + 3] = 255;
        }
    }
    velisto::CPngOutput png;
    if (velisto::CPng().Save(picture, png, -1)) return true;
    std::ofstream out(game / "bg.png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data.data()), static_cast<std::streamsize>(png.written));
    return !out;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Print(const char* label, double figure)
{
    if (figure >= 0.0) std::printf("%s = %.3f\n", label, figure);
}

} // namespace

int main()
{
    char pattern[] = "/tmp/velisto-startup-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const fs::path game = dir / "game";
    if (WriteGame(game)) {
        std::fprintf(stderr, "startup_bench: cannot write the game in %s\n", game.c_str());
        return 1;
    }
    const std::string err = dir / "stderr.txt";
    const std::vector<std::string> offscreen = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                                "XDG_DATA_HOME=" + (dir / "xdg").string()};
    const SFigures bare = Measure({VELISTO_BARE_GL}, offscreen, err);
    const SFigures barePicture = Measure({VELISTO_BARE_GL, "picture"}, offscreen, err);
    const SFigures gpu = Measure({VELISTO_EXE, game.string()}, offscreen, err);
    const std::string gpuLog = ReadText(err);
    const SFigures soft = Measure({VELISTO_EXE, game.string(), "-fsr"}, offscreen, err);
    if (!bare.ok || !barePicture.ok || !gpu.ok || !soft.ok)
        std::fprintf(stderr, "startup_bench: a run did not end with status 0\n");
    if (gpuLog.find("velisto: GPU renderer") == std::string::npos)
        std::fprintf(stderr, "startup_bench: the GPU renderer did not start:\n%s", gpuLog.c_str());
    std::printf("start-up seconds: bare GL %.3f, bare GL picture %.3f, GPU %.3f, software %.3f; peak RSS MB: bare GL "
                "%.1f, GPU %.1f, software %.1f\n",
                bare.seconds, barePicture.seconds, gpu.seconds, soft.seconds, bare.megabytes, gpu.megabytes,
                soft.megabytes);
    Print("start-up to first frame and exit, seconds: bare GL", bare.seconds);
    Print("start-up to first frame and exit, seconds: bare GL picture", barePicture.seconds);
    Print("start-up to first frame and exit, seconds: GPU", gpu.seconds);
    Print("start-up to first frame and exit, seconds: software", soft.seconds);
    Print("peak RSS, MB: bare GL", bare.megabytes);
    Print("peak RSS, MB: GPU", gpu.megabytes);
    Print("peak RSS, MB: software", soft.megabytes);
    Print("start-up to first frame and exit: GPU / bare GL", gpu.seconds / bare.seconds);
    Print("start-up to first frame and exit: GPU / bare GL picture", gpu.seconds / barePicture.seconds);
    Print("start-up to first frame and exit: software / bare GL", soft.seconds / bare.seconds);
    Print("peak RSS: GPU - bare GL, MB", std::max(0.0, gpu.megabytes - bare.megabytes));
    Print("peak RSS: software - bare GL, MB", std::max(0.0, soft.megabytes - bare.megabytes));

    // The same game under a 1 GiB address-space limit: 0 when it reached its end; the log says which renderer.
    const SRun limited = RunOnce({VELISTO_EXE, game.string()}, offscreen, err, kAddressLimit);
    const std::string limitedLog = ReadText(err);
    const bool onGpu = limitedLog.find("velisto: GPU renderer") != std::string::npos;
    std::printf("1 GiB address space: %s renderer, exit status %d\n", onGpu ? "GPU" : "software", limited.status);
    Print(onGpu ? "1 GiB address-space start, GPU renderer: exit status"
                : "1 GiB address-space start, software renderer: exit status",
          static_cast<double>(limited.status));
    fs::remove_all(dir);
    return 0;
}
