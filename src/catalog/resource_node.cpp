#include "catalog/resource_node.h"

#include <stdexcept>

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
    // Stored first, so that the index can hold a view of the key; one hash lookup either way.
    entries_.push_back({std::move(key), std::move(node)});
    const auto [it, added] = index_.emplace(entries_.back().key, entries_.size() - 1);
    if (!added) {
        // The entry keeps its node, which takes the new one's content: a node, once stored,
        // stays where it is.
        *entries_[it->second].node = std::move(*entries_.back().node);
        entries_.pop_back();
        if (replaced)
            *replaced = true;
        return *entries_[it->second].node;
    }
    return *entries_.back().node;
}

resource_node* ResourceMap::find(std::string_view key)
{
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : entries_[it->second].node.get();
}

const resource_node* ResourceMap::find(std::string_view key) const
{
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : entries_[it->second].node.get();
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
                       nlohmann::json display_name)
    : source_(std::move(source)), offset_(offset), length_(length), display_name_(std::move(display_name))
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

nlohmann::json BookFields::at(std::string_view key) const
{
    if (display_name_ && key == "display_name")
        return *display_name_;
    return parsed().at(std::string(key));
}

nlohmann::json BookFields::object() const
{
    if (!is_object())
        return nullptr;
    nlohmann::json object = parsed();
    if (display_name_)
        object["display_name"] = *display_name_;
    return object;
}

}  // namespace venquil::catalog
