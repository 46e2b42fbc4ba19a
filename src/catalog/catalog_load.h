#pragma once

#include "catalog/resource_helper.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace venquil::catalog {

// The start-up catalog load, started on a thread of its own as early as the process can start
// it (before the toolkit and its windows exist) and waited for where its result is needed. No
// widget is involved: a program without windows waits with take(), the loading window follows it
// through watch().
class CatalogLoad {
public:
    // Starts the load at once; session, endpoints and cache (may be null) must outlive it. The
    // documents read afresh are written to the cache as they read, before the result is there.
    CatalogLoad(const net::Session& session, const service::Endpoints& endpoints, const DocumentCache* cache);
    // Waits for the load if it still runs.
    ~CatalogLoad();
    CatalogLoad(const CatalogLoad&) = delete;
    CatalogLoad& operator=(const CatalogLoad&) = delete;

    // progress is told each new byte count (the count so far with the next one, or before the
    // end, when bytes have come already) and done runs once when the load ends: on the loading
    // thread, or at once on the caller's when it has ended already; one call at a time, never
    // under the load's lock, so either may ask the load again. Set once, before take().
    void watch(LoadProgress progress, std::function<void()> done);
    bool finished() const;
    // The catalog, or nullopt when the load failed; waits for the end of the load. Once only.
    std::optional<ResourceMap> take();

private:
    void run(const net::Session& session, const service::Endpoints& endpoints, const DocumentCache* cache);

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool finished_ = false;                  // under mutex_
    std::optional<ResourceMap> result_;      // under mutex_, set when finished_
    LoadProgress progress_;                  // under mutex_
    std::uint64_t bytes_ = 0;                // under mutex_: the last count
    bool told_ = false;                      // under mutex_: progress_ was told a count
    std::function<void()> done_;             // under mutex_
    std::jthread thread_;                    // last: started once the rest is in place
};

}  // namespace venquil::catalog
