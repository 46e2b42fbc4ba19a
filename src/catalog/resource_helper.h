#pragma once

#include "catalog/book_list_reader.h"
#include "catalog/placed_index.h"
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
namespace venquil::service {
class Session;
struct Endpoints;
}  // namespace venquil::service

namespace venquil::catalog {

class DocumentCache;

// The catalog could not be built; the load is abandoned as a whole.
class CatalogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a document body as JSON; throws on anything that is not JSON. The one place where
// catalog documents are parsed, so that the parser can be exchanged.
nlohmann::json parse_document(const std::string& body);

// Real catalogs nest tags a handful of levels deep; a tag document nested deeper than this is
// refused as broken, so that no document can drive the walk (or the tree's destruction) into
// an unbounded recursion.
inline constexpr int kMaxTagDepth = 64;

// How the tag document and the book lists are read: the fast reader (which falls back to the
// JSON reader for what it refuses), or the JSON reader alone. The two must build the same tree.
enum class BookListReader { fast, json_only };

// Told the bytes of catalog documents received so far, after each document; from the loading
// thread or one of its fetching threads, one call at a time.
using LoadProgress = std::function<void(std::uint64_t bytes)>;

// Book lists fetched at once over the session: enough to fill a line while one answer is
// awaited, few enough not to crowd the service.
inline constexpr std::size_t kParallelFetches = 4;
// Book lists decoded and read at once: one per core of a small machine.
inline constexpr std::size_t kParallelReaders = 2;

// Builds the catalog tree from the service's documents. Holds no state of its own beyond one
// load's byte count; every failure throws (CatalogError or nlohmann::json's exceptions) and
// abandons the whole load. With a cache, each document is asked for with the validators of its
// kept copy, and the kept copy is used only when the service answers 304; when every document
// is the version a kept placed index was built from, the tree is built from that index instead
// of from the documents' JSON.
class resource_helper {
public:
    resource_helper(const service::Session& session, const service::Endpoints& endpoints,
                    BookListReader reader = BookListReader::fast, LoadProgress progress = {},
                    const DocumentCache* cache = nullptr)
        : session_(session), endpoints_(endpoints), reader_(reader), progress_(std::move(progress)), cache_(cache)
    {
    }

    // A children map of tag nodes from a list of hierarchy entries; none when the list is
    // empty or null. Throws CatalogError for tags nested more than kMaxTagDepth levels deep.
    static std::unique_ptr<ResourceMap> parse_hierarchy(const nlohmann::json& hierarchies);

    // Places every placeable book of one book list document (an array of objects) into tree.
    static void place_books(ResourceMap& tree, nlohmann::json& books);

    // The tag tree with every book placed; none when the hierarchy document names no tag.
    std::unique_ptr<ResourceMap> fetch_book_list() const;

    // The catalog: the tree that fetch_book_list built, which must not be none.
    ResourceMap fetch_resource_list() const;

private:
    static std::unique_ptr<ResourceMap> parse_hierarchy_at(const nlohmann::json& hierarchies, int depth);
    struct Fetched {
        std::string body;  // as sent, in identity.coding
        DocumentIdentity identity;
    };
    // A book list fetched, and read unless it is the version a placed index was built from.
    struct Arrived {
        DocumentIdentity identity;
        std::shared_ptr<const CodedText> text;
        std::optional<ReadBookList> list;
    };
    // A document's body as the service confirms it: fresh, or the kept copy after a 304; in
    // the coding it was sent in. Throws CatalogError when the request fails. Runs on any thread.
    Fetched fetch(const std::string& url) const;
    // The decoded text of a fetched document; throws CatalogError when it does not decode.
    std::string decoded(Fetched& fetched) const;
    // Runs arrive for each of urls (with its position), kParallelFetches at a time on fetching
    // threads; meanwhile runs on the calling thread once they have started, then each result
    // goes to place in the order of urls, on the calling thread.
    void fetch_in_order(const std::vector<std::string>& urls,
                        const std::function<Arrived(std::size_t, const std::string&)>& arrive,
                        const std::function<void()>& meanwhile, const std::function<void(Arrived)>& place) const;

    const service::Session& session_;
    const service::Endpoints& endpoints_;
    BookListReader reader_;
    LoadProgress progress_;
    const DocumentCache* cache_;
    mutable std::mutex progress_mutex_;
    mutable std::uint64_t received_ = 0;  // bytes of this load's documents so far, under progress_mutex_
};

inline constexpr const char* kCatalogFailureTitle = "警告";
inline constexpr const char* kCatalogFailureText = "获取资源列表失败，请手动填写资源链接，或重新打开本程序";

// The catalog, or nullopt when the load failed; no box is shown. Runs on any thread. cache may
// be null (every document fetched in full).
std::optional<ResourceMap> try_load_resource_list(const service::Session& session, const service::Endpoints& endpoints,
                                                  const LoadProgress& progress = {},
                                                  BookListReader reader = BookListReader::fast,
                                                  const DocumentCache* cache = nullptr);

// Shows the failure warning of a catalog load, with no owner window.
void warn_catalog_failure(core::Dialogs& dialogs);

// The start-up load: the catalog, or an empty one after the failure warning.
ResourceMap load_resource_list(const service::Session& session, const service::Endpoints& endpoints,
                               core::Dialogs& dialogs, BookListReader reader = BookListReader::fast,
                               const DocumentCache* cache = nullptr);

}  // namespace venquil::catalog
