/*
 * Tests adding many books at once to the link box, by the button beside the level selectors and by
 * the first row of the search list, and also the hints the search shows for a query without an
 * exact match. The two adding tests share one table type: a case fills the box, chooses a level or
 * types a query, queues an answer if a question is due, and compares the box afterwards. Large
 * additions must ask first, and links already in the box must not be added again.
 */
#include "search_window.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>

namespace venquil::gui {
namespace {

using test_window::link;
using test_window::SearchWindow;

// Joins without a trailing newline, the form in which the link box is expected to hold added
// links; an empty list gives an empty string.
QString lines(const QStringList& ids)
{
    QStringList links;
    for (const QString& id : ids)
        links << link(qPrintable(id));
    return links.join(QLatin1Char('\n'));
}

// Both ends are included: workbooks(1, 2) gives the links of k1 and k2.
QString workbooks(int from, int to)
{
    QStringList ids;
    for (int n = from; n <= to; ++n)
        ids << QStringLiteral("k%1").arg(n);
    return lines(ids);
}

// The search test uses only the first entry of clicks, as its query, and ignores last and
// question. An unset agree means that no question may appear at all.
struct AddCase {
    const char* name;
    catalog::ResourceMap (*catalog)();
    QStringList clicks;                // the level chosen in the selectors (or the query typed)
    QString before;                    // the link box beforehand
    std::optional<bool> agree;         // the answer to "提示", when it is asked
    QString after;                     // the link box afterwards
    const char* last;                  // the last selector's caption afterwards
    const char* question = nullptr;    // the question asked, when not kQuestion
};

// Gives the catalogue the parameterless signature that AddCase::catalog needs; 120 books are
// enough to bring up the question.
catalog::ResourceMap many_workbooks()
{
    return catalog::testing::workbook_catalog(120);
}

const QString kQuestion = QStringLiteral("将添加 120 本教材的链接，是否继续？");

TEST(LevelButtonTest, AddsEveryBookOfTheChosenLevel)
{
    // Text already in the box stays exactly as it was, stray spaces included, and the new links
    // follow after one more newline. The question counts only what is new: with k1 and k2 present,
    // 120 books become 118 to add and 2 already listed.
    const AddCase cases[] = {
        {"a level of books", catalog::testing::level_catalog, {"小学", "数学", "人教版", "一年级"}, {}, {},
         lines({"b1", "b2"}), "一年级"},
        {"sub-levels, depth first", catalog::testing::level_catalog, {"小学", "数学", "人教版"}, {}, {},
         lines({"b1", "b2", "b3"}), "人教版"},
        // b1 also lies under 精选; the hidden 人教版 and "---" are out of the selectors' reach.
        {"shared books", catalog::testing::level_catalog, {"小学", "数学"}, {}, {}, lines({"b1", "b2", "b3", "b4"}), "数学"},
        {"some already in the box", catalog::testing::level_catalog, {"小学", "数学", "人教版"},
         QStringLiteral("  ") + link("b2") + QStringLiteral(" \n"), {},
         QStringLiteral("  ") + link("b2") + QStringLiteral(" \n\n") + lines({"b1", "b3"}), "人教版"},
        {"above 100, agreed", many_workbooks, {"小学", "练习"}, {}, true, workbooks(1, 120), "练习"},
        {"above 100, cancelled", many_workbooks, {"小学", "练习"}, QStringLiteral("a"), false, QStringLiteral("a"), "练习"},
        {"above 100, some already in the box", many_workbooks, {"小学", "练习"}, workbooks(1, 2), true,
         workbooks(1, 2) + QStringLiteral("\n") + workbooks(3, 120), "练习",
         "将添加 118 本教材的链接（另有 2 本已在列表中），是否继续？"},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so neither links nor recorded dialogs carry over.
        SearchWindow w(c.catalog());
        ASSERT_TRUE(w.ready());
        EXPECT_FALSE(w.level->isEnabled());
        EXPECT_EQ(w.level->text(), QStringLiteral("添加本级全部教材"));
        test::named<QPlainTextEdit>(*w.window, "url_text")->setPlainText(c.before);
        w.click_through(c.clicks);
        // The button's state and caption are read only once the pending events have been handled.
        QCoreApplication::processEvents();
        ASSERT_TRUE(w.level->isEnabled());
        EXPECT_EQ(w.level->accessibleName(), w.level->text());
        const QString count = w.level->text();
        // The answer has to be queued before the click, since the question comes up while the
        // click is handled.
        if (c.agree)
            w.dialogs.answers.push_back(*c.agree);

        w.level->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(w.links(), c.after);
        const auto asked = w.dialogs.boxes_titled(QStringLiteral("提示"));
        // Exactly one question when an answer was planned, otherwise none; being fatal, it also
        // protects the front() below.
        ASSERT_EQ(asked.size(), c.agree ? 1u : 0u);
        if (c.agree) {
            EXPECT_EQ(asked.front().text, c.question != nullptr ? QString::fromUtf8(c.question) : kQuestion);
        }
        // The selectors stay on the level, and its button with the level's count.
        EXPECT_TRUE(w.level->isEnabled());
        EXPECT_EQ(w.level->text(), count);
        QString last_caption;
        // Searches back from the last of the eight selectors for one that shows a choice. After 小学
        // and 数学, selectors 7 to 2 show "---" and the loop stops at 1 with 数学.
        for (int i = 7; i >= 0 && last_caption.isEmpty(); --i) {
            if (w.drop(i)->text() != QStringLiteral("---"))
                last_caption = w.drop(i)->text();
        }
        EXPECT_EQ(last_caption, QString::fromUtf8(c.last));
    }
}

TEST(LevelButtonTest, ItsCountAndWhenItIsEnabled)
{
    SearchWindow w(catalog::testing::level_catalog());
    ASSERT_TRUE(w.ready());
    const struct {
        QStringList clicks;
        const char* text;
    } cases[] = {
        {{"小学"}, "添加本级全部教材（4 本）"},
        {{"小学", "数学", "人教版"}, "添加本级全部教材（3 本）"},
        {{"小学", "数学", "人教版", "二年级"}, "添加本级全部教材（1 本）"},
        // A book chosen: nothing to add.
        {{"小学", "数学", "人教版", "二年级", "上册"}, "添加本级全部教材"},
    };
    // The cases share one window, so click_through also has to work from the selection the case
    // before left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        w.click_through(c.clicks);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.level->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(w.level->accessibleName(), w.level->text());
        // Only the last case has five clicks, the fifth of them choosing a book instead of a
        // level.
        EXPECT_EQ(w.level->isEnabled(), c.clicks.size() < 5);
    }

    // Tab goes from the last selector to the button, and on to the search field.
    w.window->activateWindow();
    // Keyboard focus is only given to widgets of an active window, so the Tab steps below depend
    // on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
    // The last case left the button disabled, and Tab skips disabled widgets, so a level is chosen
    // again first.
    w.click_through({"小学"});
    QCoreApplication::processEvents();
    w.drop(7)->setFocus();
    QTest::keyClick(w.drop(7), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.level);
    QTest::keyClick(w.level, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.box);
}

TEST(LevelButtonTest, TheSearchListAddsEveryMatch)
{
    // The search reaches further than the selectors: 数学 typed here also adds b5 and b6, which
    // choosing 数学 as a level does not. b2, already in the box, keeps its place at the top.
    const AddCase cases[] = {
        // b1 is found twice (under 一年级 and 精选) and added once.
        {"shared books", catalog::testing::level_catalog, {"上册"}, {}, {}, lines({"b1", "b3"}), nullptr},
        {"some already in the box", catalog::testing::level_catalog, {"数学"}, link("b2"), {},
         lines({"b2", "b1", "b3", "b4", "b5", "b6"}), nullptr},
        {"above 100, agreed", many_workbooks, {"练习册"}, {}, true, workbooks(1, 120), nullptr},
        {"above 100, cancelled", many_workbooks, {"练习册"}, {}, false, {}, nullptr},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        SearchWindow w(c.catalog());
        ASSERT_TRUE(w.ready());
        test::named<QPlainTextEdit>(*w.window, "url_text")->setPlainText(c.before);
        if (c.agree)
            w.dialogs.answers.push_back(*c.agree);
        // Setting the text is enough to open the popup; no key has to be pressed.
        w.box->setText(c.clicks.front());
        ASSERT_TRUE(w.box->popup()->isVisible());
        ASSERT_TRUE(w.rows().front().startsWith(QStringLiteral("全部添加（")));
        // The click goes to the viewport, whose coordinates visualItemRect uses, and hits the
        // middle of row 0, the one that adds all matches.
        QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, w.list()->visualItemRect(w.list()->item(0)).center());
        EXPECT_EQ(w.links(), c.after);
        ASSERT_EQ(w.dialogs.boxes_titled(QStringLiteral("提示")).size(), c.agree ? 1u : 0u);
        if (c.agree) {
            EXPECT_EQ(w.dialogs.boxes_titled(QStringLiteral("提示")).front().text, kQuestion);
        }
    }
}

TEST(LevelButtonTest, ASuggestionWhenNothingMatches)
{
    SearchWindow w(catalog::testing::workbook_catalog(12));
    ASSERT_TRUE(w.ready());
    w.box->setFocus();
    w.box->setText(QStringLiteral("册子练"));
    ASSERT_TRUE(w.box->popup()->isVisible());
    EXPECT_TRUE(w.box->popup()->hint()->isVisibleTo(w.box->popup()));
    EXPECT_EQ(w.box->popup()->hint()->text(), QStringLiteral("没有找到“册子练”\n您是不是要找："));
    // A mere suggestion comes without the row that adds everything, unlike the corrected query
    // below.
    EXPECT_EQ(w.rows(), QStringList{QStringLiteral("练习册 第1册")});
    // Nobody asked for the suggestion: Enter adds nothing until Down has chosen it.
    EXPECT_EQ(w.box->popup()->current_row(), -1);
    // With no current row Enter has nothing to take; Down then moves from -1 to the only row, and
    // the second Enter adds k1.
    QTest::keyClick(w.box, Qt::Key_Return);
    EXPECT_EQ(w.links(), QString());
    QTest::keyClick(w.box, Qt::Key_Down);
    QTest::keyClick(w.box, Qt::Key_Return);
    EXPECT_EQ(w.links(), link("k1"));

    // A typo: the books with one character wrong, and how the query was read.
    w.box->setText(QStringLiteral("练习删"));
    EXPECT_TRUE(w.box->popup()->hint()->isVisibleTo(w.box->popup()));
    EXPECT_EQ(w.box->popup()->hint()->text(), QStringLiteral("按“练习册”显示的结果"));
    EXPECT_EQ(w.rows().front(), QStringLiteral("全部添加（12 本）"));
    // Row 0 adds all 12 books, so the first book is row 1; Enter on a corrected query would
    // therefore not start from the bulk row.
    EXPECT_EQ(w.box->popup()->current_row(), 1) << "the best match is current";

    // An exact match says nothing above its rows.
    w.box->setText(QStringLiteral("练习册"));
    EXPECT_FALSE(w.box->popup()->hint()->isVisibleTo(w.box->popup()));
}

}  // namespace
}  // namespace venquil::gui
