#include "catalog/book_list_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace venquil::catalog {
namespace {

// The reader cuts a list into its books 64 bytes at a time from each book's first byte. Each
// tricky part below is read at every place relative to those blocks: after a padding field of
// 0 to 70 bytes, between two plain neighbours.
TEST(BookListReaderTest, FindsEachObjectWhereverItsBlocksFall)
{
    const std::vector<std::string> parts = {
        R"("title":"a \"}, {\\","note":"],[{")",
        R"("title":"\\\\\\\"}\\")",
        R"("deep":[[{"x":"\\\"","y":{"z":{}}}]],"e":"{{{{")",
        R"("title":"数学 \u00e9 \"中\" }")",
        R"("long":")" + std::string(100, '\\') + R"(")",
        R"("long":")" + std::string(99, '\\') + R"("}")",
    };
    const std::string before = R"({"id":"a","tag_paths":["x/T/E"]})";
    const std::string after = R"({"id":"b","tag_paths":["x/T/E"],"t":"}"})";
    ScratchPool pool(1);
    for (const std::string& part : parts) {
        for (std::size_t pad = 0; pad <= 70; ++pad) {
            const std::string object = R"({"id":"1","tag_paths":["x/T/E"],"pad":")" + std::string(pad, 'x') + R"(",)" + part + "}";
            const std::string text = "[" + before + ",  " + object + " ,\n" + after + "]";
            const ReadBookList list = read_book_list(text, "", 1 << 20, *pool.take());
            ASSERT_TRUE(list.fast) << object;
            ASSERT_EQ(list.books.size(), 3u) << object;
            const std::vector<std::string> expected = {before, object, after};
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ(text.substr(list.books[i].offset, list.books[i].length), expected[i]) << "book " << i;
        }
    }
}

// A list cut short inside a string or an object is refused, wherever the cut falls, and then
// left to the JSON reader.
TEST(BookListReaderTest, RefusesAListCutShortWhereverItEnds)
{
    const std::string whole = R"([{"id":"1","tag_paths":["x/T/E"],"title":"a \"}\\","n":{"x":"}"}}])";
    ScratchPool pool(1);
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        const ReadBookList list = read_book_list(whole.substr(0, cut), "", 1 << 20, *pool.take());
        EXPECT_FALSE(list.fast) << "cut after " << cut << " bytes";
    }
    EXPECT_TRUE(read_book_list(whole, "", 1 << 20, *pool.take()).fast);
}

}  // namespace
}  // namespace venquil::catalog
