#include "catalog/catalog_load.h"

namespace venquil::catalog {

CatalogLoad::CatalogLoad(const net::Session& session, const service::Endpoints& endpoints,
                         const DocumentCache* cache)
    : thread_([this, &session, &endpoints, cache] { run(session, endpoints, cache); })
{
}

// Declared last, thread_ is destroyed first, so its join happens while the mutex and callbacks
// still exist.
CatalogLoad::~CatalogLoad() = default;

void CatalogLoad::run(const net::Session& session, const service::Endpoints& endpoints, const DocumentCache* cache)
{
    // The watchers are called outside the lock, so that one may ask the load again; only this
    // thread calls them while the load runs, so the calls stay one at a time and in order.
    const auto progress = [this](std::uint64_t bytes) {
        LoadProgress told;
        {
            std::lock_guard lock(mutex_);
            bytes_ = bytes;
            told = progress_;
            told_ = told != nullptr;
        }
        if (told)
            told(bytes);
    };
    std::optional<ResourceMap> loaded = try_load_resource_list(session, endpoints, progress, cache);
    LoadProgress catch_up;
    std::function<void()> done;
    std::uint64_t bytes = 0;
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(loaded);
        finished_ = true;
        if (!told_ && bytes_ > 0)
            catch_up = progress_;
        bytes = bytes_;
        done = done_;
    }
    ended_.notify_all();
    if (catch_up)
        catch_up(bytes);
    if (done)
        done();
}

void CatalogLoad::watch(LoadProgress progress, std::function<void()> done)
{
    std::uint64_t bytes = 0;
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            // The loading thread tells the count so far with the next one, or before the end.
            progress_ = std::move(progress);
            done_ = std::move(done);
            return;
        }
        bytes = bytes_;
    }
    // Bytes that came before anyone watched are shown too.
    if (bytes > 0 && progress)
        progress(bytes);
    if (done)
        done();
}

bool CatalogLoad::finished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

std::optional<ResourceMap> CatalogLoad::take()
{
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return finished_; });
    return std::move(result_);
}

}  // namespace venquil::catalog
