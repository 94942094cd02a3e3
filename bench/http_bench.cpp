// Downloading a 64 MiB body from a local nginx with CHttpSocket, polled without pause, against the curl
// program downloading the same body in the same run.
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

velisto::test::CNginxServer* g_server = nullptr;

void BM_HttpSocketDownload(benchmark::State& state)
{
    velisto::CHttpResponseParser::SLimits limits;
    limits.memoryBody = kHttpBodySize;
    for (auto _ : state) {
        velisto::CHttpSocket socket("127.0.0.1", g_server->GetPort(), limits);
        std::string body;
        std::uint64_t length = 0;
        auto read = socket.SendRequest("/body.bin", nullptr) ? velisto::CHttpSocket::READ_FAILED
                                                              : velisto::CHttpSocket::READ_PENDING;
        while (read == velisto::CHttpSocket::READ_PENDING) read = socket.ReadResponse(&body, &length);
        if (read != velisto::CHttpSocket::READ_FINISHED || length != kHttpBodySize) {
            state.SkipWithError("the download failed");
            return;
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHttpBodySize));
}

void BM_CurlDownload(benchmark::State& state)
{
    const std::string command =
        "curl -s -f -o /dev/null http://127.0.0.1:" + std::to_string(g_server->GetPort()) + "/body.bin";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHttpBodySize));
}

BENCHMARK(BM_HttpSocketDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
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
    std::string body(kHttpBodySize, '\0');
    std::mt19937 random(7);
    for (char& c : body) c = static_cast<char>(random());
    velisto::test::WriteFileBytes(server.Root() + "/body.bin", body);

    velisto::bench::CRatioReporter reporter;
    reporter.AddRatio("http 64 MiB download: ours / curl", "BM_HttpSocketDownload", "BM_CurlDownload");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_server = nullptr;
    return 0;
}
