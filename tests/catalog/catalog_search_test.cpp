#include "catalog/catalog_search.h"
#include "catalog/resource_helper.h"
#include "catalog_generator.h"
#include "catalog_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace venquil::catalog {
namespace {

using testing::add_book;
using testing::add_tag;
using testing::search_catalog;

// The answer as the books' ids, best first.
std::string ids(const CatalogSearch& index, const SearchAnswer& answer)
{
    std::string out;
    for (const SearchRow& row : answer.rows)
        out += (out.empty() ? "" : " ") + index.path_of(row.book).back()->key;
    return out;
}

TEST(CatalogSearchTest, QueriesMatchAndRank)
{
    const ResourceMap catalog = search_catalog();
    CatalogSearch index(catalog);
    ASSERT_EQ(index.size(), 12u);
    const struct {
        const char* query;
        const char* expected;  // ids, best first
    } cases[] = {
        // Shorter names first; equal names (and lengths) in catalog order.
        {"数学 上册", "m3a m7a m7b m2a b2a"},
        {"上册 数学", "m3a m7a m7b m2a b2a"},
        {"  二年级\t数学　义务 ", "m2a m2b b2a"},
        // Full-width and half-width forms, either way round.
        {"2024", "c1a"},
        {"２０２４", "c1a"},
        {"(2024版)", "c1a"},
        // Case; a word that starts with the term before one that only holds it, however short.
        {"ＲＥＡＤ", "e2 e1 e3 e4"},
        {"reading", "e2 e1 e4"},
        // Terms found only in the path: after every name match, and shortest first among them.
        {"北师大版", "b2a"},
        {"人教版", "k3 m3a m7a m7b m2a m2b"},
        {"数学", "m3a m7a m7b m2a m2b b2a k3"},
        {"二年级 人教版", "m2a m2b"},
        {"口算 小学", "k3"},
        // No match; a term does not span two names of the path.
        {"物理", ""},
        {"数学 物理", ""},
        {"数学人教版", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // A fresh index as well as one that has answered the queries before: narrowing from
        // an earlier answer must not change the result.
        const SearchAnswer answer = CatalogSearch(catalog).find(QString::fromUtf8(c.query));
        EXPECT_EQ(ids(index, answer), c.expected);
        EXPECT_EQ(answer.total, answer.rows.size());
        EXPECT_EQ(ids(index, index.find(QString::fromUtf8(c.query))), c.expected);
    }
}

TEST(CatalogSearchTest, RowsShowNameAndPathAndLeadToTheBook)
{
    const ResourceMap catalog = search_catalog();
    CatalogSearch index(catalog);
    const SearchAnswer answer = index.find(QStringLiteral("义务 二年级 上册"));
    ASSERT_EQ(answer.rows.size(), 2u);
    // Two books of one name, told apart by their paths.
    EXPECT_EQ(answer.rows[0].name, QStringLiteral("义务教育教科书·数学二年级上册"));
    EXPECT_EQ(answer.rows[0].path, QStringLiteral("小学 › 数学 › 人教版 › 二年级"));
    EXPECT_EQ(answer.rows[1].name, answer.rows[0].name);
    EXPECT_EQ(answer.rows[1].path, QStringLiteral("小学 › 数学 › 北师大版 › 二年级"));

    std::string walk;
    for (const ResourceMap::Entry* entry : index.path_of(answer.rows[1].book))
        walk += entry->key + ":" + entry->node->display_name + " ";
    EXPECT_EQ(walk, "p:小学 pm:数学 bnu:北师大版 bnu2:二年级 b2a:义务教育教科书·数学二年级上册 ");
}

TEST(CatalogSearchTest, AtMostFiftyRowsWithTheTotal)
{
    ResourceMap catalog;
    ResourceMap& level = add_tag(add_tag(catalog, "t", "小学"), "w", "练习");
    for (int n = 1; n <= 120; ++n)
        add_book(level, "k" + std::to_string(n), "练习册 第" + std::to_string(n) + "册");
    CatalogSearch index(catalog);
    const SearchAnswer answer = index.find(QStringLiteral("练习册"));
    EXPECT_EQ(answer.total, 120u);
    ASSERT_EQ(answer.rows.size(), CatalogSearch::kMaxRows);
    EXPECT_EQ(answer.rows[0].name, QStringLiteral("练习册 第1册"));
    EXPECT_EQ(answer.rows[9].name, QStringLiteral("练习册 第10册"));
    EXPECT_EQ(answer.rows[49].name, QStringLiteral("练习册 第50册"));
}

TEST(CatalogSearchTest, TypingKeystrokeByKeystrokeAnswersAsAFreshSearch)
{
    const ResourceMap tree = testing::generated_tree(3000, 2);
    CatalogSearch index(tree);
    ASSERT_EQ(index.size(), 3000u);

    // Typing, deleting back, replacing a term, and a space that starts a new term.
    const QString typed = QStringLiteral("数学 人教版 二年级 下册");
    QStringList steps;
    for (qsizetype n = 1; n <= typed.size(); ++n)
        steps << typed.left(n);
    steps << QStringLiteral("数学 人教版 二年") << QStringLiteral("数学 人教版 三") << QStringLiteral("数学 人教版 三年级 ")
          << QStringLiteral("数学 版 三年级") << QStringLiteral("第1") << QStringLiteral("第12") << QStringLiteral("第1");
    for (const QString& query : steps) {
        SCOPED_TRACE(query.toStdString());
        const SearchAnswer typed_answer = index.find(query);
        const SearchAnswer fresh = CatalogSearch(tree).find(query);
        EXPECT_EQ(typed_answer.total, fresh.total);
        EXPECT_EQ(ids(index, typed_answer), ids(index, fresh));
    }
    EXPECT_GT(index.find(QStringLiteral("数学 人教版 二年级 下册")).total, 0u);
}

// Books written the ways grades and volumes are written; catalog order: g2a g2b t10 k1 k2 h1 h2 h3 hp hy e7.
ResourceMap grade_catalog()
{
    ResourceMap top;
    ResourceMap& grade2 = add_tag(add_tag(add_tag(add_tag(top, "p", "小学"), "pm", "数学"), "pep", "人教版"), "g2", "二年级");
    add_book(grade2, "g2a", "数学二年级上册");
    add_book(grade2, "g2b", "数学二年级下册");
    add_book(grade2, "t10", "十以内加减法");
    add_book(grade2, "k1", "口算题卡");
    add_book(grade2, "k2", "口算题下");
    ResourceMap& senior = add_tag(top, "h", "高中");
    ResourceMap& senior_math = add_tag(add_tag(senior, "hm", "数学"), "hpep", "人教版");
    add_book(senior_math, "h1", "数学必修第一册");
    add_book(senior_math, "h2", "数学选择性必修第二册");
    add_book(senior_math, "h3", "选修一 数学史");
    add_book(add_tag(senior, "hph", "物理"), "hp", "物理必修第一册");
    add_book(add_tag(add_tag(senior, "hc", "语文"), "hc1", "高中一年级"), "hy", "语文上册");
    add_book(add_tag(add_tag(add_tag(top, "j", "初中"), "je", "英语"), "j7", "七上"), "e7", "英语（2024）");
    return top;
}

// The answer as ids best first, or "?id" for a suggestion.
std::string shown(const CatalogSearch& index, const SearchAnswer& answer)
{
    if (answer.suggestion)
        return "?" + index.path_of(answer.suggestion->book).back()->key;
    return ids(index, answer);
}

TEST(CatalogSearchTest, NumeralsShortFormsTyposAndSuggestions)
{
    const ResourceMap catalog = grade_catalog();
    const struct {
        const char* query;
        const char* expected;
    } cases[] = {
        // Arabic and Chinese numerals either way.
        {"数学 2年级", "g2a g2b k1 k2 t10"},
        {"二年级 数学", "g2a g2b k1 k2 t10"},
        {"10以内", "t10"},
        {"必修1", "h1 hp"},
        {"必修一", "h1 hp"},
        {"必修第一册", "h1 hp"},
        {"选择性必修2", "h2"},
        {"选修一", "h3"},
        // Short forms of a grade and term, either way; 高一 where the catalog says 高中一年级.
        {"二上 数学", "g2a"},
        {"2下", "g2b"},
        {"七年级上册", "e7"},
        {"高一 语文", "hy"},
        {"高中一年级", "hy"},
        // One character wrong in a term of three or more, when nothing matches exactly; an
        // exact term ranks before a wrong one.
        {"数学 二年纪", "g2a g2b k1 k2 t10"},
        {"口算题卡 二年纪", "k1 k2"},
        {"口算题卡", "k1"},
        {"二年纪 物理", ""},
        // Nothing at all: the closest title, holding at least half of the query's characters.
        {"物里高考", "?hp"},
        {"zzzz", ""},
        {"二", "g2a g2b e7 h2 k1 k2 t10"},
    };
    CatalogSearch typed(catalog);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const QString query = QString::fromUtf8(c.query);
        CatalogSearch fresh(catalog);
        EXPECT_EQ(shown(fresh, fresh.find(query)), c.expected);
        // Key by key into one index, which narrows from each answer to the next.
        SearchAnswer answer;
        for (qsizetype n = 1; n <= query.size(); ++n)
            answer = typed.find(query.left(n));
        EXPECT_EQ(shown(typed, answer), c.expected);
    }
}


// Matches found only with a character wrong say how the best one writes the query: the wrong
// term as the book has it, the others as typed; exact answers say nothing.
TEST(CatalogSearchTest, AnAnswerWithAWrongCharacterSaysHowItReadTheQuery)
{
    const ResourceMap catalog = grade_catalog();
    const struct {
        const char* query;
        const char* read_as;
    } cases[] = {
        {"数学 二年纪", "数学 二年级"},
        {"数学 2年纪", "数学 二年级"},
        {"口算题卡 二年纪", "口算题卡 二年级"},
        {"二年级 数学", ""},
        {"物里高考", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        CatalogSearch index(catalog);
        EXPECT_EQ(index.find(QString::fromUtf8(c.query)).read_as, QString::fromUtf8(c.read_as));
    }
}

TEST(CatalogSearchTest, AllMatchesInTheListsOrder)
{
    ResourceMap catalog;
    ResourceMap& level = add_tag(add_tag(catalog, "t", "小学"), "w", "练习");
    for (int n = 1; n <= 120; ++n)
        add_book(level, "k" + std::to_string(n), "练习册 第" + std::to_string(n) + "册");
    CatalogSearch index(catalog);
    const SearchAnswer answer = index.find(QStringLiteral("练习册"));
    const std::vector<std::size_t> all = index.all_matches();
    ASSERT_EQ(all.size(), 120u);
    for (std::size_t i = 0; i < answer.rows.size(); ++i)
        EXPECT_EQ(all[i], answer.rows[i].book);
    EXPECT_EQ(index.path_of(all.back()).back()->key, "k120");
}

TEST(CatalogSearchTest, EmptyCatalog)
{
    const ResourceMap empty;
    CatalogSearch index(empty);
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.find(QStringLiteral("数学")).total, 0u);
}

}  // namespace
}  // namespace venquil::catalog
