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
    EXPECT_EQ(read_book_list(whole).size(), 1u);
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
        std::vector<ListedBook> books = read_book_list("[" + text + "]");
        ASSERT_EQ(books.size(), 1u);
        EXPECT_EQ(books[0].first_path, "x/T/E");
        EXPECT_EQ(books[0].key, c.key);
        EXPECT_EQ(books[0].node->display_name, c.name);
        EXPECT_EQ(books[0].node->object(), c.object);
        EXPECT_THROW(books[0].node->field("tag_paths"), nlohmann::json::out_of_range);
    }
}

}  // namespace
}  // namespace venquil::catalog
