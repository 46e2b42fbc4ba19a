#include "catalog/book_list_reader.h"

#include "catalog/resource_helper.h"
#include "core/json_depth.h"
#include "core/ordered_pool.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <atomic>

namespace venquil::catalog {

namespace sj = simdjson;
namespace od = simdjson::ondemand;

namespace {

// The parse of the tag document, or CatalogError. padded: text is readable SIMDJSON_PADDING
// bytes past its end, so the parser reads it where it lies instead of copying it.
sj::dom::element parse(std::string_view text, bool padded, const char* what)
{
    thread_local sj::dom::parser parser;
    sj::dom::element document;
    if (parser.parse(text.data(), text.size(), !padded).get(document) != sj::SUCCESS)
        throw CatalogError(what);
    return document;
}

// A UTF-8 byte-order mark before the text is no part of the JSON.
std::string_view without_bom(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text;
}

// text, readable SIMDJSON_PADDING bytes past its end.
std::string_view padded(std::string& text)
{
    // The padding is written (spaces, no part of any token), so what the reader sees past the
    // end is the same on every run; the string keeps its size.
    const std::size_t size = text.size();
    text.append(sj::SIMDJSON_PADDING, ' ');
    text.resize(size);
    return text;
}

// The value of the last field called name (of a repeated field the last one counts, as in any
// JSON reader that keeps one), or nullopt.
std::optional<sj::dom::element> field(sj::dom::object object, std::string_view name)
{
    std::optional<sj::dom::element> value;
    for (const sj::dom::key_value_pair pair : object)
        if (pair.key == name)
            value = pair.value;
    return value;
}

std::unique_ptr<ResourceMap> tag_map(sj::dom::element hierarchies, int depth)
{
    if (hierarchies.is_null() || (hierarchies.is_array() && sj::dom::array(hierarchies).size() == 0))
        return nullptr;
    if (depth > kMaxTagDepth)
        throw CatalogError("the tag hierarchy is nested too deeply");
    if (!hierarchies.is_array())
        throw CatalogError("hierarchies is not a list");
    const auto at = [](sj::dom::element object, std::string_view name) {
        if (!object.is_object())
            throw CatalogError("a tag or hierarchy entry is not an object");
        const std::optional<sj::dom::element> value = field(object, name);
        if (!value)
            throw CatalogError("a tag or hierarchy entry lacks a field");
        return *value;
    };
    const auto text = [&at](sj::dom::element object, std::string_view name) {
        const sj::dom::element value = at(object, name);
        if (!value.is_string())
            throw CatalogError("a tag's id or name is not text");
        return std::string(std::string_view(value));
    };
    auto map = std::make_unique<ResourceMap>();
    for (const sj::dom::element hierarchy : sj::dom::array(hierarchies)) {
        const sj::dom::element children = at(hierarchy, "children");
        if (!children.is_array())
            throw CatalogError("children is not a list");
        for (const sj::dom::element tag : sj::dom::array(children)) {
            std::string tag_id = text(tag, "tag_id");
            std::string tag_name = text(tag, "tag_name");
            map->put(std::move(tag_id), resource_node::tag(std::move(tag_name), tag_map(at(tag, "hierarchies"), depth + 1)));
        }
    }
    return map;
}

// A value of a book that is kept: its JSON text (a scalar as it is written, an object or a list
// compacted by nlohmann, which is rare: a title that is not text), and for text or a number the
// form the program compares with (a string unescaped, a number as nlohmann::json writes it).
struct KeptValue {
    std::string json;
    od::json_type type = od::json_type::null;
    std::optional<std::string> text;
};

std::string number_text(od::value value)
{
    od::number number = value.get_number();
    if (number.is_uint64())
        return std::to_string(number.get_uint64());
    if (number.is_int64())
        return std::to_string(number.get_int64());
    return nlohmann::json(number.get_double()).dump();
}

KeptValue kept_value(od::value value)
{
    KeptValue kept;
    kept.type = value.type();
    if (kept.type == od::json_type::object || kept.type == od::json_type::array) {
        const std::string_view raw = kept.type == od::json_type::object ? od::object(value.get_object()).raw_json()
                                                                         : od::array(value.get_array()).raw_json();
        const nlohmann::json parsed = core::parse_json(raw);
        if (parsed.is_discarded())
            throw CatalogError("a book list is not JSON, or nested too deeply");
        kept.json = parsed.dump();
        return kept;
    }
    // The token is read before the value, which reading consumes; it runs to the next token.
    std::string_view token = value.raw_json_token();
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r'))
        token.remove_suffix(1);
    kept.json = std::string(token);
    if (kept.type == od::json_type::string)
        kept.text = std::string(std::string_view(value.get_string()));
    else if (kept.type == od::json_type::number)
        kept.text = number_text(value);
    else if (kept.type == od::json_type::boolean)
        (void)bool(value.get_bool());
    else if (!value.is_null())
        throw CatalogError("a book list is not JSON");
    return kept;
}

// The first tag path of a book's tag_paths, nullopt for an empty list; throws for tag_paths that
// is not a list or whose first path is not text.
std::optional<std::string_view> first_tag_path(od::value value)
{
    if (value.type() != od::json_type::array)
        throw CatalogError("tag_paths is not a list");
    for (od::value path : value.get_array()) {
        if (path.type() != od::json_type::string)
            throw CatalogError("a tag path is not text");
        return std::string_view(path.get_string());
    }
    return std::nullopt;
}

// The JSON text of a book's kept fields (id, resource_type_code, and a title or name that is not
// text) and its display name.
std::pair<std::string, std::string> kept_fields(const std::optional<KeptValue>& id, const std::optional<KeptValue>& type,
                                                const std::optional<KeptValue>& chosen, std::string_view key)
{
    std::string kept = "{";
    const auto keep = [&kept](std::string_view field_name, const KeptValue& value) {
        kept += (kept.size() > 1 ? ",\"" : "\"") + std::string(field_name) + "\":" + value.json;
    };
    if (id)
        keep("id", *id);
    if (type)
        keep("resource_type_code", *type);
    // Its title, else its name, else a text naming its id. One that is not text is kept as a
    // value beside the node's name, which is its JSON text.
    const bool name_in_object = chosen && chosen->type != od::json_type::string;
    std::string display_name = "(未知电子课本 " + std::string(key) + ")";
    if (name_in_object)
        keep("display_name", *chosen);
    if (chosen)
        display_name = name_in_object ? nlohmann::json::parse(chosen->json).dump() : *chosen->text;
    kept += '}';
    return {std::move(kept), std::move(display_name)};
}

// One book read into list, unless its tag_paths is empty. The node keeps the fields the program
// reads (id and resource_type_code, and a title or name that is not text). Of a repeated field
// the last one counts, as in any JSON reader that keeps one.
void list_book(od::value element, BookList& list)
{
    if (element.type() != od::json_type::object)
        throw CatalogError("a book is not an object");
    std::optional<KeptValue> id, type, title, name;
    std::optional<std::optional<std::string_view>> tag_path;  // set once the field is seen
    for (od::field field : element.get_object()) {
        const std::string_view field_name = field.unescaped_key();
        od::value value = field.value();
        if (field_name == "id")
            id = kept_value(value);
        else if (field_name == "tag_paths")
            tag_path = first_tag_path(value);
        else if (field_name == "title")
            title = kept_value(value);
        else if (field_name == "name")
            name = kept_value(value);
        else if (field_name == "resource_type_code")
            type = kept_value(value);
    }
    if (!tag_path)
        throw CatalogError("a book has no tag_paths");
    if (!*tag_path)
        return;

    ListedBook listed;
    listed.path = list.keep(**tag_path);
    listed.path_size = static_cast<std::uint32_t>((*tag_path)->size());
    if (id && id->text)
        listed.key = std::move(*id->text);
    const std::optional<KeptValue>& chosen = title ? title : name;
    auto [kept, display_name] = kept_fields(id, type, chosen, listed.key.value_or(""));
    const bool name_in_object = chosen && chosen->type != od::json_type::string;
    listed.node = std::make_unique<resource_node>(
        resource_node::book(std::move(display_name), BookFields(std::move(kept), name_in_object)));
    list.books.push_back(std::move(listed));
}

std::unique_ptr<ResourceMap> read_tag_text(std::string_view text, bool padded)
{
    const sj::dom::element document = parse(without_bom(text), padded, "the tag document is not JSON");
    if (!document.is_object())
        throw CatalogError("the tag document is not an object");
    const std::optional<sj::dom::element> hierarchies = field(document, "hierarchies");
    if (!hierarchies)
        throw CatalogError("the tag document has no hierarchies");
    return tag_map(*hierarchies, 1);
}

// Book lists are read on demand: each book's few fields are taken where they lie, so reading
// writes little more memory than the books it keeps (a whole-document tree of several MB per
// list costs more in freshly touched pages than the parse itself). Each fetching thread keeps
// its parser, whose buffers then serve every list it reads.
BookList read_list_text(std::string_view text, bool padded)
{
    text = without_bom(text);
    thread_local od::parser parser;
    const sj::padded_string copy = padded ? sj::padded_string() : sj::padded_string(text);
    const sj::padded_string_view input =
        padded ? sj::padded_string_view(text.data(), text.size(), text.size() + sj::SIMDJSON_PADDING)
               : sj::padded_string_view(copy);
    try {
        od::document document = parser.iterate(input);
        if (document.type() != od::json_type::array)
            throw CatalogError("a book list is not a list");
        BookList listed;
        for (od::value book : document.get_array())
            list_book(book, listed);
        // Nothing may follow the list.
        const char* rest = nullptr;
        if (document.current_location().get(rest) == sj::SUCCESS)
            throw CatalogError("a book list is not JSON");
        return listed;
    } catch (const sj::simdjson_error&) {
        throw CatalogError("a book list is not JSON");
    }
}

}  // namespace

std::unique_ptr<ResourceMap> read_tag_document(std::string_view text)
{
    return read_tag_text(text, false);
}

std::unique_ptr<ResourceMap> read_tag_document(std::string& text)
{
    return read_tag_text(padded(text), true);
}

BookList read_book_list(std::string_view text)
{
    return read_list_text(text, false);
}

BookList read_book_list(std::string& text)
{
    return read_list_text(padded(text), true);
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

const char* BookList::keep(std::string_view path)
{
    if (free_size < path.size() || blocks.empty()) {
        const std::size_t size = std::max(kPathBlock, path.size());
        blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        free_at = blocks.back().get();
        free_size = size;
    }
    char* at = free_at;
    std::copy(path.begin(), path.end(), at);
    free_at += path.size();
    free_size -= path.size();
    return at;
}

BookPlacer::BookPlacer(ResourceMap& tree, std::size_t share, std::size_t shares) : tree_(tree), share_(share)
{
    if (shares <= 1)
        return;
    std::size_t at = 0;
    for (const ResourceMap::Entry& top : tree_) {
        if (at++ % shares == share)
            tops_.push_back(top.node.get());
    }
    if (tops_.empty())
        tops_.push_back(nullptr);  // a share of no tag: none of the books is its
}

bool BookPlacer::is_mine(std::string_view first_path) const
{
    if (tops_.empty())
        return true;
    // The top-level tag is the path's second component; a path without one fails the load.
    const std::size_t first = first_path.find('/');
    const std::size_t second = first == std::string_view::npos ? first : first_path.find('/', first + 1);
    const resource_node* top =
        second == std::string_view::npos ? nullptr : tree_.find(first_path.substr(first + 1, second - first - 1));
    if (top == nullptr)
        return share_ == 0;
    return std::find(tops_.begin(), tops_.end(), top) != tops_.end();
}

void BookPlacer::place(BookList& list)
{
    for (ListedBook& book : list.books) {
        const std::string_view first_path = list.first_path(book);
        if (!is_mine(first_path))
            continue;
        resource_node* current = place_of(first_path);
        if (current == nullptr)
            continue;
        if (!book.key)
            throw CatalogError("a book id is missing, or neither text nor a number");
        put(*current, std::move(*book.key), std::move(book.node));
    }
}

void place_in_order(ResourceMap& tree, std::vector<BookList>& lists, const std::function<void(std::size_t)>& ready,
                    std::size_t threads)
{
    const std::size_t shares = std::clamp<std::size_t>(tree.size(), 1, std::max<std::size_t>(threads, 1));
    // The last placer done with a list empties it.
    std::vector<std::atomic<std::size_t>> placing(lists.size());
    for (std::atomic<std::size_t>& left : placing)
        left.store(shares, std::memory_order_relaxed);
    std::atomic<bool> failed{false};
    core::OrderedPool placers(shares, shares, [&](std::size_t share) {
        try {
            BookPlacer placer(tree, share, shares);
            for (std::size_t i = 0; i < lists.size() && !failed.load(std::memory_order_relaxed); ++i) {
                ready(i);
                placer.place(lists[i]);
                if (placing[i].fetch_sub(1, std::memory_order_acq_rel) == 1)
                    lists[i] = {};
            }
        } catch (...) {
            failed = true;
            throw;
        }
    });
    for (std::size_t share = 0; share < shares; ++share)
        placers.wait_for(share);
}

resource_node* BookPlacer::place_of(std::string_view first_path)
{
    if (const auto known = walks_.find(first_path); known != walks_.end())
        return known->second;

    const std::vector<std::string_view> components = split(first_path, '/');
    if (components.size() < 3)
        throw CatalogError("a tag path has fewer than three components");
    resource_node* top = tree_.find(components[1]);
    if (top == nullptr)
        throw CatalogError("a tag path names no top-level tag");
    if (!top->has_children_field || !top->children)
        throw CatalogError("a top-level tag without children receives a book");

    resource_node* place = nullptr;  // the book is skipped
    if (top->children->find(components[2]) != nullptr) {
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
        place = current;
    }
    walks_.emplace(std::string(first_path), place);
    for (std::size_t i = 2; i < components.size(); ++i)
        components_.emplace(components[i]);
    return place;
}

void BookPlacer::put(resource_node& node, std::string key, std::unique_ptr<resource_node> book)
{
    // A new key that a remembered walk looks up, or an entry replaced, may lead a walk elsewhere.
    const bool looked_up = components_.find(key) != components_.end();
    bool replaced = false;
    node.children->put(std::move(key), std::move(book), &replaced);
    if (looked_up || replaced) {
        walks_.clear();
        components_.clear();
    }
}

}  // namespace venquil::catalog
