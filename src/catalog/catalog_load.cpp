#include "catalog/catalog_load.h"

namespace venquil::catalog {

CatalogLoad::CatalogLoad(const service::Session& session, const service::Endpoints& endpoints,
                         const DocumentCache* cache)
    : thread_([this, &session, &endpoints, cache] { run(session, endpoints, cache); })
{
}

CatalogLoad::~CatalogLoad() = default;

void CatalogLoad::run(const service::Session& session, const service::Endpoints& endpoints, const DocumentCache* cache)
{
    const auto progress = [this](std::uint64_t bytes) {
        std::lock_guard lock(mutex_);
        bytes_ = bytes;
        if (progress_)
            progress_(bytes);
    };
    std::optional<ResourceMap> loaded = try_load_resource_list(session, endpoints, progress, cache);
    std::lock_guard lock(mutex_);
    result_ = std::move(loaded);
    finished_ = true;
    if (done_)
        done_();
    ended_.notify_all();
}

void CatalogLoad::watch(LoadProgress progress, std::function<void()> done)
{
    std::lock_guard lock(mutex_);
    progress_ = std::move(progress);
    done_ = std::move(done);
    // Bytes that came before anyone watched are shown too.
    if (bytes_ > 0 && progress_)
        progress_(bytes_);
    if (finished_ && done_)
        done_();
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
