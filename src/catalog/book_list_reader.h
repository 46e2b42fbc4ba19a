#pragma once

#include "catalog/resource_node.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace venquil::catalog {

// Real catalogs nest tags a handful of levels deep; a tag document nested deeper than this is
// refused as broken, so that no document can drive the walk (or the tree's destruction) into
// an unbounded recursion.
inline constexpr int kMaxTagDepth = 64;

// The tag tree of the tag document's text: a children map built from its hierarchies, none when
// they name no tag. Throws CatalogError when the text is not JSON or not a tag document, or nests
// tags more than kMaxTagDepth levels deep.
std::unique_ptr<ResourceMap> read_tag_document(std::string_view text);
// The same, reading text where it lies (it may grow its capacity by a few bytes).
std::unique_ptr<ResourceMap> read_tag_document(std::string& text);

// One book of a book list, read on a reading thread so that placing it only has to store it.
struct ListedBook {
    const char* path = nullptr;  // its first tag path, in its list's blocks
    std::uint32_t path_size = 0;
    std::optional<std::string> key;  // nullopt: no id, or one neither text nor a number
    std::unique_ptr<resource_node> node;
};

// The books of one book list, in document order. Their first tag paths, needed only until the
// books are placed, lie one after another in blocks of kPathBlock bytes, not in a string each:
// a string per book cost the placing threads a free each (of a block another thread's heap
// owns), and one block grown by doubling left its trail of freed blocks in the reading thread's
// heap, which kept them.
struct BookList {
    static constexpr std::size_t kPathBlock = 64 * 1024;

    std::vector<ListedBook> books;
    std::vector<std::unique_ptr<char[]>> blocks;
    char* free_at = nullptr;  // the room left in the last block
    std::size_t free_size = 0;

    std::string_view first_path(const ListedBook& book) const { return {book.path, book.path_size}; }
    // Keeps path in the blocks (a new one when the last has no room); where it now lies.
    const char* keep(std::string_view path);
};

// The books of a book list document that have a first tag path, in document order. Throws
// CatalogError when the text is not JSON, not a list of objects, or has a book that fails the
// load whatever the tree (no tag_paths, tag_paths not a list, a first tag path not text); what
// depends on the tree is checked when the book is placed, since a book that is skipped is not.
BookList read_book_list(std::string_view text);
// The same, reading text where it lies (it may grow its capacity by a few bytes).
BookList read_book_list(std::string& text);

// text cut at every separator, nothing trimmed.
std::vector<std::string_view> split(std::string_view text, char separator);

// Places books into one tree, or the books of a share of its top-level tags. Where a first tag
// path leads is remembered: tens of thousands of books share a few thousand paths, and a walk is
// looked up again only when a book stored since may have changed it (its key is a component of
// a remembered path, or it replaced an entry). A walk never leaves its top-level tag, so placers
// of different shares never meet.
class BookPlacer {
public:
    // Places the books whose top-level tag is the tree's share-th, (share + shares)-th, ... in
    // order; a book whose path names no top-level tag is share 0's (which fails the load).
    explicit BookPlacer(ResourceMap& tree, std::size_t share = 0, std::size_t shares = 1);

    // Places this share's books of one read book list, in order; they are moved into the tree.
    // Throws CatalogError for a book whose path fails the load, or a placed book without a
    // usable id.
    void place(BookList& list);

private:
    bool is_mine(std::string_view first_path) const;
    // The node whose children map receives a book with this first tag path; nullptr when the
    // book is skipped.
    resource_node* place_of(std::string_view first_path);
    void put(resource_node& node, std::string key, std::unique_ptr<resource_node> book);

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    ResourceMap& tree_;
    const std::size_t share_;
    std::vector<const resource_node*> tops_;  // this share's top-level tags; empty: every book's
    std::unordered_map<std::string, resource_node*, Hash, std::equal_to<>> walks_;
    std::unordered_set<std::string, Hash, std::equal_to<>> components_;  // of the paths in walks_
};

// Places lists into tree in order, as one BookPlacer placing them one after another would, with
// up to `threads` placers at once, each for a share of the top-level tags. ready(i), called from
// any of their threads, returns once lists[i] has been read; each list is emptied once placed.
// Throws what ready or placing throws (the rest stops at the next list).
void place_in_order(ResourceMap& tree, std::vector<BookList>& lists, const std::function<void(std::size_t)>& ready,
                    std::size_t threads);

}  // namespace venquil::catalog
