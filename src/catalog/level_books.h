#pragma once

#include "catalog/resource_node.h"

#include <cstddef>
#include <vector>

namespace venquil::catalog {

// The entries from a top-level tag down to a level or a book, the way the selectors walk to it.
using CatalogPath = std::vector<const ResourceMap::Entry*>;

// The books under the level at the end of path that the selectors can reach, each once (the
// first place it is found), in the order the selectors list them: depth first, menu order.
// The selectors reach an entry when it is the first of its name in its level, is not named
// "---" and lies within depth levels of the top (a tag in the last of them is taken as a book,
// so the books below it are out of reach).
std::vector<CatalogPath> books_under(const CatalogPath& level, std::size_t depth);

}  // namespace venquil::catalog
