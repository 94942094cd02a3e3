// The surface manager with a counting fake decoder: sharing, caching, background loads, cancellation, shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "display/layer_fixture.h"
#include "display/surface_manager.h"
#include "support/patience.h"

namespace velisto {
namespace {

using test::CNamedFile;
using test::CNamedFileFactory;

// Makes 10 x 10 BGRA surfaces (400 bytes), counts decodes per name, fails names starting with "bad",
// and holds names starting with "slow" until the gate opens.
class CFakeDecoder : public IImageLoader {
public:
    // It claims no extension, so the loaders offer it every name among the others.
    void GetExtensions(std::vector<std::string>& extensions) override { extensions.clear(); }
    bool Load(ISurface& target, CFile& file) override
    {
        // The reference cast expects every file to come from the named-file factory set up in
        // Make.
        const std::string name = dynamic_cast<CNamedFile&>(file).name;
        std::unique_lock<std::mutex> lock(m_mutex);
        // Each call counts a decode and records the start, then wakes WaitStarted.
        ++m_decodes[name];
        m_started.insert(name);
        m_changed.notify_all();
        // The test for "slow" matches anywhere in the name, so "bad-slow" both blocks and fails.
        // The wait releases the mutex, so the test thread can still query and open the gate.
        if (name.find("slow") != std::string::npos) m_changed.wait(lock, [this] { return m_open; });
        // `rfind` at position 0 is a prefix test. Returning true reports failure.
        if (name.rfind("bad", 0) == 0) return true;
        // A 10 x 10 surface at 4 bytes per pixel is 400 bytes, the unit the budgets below are
        // counted in.
        return target.Create(10, 10, ISurface::PIXEL_BITS_BGRA32, 0);
    }

    int Decodes(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // operator[] inserts 0 for a name never decoded, so such names report 0.
        return m_decodes[name];
    }
    void WaitStarted(const std::string& name)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_started.count(name) > 0; });
    }
    void OpenGate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The gate stays open, so decodes that start later never block.
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, int> m_decodes;
    std::set<std::string> m_started;
    bool m_open = false;
};

class SurfaceManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<CSurfaceManager> Make(std::size_t budget)
    {
        // The factory's predicate is true for names starting with "missing". Get of such a name is
        // expected to return nothing.
        auto loaders = std::make_shared<CImageLoaders>(
            std::make_shared<CNamedFileFactory>([](const std::string& name) { return name.rfind("missing", 0) == 0; }));
        (void)loaders->Add(decoder);
        // The manager gets a maker of empty surfaces, the loaders and the cache budget in bytes.
        return std::make_unique<CSurfaceManager>([] { return std::make_shared<CSurface>(); }, loaders, budget);
    }
    // The loader has drained its queue and booked the last result (bookkeeping ends before HasPending turns false).
    static void WaitIdle(CSurfaceManager& manager)
    {
        // Polls once a millisecond while work is pending, for no longer than the patience allows.
        for (test::CPatience patience; patience.Lasts() && manager.HasPending();)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Tests that loop over cases replace the decoder before Make, so each manager counts decodes
    // from zero.
    std::shared_ptr<CFakeDecoder> decoder = std::make_shared<CFakeDecoder>();
};

TEST_F(SurfaceManagerTest, HoldersShareOneDecode)
{
    auto manager = Make(0);
    const auto first = manager->Get("a");
    const auto second = manager->Get("a");
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, decoder->Decodes("a"));
    // Two Gets of one name share one surface and hold it twice.
    EXPECT_EQ(2, manager->GetUseCount(first.get()));
    EXPECT_EQ(400u, manager->GetTotalBytes());
    manager->Release(first.get());
    EXPECT_EQ(1u, manager->GetInUse().count("a"));
    manager->Release(first.get());
    EXPECT_EQ(0u, manager->GetInUse().count("a"));
    EXPECT_EQ(0, manager->GetUseCount(first.get()));
    EXPECT_EQ(0u, manager->GetTotalBytes());
    manager->Release(first.get()); // no longer held: nothing happens
    // A missing file and a failed decode both yield null, and neither is left in use.
    EXPECT_FALSE(manager->Get("missing"));
    EXPECT_FALSE(manager->Get("bad"));
    EXPECT_TRUE(manager->GetInUse().empty());
}

TEST_F(SurfaceManagerTest, CacheBudgetDecidesWhetherAReleasedSurfaceIsKept)
{
    const struct {
        const char* name;
        std::size_t budget;
        bool kept;
    } cases[] = {
        {"no cache", 0, false}, {"too small", 399, false}, {"exactly one", 400, true}, {"large", 1 << 20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decoder = std::make_shared<CFakeDecoder>();
        auto manager = Make(c.budget);
        const ISurface* before = manager->Get("a").get();
        manager->Release(before);
        EXPECT_EQ(c.kept ? 1u : 0u, manager->GetCache().size());
        EXPECT_EQ(c.kept ? 400u : 0u, manager->GetTotalBytes());
        const auto again = manager->Get("a");
        // A kept surface is returned from the cache without a second decode.
        EXPECT_EQ(c.kept ? 1 : 2, decoder->Decodes("a"));
        if (c.kept) {
            EXPECT_EQ(before, again.get());
        }
        EXPECT_EQ(1, manager->GetUseCount(again.get()));
        // Taking a surface back from the cache removes it from the cache and counts it as used
        // once.
        EXPECT_TRUE(manager->GetCache().empty());
    }
}

TEST_F(SurfaceManagerTest, TrimEvictsOldestReleasesFirstAndNeverSurfacesInUse)
{
    auto manager = Make(900);
    const auto a = manager->Get("a");
    const auto b = manager->Get("b");
    manager->Release(a.get());
    manager->Release(b.get());
    const auto c = manager->Get("c"); // 800 cached <= 900: nothing evicted yet
    EXPECT_EQ(2u, manager->GetCache().size());
    const auto d = manager->Get("d"); // 1200 > 900: "a" goes
    const auto cache = manager->GetCache();
    EXPECT_EQ(1u, cache.size());
    EXPECT_EQ(1u, cache.count("b"));
    // The 1200 bytes are "b" cached plus "c" and "d" in use.
    EXPECT_EQ(1200u, manager->GetTotalBytes());

    manager->RemoveCachedSurface(b.get());
    EXPECT_TRUE(manager->GetCache().empty());
    EXPECT_EQ(800u, manager->GetTotalBytes());
    manager->Trim();
    EXPECT_EQ(800u, manager->GetTotalBytes()) << "surfaces in use stay";
    manager->Release(c.get());
    manager->RemoveCached("c");
    manager->Release(d.get());
    manager->ClearCache();
    EXPECT_EQ(0u, manager->GetTotalBytes());
}

TEST_F(SurfaceManagerTest, AsyncRequestIsQueuedOnceAndBecomesTheFirstHolder)
{
    // The gate keeps the decode running, so the second request meets the first however slow this thread is.
    auto manager = Make(0);
    // Both requests return false. The gate holds the decode open, so the second request meets the
    // first while it is still running.
    EXPECT_FALSE(manager->Acquire("slow", true));
    EXPECT_FALSE(manager->Acquire("slow", true));
    decoder->OpenGate();
    WaitIdle(*manager);
    EXPECT_FALSE(manager->IsQueued("slow"));
    const auto surface = manager->Get("slow");
    ASSERT_TRUE(surface);
    EXPECT_EQ(1, decoder->Decodes("slow"));
    // The async request holds one use and Get another.
    EXPECT_EQ(2, manager->GetUseCount(surface.get()));
    manager->Unbind("slow");
    EXPECT_EQ(1, manager->GetUseCount(surface.get()));

    EXPECT_FALSE(manager->Acquire("missing", true));
    EXPECT_FALSE(manager->Acquire("bad", true));
    WaitIdle(*manager);
    // Only "slow", still held by this Get, stays in use.
    EXPECT_EQ(1u, manager->GetInUse().size());
}

TEST_F(SurfaceManagerTest, UnbindCancelsQueuedAndRunningLoads)
{
    auto manager = Make(0);
    // "slow" blocks the background loader, so "queued" stays in the queue behind it.
    manager->Acquire("slow", true);
    decoder->WaitStarted("slow");
    manager->Acquire("queued", true);
    EXPECT_TRUE(manager->IsQueued("queued"));
    manager->Unbind("queued");
    manager->Unbind("slow");
    // Right after both are unbound nothing is pending, even though the decoder is still blocked.
    EXPECT_FALSE(manager->HasPending());
    manager->Acquire("after", true);
    decoder->OpenGate();
    WaitIdle(*manager);
    const auto inUse = manager->GetInUse();
    EXPECT_EQ(0u, inUse.count("slow")) << "a cancelled result is dropped";
    EXPECT_EQ(1u, inUse.count("after"));
    EXPECT_EQ(0, decoder->Decodes("queued"));
    // The total counts only "after". The cancelled "slow" result adds nothing.
    EXPECT_EQ(400u, manager->GetTotalBytes());

    manager->Acquire("x", true);
    manager->ClearRequests();
    EXPECT_FALSE(manager->HasPending());
}

TEST_F(SurfaceManagerTest, SynchronousGetOfTheFileBeingDecodedWaitsForIt)
{
    const struct {
        const char* name;
        bool loads;
        int decodes;
    } cases[] = {{"slow", true, 1}, {"bad-slow", false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decoder = std::make_shared<CFakeDecoder>();
        auto manager = Make(0);
        manager->Acquire(c.name, true);
        decoder->WaitStarted(c.name);
        // Opened a little later, so the Get below most likely finds the decode still running.
        std::thread opener([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            decoder->OpenGate();
        });
        const auto surface = manager->Get(c.name);
        opener.join();
        EXPECT_EQ(c.loads, static_cast<bool>(surface));
        EXPECT_EQ(c.decodes, decoder->Decodes(c.name));
        if (surface) {
            // The async request and Get each hold the surface.
            EXPECT_EQ(2, manager->GetUseCount(surface.get()));
        }
    }
}

TEST_F(SurfaceManagerTest, SynchronousGetOfAQueuedFileLoadsItAtOnce)
{
    auto manager = Make(0);
    manager->Acquire("slow", true);
    decoder->WaitStarted("slow");
    manager->Acquire("b", true);
    // Get decodes "b" on this thread while the loader is blocked on "slow", and takes it off the
    // queue.
    const auto b = manager->Get("b");
    ASSERT_TRUE(b);
    EXPECT_FALSE(manager->IsQueued("b"));
    EXPECT_EQ(1, manager->GetUseCount(b.get()));
    decoder->OpenGate();
    WaitIdle(*manager);
    // After the gate opens, the loader does not decode "b" a second time.
    EXPECT_EQ(1, decoder->Decodes("b"));
}

TEST_F(SurfaceManagerTest, DestructionWhileLoadingFinishesTheCurrentFileOnly)
{
    auto manager = Make(1 << 20);
    manager->Acquire("slow", true);
    for (const char* name : {"b", "c", "d"}) manager->Acquire(name, true);
    decoder->WaitStarted("slow");
    // The reset runs on another thread because the destructor must wait for the blocked "slow"
    // decode, which only the gate opening below releases.
    auto destroyed = std::async(std::launch::async, [&] { manager.reset(); });
    decoder->OpenGate();
    destroyed.get(); // a hang here is the fault
    EXPECT_EQ(1, decoder->Decodes("slow"));
    // The queued files may be skipped, but none may be decoded twice.
    EXPECT_LE(decoder->Decodes("b") + decoder->Decodes("c") + decoder->Decodes("d"), 3);
}

} // namespace
} // namespace velisto
