/*
 * Walks the catalog tree depth first and maps each book id it meets to an index into a list of
 * level paths, so books of one level share a stored path.
 */
#include "catalog/book_places.h"

#include "service/link_resolver.h"

namespace venquil::catalog {

namespace {

struct Walk {
    std::unordered_map<std::string_view, std::size_t>& book_place;
    std::vector<std::vector<std::string>>& places;
    std::vector<std::string> names;  // the levels down to the one walked now
};

void walk_level(const ResourceMap& level, Walk& walk)
{
    // Must survive the recursion below, which can append places of its own: with book A, a
    // sublevel holding book B, then book C, A and C share place 0 and B gets 1.
    std::size_t place = 0;
    bool placed = false;  // whether this level's path is in places yet
    for (const ResourceMap::Entry& entry : level) {
        const resource_node& node = *entry.node;
        if (node.is_book()) {
            if (!placed) {
                walk.places.push_back(walk.names);
                place = walk.places.size() - 1;
                placed = true;
            }
            // emplace leaves an id already present untouched, so the first placement wins.
            walk.book_place.emplace(entry.key, place);
        } else if (node.children) {
            walk.names.push_back(node.display_name);
            walk_level(*node.children, walk);
            walk.names.pop_back();
        }
    }
}

}  // namespace

void BookPlaces::build() const
{
    Walk walk{book_place_, places_, {}};
    for (const ResourceMap::Entry& top : tree_) {
        // A book directly at the top has no level above it and gets no place.
        if (!top.node->children)
            continue;
        walk.names = {top.node->display_name};
        walk_level(*top.node->children, walk);
    }
}

std::vector<std::string> BookPlaces::place_of(std::string_view id) const
{
    // Threads asking during the build wait here, so the reads below need no lock.
    std::call_once(built_, [this] { build(); });
    const auto found = book_place_.find(id);
    return found == book_place_.end() ? std::vector<std::string>() : places_[found->second];
}

std::vector<std::string> BookPlaces::place_of_link(std::string_view page_link) const
{
    const std::optional<service::LinkQuery> query = service::read_link_query(page_link);
    return query ? place_of(query->content_id) : std::vector<std::string>();
}

}  // namespace venquil::catalog
