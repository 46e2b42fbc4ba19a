#include "catalog/book_list_reader.h"
#include "catalog/resource_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace venquil::catalog {
namespace {

// A list cut short, inside a string, an object or between books, is not a list: the load fails
// rather than placing the books before the cut.
TEST(BookListReaderTest, AListCutShortFailsWhereverItEnds)
{
    const std::string whole = R"([{"id":"1","tag_paths":["x/T/E"],"title":"a \"}\\","n":{"x":"}"}},{"id":"2","tag_paths":[]}])";
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_THROW(read_book_list(whole.substr(0, cut)), CatalogError) << "cut after " << cut << " bytes";
    EXPECT_EQ(read_book_list(whole).books.size(), 1u);
}

// A book keeps its id, its resource_type_code and its display_name; the rest of its object is
// read by nothing and not kept.
TEST(BookListReaderTest, ABookKeepsTheFieldsTheProgramReads)
{
    struct Case {
        const char* what;
        std::string book;
        std::string key;
        std::string name;
        nlohmann::json object;
    };
    const std::vector<Case> cases = {
        {"text fields", R"({"id":"b1","title":"数学","name":"n","resource_type_code":"assets_document","extra":[1]})",
         "b1", "数学", {{"id", "b1"}, {"resource_type_code", "assets_document"}, {"display_name", "数学"}}},
        {"a number id and no type", R"({"id":12,"name":"n"})", "12", "n", {{"id", 12}, {"display_name", "n"}}},
        {"a title that is not text", R"({"id":"b","title":{"a":[1.5]},"resource_type_code":null})", "b",
         R"({"a":[1.5]})", {{"id", "b"}, {"resource_type_code", nullptr}, {"display_name", {{"a", {1.5}}}}}},
        {"neither title nor name", R"({"id":"b","resource_type_code":""})", "b", "(未知电子课本 b)",
         {{"id", "b"}, {"resource_type_code", ""}, {"display_name", "(未知电子课本 b)"}}},
        {"a repeated field: the last counts", R"({"id":"a","id":"b","title":"x"})", "b", "x",
         {{"id", "b"}, {"display_name", "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.book;
        text.insert(1, R"("tag_paths":["x/T/E"],)");
        const BookList list = read_book_list("[" + text + "]");
        const std::vector<ListedBook>& books = list.books;
        ASSERT_EQ(books.size(), 1u);
        EXPECT_EQ(list.first_path(books[0]), "x/T/E");
        EXPECT_EQ(books[0].key, c.key);
        EXPECT_EQ(books[0].node->display_name, c.name);
        EXPECT_EQ(books[0].node->object(), c.object);
        EXPECT_THROW(books[0].node->field("tag_paths"), nlohmann::json::out_of_range);
    }
}


// The books' first tag paths share one block: each book finds its own, whatever the books
// around it (skipped books between, paths of any length, escaped characters, a second path).
TEST(BookListReaderTest, EachBookFindsItsOwnFirstPath)
{
    struct Case {
        const char* what;
        std::string list;
        std::vector<std::string> paths;  // of the books read, in order
    };
    std::vector<Case> cases = {
        {"one book", R"([{"id":"1","tag_paths":["x/T/A"]}])", {"x/T/A"}},
        {"paths of other lengths", R"([{"id":"1","tag_paths":["x/T/A/B/C"]},{"id":"2","tag_paths":["x/T"]},
            {"id":"3","tag_paths":["x/T/A"]}])",
         {"x/T/A/B/C", "x/T", "x/T/A"}},
        {"skipped books between", R"([{"id":"1","tag_paths":[]},{"id":"2","tag_paths":["x/T/B"]},
            {"id":"3","tag_paths":[]},{"id":"4","tag_paths":["x/T/C"]}])",
         {"x/T/B", "x/T/C"}},
        {"only the first of several paths", R"([{"id":"1","tag_paths":["x/T/A","x/T/B"]},{"id":"2","tag_paths":["x/U/C"]}])",
         {"x/T/A", "x/U/C"}},
        {"escaped characters", R"([{"id":"1","tag_paths":["x/\u4e2d/\"q\""]},{"id":"2","tag_paths":["x/T/A"]}])",
         {"x/中/\"q\"", "x/T/A"}},
        {"the same path twice", R"([{"id":"1","tag_paths":["x/T/A"]},{"id":"2","tag_paths":["x/T/A"]}])",
         {"x/T/A", "x/T/A"}},
    };
    // Enough paths for several blocks, and one longer than a block.
    Case many{"paths over several blocks", "[", {}};
    for (std::size_t i = 0; i < 3 * BookList::kPathBlock / 300; ++i) {
        many.paths.push_back("x/T/" + std::to_string(i) + "/" + std::string(290, 'p'));
        if (i == 200)
            many.paths.push_back("x/T/long/" + std::string(BookList::kPathBlock + 10, 'q'));
    }
    for (std::size_t i = 0; i < many.paths.size(); ++i)
        many.list += (i ? "," : "") + nlohmann::json{{"id", i}, {"tag_paths", {many.paths[i]}}}.dump();
    many.list += "]";
    cases.push_back(many);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BookList list = read_book_list(c.list);
        std::vector<std::string> paths;
        for (const ListedBook& book : list.books)
            paths.emplace_back(list.first_path(book));
        EXPECT_EQ(paths, c.paths);
    }
}

}  // namespace
}  // namespace venquil::catalog
