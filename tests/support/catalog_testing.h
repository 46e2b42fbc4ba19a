#pragma once

#include "catalog/book_list_reader.h"
#include "catalog/resource_helper.h"
#include "catalog/resource_node.h"
#include "catalog_generator.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace venquil::catalog {

// The window's start-up load without its window: the catalog, or an empty one after the
// failure warning.
inline ResourceMap load_resource_list(const net::Session& session, const service::Endpoints& endpoints,
                                      core::Dialogs& dialogs, const DocumentCache* cache = nullptr)
{
    std::optional<ResourceMap> catalog = try_load_resource_list(session, endpoints, {}, cache);
    if (!catalog) {
        warn_catalog_failure(dialogs);
        return {};
    }
    return std::move(*catalog);
}

}  // namespace venquil::catalog

namespace venquil::catalog::testing {

// The tree as one line: a tag is key:name, followed by {children} when it has a map;
// a book is [key:name]. A book that gained children shows them after its brackets.
inline std::string render(const ResourceMap& map)
{
    std::string out;
    for (const auto& entry : map) {
        if (!out.empty())
            out += ',';
        const resource_node& node = *entry.node;
        out += node.is_book() ? "[" + entry.key + ":" + node.display_name + "]"
                              : (node.fields.is_object() ? "[" + entry.key + ":" + node.display_name + "]"
                                                         : entry.key + ":" + node.display_name);
        if (node.has_children_field && node.children)
            out += "{" + render(*node.children) + "}";
    }
    return out;
}

// Everything a tree holds, as one line: each node's key, name and shape, and each book's whole
// object. Two trees that render alike here cannot be told apart by the program.
inline std::string render_all(const ResourceMap& map)
{
    std::string out = "{";
    for (const auto& entry : map) {
        const resource_node& node = *entry.node;
        out += entry.key + ":" + node.display_name + (node.has_children_field ? " field" : "");
        if (node.fields.is_object())
            out += " " + node.object().dump();
        if (node.children)
            out += render_all(*node.children);
        out += ";";
    }
    return out + "}";
}

// Builds small trees by hand: add_tag returns the new tag's children map.
inline ResourceMap& add_tag(ResourceMap& level, const std::string& key, const std::string& name)
{
    return *level.put(key, resource_node::tag(name, std::make_unique<ResourceMap>())).children;
}
inline void add_leaf_tag(ResourceMap& level, const std::string& key, const std::string& name)
{
    level.put(key, resource_node::tag(name, nullptr));
}
inline void add_book(ResourceMap& level, const std::string& key, const std::string& name,
                     nlohmann::json fields = {{"resource_type_code", "assets_document"}})
{
    fields["id"] = key;
    fields["display_name"] = name;
    level.put(key, resource_node::book(name, std::move(fields)));
}

// 小学 > 数学 > 一年级 > four books; 初中 goes eight levels deep.
inline ResourceMap small_catalog()
{
    ResourceMap top;
    ResourceMap& math = add_tag(add_tag(top, "p", "小学"), "m", "数学");
    ResourceMap& grade = add_tag(math, "g", "一年级");
    add_book(grade, "b1", "上册");
    add_book(grade, "b2", "下册", {{"resource_type_code", ""}});
    add_book(grade, "b3", "无类型", nlohmann::json::object());
    add_book(grade, "b4", "空值", {{"resource_type_code", nullptr}});
    add_leaf_tag(math, "x", "无子");
    add_tag(math, "y", "空");
    add_book(add_tag(math, "d", "---"), "bd", "横线下");
    add_book(add_tag(math, "s1", "同名"), "bs", "标签内");
    add_book(math, "s2", "同名");

    ResourceMap& five = add_tag(add_tag(add_tag(add_tag(top, "h", "初中"), "l2", "二"), "l3", "三"), "l4", "四");
    ResourceMap& six = add_tag(add_tag(five, "l5", "五"), "l6", "六");
    add_book(five, "nb", "无码书", nlohmann::json::object());
    ResourceMap& seven = add_tag(six, "l7", "七");
    add_book(six, "b7", "七书", {{"resource_type_code", "assets_video"}});
    add_book(seven, "b8", "八书");
    add_tag(seven, "t8", "八标签");
    return top;
}

// Books to search for, with names shared and paths that differ; catalog order of the books: m2a m2b m3a k3 b2a c1a m7a m7b e1 e2 e3 e4.
inline ResourceMap search_catalog()
{
    ResourceMap top;
    ResourceMap& primary = add_tag(top, "p", "小学");
    ResourceMap& math = add_tag(primary, "pm", "数学");
    ResourceMap& pep = add_tag(math, "pep", "人教版");
    ResourceMap& pep2 = add_tag(pep, "pep2", "二年级");
    add_book(pep2, "m2a", "义务教育教科书·数学二年级上册");
    add_book(pep2, "m2b", "义务教育教科书·数学二年级下册");
    ResourceMap& pep3 = add_tag(pep, "pep3", "三年级");
    add_book(pep3, "m3a", "数学三年级上册");
    add_book(pep3, "k3", "口算练习");
    ResourceMap& bnu2 = add_tag(add_tag(math, "bnu", "北师大版"), "bnu2", "二年级");
    add_book(bnu2, "b2a", "义务教育教科书·数学二年级上册");
    ResourceMap& chinese1 = add_tag(add_tag(add_tag(primary, "pc", "语文"), "tb", "统编版"), "tb1", "一年级");
    add_book(chinese1, "c1a", "语文一年级上册（２０２４版）");
    ResourceMap& m7 = add_tag(add_tag(add_tag(add_tag(top, "j", "初中"), "jm", "数学"), "jpep", "人教版"), "j7", "七年级");
    add_book(m7, "m7a", "数学七年级上册");
    add_book(m7, "m7b", "数学七年级上册");
    ResourceMap& english = add_tag(add_tag(add_tag(top, "h", "高中"), "he", "英语"), "hw", "外研版");
    add_book(english, "e1", "Reading and Writing");
    add_book(english, "e2", "Shared Reading");
    add_book(english, "e3", "Spreadsheets");
    add_book(english, "e4", "Proofreading Skills");
    return top;
}

// 小学 › 数学 › 人教版 › 一年级/二年级, a 精选 level sharing a book with 一年级, a second 人教版
// the selectors cannot tell from the first, and a level named "---".
inline ResourceMap level_catalog()
{
    ResourceMap top;
    ResourceMap& math = add_tag(add_tag(top, "p", "小学"), "m", "数学");
    ResourceMap& pep = add_tag(math, "pep", "人教版");
    ResourceMap& first = add_tag(pep, "g1", "一年级");
    add_book(first, "b1", "上册");
    add_book(first, "b2", "下册");
    add_book(add_tag(pep, "g2", "二年级"), "b3", "上册");
    ResourceMap& best = add_tag(math, "best", "精选");
    add_book(best, "b1", "上册（精选）");
    add_book(best, "b4", "练习");
    add_book(add_tag(math, "pep_again", "人教版"), "b5", "藏起");
    add_book(add_tag(math, "dash", "---"), "b6", "横线下");
    return top;
}

// One level of count books, "练习册 第n册" (k1 to kcount), under 小学 › 练习.
inline ResourceMap workbook_catalog(int count)
{
    ResourceMap top;
    ResourceMap& level = add_tag(add_tag(top, "t", "小学"), "w", "练习");
    for (int n = 1; n <= count; ++n)
        add_book(level, "k" + std::to_string(n), "练习册 第" + std::to_string(n) + "册");
    return top;
}

// The tree of a tag document and book lists, placed straight from their texts (no server).
inline ResourceMap tree_of(const std::string& tags, const std::vector<std::string>& book_lists)
{
    auto tree = read_tag_document(tags);
    BookPlacer placer(*tree);
    for (const auto& list : book_lists) {
        BookList books = read_book_list(list);
        placer.place(books);
    }
    return std::move(*tree);
}

// The tree of a generated catalog.
inline ResourceMap generated_tree(std::size_t books, std::size_t documents)
{
    const generated_catalog generated = generate_catalog(books, documents);
    return tree_of(generated.tags, generated.book_lists);
}

}  // namespace venquil::catalog::testing
