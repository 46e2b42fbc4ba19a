#pragma once

#include "catalog/document_cache.h"
#include "catalog/resource_node.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace venquil::core {
class Dialogs;
}
namespace venquil::service {
class Session;
struct Endpoints;
}  // namespace venquil::service

namespace venquil::catalog {

// The catalog could not be built; the load is abandoned as a whole.
class CatalogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a small document (the catalog version document) as JSON; throws CatalogError on
// anything that is not JSON.
nlohmann::json parse_document(const std::string& body);

// Told the bytes of catalog documents received so far, after each document; from the loading
// thread or one of its fetching threads, one call at a time.
using LoadProgress = std::function<void(std::uint64_t bytes)>;

// Book lists fetched and read at once over the session: enough to fill a line while one answer
// is awaited, few enough not to crowd the service.
inline constexpr std::size_t kParallelFetches = 4;

// Builds the catalog tree from the service's documents. Holds no state of its own beyond one
// load's byte count; every failure throws (CatalogError or nlohmann::json's exceptions) and
// abandons the whole load. With a cache, each document is asked for with the validators of its
// kept copy, and the kept copy is used only when the service answers 304; a kept copy that then
// does not read is dropped and the document fetched again in full.
class resource_helper {
public:
    resource_helper(const service::Session& session, const service::Endpoints& endpoints, LoadProgress progress = {},
                    const DocumentCache* cache = nullptr)
        : session_(session), endpoints_(endpoints), progress_(std::move(progress)), cache_(cache)
    {
    }

    // The tag tree with every book placed; none when the hierarchy document names no tag.
    std::unique_ptr<ResourceMap> fetch_book_list() const;

    // The catalog: the tree that fetch_book_list built, which must not be none.
    ResourceMap fetch_resource_list() const;

    // Waits until the documents being kept are written.
    ~resource_helper();
    resource_helper(const resource_helper&) = delete;
    resource_helper& operator=(const resource_helper&) = delete;

private:
    // The body of url's document, and whether it is the kept copy the service confirmed (asked
    // for with its validators when revalidate). Throws CatalogError when the request fails.
    struct Fetched {
        std::string body;
        bool kept = false;
        std::optional<CachedDocument> fresh;  // a 200's validators, to keep the body with once read
    };
    Fetched fetch_body(const std::string& url, bool revalidate) const;
    // read applied to fetched, url's document: a kept copy that read refuses is dropped and the
    // document fetched again without validators, then read; what read throws for the document
    // the service sent goes to the caller.
    template <typename Read>
    auto read_confirmed(const std::string& url, Fetched& fetched, const Read& read) const;
    void count(std::size_t bytes) const;

    const service::Session& session_;
    const service::Endpoints& endpoints_;
    LoadProgress progress_;
    const DocumentCache* cache_;
    mutable std::mutex progress_mutex_;
    mutable std::uint64_t received_ = 0;  // bytes of this load's documents so far, under progress_mutex_
    mutable std::mutex keep_mutex_;
    mutable std::vector<std::future<void>> keeping_;  // under keep_mutex_: kept copies being written
};

inline constexpr const char* kCatalogFailureTitle = "警告";
inline constexpr const char* kCatalogFailureText = "获取资源列表失败，请手动填写资源链接，或重新打开本程序";

// The catalog, or nullopt when the load failed; no box is shown and no widget is used, so a
// program without windows loads it the same way. Runs on any thread. progress may be empty;
// cache may be null (every document fetched in full).
std::optional<ResourceMap> try_load_resource_list(const service::Session& session, const service::Endpoints& endpoints,
                                                  const LoadProgress& progress = {},
                                                  const DocumentCache* cache = nullptr);

// The same load, its result handed to built as soon as it is there; the documents it read afresh
// are written to the cache while it runs, and it returns once they are, so built waits for no
// disk.
void load_resource_list_then_keep(const service::Session& session, const service::Endpoints& endpoints,
                                  const LoadProgress& progress, const DocumentCache* cache,
                                  const std::function<void(std::optional<ResourceMap>)>& built);

// Shows the failure warning of a catalog load, with no owner window.
void warn_catalog_failure(core::Dialogs& dialogs);

// The start-up load: the catalog, or an empty one after the failure warning.
ResourceMap load_resource_list(const service::Session& session, const service::Endpoints& endpoints,
                               core::Dialogs& dialogs, const DocumentCache* cache = nullptr);

}  // namespace venquil::catalog
