/*
 * Keeps one level of the catalog tree as a list of entries in insertion order, with a hash table
 * of entry numbers beside it for lookup by key. Insertion goes through put, which finds or claims
 * a slot and grows the table first when it would become too full; find takes the same probe path.
 * Nodes own their child maps, which makes the tree. A book's fields are held as compact JSON text
 * and parsed again on each access.
 */
#include "catalog/resource_node.h"

#include <stdexcept>
#include <utility>

namespace venquil::catalog {

// Map and node own each other through unique_ptr, so these members are defined where both types
// are complete.
ResourceMap::ResourceMap() = default;
ResourceMap::~ResourceMap() = default;
ResourceMap::ResourceMap(ResourceMap&&) noexcept = default;
ResourceMap& ResourceMap::operator=(ResourceMap&&) noexcept = default;

resource_node& ResourceMap::put(std::string key, resource_node node, bool* replaced)
{
    return put(std::move(key), std::make_unique<resource_node>(std::move(node)), replaced);
}

resource_node& ResourceMap::put(std::string key, std::unique_ptr<resource_node> node, bool* replaced)
{
    // slot_of masks with the table size minus one, so it must not run on an empty table.
    if (index_.empty())
        grow_index(1);
    const std::uint32_t hash = hash_of(key);
    if (Slot& slot = slot_of(key, hash); slot.entry != 0) {
        // The entry keeps its node, which takes the new one's content: a node, once stored,
        // stays where it is.
        resource_node& kept = *entries_[slot.entry - 1].node;
        kept = std::move(*node);
        // Only ever set to true, so the caller has to clear it before the call.
        if (replaced)
            *replaced = true;
        return kept;
    }
    // Keeps the table at most three quarters full: with 8 slots the sixth entry fits (24 > 24
    // fails), the seventh (28 > 24) doubles it to 16.
    if ((entries_.size() + 1) * 4 > index_.size() * 3)
        grow_index(entries_.size() + 1);
    entries_.push_back({std::move(key), std::move(node)});
    // Looked up again, because growing moves the slots. Entry numbers are stored plus one, leaving
    // 0 to mean a free slot.
    Slot& slot = slot_of(entries_.back().key, hash);
    slot.entry = static_cast<std::uint32_t>(entries_.size());
    slot.hash = hash;
    return *entries_.back().node;
}

void ResourceMap::reserve(std::size_t count)
{
    entries_.reserve(count);
    if (count * 4 > index_.size() * 3)
        grow_index(count);
}

std::uint32_t ResourceMap::hash_of(std::string_view key)
{
    const std::uint64_t hash = std::hash<std::string_view>{}(key);
    // Folds the upper half in, since the mask picks a slot from the low bits alone.
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

const ResourceMap::Slot& ResourceMap::slot_of(std::string_view key, std::uint32_t hash) const
{
    // Linear probing; the table is never full, so a free slot ends every search.
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = index_[i];
        if (slot.entry == 0 || (slot.hash == hash && entries_[slot.entry - 1].key == key))
            return slot;
    }
}

ResourceMap::Slot& ResourceMap::slot_of(std::string_view key, std::uint32_t hash)
{
    return const_cast<Slot&>(std::as_const(*this).slot_of(key, hash));
}

void ResourceMap::grow_index(std::size_t count)
{
    std::size_t size = 8;
    // Doubling from 8 keeps the size a power of two, which the masks rely on.
    while (size * 3 < count * 4)
        size *= 2;
    std::vector<Slot> old = std::exchange(index_, std::vector<Slot>(size));
    const std::size_t mask = size - 1;
    for (const Slot& slot : old) {
        if (slot.entry == 0)
            continue;
        // The stored hash is enough to place a slot again; keys are already distinct and need no
        // comparing.
        std::size_t i = slot.hash & mask;
        while (index_[i].entry != 0)
            i = (i + 1) & mask;
        index_[i] = slot;
    }
}

resource_node* ResourceMap::find(std::string_view key)
{
    return const_cast<resource_node*>(std::as_const(*this).find(key));
}

const resource_node* ResourceMap::find(std::string_view key) const
{
    if (index_.empty())
        return nullptr;
    const Slot& slot = slot_of(key, hash_of(key));
    return slot.entry == 0 ? nullptr : entries_[slot.entry - 1].node.get();
}

const ResourceMap::Entry* ResourceMap::find_by_display_name(std::string_view name) const
{
    // A linear scan: display names are not indexed and may repeat, in which case the earliest
    // entry wins.
    for (const Entry& e : entries_) {
        if (e.node->display_name == name)
            return &e;
    }
    return nullptr;
}

resource_node resource_node::tag(std::string display_name, std::unique_ptr<ResourceMap> children)
{
    resource_node node;
    node.display_name = std::move(display_name);
    node.has_children_field = true;
    node.children = std::move(children);
    return node;
}

resource_node resource_node::book(std::string display_name, const nlohmann::json& object)
{
    return book(std::move(display_name), BookFields(object));
}

resource_node resource_node::book(std::string display_name, BookFields fields)
{
    resource_node node;
    node.display_name = std::move(display_name);
    node.fields = std::move(fields);
    return node;
}

BookFields::BookFields(const nlohmann::json& object)
{
    if (!object.is_object())
        return;
    nlohmann::json kept = nlohmann::json::object();
    for (const char* key : {"id", "resource_type_code", "display_name"})
        if (const auto value = object.find(key); value != object.end())
            kept[key] = *value;
    name_in_object_ = kept.contains("display_name");
    kept_ = kept.dump();
}

// The text is taken unparsed; the flag must agree with it, or object would overwrite a name the
// text holds.
BookFields::BookFields(std::string kept, bool name_in_object) : kept_(std::move(kept)), name_in_object_(name_in_object)
{
}

nlohmann::json BookFields::at(std::string_view key, std::string_view name) const
{
    if (!is_object())
        throw std::out_of_range("no object");
    if (!name_in_object_ && key == "display_name")
        return std::string(name);
    // A missing key throws the JSON library's own out_of_range, which is not the std::out_of_range
    // thrown above.
    return nlohmann::json::parse(kept_).at(std::string(key));
}

nlohmann::json BookFields::object(std::string_view name) const
{
    if (!is_object())
        return nullptr;
    nlohmann::json object = nlohmann::json::parse(kept_);
    if (!name_in_object_)
        object["display_name"] = std::string(name);
    return object;
}

}  // namespace venquil::catalog
