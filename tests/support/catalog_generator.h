/*
 * Builds a synthetic catalog as JSON text: one tag hierarchy and a chosen number of book list
 * documents that refer to it. Four nested loops make the tags from the innermost level out and
 * note a path and a name for each grade. A second loop then deals the books over those paths in
 * turn, so a book's tag path leads to a tag in the hierarchy. Nothing random goes in, so equal
 * arguments give equal documents.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace venquil::catalog::testing {

// A catalog shaped like the platform's: stages > subjects > editions > grades, books under
// the grades, each book an object of some twenty fields as the service sends them.
struct generated_catalog {
    std::string tags;                     // the tag hierarchy document
    std::vector<std::string> book_lists;  // the book list documents
};

inline generated_catalog generate_catalog(std::size_t books, std::size_t documents)
{
    using nlohmann::json;
    const std::vector<std::string> stages = {"小学", "初中", "高中", "特殊教育"};
    const std::vector<std::string> subjects = {"语文", "数学", "英语", "道德与法治", "科学", "物理", "化学",
                                               "生物学", "历史", "地理", "音乐", "美术", "体育与健康", "信息科技"};
    const std::vector<std::string> editions = {"统编版", "人教版", "北师大版", "苏教版", "沪教版", "外研版"};
    const std::vector<std::string> grades = {"一年级", "二年级", "三年级", "四年级", "五年级", "六年级"};

    struct leaf {
        std::string path;
        std::string name;
    };
    // Ends with 4 * 14 * 6 * 6 = 2016 entries, the grade index changing fastest.
    std::vector<leaf> leaves;
    json stage_tags = json::array();
    for (std::size_t s = 0; s < stages.size(); ++s) {
        json subject_tags = json::array();
        for (std::size_t j = 0; j < subjects.size(); ++j) {
            json edition_tags = json::array();
            for (std::size_t e = 0; e < editions.size(); ++e) {
                json grade_tags = json::array();
                for (std::size_t g = 0; g < grades.size(); ++g) {
                    const std::string id = "g" + std::to_string(s) + "_" + std::to_string(j) + "_" + std::to_string(e)
                        + "_" + std::to_string(g);
                    grade_tags.push_back({{"tag_id", id}, {"tag_name", grades[g]}, {"hierarchies", nullptr}});
                    // The path must spell the same ids as the edition, subject and stage tags
                    // pushed below, or books no longer point at a tag. For s=1, j=2, e=3, g=4 it
                    // is root/s1/j1_2/e1_2_3/g1_2_3_4. The name leaves out the edition, so titles
                    // repeat across editions.
                    leaves.push_back({"root/s" + std::to_string(s) + "/j" + std::to_string(s) + "_" + std::to_string(j)
                                          + "/e" + std::to_string(s) + "_" + std::to_string(j) + "_" + std::to_string(e)
                                          + "/" + id,
                                      stages[s] + subjects[j] + grades[g]});
                }
                // grade_tags is copied here, so it must be complete before this push; the outer
                // levels keep the same order.
                edition_tags.push_back({{"tag_id", "e" + std::to_string(s) + "_" + std::to_string(j) + "_" + std::to_string(e)},
                                        {"tag_name", editions[e]},
                                        {"hierarchies", {{{"hierarchy_name", "年级"}, {"children", grade_tags}}}}});
            }
            subject_tags.push_back({{"tag_id", "j" + std::to_string(s) + "_" + std::to_string(j)},
                                    {"tag_name", subjects[j]},
                                    {"hierarchies", {{{"hierarchy_name", "版本"}, {"children", edition_tags}}}}});
        }
        stage_tags.push_back({{"tag_id", "s" + std::to_string(s)},
                              {"tag_name", stages[s]},
                              {"hierarchies", {{{"hierarchy_name", "学科"}, {"children", subject_tags}}}}});
    }
    const json tags = {{"hierarchies", {{{"hierarchy_name", "学段"}, {"children", stage_tags}}}}};

    generated_catalog out;
    out.tags = tags.dump();
    // Starting from empty arrays, not null, makes a document that gets no book come out as [].
    std::vector<json> lists(documents, json::array());
    for (std::size_t i = 0; i < books; ++i) {
        const leaf& l = leaves[i % leaves.size()];
        char id[64];
        // The counter in the last twelve digits keeps ids distinct; the product only scatters the
        // first eight, and the modulus holds it to that width. Book 1 gets
        // 9e3779b1-4b1c-4a7e-9d3f-000000000001.
        std::snprintf(id, sizeof id, "%08zx-4b1c-4a7e-9d3f-%012zx", i * 2654435761u % 0xffffffffu, i);
        // Book 2016 is back at the first leaf and becomes 小学语文一年级上册 第2版. Books 0 and 6 differ in
        // edition alone and share one title.
        const std::string title = l.name + (i % 2 ? "下册" : "上册") + " 第" + std::to_string(i / leaves.size() + 1) + "版";
        // Books 0, 50, 100 and so on have an empty type code; page_count runs from 120 to 199.
        json book = {
            {"id", id},
            {"title", title},
            {"name", title},
            {"resource_type_code", i % 50 == 0 ? "" : "assets_document"},
            {"resource_type_code_name", "教材"},
            {"tag_paths", {l.path}},
            {"tag_list", json::array({{{"tag_id", "t1"}, {"tag_name", "教材"}}, {{"tag_id", "t2"}, {"tag_name", "电子课本"}}})},
            {"language", "zh-CN"},
            {"provider_list", json::array({{{"id", "p1"}, {"name", "人民教育出版社"}, {"type", "publisher"}}})},
            {"create_time", "2023-07-01T08:00:00.000+0800"},
            {"update_time", "2024-02-15T10:30:00.000+0800"},
            {"online_time", "2023-08-20T09:00:00.000+0800"},
            {"status", "ONLINE"},
            {"container_id", std::string("c-") + id},
            {"custom_properties", {{"format", "pdf"}, {"size", 50000000 + i}, {"page_count", 120 + i % 80},
                                   {"thumbnails", json::array({std::string("https://r.example/t/") + id + "/1.jpg",
                                                               std::string("https://r.example/t/") + id + "/2.jpg"})}}},
            {"ti_items", json::array({{{"lc_ti_format", "pdf"}, {"ti_size", 50000000 + i},
                                       {"ti_storages", json::array({std::string("https://r1.example/") + id + ".pdf",
                                                                    std::string("https://r2.example/") + id + ".pdf"})}}})},
            {"description", "义务教育教科书，供学生课堂学习与课后复习使用。"},
        };
        // documents must be at least 1 when there are books, as it is the divisor. With 3
        // documents, books 0, 3 and 6 go to the first.
        lists[i % documents].push_back(std::move(book));
    }
    for (const json& list : lists)
        out.book_lists.push_back(list.dump());
    return out;
}

}  // namespace venquil::catalog::testing
