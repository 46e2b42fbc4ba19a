#include "catalog/resource_helper.h"

#include "catalog/book_list_reader.h"
#include "catalog/document_cache.h"
#include "core/dialogs.h"
#include "core/json_depth.h"
#include "core/ordered_pool.h"
#include "service/endpoints.h"
#include "service/http_session.h"

#include <future>
#include <system_error>

namespace venquil::catalog {

nlohmann::json parse_document(const std::string& body)
{
    nlohmann::json document = core::parse_json(body);
    if (document.is_discarded())
        throw CatalogError("a document is not JSON, or nested too deeply");
    return document;
}

void resource_helper::count(std::size_t bytes) const
{
    std::lock_guard lock(progress_mutex_);
    received_ += bytes;
    if (progress_)
        progress_(received_);
}

resource_helper::Fetched resource_helper::fetch_body(const std::string& url, bool revalidate) const
{
    std::optional<CachedDocument> kept = cache_ && revalidate ? cache_->find(url) : std::nullopt;
    service::HeaderMap validators;
    if (kept && !kept->etag.empty())
        validators["If-None-Match"] = kept->etag;
    if (kept && !kept->last_modified.empty())
        validators["If-Modified-Since"] = kept->last_modified;
    // A failed request fails the load, kept copy or not: the service has confirmed nothing.
    std::optional<service::DocumentResponse> answer = session_.fetch_document(url, validators);
    if (!answer)
        throw CatalogError("a catalog document could not be fetched");

    Fetched fetched;
    if (answer->status == 304 && kept) {
        fetched.body = std::move(kept->body);
        fetched.kept = true;
    } else {
        // Any other answer is the document now; a kept copy no longer holds. Only a whole 200
        // answer is kept, and only with validators to ask about it next time.
        fetched.body = std::move(answer->body);
        if (cache_ && answer->status == 200)
            fetched.fresh = CachedDocument{{}, std::move(answer->etag), std::move(answer->last_modified)};
        else if (cache_)
            cache_->remove(url);
    }
    count(fetched.body.size());
    return fetched;
}

template <typename Read>
auto resource_helper::read_confirmed(const std::string& url, Fetched& fetched, const Read& read) const
{
    if (fetched.kept) {
        try {
            return read(fetched.body);
        } catch (const std::exception&) {
            // The copy was damaged after it was kept (a disk, a hand): worth nothing; the
            // service's own document decides.
            cache_->remove(url);
            fetched = fetch_body(url, false);
        }
    }
    auto read_result = read(fetched.body);
    // A document the service sent afresh is kept once it has been read, so a copy that does not
    // read is never kept. It is written at once on a thread of its own, while the other
    // documents still arrive and the catalog is placed: neither waits for the disk.
    if (fetched.fresh) {
        fetched.fresh->body = std::move(fetched.body);
        std::lock_guard lock(keep_mutex_);
        try {
            keeping_.push_back(std::async(std::launch::async, [this, url, document = std::move(*fetched.fresh)] {
                cache_->store(url, document);
            }));
        } catch (const std::system_error&) {
            // No thread for it: only the kept copy is lost, and the next start fetches it again.
        }
    }
    return read_result;
}

resource_helper::~resource_helper()
{
    std::lock_guard lock(keep_mutex_);
    for (const std::future<void>& written : keeping_)
        written.wait();
}

std::unique_ptr<ResourceMap> resource_helper::fetch_book_list() const
{
    // The tags are fetched and read while the version document and the first book lists are.
    std::future<std::unique_ptr<ResourceMap>> tags = std::async(std::launch::async, [this] {
        const std::string url = endpoints_.tag_hierarchy_url();
        Fetched fetched = fetch_body(url, true);
        return read_confirmed(url, fetched, [](std::string& text) { return read_tag_document(text); });
    });
    const std::string version_url = endpoints_.catalog_version_url();
    Fetched version = fetch_body(version_url, true);
    const std::string urls = read_confirmed(version_url, version, [](std::string& text) {
        return parse_document(text).at("urls").get<std::string>();
    });
    std::vector<std::string> addresses;
    for (const std::string_view address : split(urls, ','))
        addresses.emplace_back(address);

    // The book lists are fetched and read kParallelFetches at a time and arrive in any order, but
    // are placed one at a time in the order of urls on this thread, so the tree is the same
    // whatever the order of arrival. The tags are read meanwhile.
    std::vector<std::vector<ListedBook>> lists(addresses.size());
    core::OrderedPool fetches(addresses.size(), kParallelFetches, [&](std::size_t i) {
        Fetched fetched = fetch_body(addresses[i], true);
        lists[i] = read_confirmed(addresses[i], fetched, [](std::string& text) { return read_book_list(text); });
    });
    std::unique_ptr<ResourceMap> tree = tags.get();
    ResourceMap no_tags;  // without tags a book can only be skipped or fail for want of its tag
    BookPlacer placer(tree ? *tree : no_tags);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        fetches.wait_for(i);
        placer.place(lists[i]);
    }
    return tree;
}

ResourceMap resource_helper::fetch_resource_list() const
{
    std::unique_ptr<ResourceMap> tree = fetch_book_list();
    if (!tree)
        throw CatalogError("the tag hierarchy names no tag");
    return std::move(*tree);
}

void load_resource_list_then_keep(const service::Session& session, const service::Endpoints& endpoints,
                                  const LoadProgress& progress, const DocumentCache* cache,
                                  const std::function<void(std::optional<ResourceMap>)>& built)
{
    const resource_helper helper(session, endpoints, progress, cache);
    std::optional<ResourceMap> tree;
    try {
        tree = helper.fetch_resource_list();
    } catch (const std::exception&) {
        tree.reset();
    }
    // The helper then waits for the documents that read, which are kept for the next start
    // even when another one failed.
    built(std::move(tree));
}

std::optional<ResourceMap> try_load_resource_list(const service::Session& session, const service::Endpoints& endpoints,
                                                  const LoadProgress& progress, const DocumentCache* cache)
{
    std::optional<ResourceMap> loaded;
    load_resource_list_then_keep(session, endpoints, progress, cache,
                                 [&loaded](std::optional<ResourceMap> tree) { loaded = std::move(tree); });
    return loaded;
}

void warn_catalog_failure(core::Dialogs& dialogs)
{
    dialogs.warning(QString::fromUtf8(kCatalogFailureTitle), QString::fromUtf8(kCatalogFailureText));
}

ResourceMap load_resource_list(const service::Session& session, const service::Endpoints& endpoints,
                               core::Dialogs& dialogs, const DocumentCache* cache)
{
    std::optional<ResourceMap> catalog = try_load_resource_list(session, endpoints, {}, cache);
    if (!catalog) {
        warn_catalog_failure(dialogs);
        return {};
    }
    return std::move(*catalog);
}

}  // namespace venquil::catalog
