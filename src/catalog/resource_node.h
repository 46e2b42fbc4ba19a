#pragma once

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

// The fields of a book's object that the program reads: its id, its resource_type_code, and its
// display_name. A catalog holds tens of thousands of books of which a user opens a handful, and
// the rest of each object (some twenty fields, most of the catalog's bytes) is read by nothing,
// so it is not kept. The node holds the book's name as text, which is nearly always the
// display_name, so that is only kept here when it is not text.
class BookFields {
public:
    BookFields() = default;  // no object: a tag node
    // The kept fields of a decoded object, display_name included (anything but an object gives
    // no object).
    explicit BookFields(const nlohmann::json& object);
    // kept: the JSON text of an object of the kept fields; name_in_object: whether it holds
    // display_name, else display_name is the node's name.
    BookFields(std::string kept, bool name_in_object);

    bool is_object() const { return !kept_.empty(); }
    // The value of one kept field, name being the node's; throws as nlohmann::json::at does
    // when the object lacks it (or the field is not kept), std::out_of_range for no object.
    nlohmann::json at(std::string_view key, std::string_view name) const;
    // The kept fields as an object, display_name included.
    nlohmann::json object(std::string_view name) const;

private:
    std::string kept_;
    bool name_in_object_ = false;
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
