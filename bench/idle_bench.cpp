// The cost of a still screen: the real executable shows three images and a page of text in a 1280 x 720
// window under Xvfb and then waits; this prints the CPU time the engine and the X server spend per second
// of wall time while nothing moves, in the "label = figure" lines of the other benchmarks.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/png_image.h"
#include "display/surface.h"

// Spawn copies every entry of this process's environment from here and then appends its own
// entries after them, so the children still get PATH and the rest.
extern char** environ;

namespace {

// The window size in system.ini, the Xvfb screen size and the background image all come from these
// two values, so the scene fills the virtual screen exactly.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The scene settles (images decoded, transition over, text shown) before this...
constexpr auto kSettle = std::chrono::milliseconds(2500);
// ...and is measured over this.
constexpr auto kMeasure = std::chrono::seconds(5);

namespace fs = std::filesystem;

// Fills a BGRA32 surface from the pixel callback and stores it as a PNG file. It returns true when
// the file was written, which is the opposite sense from Create and Encode, where nonzero means
// failure.
bool WriteImage(const fs::path& path, int width, int height, std::uint32_t (*pixel)(int x, int y))
{
    velisto::CSurface surface;
    if (surface.Create(width, height, velisto::ISurface::PIXEL_BITS_BGRA32, 0)) return false;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* line = surface.GetLine(y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t value = pixel(x, y);
            // The callback gives 0xAARRGGBB and the bytes are stored low byte first. For example,
            // 0xE0C08060 becomes 0x60 blue, 0x80 green, 0xC0 red and 0xE0 alpha.
            line[x * 4 + 0] = static_cast<std::uint8_t>(value);
            line[x * 4 + 1] = static_cast<std::uint8_t>(value >> 8);
            line[x * 4 + 2] = static_cast<std::uint8_t>(value >> 16);
            line[x * 4 + 3] = static_cast<std::uint8_t>(value >> 24);
        }
    }
    velisto::CPngOutput out;
    if (velisto::CPng().Encode(surface, out, 1, {})) return false;
    std::ofstream file(path, std::ios::binary);
    // Only the first out.written bytes of out.data hold the encoded PNG.
    file.write(reinterpret_cast<const char*>(out.data.data()), static_cast<std::streamsize>(out.written));
    // The stream is false if the open or the write failed.
    return static_cast<bool>(file);
}

bool WriteText(const fs::path& path, const std::string& text)
{
    // Returns true only when the file was opened and the whole text was written.
    std::ofstream file(path, std::ios::binary);
    file << text;
    return static_cast<bool>(file);
}

// A game of three images, a page of text and a long wait; POWER_SAVING as given.
bool MakeGame(const fs::path& dir, int powerSaving)
{
    fs::create_directories(dir);
    // POWER_SAVING is the only setting that differs between the two runs of Measure, which pass 0
    // and 1.
    const std::string ini = "[WINDOWS]\nWIDTH=" + std::to_string(kWidth) + "\nHEIGHT=" + std::to_string(kHeight) +
        "\nBOOT=main.iet\nCHARSET=UTF-8\nPOWER_SAVING=" + std::to_string(powerSaving) + "\n";
    // The final wait is meant to keep the game on this page through both the settle time and the
    // measured time.
    const std::string script = "[fontdefault left=80 top=460 width=1120 height=220 size=28 color=0xFFFFFF]\n"
                               "[fontinit]\n"
                               "[lyc id=bg file=bg.png]\n"
                               "[lyc id=a file=chara.png]\n"
                               "[lyprop id=a left=120 top=60]\n"
                               "[lyc id=b file=chara.png]\n"
                               "[lyprop id=b left=760 top=60 alpha=0.8]\n"
                               "[trans type=1 time=100]\n"
                               "A still page of text, drawn once and then left on the screen while the game "
                               "waits for a long time. Nothing on it moves, so nothing needs to be drawn again "
                               "until the player does something.\n"
                               "[wait time=600000]\n";
    // The && chain stops at the first file that fails, leaving the later files unwritten, so the
    // result is true only when all four files exist.
    return WriteText(dir / "system.ini", ini) && WriteText(dir / "main.iet", script) &&
        WriteImage(dir / "bg.png", kWidth, kHeight,
                   [](int x, int y) {
                       // An opaque gradient: red rises with x, green rises with y, and blue is
                       // fixed at 0x40. For example, x=640 gives 640*255/1280 = 127 red, and the
                       // last column gives 254, never 255.
                       return 0xFF000000u | (x * 255 / kWidth) << 16 | (y * 255 / kHeight) << 8 | 0x40u;
                   }) &&
        WriteImage(dir / "chara.png", 400, 600, [](int x, int y) {
               const int dx = x - 200, dy = y - 300;
               // An ellipse centred in the 400 x 600 image with semi-axes 200 and 300, so it
               // reaches the edges. At dx=200, dy=0 the sum is exactly 10000, so the edge point is
               // left transparent (0).
               return dx * dx / 4 + dy * dy / 9 < 10000 ? 0xE0C08060u : 0u;
           });
}

// Runs args[0], found on PATH, with the extra environment entries, and returns its pid or -1. The
// char pointers stay valid because args and envStrings are not changed again before posix_spawnp
// reads them.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    for (const std::string& e : environment) envStrings.push_back(e);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdout and stderr of Xvfb and the engine go to /dev/null, so only this program's "label =
    // figure" lines reach the output. Stdin is inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp reports failure with an error number rather than -1, and pid is not meaningful
    // then, so -1 is set here for callers to test.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// utime + stime of a process in seconds; negative when it is gone.
double CpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    // Once the process has been reaped the file is gone, so the read fails and -1 is returned.
    if (!std::getline(file, stat)) return -1.0;
    // The command name may hold spaces; the fields after it are plain.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields are numbered as in proc(5): utime is field 14 and stime is field 15, both in clock
    // ticks. A line that ends early leaves them at 0.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    // Ticks are turned into seconds. For example, 250 ticks at 100 ticks per second give 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void Stop(pid_t pid)
{
    // Guards kill and waitpid against the -1 from a failed Spawn, and against a zero pid.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Polls up to 50 times at 100 ms, about 5 s in all, for an exit after SIGTERM. After that
    // SIGKILL and a blocking wait make sure the child is reaped.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A value of -1 means not measured; Print skips negative figures.
struct Figures {
    double engine = -1.0;
    double server = -1.0;
};

// Starts an X server of its own (Xvfb picks a free display) and the game in it.
Figures Measure(const fs::path& work, int powerSaving)
{
    Figures figures;
    // Each POWER_SAVING value gets its own game folder, so the two runs share no files.
    const fs::path game = work / ("game" + std::to_string(powerSaving));
    if (!MakeGame(game, powerSaving)) {
        std::fprintf(stderr, "idle_bench: cannot write the game in %s\n", game.c_str());
        return figures;
    }
    // Xvfb -displayfd writes the display number it picked, followed by a newline, to the inherited
    // write end. The parent closes its copy so that read returns 0 if Xvfb exits without writing,
    // instead of blocking.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return figures;
    const pid_t server = Spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0",
                                std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-nolisten", "tcp"},
                               {});
    close(pipeFds[1]);
    std::string display;
    char c = 0;
    while (server > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') display += c;
    close(pipeFds[0]);
    // An empty display means Xvfb ended or closed the pipe before naming a display.
    if (server <= 0 || display.empty()) {
        std::fprintf(stderr, "idle_bench: Xvfb did not start\n");
        Stop(server);
        return figures;
    }
    // The engine uses the new display, the X11 video driver and no audio device. XDG_DATA_HOME
    // points into the temporary tree, which main removes afterwards. Its pid is checked only after
    // the measurement.
    const pid_t engine = Spawn(
        {VELISTO_EXE, game.string()},
        {"DISPLAY=:" + display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + work.string()});
    std::this_thread::sleep_for(kSettle);
    // Figures are CPU time per wall second. For example, 0.02 CPU-s used over 5.0 s of wall time
    // gives 0.004.
    const double engineStart = CpuSeconds(engine);
    const double serverStart = CpuSeconds(server);
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kMeasure);
    const double engineEnd = CpuSeconds(engine);
    const double serverEnd = CpuSeconds(server);
    // The measured wall time is used rather than kMeasure, because the sleep can overrun.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // A negative snapshot means a process was gone, so no figure would reflect an idle scene.
    if (engine > 0 && engineStart >= 0 && engineEnd >= 0 && serverStart >= 0 && serverEnd >= 0) {
        figures.engine = (engineEnd - engineStart) / wall;
        figures.server = (serverEnd - serverStart) / wall;
    } else {
        std::fprintf(stderr, "idle_bench: the game did not keep running\n");
    }
    // The engine is stopped before its X server.
    Stop(engine);
    Stop(server);
    return figures;
}

// What any loop waking 60 times a second costs on this machine: the floor under the engine's figure.
double SleepLoopCost()
{
    const auto cpu = [] {
        // Adds user and system CPU time of this process in seconds. For example, 12000 µs of user
        // time and 3000 µs of system time give 0.015.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double start = cpu();
    const auto wallStart = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - wallStart < kMeasure)
        std::this_thread::sleep_for(std::chrono::microseconds(16667));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return (cpu() - start) / wall;
}

void Print(const char* label, double figure)
{
    // Unmeasured figures are left out, so a failed run prints fewer lines rather than a wrong
    // value.
    if (figure >= 0.0) std::printf("%s = %.4f\n", label, figure);
}

} // namespace

int main()
{
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/velisto-idle-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path work = pattern;
    // The two settings run one after the other, each with its own Xvfb, so neither run's CPU use
    // overlaps the other.
    const Figures always = Measure(work, 0);
    const Figures saving = Measure(work, 1);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    // Measured after both X runs have stopped, so the floor is not raised by their processes.
    const double floor = SleepLoopCost();
    Print("still scene: engine CPU-s / s (goal <= 0.01)", always.engine);
    Print("still scene: X server CPU-s / s (goal <= 0.005)", always.server);
    Print("still scene, power saving: engine CPU-s / s", saving.engine);
    Print("still scene, power saving: X server CPU-s / s", saving.server);
    Print("a bare 60 Hz sleep loop: CPU-s / s", floor);
    // Returns 0 even when figures are missing; a missing figure shows only as an absent line.
    return 0;
}
