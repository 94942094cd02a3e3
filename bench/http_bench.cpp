// Downloading a 64 MiB body from a local nginx with CHttpSocket, polled without pause, against the curl
// program downloading the same body in the same run: ours into memory against curl into /dev/null, and
// both into a file.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "net/http_socket.h"
#include "support/nginx_server.h"

namespace {

constexpr std::size_t kHttpBodySize = 64u << 20;

// Set in main before the benchmarks run and cleared after, while the server object is still alive.
velisto::test::CNginxServer* g_server = nullptr;

// One level above the served folder, so the downloaded copy does not land in nginx's root.
std::string g_file;

void HttpSocketDownload(benchmark::State& state, bool toFile)
{
    velisto::CHttpResponseParser::SLimits limits;
    // The in-memory body limit equals the body size, so the whole body may be kept in memory.
    limits.memoryBody = kHttpBodySize;
    for (auto _ : state) {
        // A new socket each iteration, so connecting and sending the request are timed too.
        velisto::CHttpSocket socket("127.0.0.1", g_server->GetPort(), limits);
        if (toFile) socket.SetSaveFileName(g_file);
        std::string body;
        std::uint64_t length = 0;
        // A nonzero return from SendRequest means failure and the polling loop never runs;
        // otherwise ReadResponse is polled with no pause until it leaves READ_PENDING.
        auto read = socket.SendRequest("/body.bin", nullptr) ? velisto::CHttpSocket::READ_FAILED
                                                             : velisto::CHttpSocket::READ_PENDING;
        while (read == velisto::CHttpSocket::READ_PENDING) read = socket.ReadResponse(&body, &length);
        // A short body counts as a failure just as a failed read does.
        if (read != velisto::CHttpSocket::READ_FINISHED || length != kHttpBodySize) {
            state.SkipWithError("the download failed");
            return;
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHttpBodySize));
}

void CurlDownload(benchmark::State& state, bool toFile)
{
    // -f makes curl exit nonzero on an HTTP error status; -s silences its progress output.
    const std::string command = "curl -s -f -o " + (toFile ? g_file : std::string("/dev/null")) +
        " http://127.0.0.1:" + std::to_string(g_server->GetPort()) + "/body.bin";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHttpBodySize));
}

void BM_HttpSocketToMemory(benchmark::State& state) { HttpSocketDownload(state, false); }
void BM_CurlToDevNull(benchmark::State& state) { CurlDownload(state, false); }
void BM_HttpSocketToFile(benchmark::State& state) { HttpSocketDownload(state, true); }
void BM_CurlToFile(benchmark::State& state) { CurlDownload(state, true); }

// Real time, since curl's work happens in a child process whose CPU time this process does not
// count; five repetitions each.
BENCHMARK(BM_HttpSocketToMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_CurlToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_HttpSocketToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_CurlToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Exits with 1 before starting anything if either program is missing.
    if (!velisto::test::CNginxServer::IsInstalled() || std::system("command -v curl >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "the HTTP figure needs nginx (nginx-light) and curl\n");
        return 1;
    }
    velisto::test::CNginxServer server("");
    if (!server.GetPort()) {
        std::fprintf(stderr, "nginx did not start: %s\n", server.ErrorLog().c_str());
        return 1;
    }
    g_server = &server;
    // Lies beside the served folder rather than inside it.
    g_file = server.Root() + "/../download.bin";
    std::string body(kHttpBodySize, '\0');
    // A fixed seed writes the same bytes each run, so every run downloads the same body.
    std::mt19937 random(7);
    for (char& c : body) c = static_cast<char>(random());
    velisto::test::WriteFileBytes(server.Root() + "/body.bin", body);

    velisto::bench::CRatioReporter reporter;
    // The label names the first benchmark's time over the second's.
    reporter.AddRatio("http 64 MiB download to memory: ours / curl to /dev/null", "BM_HttpSocketToMemory",
                      "BM_CurlToDevNull");
    reporter.AddRatio("http 64 MiB download to a file: ours / curl", "BM_HttpSocketToFile", "BM_CurlToFile");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Cleared before the server is destroyed at the end of main.
    g_server = nullptr;
    return 0;
}
