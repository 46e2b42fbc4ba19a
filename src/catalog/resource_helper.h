#pragma once

#include "catalog/document_cache.h"
#include "catalog/resource_node.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace venquil::core {
class Dialogs;
}
namespace venquil::net {
class Session;
struct DocumentResponse;
class RequestLane;
}  // namespace venquil::net
namespace venquil::service {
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

// Book lists fetched in full and read at once: enough to fill a line while one answer is
// awaited, few enough not to crowd the service. Also the number of kept copies read at once.
inline constexpr std::size_t kParallelFetches = 4;
// Threads that place the read books, each for a share of the top-level tags (a catalog has a
// handful).
inline constexpr std::size_t kPlacingThreads = 8;

// Builds the catalog tree from the service's documents. Holds no state of its own beyond one
// load's byte count; every failure throws (CatalogError or nlohmann::json's exceptions) and
// abandons the whole load. With a cache, each document is asked for with the validators of its
// kept copy, and the kept copy is used only when the service answers 304; a kept copy that then
// does not read is dropped and the document fetched again in full. Every document read afresh
// is kept once it has read, from the buffer it was read in.
class resource_helper {
public:
    resource_helper(const net::Session& session, const service::Endpoints& endpoints, LoadProgress progress = {},
                    const DocumentCache* cache = nullptr)
        : session_(session), endpoints_(endpoints), progress_(std::move(progress)), cache_(cache)
    {
    }

    // The tag tree with every book placed; none when the hierarchy document names no tag.
    std::unique_ptr<ResourceMap> fetch_book_list() const;

    // The catalog: the tree that fetch_book_list built, which must not be none.
    ResourceMap fetch_resource_list() const;

private:
    // A document asked for: with the validators of its kept copy, if any, in the request.
    struct Asked;
    // The buffers a reading thread reuses from document to document: an answer's body, a copy.
    struct Buffers {
        std::string body;
        std::string copy;
    };

    // url asked for at once (held: its body waits until it is read), in lane's turn when one is
    // given, its body gathered into buffer; with a kept copy, its validators go with the request.
    Asked ask(const std::string& url, bool held, net::RequestLane* lane = nullptr, std::string buffer = {}) const;
    // read applied to the document asked for: the kept copy is read while the answer comes and
    // used once a 304 confirms it; a copy that read refuses is dropped and the document fetched
    // again in full; any other answer is the document, kept once it has read. Throws
    // CatalogError when a request fails; what read throws for the service's document goes to
    // the caller.
    template <typename Read>
    auto settle(Asked& asked, Buffers& buffers, const Read& read) const;
    template <typename Read>
    auto read_answer(const std::string& url, net::DocumentResponse& answer, Buffers& buffers,
                     const Read& read) const;
    void count(std::size_t bytes) const;

    const net::Session& session_;
    const service::Endpoints& endpoints_;
    LoadProgress progress_;
    const DocumentCache* cache_;
    mutable std::mutex progress_mutex_;
    mutable std::uint64_t received_ = 0;  // bytes of this load's documents so far, under progress_mutex_
    mutable std::uint64_t told_ = 0;      // the last count told, under progress_mutex_
    mutable bool telling_ = false;        // a thread is telling progress_, under progress_mutex_
};

inline constexpr const char* kCatalogFailureTitle = "警告";
inline constexpr const char* kCatalogFailureText = "获取资源列表失败，请手动填写资源链接，或重新打开本程序";

// The catalog, or nullopt when the load failed; no box is shown and no widget is used, so a
// program without windows loads it the same way. Runs on any thread. progress may be empty;
// cache may be null (every document fetched in full).
std::optional<ResourceMap> try_load_resource_list(const net::Session& session, const service::Endpoints& endpoints,
                                                  const LoadProgress& progress = {},
                                                  const DocumentCache* cache = nullptr);

// Shows the failure warning of a catalog load, with no owner window.
void warn_catalog_failure(core::Dialogs& dialogs);

}  // namespace venquil::catalog
