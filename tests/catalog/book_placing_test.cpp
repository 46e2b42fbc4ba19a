#include "catalog/book_list_reader.h"
#include "catalog/resource_helper.h"
#include "catalog_testing.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace venquil::catalog {
namespace {

using testing::render;
using testing::render_all;

// Three top-level tags: T (with levels A and E), U (with P) and W (with Q).
const std::string kTags = R"({"hierarchies":[{"children":[
  {"tag_id":"T","tag_name":"Top","hierarchies":[{"children":[
    {"tag_id":"A","tag_name":"Alpha","hierarchies":[{"children":[]}]},
    {"tag_id":"E","tag_name":"Empty","hierarchies":[{"children":[]}]}]}]},
  {"tag_id":"U","tag_name":"Upper","hierarchies":[{"children":[{"tag_id":"P","tag_name":"Pe","hierarchies":[]}]}]},
  {"tag_id":"W","tag_name":"Wide","hierarchies":[{"children":[{"tag_id":"Q","tag_name":"Qu","hierarchies":[]}]}]}]}]})";

std::string book(const std::string& id, const std::string& path, const std::string& title = "")
{
    return nlohmann::json{{"id", id}, {"tag_paths", {path}}, {"title", title.empty() ? "b" + id : title}}.dump();
}

std::string list_of(const std::vector<std::string>& books)
{
    std::string out = "[";
    for (const std::string& b : books)
        out += (out.size() > 1 ? "," : "") + b;
    return out + "]";
}

// The tree that placing lists gives with `threads` placers; ready reads each list on demand.
std::string placed(const std::string& tags, const std::vector<std::string>& texts, std::size_t threads)
{
    std::unique_ptr<ResourceMap> tree = read_tag_document(tags);
    std::vector<BookList> lists(texts.size());
    std::vector<std::once_flag> read(texts.size());
    // A list is only there once ready has returned for it: a placer that looked sooner would
    // find it empty and place nothing of it.
    place_in_order(*tree, lists,
                   [&](std::size_t i) { std::call_once(read[i], [&] { lists[i] = read_book_list(texts[i]); }); },
                   threads);
    for (const BookList& list : lists)
        EXPECT_TRUE(list.books.empty() && list.blocks.empty()) << "a placed list is emptied";
    return render(*tree);
}

// Placed by several threads, each for a share of the top-level tags, the tree is the one
// placing every book in order on one thread gives.
TEST(BookPlacingTest, PlacedInParallelAsInOrder)
{
    struct Case {
        const char* what;
        std::vector<std::string> lists;
        std::string tree;
    };
    const std::vector<Case> cases = {
        {"books of every top-level tag, interleaved, over two lists",
         {list_of({book("1", "x/T/A"), book("2", "x/U/P"), book("3", "x/W/Q"), book("4", "x/T/E")}),
          list_of({book("5", "x/W/Q"), book("6", "x/T/A"), book("7", "x/U/P")})},
         "T:Top{A:Alpha{[1:b1],[6:b6]},E:Empty{[4:b4]}},U:Upper{P:Pe{[2:b2],[7:b7]}},W:Wide{Q:Qu{[3:b3],[5:b5]}}"},
        {"one id under two top-level tags gives two entries, a repeated one keeps its first place",
         {list_of({book("1", "x/T/A", "first"), book("1", "x/U/P"), book("2", "x/T/A")}),
          list_of({book("1", "x/T/A", "later")})},
         "T:Top{A:Alpha{[1:later],[2:b2]},E:Empty{}},U:Upper{P:Pe{[1:b1]}},W:Wide{Q:Qu}"},
        {"a book named like a level leads a later path of its top-level tag into it",
         {list_of({book("E", "x/T/A", "bookE"), book("8", "x/T/A/E")}), list_of({book("9", "x/T/A/E")})},
         "T:Top{A:Alpha{[E:bookE]{[8:b8],[9:b9]}},E:Empty{}},U:Upper{P:Pe},W:Wide{Q:Qu}"},
        {"books skipped in one top-level tag, placed in another",
         {list_of({book("1", "x/T/Z"), book("2", "x/U/P"), R"({"id":"3","tag_paths":[]})", book("4", "x/W/Q")})},
         "T:Top{A:Alpha{},E:Empty{}},U:Upper{P:Pe{[2:b2]}},W:Wide{Q:Qu{[4:b4]}}"},
    };
    for (const Case& c : cases) {
        for (const std::size_t threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
            EXPECT_EQ(placed(kTags, c.lists, threads), c.tree);
        }
    }
}

TEST(BookPlacingTest, TheGeneratedCatalogIsTheSameWhateverThePlacers)
{
    const testing::generated_catalog generated = testing::generate_catalog(2000, 5);
    const std::string one_after_another = render_all(testing::tree_of(generated.tags, generated.book_lists));
    for (const std::size_t threads : {2, 5, 8}) {
        SCOPED_TRACE(threads);
        std::unique_ptr<ResourceMap> tree = read_tag_document(generated.tags);
        ASSERT_GT(tree->size(), 1u) << "the generated catalog has several top-level tags";
        std::vector<BookList> lists;
        for (const std::string& text : generated.book_lists)
            lists.push_back(read_book_list(text));
        place_in_order(*tree, lists, [](std::size_t) {}, threads);
        EXPECT_EQ(render_all(*tree), one_after_another);
    }
}

// A book that fails the load fails it whichever placer has it, and whichever list it is in.
TEST(BookPlacingTest, ABookThatFailsFailsThePlacing)
{
    struct Case {
        const char* what;
        std::string failing;
    };
    const std::vector<Case> cases = {
        {"a path naming no top-level tag", book("9", "x/Z/A")},
        {"a path of two components", book("9", "x/W")},
        {"a path without a separator", book("9", "x")},
        {"a book without an id under the second top-level tag", R"({"tag_paths":["x/U/P"]})"},
        {"a book without an id under the third top-level tag", R"({"tag_paths":["x/W/Q"]})"},
    };
    for (const Case& c : cases) {
        for (const std::size_t threads : {1, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
            const std::vector<std::string> lists = {list_of({book("1", "x/T/A"), book("2", "x/U/P")}),
                                                    list_of({book("3", "x/W/Q"), c.failing}),
                                                    list_of({book("4", "x/T/A")})};
            EXPECT_THROW(placed(kTags, lists, threads), CatalogError);
        }
    }
}

// What ready throws (a list that could not be fetched) ends the placing with it.
TEST(BookPlacingTest, AListThatCannotBeReadEndsThePlacing)
{
    std::unique_ptr<ResourceMap> tree = read_tag_document(kTags);
    std::vector<BookList> lists(3);
    EXPECT_THROW(place_in_order(
                     *tree, lists,
                     [](std::size_t i) {
                         if (i == 1)
                             throw CatalogError("a catalog document could not be fetched");
                     },
                     3),
                 CatalogError);
}

}  // namespace
}  // namespace venquil::catalog
