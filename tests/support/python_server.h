// A Python server script started for a test suite; it prints its port on its first line.
#pragma once

#include "support/test_env.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velisto::test {

// The frame of a test's HTTP server in Python: put the handler's own methods (indented four spaces)
// between the two. `raw` sends bytes as they are; `echo` answers with the request it got, head and body.
inline constexpr const char* kPythonHttpHandler = R"PY(
import http.server, socketserver, time, urllib.parse
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args): pass
    def raw(self, data):
        self.wfile.write(data); self.wfile.flush()
    def request_body(self):
        length = int(self.headers.get('Content-Length') or 0)
        return self.rfile.read(length) if length else b''
    def echo(self, body):
        lines = [self.requestline] + ['%s: %s' % item for item in self.headers.items()]
        text = ('\r\n'.join(lines) + '\r\n\r\n').encode() + body
        self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % len(text) + text)
)PY";
inline constexpr const char* kPythonHttpServe = R"PY(
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class CPythonServer {
public:
    // The arguments go to the script after its own path.
    explicit CPythonServer(const std::string& script, const std::vector<std::string>& arguments = {})
    {
        WriteFileBytes(m_dir / "server.py", script);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string path = m_dir / "server.py";
        std::vector<char*> argv = {const_cast<char*>(VELISTO_PYTHON), const_cast<char*>(path.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, VELISTO_PYTHON, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        char c;
        while (m_pid > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        m_port = static_cast<std::uint16_t>(std::atoi(line.c_str()));
        m_firstLine = line;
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
    const std::string& GetFirstLine() const { return m_firstLine; }

private:
    CTempDir m_dir;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
    std::string m_firstLine;
};

} // namespace velisto::test
