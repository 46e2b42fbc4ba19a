#include "catalog/resource_node.h"

#include <stdexcept>

namespace venquil::catalog {

ResourceMap::ResourceMap() = default;
ResourceMap::~ResourceMap() = default;
ResourceMap::ResourceMap(ResourceMap&&) noexcept = default;
ResourceMap& ResourceMap::operator=(ResourceMap&&) noexcept = default;

resource_node& ResourceMap::put(std::string key, resource_node node)
{
    if (const auto it = index_.find(key); it != index_.end()) {
        *entries_[it->second].node = std::move(node);
        return *entries_[it->second].node;
    }
    index_.emplace(key, entries_.size());
    entries_.push_back({std::move(key), std::make_unique<resource_node>(std::move(node))});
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
        source_ = std::make_shared<const std::string>(object.dump());
        text_ = *source_;
    }
}

BookFields::BookFields(std::shared_ptr<const std::string> source, std::string_view text,
                         nlohmann::json display_name)
    : source_(std::move(source)), text_(text), display_name_(std::move(display_name))
{
}

nlohmann::json BookFields::at(std::string_view key) const
{
    if (display_name_ && key == "display_name")
        return *display_name_;
    if (!is_object())
        throw std::out_of_range("no object");
    return nlohmann::json::parse(text_).at(std::string(key));
}

nlohmann::json BookFields::object() const
{
    if (!is_object())
        return nullptr;
    nlohmann::json object = nlohmann::json::parse(text_);
    if (display_name_)
        object["display_name"] = *display_name_;
    return object;
}

}  // namespace venquil::catalog
