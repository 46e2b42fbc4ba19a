#pragma once

#include "catalog/coded_text.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace venquil::catalog {

struct resource_node;

// An ordered map from id to node: entries keep the order in which their keys first arrived,
// and a hash index keeps every lookup constant-time however large a level grows. The entries lie
// in one array and the index only holds their positions: an open-addressed table of a few bytes
// an entry, where a node-based map allocated once per entry, 30,000 times at start-up. A put may
// move the entries (not their nodes), as a vector's push_back does; a placed tree no longer
// changes, so what is kept of it afterwards (the search's paths) may point at its entries.
class ResourceMap {
public:
    struct Entry {
        std::string key;
        std::unique_ptr<resource_node> node;
    };

    ResourceMap();
    ~ResourceMap();
    ResourceMap(ResourceMap&&) noexcept;
    ResourceMap& operator=(ResourceMap&&) noexcept;

    // Stores node under key; a key already present keeps its position and gets the new node
    // (then *replaced, when given, is set).
    resource_node& put(std::string key, resource_node node, bool* replaced = nullptr);
    resource_node& put(std::string key, std::unique_ptr<resource_node> node, bool* replaced = nullptr);
    // Room for count entries, which are otherwise moved, and their index rebuilt, as the map grows.
    void reserve(std::size_t count);
    resource_node* find(std::string_view key);
    const resource_node* find(std::string_view key) const;

    // The first entry in order whose node's display name is name, or nullptr.
    const Entry* find_by_display_name(std::string_view name) const;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    // One place of the index: the entry's position plus one (0: free) and its key's hash.
    struct Slot {
        std::uint32_t entry = 0;
        std::uint32_t hash = 0;
    };
    static std::uint32_t hash_of(std::string_view key);
    // The slot that holds key, or the free one where it would go.
    Slot& slot_of(std::string_view key, std::uint32_t hash);
    const Slot& slot_of(std::string_view key, std::uint32_t hash) const;
    void grow_index(std::size_t count);

    std::vector<Entry> entries_;
    std::vector<Slot> index_;  // a power of two in size, at most three quarters full
};

// A book's object as the service sent it, held as the place of its JSON text in its document,
// with display_name set beside it. A catalog holds tens of thousands of books of which a user
// opens a handful: decoding every object into JSON values, or even keeping their texts decoded,
// made up most of the start-up load and its memory. Its node holds the book's name as text,
// which is nearly always the display_name, so that is only held here when it is not text.
class BookFields {
public:
    BookFields() = default;  // no object: a tag node
    // A decoded object, display_name included; anything but an object gives no object.
    explicit BookFields(const nlohmann::json& object);
    // The object whose JSON text is the length bytes at offset of source's decoded text (the
    // document it came in, shared by all of its books); display_name is added to it, or replaces
    // the one it has: the given value, or with none the node's name as text.
    BookFields(std::shared_ptr<const CodedText> source, std::uint64_t offset, std::uint64_t length,
               std::optional<nlohmann::json> display_name);

    bool is_object() const { return source_ != nullptr; }
    // The value of one field, name being the node's; throws as nlohmann::json::at does when the
    // object lacks it, and std::out_of_range when its document no longer decodes.
    nlohmann::json at(std::string_view key, std::string_view name) const;
    // The whole object, display_name included.
    nlohmann::json object(std::string_view name) const;

    // What the object is made of, so that a placed tree can be kept and rebuilt: the document
    // (its own for a decoded object), the place in its text, and whether display_name is set
    // beside it (a decoded object has its own), as the node's name or as display_name().
    const std::shared_ptr<const CodedText>& source() const { return source_; }
    std::uint64_t offset() const { return offset_; }
    std::uint64_t length() const { return length_; }
    bool name_beside() const { return name_ != Name::in_object; }
    const std::optional<nlohmann::json>& display_name() const { return display_name_; }

private:
    enum class Name : std::uint8_t { in_object, node_name, given };
    nlohmann::json parsed() const;
    nlohmann::json name_value(std::string_view name) const;

    std::shared_ptr<const CodedText> source_;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
    Name name_ = Name::in_object;
    std::optional<nlohmann::json> display_name_;  // when given
};

// A node of the catalog tree. A tag node has a children field (a map, or none); a book entry
// has no children field and carries the book's object as the service sent it, display_name
// included. A book whose path ends at another book turns that book into a node with children,
// exactly as if the field had been added to its object.
struct resource_node {
    std::string display_name;
    bool has_children_field = false;
    std::unique_ptr<ResourceMap> children;  // null: none, or no field at all
    BookFields fields;                      // the book's object; no object for a tag

    static resource_node tag(std::string display_name, std::unique_ptr<ResourceMap> children);
    static resource_node book(std::string display_name, const nlohmann::json& object);
    static resource_node book(std::string display_name, BookFields fields);

    bool is_book() const { return !has_children_field; }
    // A book's field and whole object, as fields holds them with display_name set.
    nlohmann::json field(std::string_view key) const { return fields.at(key, display_name); }
    nlohmann::json object() const { return fields.object(display_name); }
};

}  // namespace venquil::catalog
