#include "catalog/book_places.h"
#include "catalog_testing.h"
#include "service/endpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace venquil::catalog {
namespace {

using Levels = std::vector<std::string>;

void collect_books(const ResourceMap& level, std::vector<std::string>& ids)
{
    for (const ResourceMap::Entry& entry : level) {
        if (entry.node->is_book())
            ids.push_back(entry.key);
        else if (entry.node->children)
            collect_books(*entry.node->children, ids);
    }
}

TEST(BookPlacesTest, EachBookAtItsFirstPlaceFromTheTopDown)
{
    const ResourceMap tree = testing::level_catalog();
    const BookPlaces places(tree);
    const struct {
        const char* id;
        Levels levels;
    } cases[] = {
        {"b1", {"小学", "数学", "人教版", "一年级"}},  // also under 精选, later in catalog order
        {"b2", {"小学", "数学", "人教版", "一年级"}},
        {"b3", {"小学", "数学", "人教版", "二年级"}},
        {"b4", {"小学", "数学", "精选"}},
        {"b5", {"小学", "数学", "人教版"}},  // the second level of that name
        {"b6", {"小学", "数学", "---"}},
        {"nowhere", {}},
        {"", {}},
        {"p", {}},  // a tag is no book
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(places.place_of(c.id), c.levels);
    }
}

TEST(BookPlacesTest, PageLinksNameTheirBookByContentId)
{
    const ResourceMap tree = testing::level_catalog();
    const BookPlaces places(tree);
    const service::Endpoints endpoints;
    EXPECT_EQ(places.place_of_link(endpoints.page_link("assets_document", "b3")), (Levels{"小学", "数学", "人教版", "二年级"}));
    // A pasted link the catalog lacks, and text that is no link.
    EXPECT_EQ(places.place_of_link(endpoints.page_link("assets_document", "b99")), Levels{});
    EXPECT_EQ(places.place_of_link("not a link"), Levels{});
}

// The index is built once by whichever thread asks first; every thread gets the same answers.
TEST(BookPlacesTest, AskedFromSeveralThreadsAtOnce)
{
    const ResourceMap tree = testing::generated_tree(2000, 4);
    std::vector<std::string> ids;
    collect_books(tree, ids);
    ASSERT_GE(ids.size(), 1000u);
    const BookPlaces places(tree);
    std::vector<std::vector<Levels>> answers(4);
    {
        std::vector<std::jthread> askers;
        for (auto& answer : answers) {
            askers.emplace_back([&places, &ids, &answer] {
                for (const std::string& id : ids)
                    answer.push_back(places.place_of(id));
            });
        }
    }
    for (const auto& answer : answers)
        EXPECT_EQ(answer, answers.front());
    // The generated books lie four levels down: stage, subject, edition, grade.
    for (const Levels& levels : answers.front())
        EXPECT_EQ(levels.size(), 4u);
}

}  // namespace
}  // namespace venquil::catalog
