// The surface manager in a process that may start no thread (a low limit on threads or address space):
// it still loads every image, an asked-for background load at once. Run in a child whose user may have
// no process more; kept out of the ThreadSanitizer build, which must not fork a threaded process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "display/layer_fixture.h"
#include "display/surface_manager.h"

namespace velisto {
namespace {

class CCountingDecoder : public IImageLoader {
public:
    void GetExtensions(std::vector<std::string>& extensions) override { extensions.clear(); }
    bool Load(ISurface& target, CFile&) override
    {
        ++decodes;
        return target.Create(10, 10, ISurface::PIXEL_BITS_BGRA32, 0);
    }
    std::atomic<int> decodes{0};
};

// The child's verdict as its exit status: 0 when every check held, else the number of the first that failed.
int RunWithoutThreads()
{
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return 90;
    // Root is not held by the limit: the child becomes a user that is.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 91;
    bool threadStarted = true;
    try {
        std::thread([] {}).join();
    } catch (const std::system_error&) {
        threadStarted = false;
    }
    if (threadStarted) return 92;

    auto decoder = std::make_shared<CCountingDecoder>();
    auto loaders = std::make_shared<CImageLoaders>(
        std::make_shared<test::CNamedFileFactory>([](const std::string&) { return false; }));
    (void)loaders->Add(decoder);
    {
        CSurfaceManager manager([] { return std::make_shared<CSurface>(); }, loaders, 0);
        const auto surface = manager.Acquire("a", true);
        if (!surface) return 1;
        if (decoder->decodes != 1 || manager.GetUseCount(surface.get()) != 1 || manager.HasPending()) return 2;
        if (manager.Get("a") != surface || decoder->decodes != 1) return 3;
        manager.Unbind("a");
        manager.Unbind("a");
        if (!manager.GetInUse().empty()) return 4;
    }
    return 0;
}

TEST(SurfaceManagerWithoutThreadsTest, ABackgroundLoadAskedForIsDoneAtOnce)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(RunWithoutThreads());
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace
} // namespace velisto
