// A Python server script started for a test suite; it prints its port on its first line.
#pragma once

#include "support/test_env.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velisto::test {

class CPythonServer {
public:
    explicit CPythonServer(const std::string& script)
    {
        WriteFileBytes(m_dir / "server.py", script);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string path = m_dir / "server.py";
        char* argv[] = {const_cast<char*>(VELISTO_PYTHON), const_cast<char*>(path.c_str()), nullptr};
        if (posix_spawnp(&m_pid, VELISTO_PYTHON, &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        char c;
        while (m_pid > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        m_port = static_cast<std::uint16_t>(std::atoi(line.c_str()));
    }
    ~CPythonServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    CPythonServer(const CPythonServer&) = delete;
    CPythonServer& operator=(const CPythonServer&) = delete;

    // 0 when the server did not start.
    std::uint16_t GetPort() const { return m_port; }

private:
    CTempDir m_dir;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

} // namespace velisto::test
