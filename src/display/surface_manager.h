// The surface manager: image file names to shared surfaces, with use counts, a byte-bounded cache and a loader thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "display/image_loaders.h"
#include "display/surface.h"

namespace velisto {

class CSurfaceManager {
public:
    using TSurfacePtr = std::shared_ptr<ISurface>;
    using TSurfaceMap = std::unordered_map<std::string, TSurfacePtr>;
    // Makes an empty surface of the renderer in use; called on the loader thread too.
    using TSurfaceFactory = std::function<TSurfacePtr()>;

    // budget: bytes of released surfaces kept for reuse (0: none). Starts the loader thread; where the system
    // lets start none, a background load is done at once.
    CSurfaceManager(TSurfaceFactory makeSurface, std::shared_ptr<CImageLoaders> loaders, std::size_t budget);
    // Stops the loader after the file it is decoding, and joins it.
    virtual ~CSurfaceManager();
    CSurfaceManager(const CSurfaceManager&) = delete;
    CSurfaceManager& operator=(const CSurfaceManager&) = delete;

    virtual TSurfacePtr Get(const std::string& name) { return Acquire(name, false); }
    // Async: queues the name and returns empty unless the surface is already held; the queued load is its
    // first holder, given back by Unbind.
    virtual TSurfacePtr Acquire(const std::string& name, bool async);
    virtual void Unbind(const std::string& name);
    virtual void Release(const ISurface* surface);
    virtual void RemoveCached(const std::string& name);
    virtual void RemoveCachedSurface(const ISurface* surface);
    virtual void ClearCache();
    virtual void ClearRequests();
    virtual bool IsQueued(const std::string& name);
    virtual bool HasPending();
    virtual int GetUseCount(const ISurface* surface);
    // Copies, taken under the lock.
    virtual TSurfaceMap GetInUse();
    virtual TSurfaceMap GetCache();
    virtual void Trim();

    std::size_t GetTotalBytes();

private:
    using TLock = std::unique_lock<std::mutex>;

    // The helpers below expect the mutex held.
    TSurfacePtr TakeHeld(const std::string& name);
    void Record(const std::string& name, const TSurfacePtr& surface);
    void ReleaseLocked(const ISurface* surface);
    void EraseCached(TSurfaceMap::iterator it);
    void TrimLocked();
    std::deque<std::string>::iterator FindRequest(const std::string& name);
    // Decodes outside the lock; empty on failure.
    TSurfacePtr LoadUnlocked(const std::string& name);
    void LoaderLoop();

    TSurfaceFactory m_makeSurface;
    std::shared_ptr<CImageLoaders> m_loaders;
    std::size_t m_budget;

    std::mutex m_mutex;
    std::condition_variable m_wakeup;
    bool m_stopping = false;
    std::size_t m_totalBytes = 0;
    TSurfaceMap m_inUse;
    std::unordered_map<const ISurface*, std::string> m_names;
    std::unordered_map<const ISurface*, int> m_useCount;
    TSurfaceMap m_cache;
    std::deque<std::string> m_cacheOrder;
    std::deque<std::string> m_requests;
    std::thread m_thread; // last: started once everything above exists
};

} // namespace velisto
