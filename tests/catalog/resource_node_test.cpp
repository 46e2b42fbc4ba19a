/*
 * Pins what the catalog tree needs from its node types: a map that keeps keys in order of arrival
 * and finds them by their text, nodes that keep their address when their key is put again, and
 * books that answer for display_name alike through field and object. Each test builds its own
 * values.
 */
#include "catalog/resource_node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace venquil::catalog {
namespace {

// Enough keys to grow the index many times over, each found where it was put, in order.
TEST(ResourceMapTest, FindsEveryKeyInTheOrderItFirstArrived)
{
    ResourceMap map;
    EXPECT_EQ(map.find("0"), nullptr);
    constexpr int kCount = 5000;
    for (int i = 0; i < kCount; ++i)
        map.put(std::to_string(i), resource_node::tag("n" + std::to_string(i), nullptr));
    ASSERT_EQ(map.size(), static_cast<std::size_t>(kCount));
    int position = 0;
    for (const ResourceMap::Entry& entry : map) {
        EXPECT_EQ(entry.key, std::to_string(position));
        ++position;
    }
    for (int i = 0; i < kCount; ++i) {
        const resource_node* node = map.find(std::to_string(i));
        ASSERT_NE(node, nullptr) << i;
        EXPECT_EQ(node->display_name, "n" + std::to_string(i));
    }
    // 5000 is one past the last key, while "00" and "1 " are near misses that show keys are
    // compared as exact text.
    for (const std::string absent : {"", "5000", "-1", "00", "1 "})
        EXPECT_EQ(map.find(absent), nullptr) << absent;
}

TEST(ResourceMapTest, PuttingAKeyAgainKeepsItsPlaceAndItsNode)
{
    ResourceMap map;
    map.reserve(100);
    for (const char* key : {"a", "b", "c"})
        map.put(key, resource_node::tag(key, nullptr));
    const resource_node* before = map.find("b");
    bool replaced = false;
    // The stored node takes over the new content instead of being exchanged, so the pointer found
    // earlier now sees the name B and a children map, and b keeps its place between a and c.
    resource_node& now = map.put("b", resource_node::tag("B", std::make_unique<ResourceMap>()), &replaced);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(&now, before) << "a stored node stays where it is";
    EXPECT_EQ(map.size(), 3u);
    std::vector<std::string> order;
    for (const ResourceMap::Entry& entry : map)
        order.push_back(entry.key + "=" + entry.node->display_name);
    EXPECT_EQ(order, (std::vector<std::string>{"a=a", "b=B", "c=c"}));
    ASSERT_NE(map.find("b")->children, nullptr);
}

// display_name is set beside a book's kept fields as the node's name, or kept among them (a value
// that is not text, or the one a decoded object has).
TEST(BookFieldsTest, DisplayNameIsTheNodesNameOrTheValueKept)
{
    struct Case {
        const char* what;
        resource_node book;
        nlohmann::json display_name;
    };
    // The flag tells BookFields whether display_name is among the kept fields. With true, the
    // number 5 kept there is the answer and not the node's name, the text "5"; with false, the
    // name is.
    const Case cases[] = {
        {"the node's name", resource_node::book("数学", BookFields(R"({"id":"1"})", false)), "数学"},
        {"a value kept", resource_node::book("5", BookFields(R"({"id":"1","display_name":5})", true)), 5},
        {"a decoded object", resource_node::book("x", nlohmann::json::parse(R"({"id":"1","title":5,"display_name":"own"})")),
         "own"},
        {"a decoded object without one", resource_node::book("x", nlohmann::json::parse(R"({"id":"1"})")), "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.book.field("display_name"), c.display_name);
        EXPECT_EQ(c.book.object().at("display_name"), c.display_name);
        EXPECT_EQ(c.book.field("id"), "1");
    }
    // A tag has no book fields, so asking throws instead of falling back to its name.
    EXPECT_THROW(resource_node::tag("t", nullptr).field("display_name"), std::out_of_range);
}

}  // namespace
}  // namespace venquil::catalog
