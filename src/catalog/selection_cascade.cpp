#include "catalog/selection_cascade.h"

#include "service/endpoints.h"

#include <stdexcept>
#include <unordered_set>

namespace venquil::catalog {

namespace {

using nlohmann::json;

// The entry of level that a selector's value stands for; throws when level is none or holds
// no such name.
const ResourceMap::Entry& resolve(const ResourceMap* level, const std::string& display_name)
{
    if (level == nullptr)
        throw std::runtime_error("no level to look in");
    const ResourceMap::Entry* found = level->find_by_display_name(display_name);
    if (found == nullptr)
        throw std::runtime_error("no entry of that name");
    return *found;
}

bool is_empty_value(const json& value)
{
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())
        || (value.is_boolean() && !value.get<bool>()) || (value.is_number() && value == 0)
        || ((value.is_array() || value.is_object()) && value.empty());
}

}  // namespace

std::string resource_type_of(const resource_node& book)
{
    if (!book.fields.is_object())
        throw std::runtime_error("not a book");
    const json code = book.field("resource_type_code");
    if (is_empty_value(code))
        return "assets_document";
    return code.is_string() ? code.get<std::string>() : code.dump();
}

SelectionCascade::SelectionCascade(const ResourceMap& resource_list, const service::Endpoints& endpoints,
                                     LinkSink append_link)
    : resource_list_(resource_list), endpoints_(endpoints), append_link_(std::move(append_link))
{
    std::vector<std::string> first{kNoChoice};
    first.reserve(resource_list.size() + 1);
    for (const auto& entry : resource_list)
        first.push_back(entry.node->display_name);
    options.push_back(std::move(first));
    for (std::size_t i = 1; i < kSelectorCount; ++i)
        options.push_back({kNoChoice});

    event_flag = false;
    for (std::size_t i = 0; i < kSelectorCount; ++i)
        variables[i].add_observer([this, i] { selection_handler(i); });
}

void SelectionCascade::create_selectors(
    const std::function<OptionMenu*(std::size_t, const std::vector<std::string>&)>& create)
{
    drops.clear();
    for (std::size_t i = 0; i < kSelectorCount; ++i) {
        // Binding the value to its first option is a write, and runs the handler.
        variables[i].set(options[i].front());
        OptionMenu* selector = create(i, std::vector<std::string>(options[i].begin() + 1, options[i].end()));
        variables[i].set(kNoChoice);
        drops.push_back(selector);
    }
}

void SelectionCascade::selection_handler(std::size_t index)
{
    if (event_flag) {
        event_flag = false;
        return;
    }
    try {
        handle(index);
    } catch (const std::exception&) {
        // The choice leads nowhere; what was changed so far stays, and nothing is reported.
    }
}

void SelectionCascade::handle(std::size_t index)
{
    if (variables[index].get() == kNoChoice) {
        for (std::size_t j = index + 1; j < drops.size(); ++j) {
            drops[j]->replace_entries({kNoChoice});
            event_flag = true;
            variables[j].set(kNoChoice);
        }
        return;
    }

    if (index + 1 < kSelectorCount) {
        const ResourceMap* level = resolve(&resource_list_, variables[0].get()).node->children.get();
        bool end_flag = false;
        for (std::size_t s = 1; s <= index; ++s) {
            const resource_node& entry = *resolve(level, variables[s].get()).node;
            if (entry.is_book()) {
                end_flag = true;
                break;
            }
            level = entry.children.get();
        }

        std::vector<std::string> labels{kNoChoice};
        if (!end_flag && level != nullptr) {
            labels.reserve(level->size() + 1);
            for (const auto& entry : *level)
                labels.push_back(entry.node->display_name);
        }
        drops.at(index + 1)->replace_entries(labels);

        if (end_flag)
            append_book_link(resolve(level, variables[index].get()));

        for (std::size_t j = index + 2; j < drops.size(); ++j)
            drops[j]->replace_entries({kNoChoice});
        for (std::size_t j = index + 1; j < kSelectorCount; ++j) {
            event_flag = true;
            variables[j].set(kNoChoice);
        }
        return;
    }

    // The last selector: whatever it shows is taken as a book.
    const resource_node* node = resolve(&resource_list_, variables[0].get()).node.get();
    for (std::size_t s = 1; s < index; ++s)
        node = resolve(node->children.get(), variables[s].get()).node.get();
    append_book_link(resolve(node->children.get(), variables[index].get()));
}

void SelectionCascade::choose_path(const std::vector<const ResourceMap::Entry*>& path)
{
    // How far the selectors' resolution by name leads to these very entries.
    std::size_t reached = 0;
    const ResourceMap* level = &resource_list_;
    while (reached < path.size() && reached < kSelectorCount && level != nullptr) {
        const std::string& name = path[reached]->node->display_name;
        if (name == kNoChoice || level->find_by_display_name(name) != path[reached])
            break;
        level = path[reached]->node->children.get();
        ++reached;
    }
    for (std::size_t i = 0; i < reached; ++i)
        variables[i].set(path[i]->node->display_name);
    if (reached == path.size())
        return;

    // Only the book itself is out of reach: its selector shows its name, as after choosing it,
    // without the handler taking the name for the entry that hides it.
    if (reached + 1 == path.size() && reached < kSelectorCount) {
        event_flag = true;
        variables[reached].set(path.back()->node->display_name);
    }
    try {
        append_book_link(*path.back());
    } catch (const std::exception&) {
        // No type code: nothing is appended, as when the book is chosen in the selectors.
    }
}

CatalogPath SelectionCascade::chosen_path() const
{
    CatalogPath path;
    const ResourceMap* level = &resource_list_;
    for (const TextVariable& value : variables) {
        if (level == nullptr || value.get() == kNoChoice)
            break;
        const ResourceMap::Entry* entry = level->find_by_display_name(value.get());
        if (entry == nullptr)
            break;
        path.push_back(entry);
        level = entry->node->children.get();
    }
    return path;
}

std::vector<SelectionCascade::BookLink> SelectionCascade::page_links(const std::vector<CatalogPath>& books) const
{
    return book_links(books, endpoints_);
}

std::vector<SelectionCascade::BookLink> book_links(const std::vector<CatalogPath>& books,
                                                   const service::Endpoints& endpoints)
{
    std::vector<SelectionCascade::BookLink> links;
    std::unordered_set<std::string> seen;
    for (const CatalogPath& book : books) {
        try {
            std::string link = endpoints.page_link(resource_type_of(*book.back()->node), book.back()->key);
            if (seen.insert(link).second)
                links.push_back({book, std::move(link)});
        } catch (const std::exception&) {
            // No type code: no link, as in the selectors.
        }
    }
    return links;
}

void SelectionCascade::choose_books(const std::vector<BookLink>& books)
{
    // The selectors stay where the user put them (on the level whose books these are), so that
    // its button and the next choice start from there.
    for (const BookLink& book : books)
        append_link_(book.link);
}

void SelectionCascade::append_book_link(const ResourceMap::Entry& book)
{
    const std::string type = resource_type_of(*book.node);
    append_link_(endpoints_.page_link(type, book.key));
}

}  // namespace venquil::catalog
