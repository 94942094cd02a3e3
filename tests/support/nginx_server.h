// An nginx started for a test suite as a plain process: its config, pid, logs and temp files in a
// folder of its own, listening on a free port of 127.0.0.1.
#pragma once

#include "support/patience.h"
#include "support/test_env.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velisto::test {

// A port of 127.0.0.1 that nobody listened on a moment ago; 0 when none could be had.
inline std::uint16_t FreeLocalPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// True once something accepts connections on the port.
inline bool AcceptsConnections(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

class CNginxServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";

    static bool IsInstalled() { return access(kBinary, X_OK) == 0; }

    // The server block's directives; "@PORT@" in them stands for the port. The files to serve go
    // under Root() before the first request.
    explicit CNginxServer(const std::string& locations)
    {
        if (!IsInstalled()) return;
        std::filesystem::create_directories(m_dir.Path() / "www");
        std::filesystem::create_directories(m_dir.Path() / "tmp");
        // A port taken by someone else between the probe and the start: try another.
        for (int attempt = 0; attempt < 5 && !m_port; ++attempt) {
            const std::uint16_t port = FreeLocalPort();
            if (port && Start(port, locations)) m_port = port;
        }
    }
    ~CNginxServer() { Stop(); }
    CNginxServer(const CNginxServer&) = delete;
    CNginxServer& operator=(const CNginxServer&) = delete;

    // 0 when the server did not start.
    std::uint16_t GetPort() const { return m_port; }
    std::string Root() const { return m_dir / "www"; }
    std::string ErrorLog() const { return ReadFileBytes(m_dir / "error.log"); }

private:
    bool Start(std::uint16_t port, std::string locations)
    {
        const std::string portText = std::to_string(port);
        for (auto at = locations.find("@PORT@"); at != std::string::npos; at = locations.find("@PORT@", at))
            locations.replace(at, 6, portText);
        const std::string prefix = m_dir.Path().string();
        const std::string tmp = prefix + "/tmp/";
        std::string config = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + prefix +
            "/nginx.pid;\nerror_log " + prefix + "/error.log;\nevents { worker_connections 64; }\nhttp {\n" +
            "  access_log off;\n  default_type application/octet-stream;\n  client_body_temp_path " + tmp +
            "body;\n  proxy_temp_path " + tmp + "proxy;\n  fastcgi_temp_path " + tmp + "fastcgi;\n  uwsgi_temp_path " +
            tmp + "uwsgi;\n  scgi_temp_path " + tmp + "scgi;\n  server {\n    listen 127.0.0.1:" + portText +
            ";\n    root " + prefix + "/www;\n" + locations + "\n  }\n}\n";
        WriteFileBytes(m_dir / "nginx.conf", config);
        const std::string conf = m_dir / "nginx.conf";
        const std::string log = m_dir / "error.log";
        char* argv[] = {const_cast<char*>(kBinary),        const_cast<char*>("-p"),
                        const_cast<char*>(prefix.c_str()), const_cast<char*>("-e"),
                        const_cast<char*>(log.c_str()),    const_cast<char*>("-c"),
                        const_cast<char*>(conf.c_str()),   nullptr};
        if (posix_spawn(&m_pid, kBinary, nullptr, nullptr, argv, environ) != 0) {
            m_pid = -1;
            return false;
        }
        for (CPatience patience; patience.Lasts();) {
            if (AcceptsConnections(port)) return true;
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Stop();
        return false;
    }

    void Stop()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    CTempDir m_dir;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

} // namespace velisto::test
