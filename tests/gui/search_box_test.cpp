#include "search_window.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace venquil::gui {
namespace {

using test_window::link;
using test_window::SearchWindow;
using test_window::type;

TEST(SearchBoxTest, ChoosingAMatchActsAsChoosingItInTheSelectors)
{
    const struct {
        const char* query;
        int row;
        QStringList clicks;  // the same book chosen through the menus
        const char* before;  // the link box's text beforehand
    } cases[] = {
        // Row 0 adds every match when there are two or more.
        {"数学 上册", 1, {"小学", "数学", "人教版", "三年级", "数学三年级上册"}, ""},
        {"义务 二年级 上册", 2, {"小学", "数学", "北师大版", "二年级", "义务教育教科书·数学二年级上册"}, "a\n"},
        {"２０２４", 0, {"小学", "语文", "统编版", "一年级", "语文一年级上册（２０２４版）"}, "a"},
        {"reading", 1, {"高中", "英语", "外研版", "Shared Reading"}, "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        SearchWindow by_menus(catalog::testing::search_catalog());
        ASSERT_TRUE(by_menus.ready());
        test::named<QPlainTextEdit>(*by_menus.window, "url_text")->setPlainText(QString::fromUtf8(c.before));
        by_menus.click_through(c.clicks);
        ASSERT_NE(by_menus.links(), QString::fromUtf8(c.before));

        SearchWindow by_search(catalog::testing::search_catalog());
        ASSERT_TRUE(by_search.ready());
        test::named<QPlainTextEdit>(*by_search.window, "url_text")->setPlainText(QString::fromUtf8(c.before));
        by_search.box->setText(QString::fromUtf8(c.query));
        ASSERT_TRUE(by_search.box->popup()->isVisible());
        QListWidgetItem* item = by_search.list()->item(c.row);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(by_search.list()->viewport(), Qt::LeftButton, {},
                          by_search.list()->visualItemRect(item).center());

        // The list stays open for the next book.
        EXPECT_TRUE(by_search.box->popup()->isVisible());
        EXPECT_EQ(by_search.links(), by_menus.links());
        EXPECT_EQ(by_search.selectors(), by_menus.selectors());
    }
}

TEST(SearchBoxTest, KeyboardAlone)
{
    SearchWindow w(catalog::testing::search_catalog());
    ASSERT_TRUE(w.ready());
    EXPECT_TRUE(w.box->isEnabled());
    EXPECT_EQ(w.box->placeholderText(), QStringLiteral("搜索教材：书名、学科、年级…"));
    EXPECT_EQ(w.box->accessibleName(), QStringLiteral("搜索教材"));
    w.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));

    // Tab reaches the field; Ctrl+F brings it back from the link box.
    test::named<QPushButton>(*w.window, "download_btn")->setFocus();
    for (int i = 0; i < 20 && QApplication::focusWidget() != w.box; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.box);
    test::named<QPlainTextEdit>(*w.window, "url_text")->setFocus();
    QTest::keyClick(test::named<QPlainTextEdit>(*w.window, "url_text"), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.box);

    type(w.box, QStringLiteral("数学 上册"));
    ASSERT_TRUE(w.box->popup()->isVisible());
    EXPECT_EQ(w.rows(), (QStringList{"全部添加（5 本）", "数学三年级上册", "数学七年级上册", "数学七年级上册",
                                     "义务教育教科书·数学二年级上册", "义务教育教科书·数学二年级上册"}));
    EXPECT_FALSE(w.box->popup()->note()->isVisibleTo(w.box->popup()));
    // The list lies over the window, above the field.
    const QRect field(w.box->mapTo(w.window.get(), QPoint(0, 0)), w.box->size());
    EXPECT_LE(w.box->popup()->geometry().bottom(), field.top());
    EXPECT_GE(w.box->popup()->geometry().top(), 0);
    // The best book is current, not the row that adds them all.
    EXPECT_EQ(w.box->popup()->current_row(), 1);

    QTest::keyClick(w.box, Qt::Key_Down);
    QTest::keyClick(w.box, Qt::Key_Down);
    QTest::keyClick(w.box, Qt::Key_Up);
    EXPECT_EQ(w.box->popup()->current_row(), 2);
    QTest::keyClick(w.box, Qt::Key_Return);
    ASSERT_TRUE(w.box->popup()->isVisible());
    EXPECT_EQ(w.box->text(), QStringLiteral("数学 上册"));
    EXPECT_EQ(w.links(), link("m7a"));
    EXPECT_EQ(w.drop(4)->text(), QStringLiteral("数学七年级上册"));
    EXPECT_EQ(w.drop(3)->text(), QStringLiteral("七年级"));

    // The list stayed open: Down and Enter add the next, the second book of the same name at
    // the same level, which the menus cannot tell from the first: its own link.
    QTest::keyClick(w.box, Qt::Key_Down);
    QTest::keyClick(w.box, Qt::Key_Enter);
    EXPECT_EQ(w.links(), link("m7a") + QStringLiteral("\n") + link("m7b"));
    EXPECT_EQ(w.drop(4)->text(), QStringLiteral("数学七年级上册"));

    // Esc closes it and keeps the text; Down opens it again at the top.
    QTest::keyClick(w.box, Qt::Key_Escape);
    EXPECT_FALSE(w.box->popup()->isVisible());
    EXPECT_EQ(w.box->text(), QStringLiteral("数学 上册"));
    QTest::keyClick(w.box, Qt::Key_Down);
    ASSERT_TRUE(w.box->popup()->isVisible());
    EXPECT_EQ(w.box->popup()->current_row(), 1);

    // Up and Enter on the first row: every match, leaving out those already in the box.
    QTest::keyClick(w.box, Qt::Key_Up);
    QTest::keyClick(w.box, Qt::Key_Return);
    EXPECT_EQ(w.links(), QStringList({link("m7a"), link("m7b"), link("m3a"), link("m2a"), link("b2a")}).join(QLatin1Char('\n')));
    EXPECT_TRUE(w.dialogs.boxes.empty());

    // Leaving the field closes the list.
    QTest::keyClick(w.box, Qt::Key_Down);
    ASSERT_TRUE(w.box->popup()->isVisible());
    test::named<QPlainTextEdit>(*w.window, "url_text")->setFocus();
    EXPECT_FALSE(w.box->popup()->isVisible());
}

// Every button a screen reader finds in the window, the field's clear button included, by name.
void collect_buttons(QAccessibleInterface* node, QStringList& names)
{
    if (node == nullptr)
        return;
    if (node->role() == QAccessible::Button)
        names << node->text(QAccessible::Name);
    for (int i = 0; i < node->childCount(); ++i)
        collect_buttons(node->child(i), names);
}

TEST(SearchBoxTest, TheClearButtonHasAName)
{
    SearchWindow w(catalog::testing::search_catalog());
    ASSERT_TRUE(w.ready());
    w.box->setText(QStringLiteral("数学"));
    QStringList names;
    collect_buttons(QAccessible::queryAccessibleInterface(w.window.get()), names);
    EXPECT_TRUE(names.contains(QStringLiteral("清除"))) << names.join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(names.contains(QString())) << names.join(QLatin1Char(',')).toStdString();
}

TEST(SearchBoxTest, TheListSaysWhatItDoesNotShow)
{
    catalog::ResourceMap resource_list;
    catalog::ResourceMap& level = catalog::testing::add_tag(catalog::testing::add_tag(resource_list, "t", "小学"), "w", "练习");
    for (int n = 1; n <= 120; ++n)
        catalog::testing::add_book(level, "k" + std::to_string(n), "练习册 第" + std::to_string(n) + "册");
    SearchWindow w(std::move(resource_list));
    ASSERT_TRUE(w.ready());

    const struct {
        const char* query;
        int rows;
        const char* note;
    } cases[] = {
        // The rows and the first one that adds them all.
        {"练习册", 51, "还有 70 个结果"},
        {"第1", 33, ""},
        {"物理", 0, "没有找到匹配的教材"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        w.box->setText(QString::fromUtf8(c.query));
        ASSERT_TRUE(w.box->popup()->isVisible());
        EXPECT_EQ(w.list()->count(), c.rows);
        EXPECT_EQ(w.box->popup()->note()->text(), QString::fromUtf8(c.note));
        EXPECT_EQ(w.box->popup()->note()->isVisibleTo(w.box->popup()), *c.note != '\0');
    }
    // Enter with nothing to choose leaves the link box alone.
    QTest::keyClick(w.box, Qt::Key_Return);
    EXPECT_TRUE(w.links().isEmpty());
    w.box->clear();
    EXPECT_FALSE(w.box->popup()->isVisible());
}

TEST(SearchBoxTest, AnEmptyCatalogDisablesTheFieldWithAHint)
{
    SearchWindow w{catalog::ResourceMap()};
    ASSERT_TRUE(w.ready());
    EXPECT_FALSE(w.box->isEnabled());
    EXPECT_EQ(w.box->placeholderText(), QStringLiteral("教材列表为空，无法搜索；可在上方文本框中粘贴资源链接"));
    type(w.box, QStringLiteral("数学"));
    EXPECT_FALSE(w.box->popup()->isVisible());
    EXPECT_TRUE(w.links().isEmpty());
}

}  // namespace
}  // namespace venquil::gui
