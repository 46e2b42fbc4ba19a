#pragma once

#include "catalog/coded_text.h"
#include "catalog/resource_node.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace venquil::catalog {

// One book of a book list as the fast reader found it: where it goes, and its node, built on
// the reading thread so that placing it only has to store it. Only what fails the load whatever
// the tree has been checked; the rest is checked when the book is placed, since a book that is
// skipped is not.
struct ListedBook {
    std::string first_path;
    std::optional<std::string> key;  // nullopt: no id, or one neither text nor a number
    std::string display_name;            // its title, else its name, as text
    std::optional<nlohmann::json> name;  // that title or name when it is not text
    std::uint64_t offset = 0;  // of its object in the document's text
    std::uint64_t length = 0;
    std::unique_ptr<resource_node> node;  // set once the document's text is held
};

// A book list document read on a fetching thread, ready to be placed in document order.
struct ReadBookList {
    std::shared_ptr<const CodedText> text;
    // The books with a first tag path, in order. Empty when fast is false.
    std::vector<ListedBook> books;
    // False when the fast reader refused the text (a byte-order mark, a number beyond 64 bits,
    // or no JSON at all): the JSON reader decides on it as it does on every other document.
    bool fast = true;
};

// The buffers one reading thread works in, kept from one document to the next so that their
// pages are faulted in once.
struct BookListScratch;

// The buffer a scratch set reads a document's text into: once the documents are read, memory
// already in place for other work of some MB (writing the placed index).
std::string& scratch_text(BookListScratch& scratch);

// A fixed number of scratch sets shared by the fetching threads: reading is processor work, so
// more readers at once than cores only cost memory.
class ScratchPool {
public:
    explicit ScratchPool(std::size_t count);
    ~ScratchPool();

    class Lease {
    public:
        Lease(ScratchPool& pool, std::unique_ptr<BookListScratch> scratch);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        BookListScratch& operator*() const { return *scratch_; }

    private:
        ScratchPool& pool_;
        std::unique_ptr<BookListScratch> scratch_;
    };
    // Waits for a free set.
    Lease take();

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<BookListScratch>> free_;
};

// Reads a book list document sent in coding (decoded to at most limit bytes). Throws
// CatalogError when the text does not decode, or when a book fails the load whatever the tree
// (not an object, no tag_paths, a first tag path that is not text).
ReadBookList read_book_list(std::string coded, std::string coding, std::size_t limit, BookListScratch& scratch);

// The tag tree of the tag document's text, as resource_helper::parse_hierarchy builds it from
// the document's hierarchies (none when it names no tag); nullopt when the fast reader refuses
// the text, which the JSON reader then decides on. Throws CatalogError for what fails the load.
std::optional<std::unique_ptr<ResourceMap>> read_tag_document(const std::string& text);

// text cut at every separator, nothing trimmed.
std::vector<std::string_view> split(std::string_view text, char separator);

// Places books into one tree. Where a first tag path leads is remembered: tens of thousands of
// books share a few thousand paths, and a walk is looked up again only when a book stored since
// may have changed it (its key is a component of a remembered path, or it replaced an entry).
class BookPlacer {
public:
    explicit BookPlacer(ResourceMap& tree) : tree_(tree) {}

    // The node whose children map receives a book with this first tag path; nullptr when the
    // book is skipped. Throws CatalogError when the path fails the load.
    resource_node* place_of(std::string_view first_path);
    // Stores book under key in the children map of node, which place_of gave.
    void put(resource_node& node, std::string key, resource_node book);
    void put(resource_node& node, std::string key, std::unique_ptr<resource_node> book);

    ResourceMap& tree() { return tree_; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    ResourceMap& tree_;
    std::unordered_map<std::string, resource_node*, Hash, std::equal_to<>> walks_;
    std::unordered_set<std::string, Hash, std::equal_to<>> components_;  // of the paths in walks_
};

// Places the books of a read book list, in order; throws CatalogError for what fails the load.
// The list's books are moved into the tree.
void place_book_list(BookPlacer& placer, ReadBookList& list);

// Places every placeable book of a book list decoded as a JSON value (an array of objects).
void place_books(BookPlacer& placer, nlohmann::json& books);

}  // namespace venquil::catalog
