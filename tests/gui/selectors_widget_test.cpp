/*
 * Drives the selector buttons of the main window through real widgets. A test hands build() a
 * catalog; the window then calls back a hook that creates the SelectionCascade and lays its
 * buttons out in a grid. From there the tests act through menu actions, mouse or keyboard and read
 * the result from captions, menu entries and the link box, which the cascade fills through its
 * link callback. build() has to come first in a test, because the lookup helpers search the window
 * it creates.
 */
#include "gui/main_window.h"
#include "gui/selectors_widget.h"
#include "catalog_testing.h"
#include "service/endpoints.h"
#include "widget_lookup.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QFrame>
#include <QGridLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace venquil::gui {
namespace {

// The link expected for the book that small_catalog() reaches through 小学, 数学, 一年级, 上册.
const char* const kB1Link = "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=b1"
                            "&catalogType=tchMaterial&subCatalog=tchMaterial";

// The main window with its selectors, built as start-up builds them.
class SelectorsWidgetTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE needs it; a failed assertion here ends build() but not the
    // test that called it.
    void build(catalog::ResourceMap resource_list, double scale = 1.0)
    {
        // Stored before the window is built, since the hook hands catalog_ to the cascade.
        catalog_ = std::move(resource_list);
        window = std::make_unique<gui::MainWindow>(scale, QStringLiteral("portal.venquil.com"));
        gui::MainWindowHooks hooks;
        hooks.build_selectors = [this, scale](QFrame* frame, QGridLayout* grid) {
            // The callback reads window at the moment a link arrives, so the window must exist
            // whenever an entry is chosen.
            cascade_ = std::make_unique<catalog::SelectionCascade>(catalog_, endpoints_, [this](const std::string& link) {
                window->append_link(QString::fromStdString(link));
            });
            build_selectors(*cascade_, frame, grid, scale);
            // Borrowed from the window for the position and margin checks; do not use it once the
            // window is gone.
            grid_ = grid;
        };
        window->build(std::move(hooks));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The buttons were built over *cascade_, so the window is destroyed first, while the cascade
    // still exists.
    void TearDown() override { window.reset(); }

    // Finds a selector by its object name, drops_0 to drops_7. Another index gives null, which
    // entries() and choose() would dereference.
    OptionMenuButton* drop(int i) const
    {
        return window->findChild<OptionMenuButton*>(QStringLiteral("drops_%1").arg(i));
    }
    // Keeps the menu's order, so comparing with a list checks the order as well as the labels.
    QStringList entries(int i) const
    {
        QStringList labels;
        for (QAction* action : drop(i)->entries_menu()->actions())
            labels << action->text();
        return labels;
    }
    // Chooses a menu entry as the user would: the entry's action fires.
    void choose(int i, const QString& label)
    {
        for (QAction* action : drop(i)->entries_menu()->actions()) {
            if (action->text() == label) {
                // Firing an entry refills other menus, so the loop ends here instead of looking at
                // further actions.
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no entry " << label.toStdString() << " in selector " << i;
    }

    // Members are destroyed from the bottom up: the window before the cascade, and the cascade
    // before the catalog and endpoints it was built from.
    service::Endpoints endpoints_;
    catalog::ResourceMap catalog_;
    std::unique_ptr<catalog::SelectionCascade> cascade_;
    std::unique_ptr<gui::MainWindow> window;
    QGridLayout* grid_ = nullptr;
};

TEST_F(SelectorsWidgetTest, EightHighlightedOptionMenusInTwoRowsOfFour)
{
    build(catalog::testing::small_catalog());
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        OptionMenuButton* button = drop(i);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("---"));
        // Names count from one: drops_0 is 选择器 1 and 第 1 级.
        EXPECT_EQ(button->accessibleDescription(), QStringLiteral("选择器 %1").arg(i + 1));
        EXPECT_EQ(button->accessibleName(), QStringLiteral("第 %1 级：未选择").arg(i + 1));
        EXPECT_EQ(button->menu(), button->entries_menu());
        EXPECT_FALSE(button->entries_menu()->isTearOffEnabled());
        EXPECT_EQ(button->maximumWidth(), QWIDGETSIZE_MAX);  // as wide as its caption

        // Its grid cell: row i / 4, column i % 4, margins of 15.
        bool placed = false;
        // The grid holds nested layouts as cells. layout() is null for an item that is none, and
        // indexOf() is -1 when the button is not in that cell. For i = 5 the cell must be at row
        // 1, column 1.
        for (int item = 0; item < grid_->count(); ++item) {
            auto* cell = grid_->itemAt(item)->layout();
            if (cell && cell->indexOf(button) >= 0) {
                int row = 0, column = 0, rows = 0, columns = 0;
                grid_->getItemPosition(item, &row, &column, &rows, &columns);
                EXPECT_EQ(row, i / 4);
                EXPECT_EQ(column, i % 4);
                EXPECT_EQ(cell->contentsMargins(), QMargins(15, 15, 15, 15));
                placed = true;
            }
        }
        // Without this, a button in no cell at all would pass, as the checks inside the loop would
        // not run.
        EXPECT_TRUE(placed);

        // Blue, with the pointer away and over it.
        const auto blue_at_centre = [button] {
            // Samples half-way across but four pixels above the bottom edge, away from the
            // caption's usual place in the middle.
            const QImage image = button->grab().toImage();
            const QColor c = image.pixelColor(image.width() / 2, image.height() - 4);
            return c.blue() > 150 && c.red() < 100;
        };
        EXPECT_TRUE(blue_at_centre());
        QTest::mouseMove(button);
        EXPECT_TRUE(blue_at_centre());
        // Takes the pointer off the button again, which also leaves the next one without it.
        QTest::mouseMove(test::named<QPlainTextEdit>(*window, "url_text"));
        EXPECT_TRUE(blue_at_centre());
    }
    // Building fills selector 0 alone, and its menu has no "---" entry.
    EXPECT_EQ(entries(0), (QStringList{"小学", "初中"}));
    for (QAction* action : drop(0)->entries_menu()->actions()) {
        EXPECT_TRUE(action->isCheckable());
        EXPECT_FALSE(action->isChecked());
    }
    // Before a first choice the later menus lack even "---"; after choices, the unfilled ones hold
    // just that.
    for (int i = 1; i < 8; ++i)
        EXPECT_TRUE(entries(i).isEmpty());
    EXPECT_TRUE(test::named<QPlainTextEdit>(*window, "url_text")->toPlainText().isEmpty());
}

TEST_F(SelectorsWidgetTest, ChoosingThroughTheMenusFillsSelectorsAndAppendsLinks)
{
    build(catalog::testing::small_catalog());
    choose(0, "小学");
    EXPECT_EQ(drop(0)->text(), QStringLiteral("小学"));
    EXPECT_EQ(drop(0)->accessibleName(), QStringLiteral("第 1 级：小学")) << "a screen reader hears the level and its value";
    EXPECT_EQ(drop(1)->accessibleName(), QStringLiteral("第 2 级：未选择"));
    // The check mark in selector 0 follows the choice, while the 数学 entry of selector 1 cannot be
    // checked at all.
    EXPECT_TRUE(drop(0)->entries_menu()->actions()[0]->isChecked());
    EXPECT_FALSE(drop(0)->entries_menu()->actions()[1]->isChecked());
    EXPECT_EQ(entries(1), (QStringList{"---", "数学"}));
    EXPECT_FALSE(drop(1)->entries_menu()->actions()[1]->isCheckable());

    choose(1, "数学");
    choose(2, "一年级");
    EXPECT_EQ(entries(3), (QStringList{"---", "上册", "下册", "无类型", "空值"}));
    choose(3, "上册");
    EXPECT_EQ(drop(3)->text(), QStringLiteral("上册"));
    EXPECT_EQ(test::named<QPlainTextEdit>(*window, "url_text")->toPlainText(), QString::fromLatin1(kB1Link));
    // Choosing the same book again is not ignored: its link is appended a second time on a new
    // line.
    choose(3, "上册");
    EXPECT_EQ(test::named<QPlainTextEdit>(*window, "url_text")->toPlainText(), QString::fromLatin1(kB1Link) + "\n" + kB1Link);
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(drop(i)->text(), QStringLiteral("---"));
        EXPECT_EQ(entries(i), QStringList{"---"});
    }

    // Link-box texts that end differently, and a failing book that appends nothing.
    const struct {
        // The box's text before the choice, the book chosen, and the text expected after it. A
        // separator goes in whenever the box is not empty, even after a line break: "a\n" becomes
        // "a\n\n" plus the link, while "" gets the link alone.
        const char* before;
        const char* book;
        QString after;
    } cases[] = {
        {"", "上册", QString::fromLatin1(kB1Link)},
        {"\n", "上册", QStringLiteral("\n\n") + kB1Link},
        {"  ", "上册", QStringLiteral("  \n") + kB1Link},
        {"a\n", "上册", QStringLiteral("a\n\n") + kB1Link},
        {"a", "无类型", QStringLiteral("a")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        test::named<QPlainTextEdit>(*window, "url_text")->setPlainText(QString::fromUtf8(c.before));
        choose(3, QString::fromUtf8(c.book));
        EXPECT_EQ(test::named<QPlainTextEdit>(*window, "url_text")->toPlainText(), c.after);
    }

    // "---" in selector 1 clears the rest and keeps selector 0.
    choose(1, "---");
    EXPECT_EQ(drop(0)->text(), QStringLiteral("小学"));
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(drop(i)->text(), QStringLiteral("---"));
    // The grades offered earlier are gone, as no subject is chosen any more.
    EXPECT_EQ(entries(2), QStringList{"---"});
}

TEST_F(SelectorsWidgetTest, ClickingOpensTheMenuAndAnEntryIsChosen)
{
    build(catalog::testing::small_catalog());
    QMenu* menu = drop(0)->entries_menu();
    bool seen_open = false;
    // Armed before the click below, because that click may not return while the menu is open; the
    // timer then fires inside the menu's own event loop.
    QTimer::singleShot(50, menu, [&] {
        seen_open = menu->isVisible();
        QAction* action = menu->actions().at(1);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        // Closes the menu even if the click missed the entry, so that the test cannot hang in it.
        menu->hide();
    });
    QTest::mouseClick(drop(0), Qt::LeftButton);
    QTest::qWait(100);
    EXPECT_TRUE(seen_open);
    EXPECT_EQ(drop(0)->text(), QStringLiteral("初中"));
    EXPECT_EQ(entries(1), (QStringList{"---", "二"}));
}

// An empty map still gives eight buttons, with the placeholder caption and empty menus.
TEST_F(SelectorsWidgetTest, EmptyCatalogOffersNothing)
{
    build({});
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(drop(i)->text(), QStringLiteral("---"));
        EXPECT_TRUE(entries(i).isEmpty());
    }
}

TEST_F(SelectorsWidgetTest, MarginsFollowTheScale)
{
    build(catalog::testing::small_catalog(), 1.5);
    auto* cell = grid_->itemAt(0)->layout();
    ASSERT_NE(cell, nullptr);
    // 15 * 1.5 is 22.5, and the margin expected is 22, not 23.
    EXPECT_EQ(cell->contentsMargins(), QMargins(22, 22, 22, 22));
}

TEST_F(SelectorsWidgetTest, TabLeavesTheLinkBoxAndFollowsTheReadingOrder)
{
    build(catalog::testing::small_catalog());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Some text is in place so that a Tab typed into the box would show up in the comparison
    // below.
    test::named<QPlainTextEdit>(*window, "url_text")->setPlainText(QStringLiteral("https://a"));
    test::named<QPlainTextEdit>(*window, "url_text")->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(test::named<QPlainTextEdit>(*window, "url_text")->hasFocus());

    QStringList order{QApplication::focusWidget()->objectName()};
    // Eleven Tabs record twelve names. The first eleven are compared; the last appears only in the
    // failure message.
    for (int i = 0; i < 11; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    const QStringList expected = {"url_text", "token_btn", "download_btn", "drops_0", "drops_1", "drops_2",
                                  "drops_3",  "drops_4",   "drops_5",      "drops_6", "drops_7"};
    EXPECT_EQ(order.mid(0, expected.size()), expected) << qPrintable(order.join(' '));
    EXPECT_EQ(test::named<QPlainTextEdit>(*window, "url_text")->toPlainText(), QStringLiteral("https://a")) << "no tab character";

    // Shift+Tab walks back the same way.
    test::named<QPushButton>(*window, "download_btn")->setFocus(Qt::TabFocusReason);
    // Qt reports Shift+Tab as Key_Backtab, so that key is sent rather than Key_Tab with Shift.
    QTest::keyClick(test::named<QPushButton>(*window, "download_btn"), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), test::named<QPushButton>(*window, "token_btn"));
    QTest::keyClick(test::named<QPushButton>(*window, "token_btn"), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), test::named<QPlainTextEdit>(*window, "url_text"));
}

TEST_F(SelectorsWidgetTest, FocusedSelectorShowsAFrameWithoutChangingItsSize)
{
    build(catalog::testing::small_catalog());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    OptionMenuButton* button = drop(0);
    const QSize size = button->size();
    // Focus goes to another selector first, so the first picture surely shows this one without it.
    drop(1)->setFocus(Qt::TabFocusReason);
    const QImage unfocused = button->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    const QImage focused = button->grab().toImage();
    EXPECT_EQ(button->size(), size);
    // The frame's colour on the middle of the left edge, where the blue border was.
    const QPoint edge(1, focused.height() / 2);
    // The size check above makes one point valid in both pictures: one pixel in from the left, at
    // half height.
    EXPECT_EQ(focused.pixelColor(edge), QColor(0xff, 0xb3, 0x00));
    EXPECT_NE(unfocused.pixelColor(edge), QColor(0xff, 0xb3, 0x00));
}

}  // namespace
}  // namespace venquil::gui
