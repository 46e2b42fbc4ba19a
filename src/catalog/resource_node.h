#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace venquil::catalog {

struct resource_node;

// An ordered map from id to node: entries keep the order in which their keys first arrived,
// and a hash index keeps every lookup constant-time however large a level grows.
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

    // Stores node under key; a key already present keeps its position and gets the new node.
    resource_node& put(std::string key, resource_node node);
    resource_node* find(std::string_view key);
    const resource_node* find(std::string_view key) const;

    // The first entry in order whose node's display name is name, or nullptr.
    const Entry* find_by_display_name(std::string_view name) const;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
};

// A book's object as the service sent it, held as its JSON text with display_name set beside it.
// A catalog holds tens of thousands of books of which a user opens a handful: decoding every
// object into JSON values made up most of the start-up load and its memory.
class BookFields {
public:
    BookFields() = default;  // no object: a tag node
    // A decoded object; anything but an object gives no object.
    explicit BookFields(const nlohmann::json& object);
    // An object's JSON text, a view into source (the document it came in, shared by all of
    // its books rather than copied); display_name is added to it, or replaces the one it has.
    BookFields(std::shared_ptr<const std::string> source, std::string_view text, nlohmann::json display_name);

    bool is_object() const { return !text_.empty(); }
    // The value of one field; throws as nlohmann::json::at does when the object lacks it.
    nlohmann::json at(std::string_view key) const;
    // The whole object, display_name included.
    nlohmann::json object() const;

    // What the object is made of, so that a placed tree can be kept and rebuilt: the text it is
    // a view into (its own copy for a decoded object), the view, and the display_name set beside it.
    const std::shared_ptr<const std::string>& source() const { return source_; }
    std::string_view text() const { return text_; }
    const std::optional<nlohmann::json>& display_name() const { return display_name_; }

private:
    std::shared_ptr<const std::string> source_;
    std::string_view text_;
    std::optional<nlohmann::json> display_name_;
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
};

}  // namespace venquil::catalog
