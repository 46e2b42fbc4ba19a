#include "catalog/book_list_reader.h"

#include "catalog/resource_helper.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace venquil::catalog {

namespace sj = simdjson;

namespace {

// The parse of a document, or CatalogError. Each thread keeps its parser, whose buffers then
// serve every document it reads. padded: text is readable SIMDJSON_PADDING bytes past its end,
// so the parser reads it where it lies instead of copying it (a copy of MBs into fresh pages).
sj::dom::element parse(std::string_view text, bool padded, const char* what)
{
    // A UTF-8 byte-order mark before the text is no part of the JSON.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    thread_local sj::dom::parser parser;
    // Book lists differ in size by a few KB; room for twice this one keeps the next ones from
    // each taking the parser's buffers anew (and faulting their pages in again).
    if (parser.capacity() < text.size() && parser.allocate(text.size() * 2) != sj::SUCCESS)
        throw CatalogError("no memory to read a document");
    sj::dom::element document;
    if (parser.parse(text.data(), text.size(), !padded).get(document) != sj::SUCCESS)
        throw CatalogError(what);
    return document;
}

// text, readable SIMDJSON_PADDING bytes past its end.
std::string_view padded(std::string& text)
{
    if (text.capacity() - text.size() < sj::SIMDJSON_PADDING)
        text.reserve(text.size() + sj::SIMDJSON_PADDING);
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

// A number as text, as the book's key: as nlohmann::json writes it, the form the rest of the
// program compares with.
std::string number_text(sj::dom::element number)
{
    if (number.is_uint64() || (number.is_int64() && std::int64_t(number) >= 0))
        return std::to_string(number.is_uint64() ? std::uint64_t(number) : static_cast<std::uint64_t>(std::int64_t(number)));
    if (number.is_int64())
        return std::to_string(std::int64_t(number));
    return nlohmann::json(double(number)).dump();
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

// What placing needs of one book; nullopt when its tag_paths is empty. The node keeps the
// fields the program reads (id and resource_type_code, and a title or name that is not text).
std::optional<ListedBook> listed_book(sj::dom::element element)
{
    if (!element.is_object())
        throw CatalogError("a book is not an object");
    const sj::dom::object book = element;
    std::optional<sj::dom::element> id, tag_paths, title, name, type;
    for (const sj::dom::key_value_pair pair : book) {
        if (pair.key == "id")
            id = pair.value;
        else if (pair.key == "tag_paths")
            tag_paths = pair.value;
        else if (pair.key == "title")
            title = pair.value;
        else if (pair.key == "name")
            name = pair.value;
        else if (pair.key == "resource_type_code")
            type = pair.value;
    }
    if (!tag_paths)
        throw CatalogError("a book has no tag_paths");
    if (!tag_paths->is_array())
        throw CatalogError("tag_paths is not a list");
    const sj::dom::array paths = *tag_paths;
    if (paths.size() == 0)
        return std::nullopt;
    const sj::dom::element first_path = paths.at(0);
    if (!first_path.is_string())
        throw CatalogError("a tag path is not text");

    ListedBook listed;
    listed.first_path = std::string(std::string_view(first_path));
    if (id && id->is_string())
        listed.key = std::string(std::string_view(*id));
    else if (id && id->is_number())
        listed.key = number_text(*id);
    std::string kept = "{";
    const auto keep = [&kept](std::string_view key, sj::dom::element value) {
        kept += (kept.size() > 1 ? ",\"" : "\"") + std::string(key) + "\":" + sj::minify(value);
    };
    if (id)
        keep("id", *id);
    if (type)
        keep("resource_type_code", *type);
    // Its title, else its name, else a text naming its id. One that is not text is kept as a
    // value beside the node's name, which is its JSON text.
    std::string display_name;
    const std::optional<sj::dom::element>& chosen = title ? title : name;
    if (!chosen) {
        display_name = "(未知电子课本 " + listed.key.value_or("") + ")";
    } else if (chosen->is_string()) {
        display_name = std::string(std::string_view(*chosen));
    } else {
        keep("display_name", *chosen);
        display_name = nlohmann::json::parse(sj::minify(*chosen)).dump();
    }
    kept += '}';
    listed.node = std::make_unique<resource_node>(
        resource_node::book(std::move(display_name), BookFields(std::move(kept), chosen && !chosen->is_string())));
    return listed;
}

std::unique_ptr<ResourceMap> read_tag_text(std::string_view text, bool padded)
{
    const sj::dom::element document = parse(text, padded, "the tag document is not JSON");
    if (!document.is_object())
        throw CatalogError("the tag document is not an object");
    const std::optional<sj::dom::element> hierarchies = field(document, "hierarchies");
    if (!hierarchies)
        throw CatalogError("the tag document has no hierarchies");
    return tag_map(*hierarchies, 1);
}

std::vector<ListedBook> read_list_text(std::string_view text, bool padded)
{
    const sj::dom::element document = parse(text, padded, "a book list is not JSON");
    if (!document.is_array())
        throw CatalogError("a book list is not a list");
    const sj::dom::array books = document;
    std::vector<ListedBook> listed;
    listed.reserve(books.size());
    for (const sj::dom::element book : books)
        if (std::optional<ListedBook> one = listed_book(book))
            listed.push_back(std::move(*one));
    return listed;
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

std::vector<ListedBook> read_book_list(std::string_view text)
{
    return read_list_text(text, false);
}

std::vector<ListedBook> read_book_list(std::string& text)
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

void BookPlacer::place(std::vector<ListedBook>& books)
{
    for (ListedBook& book : books) {
        resource_node* current = place_of(book.first_path);
        if (current == nullptr)
            continue;
        if (!book.key)
            throw CatalogError("a book id is missing, or neither text nor a number");
        put(*current, std::move(*book.key), std::move(book.node));
    }
    books.clear();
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
