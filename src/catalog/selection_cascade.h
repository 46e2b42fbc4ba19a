#pragma once

#include "catalog/level_books.h"
#include "catalog/resource_node.h"
#include "catalog/text_variable.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace venquil::service {
struct Endpoints;
}

namespace venquil::catalog {

inline constexpr std::size_t kSelectorCount = 8;
// The value and entry that stand for no choice.
inline constexpr const char* kNoChoice = "---";

// What the cascade needs of one selector besides its value: its menu.
class OptionMenu {
public:
    virtual ~OptionMenu() = default;
    // Replaces the menu's entries by plain entries; choosing one writes its label into the
    // selector's value.
    virtual void replace_entries(const std::vector<std::string>& labels) = 0;
};

// The state behind the eight cascading selectors and the handler that observes their values.
// Lives on the UI thread; resource_list is only read.
class SelectionCascade {
public:
    using LinkSink = std::function<void(const std::string& link)>;

    // Builds options from resource_list, creates the values and makes selection_handler
    // observe each of them.
    SelectionCascade(const ResourceMap& resource_list, const service::Endpoints& endpoints,
                      LinkSink append_link);
    SelectionCascade(const SelectionCascade&) = delete;
    SelectionCascade& operator=(const SelectionCascade&) = delete;

    // Creates the selectors in index order: each is made by create(i, its initial menu entries)
    // while its value holds its first option, then its value is set to "---" and it joins drops.
    // The handler runs on each of these writes and changes nothing.
    void create_selectors(const std::function<OptionMenu*(std::size_t, const std::vector<std::string>&)>& create);

    // Runs on every write of variables[index]. A failure (a book without resource_type_code,
    // a name that no longer resolves) ends the handling quietly, leaving what it has changed.
    void selection_handler(std::size_t index);

    // Walks the selectors to a book found another way (path: the entries from the top-level
    // tag down to the book) by writing each name in order, as the user's choices would; the
    // last write appends the book's page link as choosing it does. Where the selectors cannot
    // reach the book itself (an entry of the same name before one on its way, a tag named
    // "---", more levels than selectors), they stop at the last entry on its way that they
    // reach, and the book's own page link is appended.
    void choose_path(const std::vector<const ResourceMap::Entry*>& path);

    // The entries the selectors' values name, from the first down to the deepest chosen one
    // (up to the first "---" or a name that does not resolve).
    CatalogPath chosen_path() const;

    // A book to add and its page link.
    struct BookLink {
        CatalogPath path;
        std::string link;
    };
    // The page links of books (their paths), each link once, in order; a book without a type
    // code has none, as when it is chosen in the selectors.
    std::vector<BookLink> page_links(const std::vector<CatalogPath>& books) const;
    // Appends the links of books in order; the selectors stay where they are.
    void choose_books(const std::vector<BookLink>& books);

    // The initial menu of each selector: its first element is the initial value.
    std::vector<std::vector<std::string>> options;
    std::array<TextVariable, kSelectorCount> variables;
    // While set, the next handler run only clears it.
    bool event_flag = false;
    // The selectors created so far, in index order.
    std::vector<OptionMenu*> drops;

private:
    void handle(std::size_t index);
    void append_book_link(const ResourceMap::Entry& book);

    const ResourceMap& resource_list_;
    const service::Endpoints& endpoints_;
    LinkSink append_link_;
};

// The page links of books (their paths), each link once, in order, as the selectors add them; a
// book without a type code has none. The window's 添加本级全部教材 and the command line's
// catalog --links both list a level's books this way.
std::vector<SelectionCascade::BookLink> book_links(const std::vector<CatalogPath>& books,
                                                   const service::Endpoints& endpoints);

// contentType of a book's page link: its resource_type_code, "assets_document" when that is
// empty; throws when the field is missing.
std::string resource_type_of(const resource_node& book);

}  // namespace venquil::catalog
