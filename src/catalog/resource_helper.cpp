#include "catalog/resource_helper.h"

#include "catalog/book_list_reader.h"
#include "catalog/document_cache.h"
#include "core/dialogs.h"
#include "service/endpoints.h"
#include "service/http_session.h"

#include <condition_variable>
#include <future>
#include <thread>

namespace venquil::catalog {

namespace {

// Runs arrive for each of urls (with its position), kParallelFetches at a time on fetching
// threads; meanwhile runs on the calling thread once they have started, then each result goes
// to place in the order of urls, on the calling thread. The first failure stops further fetches
// and is thrown here once the fetches already running have ended.
template <typename Arrived>
void fetch_in_order(const std::vector<std::string>& urls, const std::function<Arrived(const std::string&)>& arrive,
                    const std::function<void()>& meanwhile, const std::function<void(Arrived&)>& place)
{
    struct Slot {
        bool done = false;
        std::optional<Arrived> arrived;  // nullopt: the fetch or the reading failed
    };
    std::vector<Slot> arrivals(urls.size());
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t next = 0;  // under mutex
    bool abandon = false;  // under mutex: no further fetch is started
    const auto fetcher = [&] {
        while (true) {
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex);
                if (abandon || next == urls.size())
                    return;
                index = next++;
            }
            std::optional<Arrived> result;
            try {
                result = arrive(urls[index]);
            } catch (const std::exception&) {
                // Told to the placing thread as a missing document.
            }
            std::lock_guard lock(mutex);
            arrivals[index].done = true;
            abandon = abandon || !result;
            arrivals[index].arrived = std::move(result);
            arrived.notify_all();
        }
    };
    // Declared after the fetchers, so that on a throw it stops them from taking more before they
    // are joined (each fetch within the session's deadline).
    struct StopFetching {
        std::mutex& mutex;
        bool& abandon;
        ~StopFetching()
        {
            std::lock_guard lock(mutex);
            abandon = true;
        }
    };
    std::vector<std::jthread> fetchers;
    const StopFetching stop{mutex, abandon};
    for (std::size_t i = 0; i < std::min(kParallelFetches, urls.size()); ++i)
        fetchers.emplace_back(fetcher);

    meanwhile();
    for (Slot& slot : arrivals) {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&slot] { return slot.done; });
        if (!slot.arrived)
            throw CatalogError("a catalog document could not be fetched or read");
        Arrived document = std::move(*slot.arrived);
        slot.arrived.reset();
        lock.unlock();
        place(document);
    }
}

}  // namespace

nlohmann::json parse_document(const std::string& body)
{
    nlohmann::json document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded())
        throw CatalogError("a document is not JSON");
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
            cache_->store(url, {fetched.body, std::move(answer->etag), std::move(answer->last_modified)});
        else if (cache_)
            cache_->remove(url);
    }
    count(fetched.body.size());
    return fetched;
}

template <typename Read>
auto resource_helper::fetch(const std::string& url, const Read& read) const
{
    Fetched fetched = fetch_body(url, true);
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
    return read(fetched.body);
}

std::unique_ptr<ResourceMap> resource_helper::fetch_book_list() const
{
    // The tags are fetched and read while the version document and the first book lists are.
    std::future<std::unique_ptr<ResourceMap>> tags = std::async(std::launch::async, [this] {
        return fetch(endpoints_.tag_hierarchy_url(), [](const std::string& text) { return read_tag_document(text); });
    });
    const std::string urls = fetch(endpoints_.catalog_version_url(), [](const std::string& text) {
        const nlohmann::json version = parse_document(text);
        return version.at("urls").get<std::string>();
    });
    std::vector<std::string> addresses;
    for (const std::string_view address : split(urls, ','))
        addresses.emplace_back(address);

    // The book lists arrive in any order, but are placed one at a time in the order of urls, so
    // the tree is the same whatever the order of arrival.
    std::unique_ptr<ResourceMap> tree;
    ResourceMap no_tags;  // without tags a book can only be skipped or fail for want of its tag
    std::optional<BookPlacer> placer;
    fetch_in_order<std::vector<ListedBook>>(
        addresses, [this](const std::string& url) {
            return fetch(url, [](const std::string& text) { return read_book_list(text); });
        },
        [&] {
            tree = tags.get();
            placer.emplace(tree ? *tree : no_tags);
        },
        [&](std::vector<ListedBook>& books) { placer->place(books); });
    return tree;
}

ResourceMap resource_helper::fetch_resource_list() const
{
    std::unique_ptr<ResourceMap> tree = fetch_book_list();
    if (!tree)
        throw CatalogError("the tag hierarchy names no tag");
    return std::move(*tree);
}

std::optional<ResourceMap> try_load_resource_list(const service::Session& session, const service::Endpoints& endpoints,
                                                  const LoadProgress& progress, const DocumentCache* cache)
{
    try {
        return resource_helper(session, endpoints, progress, cache).fetch_resource_list();
    } catch (const std::exception&) {
        return std::nullopt;
    }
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
