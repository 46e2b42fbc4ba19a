#include "catalog/resource_node.h"

#include <stdexcept>
#include <utility>

namespace venquil::catalog {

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
    if (index_.empty())
        grow_index(1);
    const std::uint32_t hash = hash_of(key);
    if (Slot& slot = slot_of(key, hash); slot.entry != 0) {
        // The entry keeps its node, which takes the new one's content: a node, once stored,
        // stays where it is.
        resource_node& kept = *entries_[slot.entry - 1].node;
        kept = std::move(*node);
        if (replaced)
            *replaced = true;
        return kept;
    }
    if ((entries_.size() + 1) * 4 > index_.size() * 3)
        grow_index(entries_.size() + 1);
    entries_.push_back({std::move(key), std::move(node)});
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
    while (size * 3 < count * 4)
        size *= 2;
    std::vector<Slot> old = std::exchange(index_, std::vector<Slot>(size));
    const std::size_t mask = size - 1;
    for (const Slot& slot : old) {
        if (slot.entry == 0)
            continue;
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
    if (object.is_object()) {
        std::string text = object.dump();
        length_ = text.size();
        source_ = std::make_shared<const CodedText>(std::move(text), std::string(), length_);
    }
}

BookFields::BookFields(std::shared_ptr<const CodedText> source, std::uint64_t offset, std::uint64_t length,
                       std::optional<nlohmann::json> display_name)
    : source_(std::move(source)), offset_(offset), length_(length),
      name_(display_name ? Name::given : Name::node_name), display_name_(std::move(display_name))
{
}

nlohmann::json BookFields::parsed() const
{
    if (!is_object())
        throw std::out_of_range("no object");
    const std::optional<std::string_view> text = source_->text();
    if (!text || offset_ > text->size() || length_ > text->size() - offset_)
        throw std::out_of_range("the book's document no longer decodes");
    const std::string_view object = text->substr(static_cast<std::size_t>(offset_), static_cast<std::size_t>(length_));
    return nlohmann::json::parse(object.begin(), object.end());
}

nlohmann::json BookFields::name_value(std::string_view name) const
{
    return name_ == Name::given ? *display_name_ : nlohmann::json(std::string(name));
}

nlohmann::json BookFields::at(std::string_view key, std::string_view name) const
{
    if (name_ != Name::in_object && key == "display_name") {
        if (!is_object())
            throw std::out_of_range("no object");
        return name_value(name);
    }
    return parsed().at(std::string(key));
}

nlohmann::json BookFields::object(std::string_view name) const
{
    if (!is_object())
        return nullptr;
    nlohmann::json object = parsed();
    if (name_ != Name::in_object)
        object["display_name"] = name_value(name);
    return object;
}

}  // namespace venquil::catalog
