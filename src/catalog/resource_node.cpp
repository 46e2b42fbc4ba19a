#include "catalog/resource_node.h"

#include <stdexcept>

namespace venquil::catalog {

resource_map::resource_map() = default;
resource_map::~resource_map() = default;
resource_map::resource_map(resource_map&&) noexcept = default;
resource_map& resource_map::operator=(resource_map&&) noexcept = default;

resource_node& resource_map::put(std::string key, resource_node node)
{
    if (const auto it = index_.find(key); it != index_.end()) {
        *entries_[it->second].node = std::move(node);
        return *entries_[it->second].node;
    }
    index_.emplace(key, entries_.size());
    entries_.push_back({std::move(key), std::make_unique<resource_node>(std::move(node))});
    return *entries_.back().node;
}

resource_node* resource_map::find(std::string_view key)
{
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : entries_[it->second].node.get();
}

const resource_node* resource_map::find(std::string_view key) const
{
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : entries_[it->second].node.get();
}

const resource_map::entry* resource_map::find_by_display_name(std::string_view name) const
{
    for (const entry& e : entries_) {
        if (e.node->display_name == name)
            return &e;
    }
    return nullptr;
}

resource_node resource_node::tag(std::string display_name, std::unique_ptr<resource_map> children)
{
    resource_node node;
    node.display_name = std::move(display_name);
    node.has_children_field = true;
    node.children = std::move(children);
    return node;
}

resource_node resource_node::book(std::string display_name, const nlohmann::json& object)
{
    return book(std::move(display_name), book_fields(object));
}

resource_node resource_node::book(std::string display_name, book_fields fields)
{
    resource_node node;
    node.display_name = std::move(display_name);
    node.fields = std::move(fields);
    return node;
}

book_fields::book_fields(const nlohmann::json& object)
{
    if (object.is_object()) {
        source_ = std::make_shared<const std::string>(object.dump());
        text_ = *source_;
    }
}

book_fields::book_fields(std::shared_ptr<const std::string> source, std::string_view text,
                         nlohmann::json display_name)
    : source_(std::move(source)), text_(text), display_name_(std::move(display_name))
{
}

nlohmann::json book_fields::at(std::string_view key) const
{
    if (display_name_ && key == "display_name")
        return *display_name_;
    if (!is_object())
        throw std::out_of_range("no object");
    return nlohmann::json::parse(text_).at(std::string(key));
}

nlohmann::json book_fields::object() const
{
    if (!is_object())
        return nullptr;
    nlohmann::json object = nlohmann::json::parse(text_);
    if (display_name_)
        object["display_name"] = *display_name_;
    return object;
}

}  // namespace venquil::catalog
