#include "catalog/resource_helper.h"

#include "catalog/document_cache.h"
#include "core/dialogs.h"
#include "platform/memory_advice.h"
#include "service/endpoints.h"
#include "service/http_session.h"

#include <simdjson.h>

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

// A value used as text: a string as it is, anything else as its JSON form.
std::string as_text(const json& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string book_key(const json& book)
{
    const json& id = book.at("id");
    if (!id.is_string() && !id.is_number())
        throw CatalogError("a book id is neither text nor a number");
    return as_text(id);
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// title if the object has one (whatever its value), else name, else a text naming the id.
json display_name_of(const json& book)
{
    if (const auto it = book.find("title"); it != book.end())
        return *it;
    if (const auto it = book.find("name"); it != book.end())
        return *it;
    return "(未知电子课本 " + as_text(book.at("id")) + ")";
}

// The node whose children map receives a book with this first tag path; nullptr when the book
// is skipped. Throws when the path fails the load.
resource_node* book_place(ResourceMap& tree, std::string_view first_path)
{
    const std::vector<std::string_view> components = split(first_path, '/');
    if (components.size() < 3)
        throw CatalogError("a tag path has fewer than three components");
    resource_node* top = tree.find(components[1]);
    if (top == nullptr)
        throw CatalogError("a tag path names no top-level tag");
    if (!top->has_children_field || !top->children)
        throw CatalogError("a top-level tag without children receives a book");
    if (top->children->find(components[2]) == nullptr)
        return nullptr;

    // Components that name no child at the current level are passed over.
    resource_node* current = top;
    for (std::size_t i = 2; i < components.size(); ++i) {
        if (current->children) {
            if (resource_node* child = current->children->find(components[i]))
                current = child;
        }
    }
    if (!current->children || current->children->empty()) {
        current->children = std::make_unique<ResourceMap>();
        current->has_children_field = true;
    }
    return current;
}

void place_book(ResourceMap& tree, json& book)
{
    if (!book.is_object())
        throw CatalogError("a book is not an object");
    const json& tag_paths = book.at("tag_paths");
    if (!tag_paths.is_array())
        throw CatalogError("tag_paths is not a list");
    if (tag_paths.empty())
        return;
    resource_node* current = book_place(tree, tag_paths[0].get_ref<const std::string&>());
    if (current == nullptr)
        return;

    std::string key = book_key(book);
    json name = display_name_of(book);
    std::string display_name = as_text(name);
    book["display_name"] = std::move(name);
    current->children->put(std::move(key), resource_node::book(std::move(display_name), std::move(book)));
}

namespace sj = simdjson;

// One value of a book list as a JSON value, for the few fields read as values: an id that is a
// number, a title or name that is not text.
json to_json(sj::dom::element value)
{
    switch (value.type()) {
    case sj::dom::element_type::ARRAY: {
        json array = json::array();
        for (const sj::dom::element item : sj::dom::array(value))
            array.push_back(to_json(item));
        return array;
    }
    case sj::dom::element_type::OBJECT: {
        json object = json::object();
        for (const sj::dom::key_value_pair field : sj::dom::object(value))
            object[std::string(field.key)] = to_json(field.value);
        return object;
    }
    case sj::dom::element_type::STRING:
        return std::string(std::string_view(value));
    case sj::dom::element_type::INT64: {
        // The JSON reader keeps a number without a sign unsigned.
        const std::int64_t number = value;
        return number >= 0 ? json(static_cast<std::uint64_t>(number)) : json(number);
    }
    case sj::dom::element_type::UINT64:
        return std::uint64_t(value);
    case sj::dom::element_type::DOUBLE:
        return double(value);
    case sj::dom::element_type::BOOL:
        return bool(value);
    case sj::dom::element_type::NULL_VALUE:
        break;
    }
    return nullptr;
}

// The readers of the book list documents, kept from one document to the next so that their
// buffers are allocated once.
struct BookListReaders {
    sj::dom::parser values;
    std::size_t advised = 0;  // the capacity whose buffers were advised to use huge pages
};

bool is_json_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The texts of the elements of a JSON array, in order. The text must already be known to be
// valid JSON with an array at its top: only strings and nesting need telling apart. Strings are
// skipped with memchr, which is what keeps this pass far cheaper than a second parse.
std::vector<std::string_view> element_texts(std::string_view text)
{
    std::vector<std::string_view> elements;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = static_cast<const char*>(std::memchr(begin, '[', text.size()));
    if (p == nullptr)
        return elements;
    ++p;
    const char* start = nullptr;  // where the current element began
    int depth = 1;
    auto close_element = [&](const char* stop) {
        while (stop > start && is_json_space(stop[-1]))
            --stop;
        elements.emplace_back(start, static_cast<std::size_t>(stop - start));
        start = nullptr;
    };
    for (; p < end; ++p) {
        const char c = *p;
        if (start == nullptr && depth == 1 && !is_json_space(c) && c != ']' && c != ',')
            start = p;
        if (c == '"') {
            // To the closing quote: one not preceded by an odd number of backslashes.
            for (const char* q = p + 1;;) {
                q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
                if (q == nullptr)
                    return elements;
                const char* back = q;
                while (back > p + 1 && back[-1] == '\\')
                    --back;
                if ((q - back) % 2 == 0) {
                    p = q;
                    break;
                }
                q += 1;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                if (start != nullptr)
                    close_element(p);
                break;
            }
        } else if (c == ',' && depth == 1 && start != nullptr) {
            close_element(p);
        }
    }
    return elements;
}

// Places the books of one book list document straight from its text, as place_books does from
// its JSON value. Each book keeps its object as a view into the document's text: decoding tens
// of MB of book objects into JSON values, or copying their texts, made up most of the load's
// time and memory.
void place_book_list(ResourceMap& tree, const std::shared_ptr<const std::string>& source, BookListReaders& readers,
                     BookListReader reader)
{
    const std::string& whole = *source;
    if (reader == BookListReader::json_only) {
        json books = parse_document(whole);
        resource_helper::place_books(tree, books);
        return;
    }
    // The reader's buffers are sized for the largest document so far, with room to spare:
    // a document a little larger than the one before would otherwise have them allocated (and
    // their pages faulted in) anew.
    if (readers.values.capacity() < whole.size()
        && readers.values.allocate(whole.size() + whole.size() / 4) != sj::SUCCESS)
        throw CatalogError("no memory for a book list");
    if (readers.values.capacity() != readers.advised) {
        // The tape takes 8 bytes for each byte of the largest document: tens of MB.
        readers.advised = readers.values.capacity();
        platform::advise_huge_pages(readers.values.doc.tape.get(), (readers.advised + 3) * sizeof(std::uint64_t));
        platform::advise_huge_pages(readers.values.doc.string_buf.get(), 5 * readers.advised / 3);
    }
    sj::dom::element root;
    if (readers.values.parse(whole.data(), whole.size(), false).get(root) != sj::SUCCESS) {
        // What this reader refuses (a byte-order mark, a number beyond 64 bits, ...) the JSON
        // reader decides on, as it does for every other document.
        json books = parse_document(whole);
        resource_helper::place_books(tree, books);
        return;
    }
    if (!root.is_array())
        throw CatalogError("a book list is not a list");

    // The whole text is valid JSON by now; a light pass yields each object's own text.
    const std::vector<std::string_view> texts = element_texts(whole);
    const sj::dom::array books = root;
    if (texts.size() != books.size())
        throw CatalogError("a book list could not be split into its books");
    std::size_t index = 0;
    for (const sj::dom::element book : books) {
        if (!book.is_object())
            throw CatalogError("a book is not an object");
        const std::string_view object_text = texts[index++];

        // Of a repeated field the last one counts, as in the JSON reader.
        std::optional<sj::dom::element> id, tag_paths, title, name;
        for (const sj::dom::key_value_pair field : sj::dom::object(book)) {
            if (field.key == "id")
                id = field.value;
            else if (field.key == "tag_paths")
                tag_paths = field.value;
            else if (field.key == "title")
                title = field.value;
            else if (field.key == "name")
                name = field.value;
        }
        if (!tag_paths)
            throw CatalogError("a book has no tag_paths");
        if (!tag_paths->is_array())
            throw CatalogError("tag_paths is not a list");
        const sj::dom::array paths = *tag_paths;
        if (paths.size() == 0)
            continue;
        const sj::dom::element first_path = paths.at(0);
        if (!first_path.is_string())
            throw CatalogError("a tag path is not text");
        resource_node* current = book_place(tree, std::string_view(first_path));
        if (current == nullptr)
            continue;

        if (!id)
            throw CatalogError("a book has no id");
        std::string key;
        if (id->is_string())
            key = std::string(std::string_view(*id));
        else if (id->is_number())
            key = to_json(*id).dump();
        else
            throw CatalogError("a book id is neither text nor a number");
        json name_value = title ? to_json(*title) : name ? to_json(*name) : json("(未知电子课本 " + key + ")");
        std::string display_name = as_text(name_value);
        current->children->put(std::move(key), resource_node::book(std::move(display_name),
                                                                   BookFields(source, object_text,
                                                                               std::move(name_value))));
    }
}

// A book list's body as the text its books' fields are views into.
std::shared_ptr<const std::string> book_list_source(std::string body)
{
    body.reserve(body.size() + sj::SIMDJSON_PADDING);  // the readers look a little past the end
    return std::make_shared<const std::string>(std::move(body));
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
    if (!books.is_array())
        throw CatalogError("a book list is not a list");
    for (json& book : books)
        place_book(tree, book);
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
    std::optional<service::DocumentResponse> answer = session_.fetch_document(url, validators);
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
    } else {
        // Any other answer is the document now; a kept copy no longer holds. Only a whole 200
        // answer is kept, and only with validators to ask about it next time.
        if (cache_ && answer->status == 200)
            cache_->store(url, answer->body, answer->etag, answer->last_modified);
        else if (kept)
            cache_->remove(url);
        if (cache_ && answer->status == 200 && (!answer->etag.empty() || !answer->last_modified.empty())) {
            identity.etag = answer->etag;
            identity.last_modified = answer->last_modified;
            identity.crc32 = document_crc32(answer->body);
            identity.confirmed = true;
        }
        fetched.body = std::move(answer->body);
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

void resource_helper::fetch_in_order(const std::vector<std::string>& urls,
                                     const std::function<void(Fetched)>& place) const
{
    struct Slot {
        bool done = false;
        std::optional<Fetched> body;  // nullopt: the fetch failed
    };
    std::vector<Slot> arrivals(urls.size());
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t next = 0;   // under mutex
    bool abandon = false;   // under mutex: no further fetch is started

    const auto fetcher = [&] {
        while (true) {
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex);
                if (abandon || next == urls.size())
                    return;
                index = next++;
            }
            std::optional<Fetched> body;
            try {
                body = fetch(urls[index]);
            } catch (const std::exception&) {
                // Told to the placing thread as a missing body.
            }
            std::lock_guard lock(mutex);
            arrivals[index].done = true;
            arrivals[index].body = std::move(body);
            abandon = abandon || !arrivals[index].body;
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

    for (Slot& slot : arrivals) {
        Fetched body;
        {
            std::unique_lock lock(mutex);
            arrived.wait(lock, [&slot] { return slot.done; });
            if (!slot.body)
                throw CatalogError("a catalog document could not be fetched");
            body = std::move(*slot.body);
            slot.body.reset();
        }
        place(std::move(body));
    }
}

std::unique_ptr<ResourceMap> resource_helper::fetch_book_list() const
{
    // The placed index is only of use with a cache, and only holds trees of the fast reader.
    const bool indexed = cache_ != nullptr && reader_ == BookListReader::fast;
    const std::optional<PlacedIndex> index = indexed ? PlacedIndex::read(cache_->placed_index_path()) : std::nullopt;

    // The tag document is fetched while the version document is.
    std::future<Fetched> tags_future = std::async(std::launch::async, [this] { return fetch(endpoints_.tag_hierarchy_url()); });
    Fetched version = fetch(endpoints_.catalog_version_url());
    const Fetched tags = tags_future.get();

    const json version_document = parse_document(version.body);
    const std::string& urls = text_field(version_document, "urls");
    std::vector<std::string> addresses;
    for (const std::string_view address : split(urls, ','))
        addresses.emplace_back(address);

    // Documents in load order: the tags, the version, the book lists.
    std::vector<DocumentIdentity> identities{tags.identity, version.identity};
    std::vector<std::shared_ptr<const std::string>> bodies{nullptr, nullptr};
    const auto same_as_index = [&] {
        const std::size_t last = identities.size() - 1;
        return last < index->documents().size() && identities[last].same_version(index->documents()[last]);
    };
    // While every document so far is the one the index was built from, the book lists are only
    // held; the first that differs has them all placed as without an index.
    bool unchanged = index && index->documents().size() == addresses.size() + 2
                     && tags.identity.same_version(index->documents()[0])
                     && version.identity.same_version(index->documents()[1]);

    std::unique_ptr<ResourceMap> tree;
    // Without tags a book can only be skipped or fail for want of its top-level tag.
    ResourceMap no_tags;
    BookListReaders readers;
    const auto place = [&](const std::shared_ptr<const std::string>& body) {
        place_book_list(tree ? *tree : no_tags, body, readers, reader_);
    };
    const auto start_placing = [&] {
        tree = parse_hierarchy(parse_document(tags.body).at("hierarchies"));
        for (std::size_t i = 2; i < bodies.size(); ++i)
            place(bodies[i]);
    };
    if (!unchanged)
        start_placing();
    // The book lists arrive in any order, but are placed one at a time in the order of urls,
    // so the tree is the same whatever the order of arrival.
    fetch_in_order(addresses, [&](Fetched fetched) {
        identities.push_back(std::move(fetched.identity));
        bodies.push_back(book_list_source(std::move(fetched.body)));
        if (unchanged && same_as_index())
            return;
        if (unchanged) {
            unchanged = false;
            start_placing();
        } else {
            place(bodies.back());
        }
    });
    if (unchanged) {
        if (std::optional<ResourceMap> built = index->build(bodies))
            return std::make_unique<ResourceMap>(std::move(*built));
        start_placing();  // a damaged index is worth nothing
    }
    if (indexed && tree)
        PlacedIndex::write(cache_->placed_index_path(), identities, bodies, *tree);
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
