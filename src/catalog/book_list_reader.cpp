#include "catalog/book_list_reader.h"

#include "catalog/resource_helper.h"
#include "platform/memory_advice.h"
#include "service/body_decoder.h"

#include <simdjson.h>

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace venquil::catalog {

namespace sj = simdjson;
using nlohmann::json;

struct BookListScratch {
    std::string decoded;      // the text of the document being read
    sj::dom::parser parser;   // one book at a time, so its buffers stay small and warm
};

namespace {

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

bool is_json_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char* skip_space(const char* p, const char* end)
{
    while (p < end && is_json_space(*p))
        ++p;
    return p;
}

// 64 bytes of text, compared a byte value at a time.
class Block {
public:
#if defined(__SSE2__)
    explicit Block(const char* p)
    {
        for (int i = 0; i < 4; ++i)
            parts_[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    }
#else
    explicit Block(const char* p) : p_(p) {}
#endif

    // Bit i set where byte i is c.
    std::uint64_t equal(char c) const
    {
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi8(c);
        const auto part = [&](int i) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(parts_[i], wanted))));
        };
        return part(0) | part(1) << 16 | part(2) << 32 | part(3) << 48;
#else
        std::uint64_t bits = 0;
        for (int i = 0; i < 64; ++i)
            bits |= static_cast<std::uint64_t>(p_[i] == c) << i;
        return bits;
#endif
    }

private:
#if defined(__SSE2__)
    __m128i parts_[4];
#else
    const char* p_;
#endif
};

// Bit i set when an odd number of bits 0..i of bits are.
std::uint64_t prefix_xor(std::uint64_t bits)
{
    for (int shift = 1; shift < 64; shift *= 2)
        bits ^= bits << shift;
    return bits;
}

// Past the object that starts at p ('{'), or nullptr when the text ends first. The text is
// taken 64 bytes at a time (it is readable SIMDJSON_PADDING bytes past end): which bytes are
// inside strings follows from the quotes, and only the braces outside them are counted. Most
// of a book list is long strings, and a step per string cost more than these few per block.
// Only valid JSON has to be cut right: the object's text is then parsed in full, which refuses
// whatever this pass let through.
const char* object_end(const char* p, const char* end)
{
    int depth = 0;
    bool in_string = false;  // at the end of the block before
    bool escaping = false;   // the block before ended in a backslash that escapes
    for (; p < end; p += 64) {
        const std::uint64_t inside_text =
            end - p >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (end - p)) - 1;
        const Block block(p);
        std::uint64_t quotes = block.equal('"');
        if (escaping || block.equal('\\') != 0) {
            // Rare: drop the quotes that a backslash escapes. Valid JSON has backslashes only
            // inside strings.
            quotes = 0;
            for (int i = 0; i < 64; ++i) {
                if (escaping)
                    escaping = false;
                else if (p[i] == '\\')
                    escaping = true;
                else if (p[i] == '"')
                    quotes |= std::uint64_t{1} << i;
            }
        }
        quotes &= inside_text;
        const std::uint64_t strings = prefix_xor(quotes) ^ (in_string ? ~std::uint64_t{0} : 0);
        in_string = (strings >> 63) != 0;
        const std::uint64_t opens = block.equal('{') & ~strings & inside_text;
        std::uint64_t braces = (opens | block.equal('}')) & ~strings & inside_text;
        while (braces != 0) {
            const int at = std::countr_zero(braces);
            braces &= braces - 1;
            depth += ((opens >> at) & 1) != 0 ? 1 : -1;
            if (depth == 0)
                return p + at + 1;
        }
    }
    return nullptr;
}

// What placing needs of one book, from its parsed object; nullopt when its tag_paths is empty.
std::optional<ListedBook> listed_book(sj::dom::element book)
{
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
        return std::nullopt;
    const sj::dom::element first_path = paths.at(0);
    if (!first_path.is_string())
        throw CatalogError("a tag path is not text");

    ListedBook listed;
    listed.first_path = std::string(std::string_view(first_path));
    if (id && id->is_string())
        listed.key = std::string(std::string_view(*id));
    else if (id && id->is_number())
        listed.key = to_json(*id).dump();
    // Its title, else its name, else a text naming its id. A name that is not text is kept as
    // a value beside the object; one that is, as the node's name alone.
    if (const std::optional<sj::dom::element>& chosen = title ? title : name; !chosen) {
        listed.display_name = "(未知电子课本 " + listed.key.value_or("") + ")";
    } else if (chosen->is_string()) {
        listed.display_name = std::string(std::string_view(*chosen));
    } else {
        listed.name = to_json(*chosen);
        listed.display_name = listed.name->dump();
    }
    return listed;
}

// The books of text, which must be readable SIMDJSON_PADDING bytes past its end; false when the
// fast reader refuses it.
bool list_books(std::string_view text, sj::dom::parser& parser, std::vector<ListedBook>& books)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = skip_space(begin, end);
    if (p == end || *p != '[')
        return false;
    books.reserve(text.size() / 512);  // a book's object takes a few hundred bytes at least
    p = skip_space(p + 1, end);
    if (p < end && *p == ']') {
        ++p;
    } else {
        while (true) {
            if (p == end || *p != '{')
                return false;
            const char* const stop = object_end(p, end);
            if (stop == nullptr)
                return false;
            sj::dom::element book;
            if (parser.parse(p, static_cast<std::size_t>(stop - p), false).get(book) != sj::SUCCESS)
                return false;
            if (std::optional<ListedBook> listed = listed_book(book)) {
                listed->offset = static_cast<std::uint64_t>(p - begin);
                listed->length = static_cast<std::uint64_t>(stop - p);
                books.push_back(std::move(*listed));
            }
            p = skip_space(stop, end);
            if (p < end && *p == ',') {
                p = skip_space(p + 1, end);
                continue;
            }
            if (p < end && *p == ']') {
                ++p;
                break;
            }
            return false;
        }
    }
    return skip_space(p, end) == end;
}

// A value used as text: a string as it is, anything else as its JSON form.
std::string as_text(const json& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The children map of a hierarchies list, as resource_helper::parse_hierarchy builds it from a
// JSON value.
std::unique_ptr<ResourceMap> tag_map(sj::dom::element hierarchies, int depth)
{
    if (hierarchies.is_null() || (hierarchies.is_array() && sj::dom::array(hierarchies).size() == 0))
        return nullptr;
    if (depth > kMaxTagDepth)
        throw CatalogError("the tag hierarchy is nested too deeply");
    if (!hierarchies.is_array())
        throw CatalogError("hierarchies is not a list");
    // Of a repeated field the last one counts, as in the JSON reader.
    const auto field = [](sj::dom::element object, std::string_view name) {
        if (!object.is_object())
            throw CatalogError("a tag or hierarchy entry is not an object");
        std::optional<sj::dom::element> value;
        for (const sj::dom::key_value_pair pair : sj::dom::object(object))
            if (pair.key == name)
                value = pair.value;
        if (!value)
            throw CatalogError("a tag or hierarchy entry lacks a field");
        return *value;
    };
    const auto text = [&field](sj::dom::element object, std::string_view name) {
        const sj::dom::element value = field(object, name);
        if (!value.is_string())
            throw CatalogError("a tag's id or name is not text");
        return std::string(std::string_view(value));
    };
    auto map = std::make_unique<ResourceMap>();
    for (const sj::dom::element hierarchy : sj::dom::array(hierarchies)) {
        const sj::dom::element children = field(hierarchy, "children");
        if (!children.is_array())
            throw CatalogError("children is not a list");
        for (const sj::dom::element tag : sj::dom::array(children)) {
            std::string tag_id = text(tag, "tag_id");
            std::string tag_name = text(tag, "tag_name");
            map->put(std::move(tag_id), resource_node::tag(std::move(tag_name), tag_map(field(tag, "hierarchies"), depth + 1)));
        }
    }
    return map;
}

}  // namespace

std::optional<std::unique_ptr<ResourceMap>> read_tag_document(const std::string& text)
{
    sj::dom::parser parser;
    sj::dom::element document;
    if (parser.parse(text).get(document) != sj::SUCCESS)
        return std::nullopt;
    if (!document.is_object())
        throw CatalogError("the tag document is not an object");
    std::optional<sj::dom::element> hierarchies;
    for (const sj::dom::key_value_pair field : sj::dom::object(document))
        if (field.key == "hierarchies")
            hierarchies = field.value;
    if (!hierarchies)
        throw CatalogError("the tag document has no hierarchies");
    return tag_map(*hierarchies, 1);
}

std::string& scratch_text(BookListScratch& scratch)
{
    return scratch.decoded;
}

ScratchPool::ScratchPool(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        free_.push_back(std::make_unique<BookListScratch>());
}

ScratchPool::~ScratchPool() = default;

ScratchPool::Lease::Lease(ScratchPool& pool, std::unique_ptr<BookListScratch> scratch)
    : pool_(pool), scratch_(std::move(scratch))
{
}

ScratchPool::Lease::~Lease()
{
    std::lock_guard lock(pool_.mutex_);
    pool_.free_.push_back(std::move(scratch_));
    pool_.freed_.notify_one();
}

ScratchPool::Lease ScratchPool::take()
{
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return !free_.empty(); });
    std::unique_ptr<BookListScratch> scratch = std::move(free_.back());
    free_.pop_back();
    return Lease(*this, std::move(scratch));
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

void BookPlacer::put(resource_node& node, std::string key, resource_node book)
{
    put(node, std::move(key), std::make_unique<resource_node>(std::move(book)));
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

ReadBookList read_book_list(std::string coded, std::string coding, std::size_t limit, BookListScratch& scratch)
{
    ReadBookList list;
    std::string_view text;
    if (coding.empty()) {
        if (coded.size() > limit)
            throw CatalogError("a book list is too large");
        coded.reserve(coded.size() + sj::SIMDJSON_PADDING);  // the reader looks a little past the end
        text = coded;
    } else {
        std::string& decoded = scratch.decoded;
        // JSON decodes to some ten to twenty times its compressed size. The buffer is kept for
        // the next document, and its pages are asked to be huge: a book list is MBs of them.
        // Emptied first, so that growing it copies nothing and touches no page before the advice.
        decoded.clear();
        if (const std::size_t expected = std::min(limit, coded.size() * 20) + sj::SIMDJSON_PADDING;
            decoded.capacity() < expected) {
            decoded.reserve(expected);
            platform::advise_huge_pages(decoded.data(), decoded.capacity());
        }
        if (!service::decode_whole(coding, coded, limit, sj::SIMDJSON_PADDING, decoded))
            throw CatalogError("a book list does not decode");
        text = decoded;
    }
    const std::uint64_t size = text.size();
    if (!list_books(text, scratch.parser, list.books)) {
        list.books.clear();
        list.fast = false;
    }
    list.text = std::make_shared<const CodedText>(std::move(coded), std::move(coding), size);
    for (ListedBook& book : list.books) {
        book.node = std::make_unique<resource_node>(resource_node::book(
            std::move(book.display_name), BookFields(list.text, book.offset, book.length, std::move(book.name))));
    }
    return list;
}

void place_book_list(BookPlacer& placer, ReadBookList& list)
{
    if (!list.fast) {
        const std::optional<std::string_view> text = list.text->text();
        if (!text)
            throw CatalogError("a book list does not decode");
        json books = parse_document(std::string(*text));
        place_books(placer, books);
        return;
    }
    for (ListedBook& book : list.books) {
        resource_node* current = placer.place_of(book.first_path);
        if (current == nullptr)
            continue;
        if (!book.key)
            throw CatalogError("a book id is missing, or neither text nor a number");
        placer.put(*current, std::move(*book.key), std::move(book.node));
    }
    list.books.clear();
}

void place_books(BookPlacer& placer, json& books)
{
    if (!books.is_array())
        throw CatalogError("a book list is not a list");
    for (json& book : books) {
        if (!book.is_object())
            throw CatalogError("a book is not an object");
        const json& tag_paths = book.at("tag_paths");
        if (!tag_paths.is_array())
            throw CatalogError("tag_paths is not a list");
        if (tag_paths.empty())
            continue;
        resource_node* current = placer.place_of(tag_paths[0].get_ref<const std::string&>());
        if (current == nullptr)
            continue;

        const json& id = book.at("id");
        if (!id.is_string() && !id.is_number())
            throw CatalogError("a book id is neither text nor a number");
        std::string key = as_text(id);
        // title if the object has one (whatever its value), else name, else a text naming the id.
        json name;
        if (const auto title = book.find("title"); title != book.end())
            name = *title;
        else if (const auto other = book.find("name"); other != book.end())
            name = *other;
        else
            name = "(未知电子课本 " + key + ")";
        std::string display_name = as_text(name);
        book["display_name"] = std::move(name);
        placer.put(*current, std::move(key), resource_node::book(std::move(display_name), book));
    }
}

}  // namespace venquil::catalog
