#include "catalog/level_books.h"

#include "catalog/selection_cascade.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace venquil::catalog {

namespace {

struct Walk {
    std::size_t depth;
    std::unordered_set<std::string_view> seen;  // the keys of the books found so far
    std::vector<CatalogPath> books;
};

void walk_level(const ResourceMap& level, CatalogPath& path, Walk& walk)
{
    // The selectors find an entry by its name, so only the first of each name is reached.
    std::unordered_set<std::string_view> names;
    for (const ResourceMap::Entry& entry : level) {
        const resource_node& node = *entry.node;
        if (!names.insert(node.display_name).second || node.display_name == kNoChoice)
            continue;
        path.push_back(&entry);
        if (node.is_book()) {
            if (walk.seen.insert(entry.key).second)
                walk.books.push_back(path);
        } else if (node.children && path.size() < walk.depth) {
            walk_level(*node.children, path, walk);
        }
        path.pop_back();
    }
}

}  // namespace

std::vector<CatalogPath> books_under(const CatalogPath& level, std::size_t depth)
{
    Walk walk{depth, {}, {}};
    if (level.empty() || level.size() >= depth || level.back()->node->is_book() || !level.back()->node->children)
        return {};
    CatalogPath path = level;
    walk_level(*level.back()->node->children, path, walk);
    return std::move(walk.books);
}

}  // namespace venquil::catalog
