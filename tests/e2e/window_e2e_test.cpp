// The executable's main window headless and under a real X server: size, frames, close, key codes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/game_runner.h"
#include "support/requirement.h"

// The test process's own environment, which Child copies into each spawned process before applying
// its overrides.
extern char** environ;

namespace {

// The test game folder, passed as the executable's first argument in every test below.
const std::string kGame = std::string(VELISTO_TEST_DATA) + "/window_game";

std::string Executable()
{
    // A build elsewhere can point the tests at its own executable.
    const char* other = std::getenv("VELISTO_E2E_WINDOW_HOST");
    return other ? other : VELISTO_WINDOW_HOST;
}

// mkdtemp fills in the XXXXXX in place, so the template must be a writable array. If it fails, the
// tests fall back to /tmp itself, and stderr.txt lands there.
std::string TempDir()
{
    char path[] = "/tmp/velisto-e2e-XXXXXX";
    const char* made = mkdtemp(path);
    return made ? made : "/tmp";
}

// A file that is not there yet reads as an empty string, so WaitForText keeps polling instead of
// failing.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts only whole lines equal to line. For example, a log with "velisto: window 640x480" on two
// lines gives 2, and a line with any extra text gives 0.
int CountLines(const std::string& text, const std::string& line)
{
    int count = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) count += l == line;
    return count;
}

// A child process with its stderr in a file and extra environment variables.
class Child {
public:
    // Each env entry "NAME=value" replaces the inherited NAME. An entry ending in '=' drops the
    // inherited NAME and adds nothing. For example, "SDL_VIDEODRIVER=x11" replaces an inherited
    // "SDL_VIDEODRIVER=wayland".
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& errPath)
    {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string& mine : env) {
                if (entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0) replaced = true;
            }
            if (!replaced) environment.push_back(entry);
        }
        for (const std::string& mine : env) {
            if (mine.back() != '=') environment.push_back(mine);
        }
        // args and envp point into argv and environment, which stay alive until posix_spawnp has
        // returned.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stderr is truncated into errPath, so each log starts empty. Its stdin comes
        // from /dev/null and its stdout is inherited.
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // posix_spawnp searches PATH for args[0], so "xvfb-run" works by name. On failure m_pid
        // stays -1, so Started is false and Wait returns -1.
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Kills only a child that has not been reaped, so an ASSERT that ends a test early never
    // leaves the game running.
    ~Child()
    {
        if (m_pid > 0 && !m_done) {
            kill(m_pid, SIGKILL);
            Wait();
        }
    }
    bool Started() const { return m_pid > 0; }
    void Signal(int signal) { kill(m_pid, signal); }
    // Exit status, or -1 when the process did not exit normally within the guard time.
    int Wait(int guardSeconds = 60)
    {
        if (m_pid <= 0) return -1;
        // Polls without blocking every 10 ms, guardSeconds * 100 times: the default 60 gives 6000
        // polls, about a minute. Death by a signal also returns -1.
        for (int i = 0; i < guardSeconds * 100; ++i) {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_done = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Once the guard runs out, the child is killed and reaped with a blocking wait, and m_done
        // stops the destructor from killing it again.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_done = true;
        return -1;
    }

private:
    pid_t m_pid = -1;
    bool m_done = false;
};

// Waits until the file holds the text (a condition, with a guard against hanging).
bool WaitForText(const std::string& path, const std::string& text, int guardSeconds = 30)
{
    for (int i = 0; i < guardSeconds * 100; ++i) {
        if (ReadFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class WindowE2eTest : public ::testing::Test {
protected:
    // Each TEST_F builds a new fixture, so every test gets its own temp folder. err must stay
    // declared after dir, because it is built from it.
    std::string dir = TempDir();
    std::string err = dir + "/stderr.txt";
    // XDG_DATA_HOME points the game's data folder into the test's temp folder. With "30", the
    // first test expects the script to end after 30 frames.
    std::vector<std::string> Env(const std::string& driver, const std::string& frames)
    {
        return {"SDL_VIDEODRIVER=" + driver, "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir,
                "VELISTO_EXIT_AFTER_FRAMES=" + frames,
                "LSAN_OPTIONS=suppressions=" + std::string(VELISTO_TEST_DATA) + "/lsan_system_libraries.supp"};
    }
};

TEST_F(WindowE2eTest, OpensAtTheIniSizeRunsFramesAndEndsWithTheScript)
{
    // The offscreen driver needs no display.
    Child child({Executable(), kGame, "-fsr"}, Env("offscreen", "30"), err);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 0);
    const std::string log = ReadFile(err);
    EXPECT_EQ(CountLines(log, "velisto: window 640x480"), 1) << log;
    EXPECT_EQ(CountLines(log, "velisto: script ended after 30 frames"), 1) << log;
    // A script that ends by itself must not print the close-time save line.
    EXPECT_EQ(CountLines(log, "velisto: save on close"), 0) << "an ended script saves nothing\n" << log;
}

TEST_F(WindowE2eTest, CloseRequestSavesOnceAndExitsWithZero)
{
    Child child({Executable(), kGame, "-fsr"}, Env("offscreen", "0"), err);
    ASSERT_TRUE(child.Started());
    // The signal is sent only once the window line is logged, since the test expects the close to
    // reach the main window as button 0.
    ASSERT_TRUE(WaitForText(err, "velisto: window 640x480")) << ReadFile(err);
    // The termination request arrives as a close of the main window.
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
    const std::string log = ReadFile(err);
    EXPECT_EQ(CountLines(log, "velisto: window button 0"), 1) << log;
    EXPECT_EQ(CountLines(log, "velisto: save on close"), 1) << log;
}

TEST_F(WindowE2eTest, RealKeyClickAndWheelEventsArriveAsKeyCodes)
{
    VELISTO_REQUIRE(velisto::test::CanClickHeadless(), "xvfb-run and xdotool");
    // The script starts the game with its stderr going to $3. It polls up to 300 times, 0.1 s
    // apart, for a nonzero native window id, then reads the id with sed. It focuses that window
    // and sends a key, a left click, buttons 4 and 5, and Alt+F4. Finally it waits for the game,
    // so the script's exit status is the game's.
    const std::string script = dir + "/drive.sh";
    {
        std::ofstream out(script);
        out << "set -u\n"
               "\"$1\" \"$2\" 2>\"$3\" &\n"
               "pid=$!\n"
               "for i in $(seq 300); do grep -q 'native window [1-9]' \"$3\" && break; sleep 0.1; done\n"
               "id=$(sed -n 's/^velisto: native window \\([0-9]*\\)$/\\1/p' \"$3\")\n"
               "xdotool windowfocus --sync \"$id\"\n"
               "xdotool mousemove --window \"$id\" 20 20\n"
               "sleep 0.3\n"
               "xdotool keydown a; sleep 0.2; xdotool keyup a\n"
               "xdotool click 1\n"
               "xdotool click 4\n"
               "xdotool click 5\n"
               "xdotool key alt+F4\n"
               "wait $pid\n";
    }
    std::vector<std::string> env = Env("x11", "0");
    env.push_back("VELISTO_TRACE_KEYS=1");
    const std::string trace = dir + "/trace.txt";
    // xvfb-run -a picks a free display. The arguments after the script become $1 (executable), $2
    // (game) and $3 (trace). So the game's stderr goes to trace, while err gets xvfb-run's and the
    // shell's.
    Child child({"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "sh", script, Executable(), kGame, trace}, env, err);
    ASSERT_TRUE(child.Started());
    // A longer guard, because the X server must start and the script may spend up to 30 s waiting
    // for the window.
    EXPECT_EQ(child.Wait(120), 0) << ReadFile(err) << ReadFile(trace);
    const std::string log = ReadFile(trace);
    // Each input must show up at least once: the key a as 65, the left click as 1, and buttons 4
    // and 5 as 136 and 137.
    for (const char* line :
         {"velisto: key down 65", "velisto: key down 1", "velisto: key down 136", "velisto: key down 137"}) {
        EXPECT_GE(CountLines(log, line), 1) << line << "\n" << log;
    }
    EXPECT_EQ(CountLines(log, "velisto: window button 0"), 1) << "Alt+F4 closes\n" << log;
    EXPECT_EQ(CountLines(log, "velisto: save on close"), 1) << log;
}

} // namespace
