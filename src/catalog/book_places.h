#pragma once

#include "catalog/resource_node.h"

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace venquil::catalog {

// Where the catalog places each book, so that a series can be saved in the catalog's order:
// the display names of the levels from the top-level tag down to the level that holds it. A
// book placed at several levels is taken at the first, depth first in catalog order. The
// index is built at the first question, on the asking thread, from a placed tree (which no
// longer changes and must outlive this); then any thread may ask.
class BookPlaces {
public:
    explicit BookPlaces(const ResourceMap& tree) : tree_(tree) {}
    BookPlaces(const BookPlaces&) = delete;
    BookPlaces& operator=(const BookPlaces&) = delete;

    // The levels of the book with this id; empty when the catalog does not place it.
    std::vector<std::string> place_of(std::string_view id) const;
    // The same for the book a page link names (its contentId); empty for a link that names none.
    std::vector<std::string> place_of_link(std::string_view page_link) const;

private:
    void build() const;

    const ResourceMap& tree_;
    mutable std::once_flag built_;
    // A book's id and the place it is found at first; places_ holds each level's path once.
    mutable std::unordered_map<std::string_view, std::size_t> book_place_;
    mutable std::vector<std::vector<std::string>> places_;
};

}  // namespace venquil::catalog
