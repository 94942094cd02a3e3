// The surface manager: one mutex guards every container; decoding, on either thread, runs without it.
#include "display/surface_manager.h"

#include <algorithm>
#include <cstdio>

#include "platform/thread_start.h"

namespace velisto {

CSurfaceManager::CSurfaceManager(TSurfaceFactory makeSurface, std::shared_ptr<CImageLoaders> loaders,
                                 std::size_t budget)
    : m_makeSurface(std::move(makeSurface)), m_loaders(std::move(loaders)), m_budget(budget)
{
    // StartThread reports failure as true; the thread then stays unjoinable, and Acquire turns
    // every async request into a synchronous one.
    if (platform::StartThread(m_thread, [this] { LoaderLoop(); }))
        std::fprintf(stderr, "velisto: no image loader thread; images load when they are asked for\n");
}

CSurfaceManager::~CSurfaceManager()
{
    {
        TLock lock(m_mutex);
        // Set under the lock so a waiting loader cannot miss it; the loader still records the file
        // it is decoding, then returns and leaves the rest of the queue undone.
        m_stopping = true;
    }
    m_wakeup.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

CSurfaceManager::TSurfacePtr CSurfaceManager::Acquire(const std::string& name, bool async)
{
    TLock lock(m_mutex);
    if (!m_thread.joinable()) async = false;
    for (;;) {
        // TakeHeld gives an in-use surface with one more use, or moves a cached one back into use
        // with a count of 1.
        if (TSurfacePtr held = TakeHeld(name)) return held;
        TrimLocked();
        const auto request = FindRequest(name);
        if (request == m_requests.end()) {
            if (!async) break;
            m_requests.push_back(name);
            m_wakeup.notify_all();
            return nullptr;
        }
        if (async) return nullptr;
        // Only the front request is being decoded, so a name further back is taken out of the
        // queue and decoded here. After the wait, TakeHeld finds a successful load, while a failed
        // one has been popped, so the loop falls through and this caller decodes again.
        if (request != m_requests.begin() || m_stopping) {
            m_requests.erase(request);
            break;
        }
        // The loader is decoding this very file: take its result instead of decoding it twice.
        m_wakeup.wait(lock, [&] { return m_stopping || m_requests.empty() || m_requests.front() != name; });
    }
    // Decoding runs without the mutex, so other callers and the loader keep working meanwhile.
    lock.unlock();
    TSurfacePtr surface = LoadUnlocked(name);
    lock.lock();
    if (!surface) return nullptr;
    // Another caller may have finished the same file meanwhile; theirs wins.
    if (TSurfacePtr held = TakeHeld(name)) return held;
    Record(name, surface);
    return surface;
}

void CSurfaceManager::Unbind(const std::string& name)
{
    TLock lock(m_mutex);
    // A queued name is cancelled rather than released; erasing the front entry makes LoaderLoop
    // drop the result that would have been this hold.
    const auto request = FindRequest(name);
    if (request != m_requests.end()) {
        m_requests.erase(request);
        return;
    }
    const auto held = m_inUse.find(name);
    if (held != m_inUse.end()) ReleaseLocked(held->second.get());
}

void CSurfaceManager::Release(const ISurface* surface)
{
    TLock lock(m_mutex);
    ReleaseLocked(surface);
}

void CSurfaceManager::RemoveCached(const std::string& name)
{
    TLock lock(m_mutex);
    const auto it = m_cache.find(name);
    if (it != m_cache.end()) EraseCached(it);
}

void CSurfaceManager::RemoveCachedSurface(const ISurface* surface)
{
    TLock lock(m_mutex);
    const auto it =
        std::find_if(m_cache.begin(), m_cache.end(), [&](const auto& e) { return e.second.get() == surface; });
    if (it != m_cache.end()) EraseCached(it);
}

void CSurfaceManager::ClearCache()
{
    TLock lock(m_mutex);
    // Cached surfaces are still counted in m_totalBytes, so their sizes come off before clearing.
    for (const auto& entry : m_cache) m_totalBytes -= entry.second->GetByteSize();
    m_cache.clear();
    m_cacheOrder.clear();
}

void CSurfaceManager::ClearRequests()
{
    TLock lock(m_mutex);
    m_requests.clear();
}

bool CSurfaceManager::IsQueued(const std::string& name)
{
    TLock lock(m_mutex);
    return FindRequest(name) != m_requests.end();
}

bool CSurfaceManager::HasPending()
{
    TLock lock(m_mutex);
    return !m_requests.empty();
}

int CSurfaceManager::GetUseCount(const ISurface* surface)
{
    TLock lock(m_mutex);
    const auto it = m_useCount.find(surface);
    return it == m_useCount.end() ? 0 : it->second;
}

CSurfaceManager::TSurfaceMap CSurfaceManager::GetInUse()
{
    TLock lock(m_mutex);
    return m_inUse;
}

CSurfaceManager::TSurfaceMap CSurfaceManager::GetCache()
{
    TLock lock(m_mutex);
    return m_cache;
}

void CSurfaceManager::Trim()
{
    TLock lock(m_mutex);
    TrimLocked();
}

std::size_t CSurfaceManager::GetTotalBytes()
{
    TLock lock(m_mutex);
    return m_totalBytes;
}

CSurfaceManager::TSurfacePtr CSurfaceManager::TakeHeld(const std::string& name)
{
    const auto used = m_inUse.find(name);
    if (used != m_inUse.end()) {
        ++m_useCount[used->second.get()];
        return used->second;
    }
    const auto cached = m_cache.find(name);
    if (cached == m_cache.end()) return nullptr;
    TSurfacePtr surface = cached->second;
    m_cache.erase(cached);
    m_cacheOrder.erase(std::find(m_cacheOrder.begin(), m_cacheOrder.end(), name));
    m_inUse[name] = surface;
    m_names[surface.get()] = name;
    m_useCount[surface.get()] = 1;
    return surface;
}

void CSurfaceManager::Record(const std::string& name, const TSurfacePtr& surface)
{
    m_inUse[name] = surface;
    m_names[surface.get()] = name;
    m_useCount[surface.get()] = 1;
    // Only Record adds bytes; they stay counted while the surface is in use or cached and come off
    // when it is dropped.
    m_totalBytes += surface->GetByteSize();
}

void CSurfaceManager::ReleaseLocked(const ISurface* surface)
{
    const auto named = m_names.find(surface);
    if (named == m_names.end()) return;
    // A surface without a recorded name is ignored, and one with uses left stays in use.
    if (--m_useCount[surface] > 0) return;
    const std::string name = named->second;
    const auto used = m_inUse.find(name);
    // The budget is compared with all counted bytes, in-use ones included: over it the surface is
    // dropped, otherwise it goes to the newest end of the cache order; with budget 0 every
    // nonempty surface is dropped.
    if (m_budget < m_totalBytes) {
        m_totalBytes -= surface->GetByteSize();
    } else {
        m_cache[name] = used->second;
        m_cacheOrder.push_back(name);
    }
    m_inUse.erase(used);
    m_names.erase(named);
    m_useCount.erase(surface);
}

void CSurfaceManager::EraseCached(TSurfaceMap::iterator it)
{
    m_totalBytes -= it->second->GetByteSize();
    const auto order = std::find(m_cacheOrder.begin(), m_cacheOrder.end(), it->first);
    if (order != m_cacheOrder.end()) m_cacheOrder.erase(order);
    m_cache.erase(it);
}

void CSurfaceManager::TrimLocked()
{
    // The oldest go first, and in-use bytes cannot be evicted, so the total may stay above budget;
    // with budget 100, total 150 and order a(30), b(40), a goes (120), then b (80), and the loop
    // stops.
    while (m_totalBytes > m_budget && !m_cacheOrder.empty()) {
        const auto oldest = m_cache.find(m_cacheOrder.front());
        m_cacheOrder.pop_front();
        if (oldest == m_cache.end()) continue;
        m_totalBytes -= oldest->second->GetByteSize();
        m_cache.erase(oldest);
    }
}

std::deque<std::string>::iterator CSurfaceManager::FindRequest(const std::string& name)
{
    return std::find(m_requests.begin(), m_requests.end(), name);
}

CSurfaceManager::TSurfacePtr CSurfaceManager::LoadUnlocked(const std::string& name)
{
    try {
        // Without a factory a memory CSurface is made; LoadFile reports failure as true.
        TSurfacePtr surface = m_makeSurface ? m_makeSurface() : std::make_shared<CSurface>();
        if (!surface || !m_loaders || m_loaders->LoadFile(*surface, name)) return nullptr;
        return surface;
    } catch (...) {
        // Out of memory in a decoder must not end the loader thread (and with it the process).
        return nullptr;
    }
}

void CSurfaceManager::LoaderLoop()
{
    TLock lock(m_mutex);
    for (;;) {
        // Stopping is checked first, so requests still queued are abandoned.
        m_wakeup.wait(lock, [this] { return m_stopping || !m_requests.empty(); });
        if (m_stopping) return;
        // The name is read but not popped, so it stays at the front: Acquire sees it as being
        // decoded, and Unbind can cancel it.
        const std::string name = m_requests.front();
        lock.unlock();
        TSurfacePtr surface = LoadUnlocked(name);
        lock.lock();
        // A changed front means the request was cancelled meanwhile: the result is dropped.
        if (!m_requests.empty() && m_requests.front() == name) {
            m_requests.pop_front();
            // A caller who decoded the same name meanwhile has already recorded it, and that
            // surface is kept; a recorded load's count of 1 is the async requester's hold.
            if (surface && m_inUse.find(name) == m_inUse.end() && m_cache.find(name) == m_cache.end()) {
                Record(name, surface);
            }
        }
        // Wakes callers waiting in Acquire whether this load succeeded, failed or was dropped.
        m_wakeup.notify_all();
    }
}

} // namespace velisto
