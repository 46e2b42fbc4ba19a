#include "catalog/resource_helper.h"

#include "catalog/book_list_reader.h"
#include "catalog/document_cache.h"
#include "core/dialogs.h"
#include "core/json_depth.h"
#include "core/ordered_pool.h"
#include "service/endpoints.h"
#include "net/http_session.h"
#include "net/transfer_engine.h"

#include <future>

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
    // Documents are read on several threads; one of them tells progress at a time, outside the
    // lock, and goes on until it has told the latest count, so counts are told in order and the
    // others never wait for the callback.
    std::unique_lock lock(progress_mutex_);
    received_ += bytes;
    if (!progress_ || telling_)
        return;
    telling_ = true;
    while (told_ != received_) {
        const std::uint64_t now = received_;
        told_ = now;
        lock.unlock();
        progress_(now);
        lock.lock();
    }
    telling_ = false;
}

struct resource_helper::Asked {
    std::string url;
    std::optional<CachedDocument> kept;  // the kept copy's validators (its body not read yet)
    net::PendingDocument request;
};

resource_helper::Asked resource_helper::ask(const std::string& url, bool held, net::RequestLane* lane,
                                            std::string buffer) const
{
    std::optional<CachedDocument> kept = cache_ ? cache_->validators(url) : std::nullopt;
    net::HeaderMap validators;
    if (kept && !kept->etag.empty())
        validators["If-None-Match"] = kept->etag;
    if (kept && !kept->last_modified.empty())
        validators["If-Modified-Since"] = kept->last_modified;
    net::PendingDocument request = session_.start_document(url, validators, held, std::move(buffer), lane);
    return Asked{url, std::move(kept), std::move(request)};
}

template <typename Read>
auto resource_helper::settle(Asked& asked, Buffers& buffers, const Read& read) const
{
    using Result = decltype(read(buffers.copy));
    std::optional<Result> from_copy;
    if (asked.kept) {
        // A changed document's body comes while the copy is read; only a 304 makes it count.
        asked.request.release(std::move(buffers.body));
        if (cache_->read(asked.url, *asked.kept, buffers.copy)) {
            try {
                from_copy.emplace(read(buffers.copy));
            } catch (const std::exception&) {
                // Damaged after it was kept (a disk, a hand): worth nothing if it is confirmed.
            }
        }
    }
    // A failed request fails the load, kept copy or not: the service has confirmed nothing.
    std::optional<net::DocumentResponse> answer = asked.request.take();
    if (!answer)
        throw CatalogError("a catalog document could not be fetched");
    if (answer->status == 304 && asked.kept) {
        if (from_copy) {
            buffers.body = std::move(answer->body);
            count(buffers.copy.size());
            return std::move(*from_copy);
        }
        // The service's own document decides.
        cache_->remove(asked.url);
        answer = session_.start_document(asked.url, {}, false, std::move(answer->body)).take();
        if (!answer)
            throw CatalogError("a catalog document could not be fetched");
    }
    return read_answer(asked.url, *answer, buffers, read);
}

template <typename Read>
auto resource_helper::read_answer(const std::string& url, net::DocumentResponse& answer, Buffers& buffers,
                                  const Read& read) const
{
    count(answer.body.size());
    // Any answer is the document now; a kept copy no longer holds. Only a 200 answer that has
    // read is kept (and only with validators to ask about it next time), written from the
    // buffer it was read in before that buffer takes the next document.
    if (cache_ && answer.status != 200)
        cache_->remove(url);
    try {
        auto result = read(answer.body);
        if (cache_ && answer.status == 200)
            cache_->store(url, answer.body, answer.etag, answer.last_modified);
        buffers.body = std::move(answer.body);
        return result;
    } catch (...) {
        if (cache_)
            cache_->remove(url);
        throw;
    }
}

std::unique_ptr<ResourceMap> resource_helper::fetch_book_list() const
{
    // The tag and version documents are asked for at once; the tags are read on a thread of
    // their own while the version document and the book lists are.
    Asked tag_document = ask(endpoints_.tag_hierarchy_url(), false);
    Asked version_document = ask(endpoints_.catalog_version_url(), false);
    std::future<std::unique_ptr<ResourceMap>> tags = std::async(std::launch::async, [this, &tag_document] {
        Buffers buffers;
        return settle(tag_document, buffers, [](std::string& text) { return read_tag_document(text); });
    });
    Buffers version_buffers;
    const std::string urls = settle(version_document, version_buffers, [](std::string& text) {
        return parse_document(text).at("urls").get<std::string>();
    });
    std::vector<std::string> addresses;
    for (const std::string_view address : split(urls, ','))
        addresses.emplace_back(address);

    // Every book list with a kept copy is asked about now, held: the answers (304s, mostly)
    // come while the copies are read, and a changed list's body only once its reader is ready
    // for it. They leave in order over a few connections (a 304 frees its connection at once,
    // a changed list once its reader has taken it), so that no handshake is made for each. The
    // other lists are fetched in full as their reader comes to them, so that a first start
    // holds a few bodies at a time, not the catalog.
    net::RequestLane questions(kParallelFetches);
    std::vector<std::optional<Asked>> asked(addresses.size());
    if (cache_) {
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            if (cache_->validators(addresses[i]))
                asked[i].emplace(ask(addresses[i], true, &questions));
        }
    }
    // The book lists are read kParallelFetches at a time and arrive in any order, but are
    // placed in the order of urls (the books of each top-level tag on a thread of their own), so
    // the tree is the same whatever the order of arrival. The tags are read meanwhile.
    std::vector<BookList> lists(addresses.size());
    core::OrderedPool reads(addresses.size(), kParallelFetches, [&](std::size_t i) {
        // Each reading thread's buffers serve every list it reads, and go with the thread.
        thread_local Buffers buffers;
        if (!asked[i])
            asked[i].emplace(ask(addresses[i], false, nullptr, std::move(buffers.body)));
        lists[i] = settle(*asked[i], buffers, [](std::string& text) { return read_book_list(text); });
        asked[i].reset();
    });
    std::unique_ptr<ResourceMap> tree = tags.get();
    ResourceMap no_tags;  // without tags a book can only be skipped or fail for want of its tag
    place_in_order(tree ? *tree : no_tags, lists, [&reads](std::size_t i) { reads.wait_for(i); }, kPlacingThreads);
    return tree;
}

ResourceMap resource_helper::fetch_resource_list() const
{
    std::unique_ptr<ResourceMap> tree = fetch_book_list();
    if (!tree)
        throw CatalogError("the tag hierarchy names no tag");
    return std::move(*tree);
}

std::optional<ResourceMap> try_load_resource_list(const net::Session& session, const service::Endpoints& endpoints,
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

}  // namespace venquil::catalog
