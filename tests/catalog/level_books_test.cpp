/*
 * Checks which books are gathered under a level of the catalog, in what order, and how they turn
 * into page links. The first test walks a tree by keys with path_to, hands the path to books_under
 * and compares the books as one string of keys. The second gets its path from a SelectionCascade
 * by setting selectors from the top, and passes the books on to page_links. Paths hold pointers to
 * entries of the tree, so a tree has to outlive the paths taken from it.
 */
#include "catalog/level_books.h"
#include "catalog/selection_cascade.h"
#include "catalog_testing.h"
#include "service/endpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace venquil::catalog {
namespace {

using testing::add_book;
using testing::add_tag;

// The entries named by keys, from the top down.
CatalogPath path_to(const ResourceMap& top, const std::vector<std::string>& keys)
{
    CatalogPath path;
    const ResourceMap* level = &top;
    for (const std::string& key : keys) {
        for (const auto& entry : *level) {
            // Each key has to occur exactly once in its level: the scan goes on after a match, so
            // a second one would join the path too, and a missing first key would leave path empty
            // for back() below.
            if (entry.key == key)
                path.push_back(&entry);
        }
        // May be null for an entry without children, so such a key can only come last, as b2 does
        // in the cases below.
        level = path.back()->node->children.get();
    }
    return path;
}

// Keeps the order and any repeats, so one string comparison checks both.
std::string keys_of(const std::vector<CatalogPath>& books)
{
    std::string out;
    for (const CatalogPath& book : books)
        out += (out.empty() ? "" : " ") + book.back()->key;
    return out;
}

TEST(LevelBooksTest, BooksUnderALevelInTheSelectorsOrder)
{
    const ResourceMap levels = testing::level_catalog();
    const ResourceMap deep = testing::small_catalog();
    const struct {
        const char* name;
        const ResourceMap& top;
        std::vector<std::string> level;
        // Counted from the top of the tree, not from the chosen level: with l4 as the fourth entry
        // and a depth of 7, b8 drops out while b7 stays.
        std::size_t depth;
        const char* expected;
    } cases[] = {
        {"a level of books", levels, {"p", "m", "pep", "g1"}, kSelectorCount, "b1 b2"},
        {"sub-levels, depth first", levels, {"p", "m", "pep"}, kSelectorCount, "b1 b2 b3"},
        // b1 once; the second 人教版 and "---" are out of the selectors' reach.
        {"shared and hidden", levels, {"p", "m"}, kSelectorCount, "b1 b2 b3 b4"},
        {"a book", levels, {"p", "m", "pep", "g1", "b2"}, kSelectorCount, ""},
        {"no level", levels, {}, kSelectorCount, ""},
        // A book in the last selector is reached, a tag there leads no further.
        {"eight levels", deep, {"h", "l2", "l3", "l4"}, kSelectorCount, "b8 b7 nb"},
        {"seven levels", deep, {"h", "l2", "l3", "l4"}, 7, "b7 nb"},
        {"the level in the last selector", deep, {"h", "l2", "l3", "l4", "l5", "l6", "l7", "t8"}, kSelectorCount, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keys_of(books_under(path_to(c.top, c.level), c.depth)), c.expected);
    }
}

TEST(LevelBooksTest, TheChosenLevelAndItsLinks)
{
    const ResourceMap top = testing::small_catalog();
    const service::Endpoints endpoints;
    std::vector<std::string> appended;
    SelectionCascade cascade(top, endpoints, [&](const std::string& link) { appended.push_back(link); });
    EXPECT_TRUE(cascade.chosen_path().empty());
    // The selectors are set by display name, while the path is checked by key: 四 is the entry l4.
    cascade.variables[0].set("初中");
    cascade.variables[1].set("二");
    cascade.variables[2].set("三");
    cascade.variables[3].set("四");
    const CatalogPath level = cascade.chosen_path();
    ASSERT_EQ(level.size(), 4u);
    EXPECT_EQ(level.back()->key, "l4");

    // 无码书 has no type code and so no link.
    const auto links = cascade.page_links(books_under(level, kSelectorCount));
    // The same level gave b8, b7 and nb in the test above; two of the three yield links, in the
    // order of the books.
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].link, endpoints.page_link("assets_document", "b8"));
    EXPECT_EQ(links[1].link, endpoints.page_link("assets_video", "b7"));
    // page_links hands its links back as a result and leaves the cascade's callback alone; setting
    // the selectors did not call it either.
    EXPECT_TRUE(appended.empty());
}

}  // namespace
}  // namespace venquil::catalog
