#include "catalog/resource_helper.h"

#include "catalog/book_list_reader.h"
#include "catalog/document_cache.h"
#include "core/dialogs.h"
#include "platform/memory_advice.h"
#include "service/endpoints.h"
#include "service/body_decoder.h"
#include "service/http_session.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace venquil::catalog {

namespace {

using nlohmann::json;

const std::string& text_field(const json& object, const char* name)
{
    return object.at(name).get_ref<const std::string&>();
}

}  // namespace

json parse_document(const std::string& body)
{
    json document = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded())
        throw CatalogError("a document is not JSON");
    return document;
}

std::unique_ptr<ResourceMap> resource_helper::parse_hierarchy(const json& hierarchies)
{
    return parse_hierarchy_at(hierarchies, 1);
}

std::unique_ptr<ResourceMap> resource_helper::parse_hierarchy_at(const json& hierarchies, int depth)
{
    if (hierarchies.is_null() || (hierarchies.is_array() && hierarchies.empty()))
        return nullptr;
    if (depth > kMaxTagDepth)
        throw CatalogError("the tag hierarchy is nested too deeply");
    if (!hierarchies.is_array())
        throw CatalogError("hierarchies is not a list");

    auto map = std::make_unique<ResourceMap>();
    for (const json& hierarchy : hierarchies) {
        const json& children = hierarchy.at("children");
        if (!children.is_array())
            throw CatalogError("children is not a list");
        for (const json& tag : children) {
            const std::string& tag_id = text_field(tag, "tag_id");
            const std::string& tag_name = text_field(tag, "tag_name");
            map->put(tag_id, resource_node::tag(tag_name, parse_hierarchy_at(tag.at("hierarchies"), depth + 1)));
        }
    }
    return map;
}

void resource_helper::place_books(ResourceMap& tree, json& books)
{
    BookPlacer placer(tree);
    catalog::place_books(placer, books);
}

resource_helper::Fetched resource_helper::fetch(const std::string& url) const
{
    std::optional<CachedDocument> kept = cache_ ? cache_->find(url) : std::nullopt;
    service::HeaderMap validators;
    if (kept && !kept->etag.empty())
        validators["If-None-Match"] = kept->etag;
    if (kept && !kept->last_modified.empty())
        validators["If-Modified-Since"] = kept->last_modified;
    // A failed request fails the load, kept copy or not: the service has confirmed nothing.
    std::optional<service::DocumentResponse> answer = session_.fetch_coded_document(url, validators);
    if (!answer)
        throw CatalogError("a catalog document could not be fetched");

    Fetched fetched;
    DocumentIdentity& identity = fetched.identity;
    identity.url = url;
    if (answer->status == 304 && kept) {
        identity.etag = std::move(kept->etag);
        identity.last_modified = std::move(kept->last_modified);
        identity.crc32 = kept->crc32;
        identity.confirmed = true;
        fetched.body = std::move(kept->body);
        identity.coding = std::move(kept->coding);
    } else {
        // Any other answer is the document now; a kept copy no longer holds. Only a whole 200
        // answer is kept, as it was sent, and only with validators to ask about it next time.
        if (cache_ && answer->status == 200)
            cache_->store(url, answer->body, answer->content_encoding, answer->etag, answer->last_modified);
        else if (kept)
            cache_->remove(url);
        if (cache_ && answer->status == 200 && (!answer->etag.empty() || !answer->last_modified.empty())) {
            identity.etag = answer->etag;
            identity.last_modified = answer->last_modified;
            identity.crc32 = document_crc32(answer->body);
            identity.confirmed = true;
        }
        fetched.body = std::move(answer->body);
        identity.coding = std::move(answer->content_encoding);
    }
    identity.size = fetched.body.size();
    {
        std::lock_guard lock(progress_mutex_);
        received_ += fetched.body.size();
        if (progress_)
            progress_(received_);
    }
    return fetched;
}

std::string resource_helper::decoded(Fetched& fetched) const
{
    if (fetched.identity.coding.empty())
        return fetched.body;
    std::optional<std::string> text =
        service::decode_body(fetched.identity.coding, fetched.body, session_.options().max_document_bytes);
    if (!text)
        throw CatalogError("a catalog document does not decode");
    fetched.identity.decoded_size = text->size();
    return std::move(*text);
}

void resource_helper::fetch_in_order(const std::vector<std::string>& urls,
                                     const std::function<Arrived(std::size_t, const std::string&)>& arrive,
                                     const std::function<void()>& meanwhile,
                                     const std::function<void(Arrived)>& place) const
{
    struct Slot {
        bool done = false;
        std::optional<Arrived> arrived;  // nullopt: the fetch or the reading failed
    };
    std::vector<Slot> arrivals(urls.size());
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t next = 0;   // under mutex
    bool abandon = false;   // under mutex: no further fetch is started

    const auto fetcher = [&] {
        // Each fetcher reads book lists into tens of thousands of small objects.
        platform::advise_huge_pages_for_heap();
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
                result = arrive(index, urls[index]);
            } catch (const std::exception&) {
                // Told to the placing thread as a missing document.
            }
            std::lock_guard lock(mutex);
            arrivals[index].done = true;
            arrivals[index].arrived = std::move(result);
            abandon = abandon || !arrivals[index].arrived;
            arrived.notify_all();
        }
    };
    // Joined when this returns or throws; the stop below is set first, so that a failure waits
    // only for the fetches already running (each within the session's deadline).
    std::vector<std::jthread> fetchers;
    struct StopFetching {
        std::mutex& mutex;
        bool& abandon;
        ~StopFetching()
        {
            std::lock_guard lock(mutex);
            abandon = true;
        }
    } stop_fetching{mutex, abandon};
    for (std::size_t i = 0; i < std::min(kParallelFetches, urls.size()); ++i)
        fetchers.emplace_back(fetcher);

    meanwhile();
    for (Slot& slot : arrivals) {
        Arrived document;
        {
            std::unique_lock lock(mutex);
            arrived.wait(lock, [&slot] { return slot.done; });
            if (!slot.arrived)
                throw CatalogError("a catalog document could not be fetched or read");
            document = std::move(*slot.arrived);
            slot.arrived.reset();
        }
        place(std::move(document));
    }
}

std::unique_ptr<ResourceMap> resource_helper::fetch_book_list() const
{
    // The placed index is only of use with a cache, and only holds trees of the fast reader.
    const bool indexed = cache_ != nullptr && reader_ == BookListReader::fast;
    // The tree's tens of thousands of nodes are built on this thread and the fetchers: in huge
    // pages, thousands of page faults fewer, each of which is dear in a virtual machine.
    const platform::LargeHeapSteps large_heap_steps;
    platform::advise_huge_pages_for_heap();
    const std::size_t limit = session_.options().max_document_bytes;

    // The tag document is fetched while the version document is, and the index read meanwhile.
    std::future<Fetched> tags_future = std::async(std::launch::async, [this] { return fetch(endpoints_.tag_hierarchy_url()); });
    std::future<std::optional<PlacedIndex>> index_future =
        std::async(indexed ? std::launch::async : std::launch::deferred, [this, indexed] {
            return indexed ? PlacedIndex::read(cache_->placed_index_path()) : std::nullopt;
        });
    Fetched version = fetch(endpoints_.catalog_version_url());
    Fetched tags = tags_future.get();
    std::optional<PlacedIndex> index = index_future.get();

    const json version_document = parse_document(decoded(version));
    const std::string& urls = text_field(version_document, "urls");
    std::vector<std::string> addresses;
    for (const std::string_view address : split(urls, ','))
        addresses.emplace_back(address);

    // Documents in load order: the tags, the version, the book lists.
    std::vector<DocumentIdentity> identities{tags.identity, version.identity};
    std::vector<Arrived> lists;
    const auto same_as_index = [&] {
        const std::size_t last = identities.size() - 1;
        return last < index->documents().size() && identities[last].same_version(index->documents()[last]);
    };
    // While every document so far is the one the index was built from, the book lists are only
    // held; the first that differs has them all placed as without an index.
    bool unchanged = index && index->documents().size() == addresses.size() + 2
                     && tags.identity.same_version(index->documents()[0])
                     && version.identity.same_version(index->documents()[1]);
    const bool index_in_use = unchanged;

    // Reading a book list is processor work: on the fetching threads, as each arrives, but no
    // more at once than there are cores to share.
    ScratchPool scratch(kParallelReaders);
    const auto read = [&](Arrived& list, std::string coded) {
        const ScratchPool::Lease lease = scratch.take();
        list.list = read_book_list(std::move(coded), list.identity.coding, limit, *lease);
        list.text = list.list->text;
        list.identity.decoded_size = list.text->decoded_size();
    };
    const auto arrive = [&](std::size_t i, const std::string& url) {
        Fetched fetched = fetch(url);
        Arrived list;
        list.identity = std::move(fetched.identity);
        const DocumentIdentity* known = index_in_use ? &index->documents()[i + 2] : nullptr;
        if (known && list.identity.same_version(*known)) {
            // The version the index was placed from: its text is only needed when a book's
            // own fields are read.
            list.identity.decoded_size = known->decoded_size;
            list.text = std::make_shared<const CodedText>(std::move(fetched.body), list.identity.coding,
                                                         known->decoded_size);
        } else {
            read(list, std::move(fetched.body));
        }
        return list;
    };

    std::unique_ptr<ResourceMap> tree;
    // Without tags a book can only be skipped or fail for want of its top-level tag.
    ResourceMap no_tags;
    std::optional<BookPlacer> placer;
    const auto place = [&](Arrived& list) {
        if (!list.list)
            read(list, list.text->coded());
        place_book_list(*placer, *list.list);
    };
    // Runs once: at the start, at the first document the index does not describe, or when the
    // index turns out damaged.
    const auto start_placing = [&] {
        const std::string tag_text = decoded(tags);
        std::optional<std::unique_ptr<ResourceMap>> fast =
            reader_ == BookListReader::fast ? read_tag_document(tag_text) : std::nullopt;
        tree = fast ? std::move(*fast) : parse_hierarchy(parse_document(tag_text).at("hierarchies"));
        placer.emplace(tree ? *tree : no_tags);
        for (Arrived& list : lists)
            place(list);
    };
    // The book lists arrive in any order, but are placed one at a time in the order of urls,
    // so the tree is the same whatever the order of arrival. The tags are read while the first
    // book lists are on their way.
    fetch_in_order(addresses, arrive, [&] {
        if (!unchanged)
            start_placing();
    }, [&](Arrived list) {
        identities.push_back(list.identity);
        lists.push_back(std::move(list));
        if (unchanged && same_as_index())
            return;
        if (unchanged) {
            unchanged = false;
            start_placing();
        } else {
            place(lists.back());
        }
    });
    const auto texts = [&] {
        std::vector<std::shared_ptr<const CodedText>> all{nullptr, nullptr};
        for (std::size_t i = 0; i < lists.size(); ++i) {
            all.push_back(lists[i].text);
            identities[i + 2].decoded_size = lists[i].text->decoded_size();
        }
        return all;
    };
    if (unchanged) {
        if (std::optional<ResourceMap> built = index->build(texts()))
            return std::make_unique<ResourceMap>(std::move(*built));
        start_placing();  // a damaged index is worth nothing
    }
    // The index read holds its file open (mapped), which Windows would not let be replaced.
    index.reset();
    if (indexed && tree) {
        // In the memory a reader's text took, which is in place by now.
        const ScratchPool::Lease lease = scratch.take();
        PlacedIndex::write(cache_->placed_index_path(), identities, texts(), *tree, std::move(scratch_text(*lease)));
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

std::optional<ResourceMap> try_load_resource_list(const service::Session& session, const service::Endpoints& endpoints,
                                                  const LoadProgress& progress, BookListReader reader,
                                                  const DocumentCache* cache)
{
    try {
        return resource_helper(session, endpoints, reader, progress, cache).fetch_resource_list();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void warn_catalog_failure(core::Dialogs& dialogs)
{
    dialogs.warning(QString::fromUtf8(kCatalogFailureTitle), QString::fromUtf8(kCatalogFailureText));
}

ResourceMap load_resource_list(const service::Session& session, const service::Endpoints& endpoints,
                               core::Dialogs& dialogs, BookListReader reader, const DocumentCache* cache)
{
    std::optional<ResourceMap> catalog = try_load_resource_list(session, endpoints, {}, reader, cache);
    if (!catalog) {
        warn_catalog_failure(dialogs);
        return {};
    }
    return std::move(*catalog);
}

}  // namespace venquil::catalog
