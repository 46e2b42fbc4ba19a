#include "gui/main_window.h"
#include "gui/search_box.h"
#include "gui/search_popup.h"
#include "gui/selectors_widget.h"
#include "catalog_testing.h"
#include "core/ui_seam.h"
#include "event_wait.h"
#include "service/endpoints.h"
#include "widget_lookup.h"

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

QString link(const char* id)
{
    return QStringLiteral("https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=%1"
                          "&catalogType=tchMaterial&subCatalog=tchMaterial")
        .arg(QLatin1String(id));
}

// Types text into widget: ASCII as key presses, anything else as an input method commits
// it, one character at a time.
void type(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, static_cast<char>(c.unicode()));
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(widget, &commit);
        }
    }
}

// The main window with its selectors and the search field, wired as start-up wires them; the
// index comes from a worker, as in the program.
class SearchWindow {
public:
    explicit SearchWindow(catalog::ResourceMap resource_list) : catalog_(std::move(resource_list))
    {
        window = std::make_unique<MainWindow>(1.0, QStringLiteral("portal.venquil.com"));
        MainWindowHooks hooks;
        hooks.build_selectors = [this](QFrame* frame, QGridLayout* grid) {
            cascade_ = std::make_unique<catalog::SelectionCascade>(catalog_, endpoints_, [this](const std::string& l) {
                window->append_link(QString::fromStdString(l));
            });
            build_selectors(*cascade_, frame, grid, 1.0);
        };
        hooks.build_search = [this](QWidget* parent) {
            box = new SearchBox([this](const auto& path) { cascade_->choose_path(path); }, parent);
            build_search_index(box, catalog_, ui_);
            return box;
        };
        window->build(std::move(hooks));
        window->show();
    }

    // Shown, and the index has arrived.
    bool ready() const
    {
        return QTest::qWaitForWindowExposed(window.get())
            && test::wait_until([this] { return box->placeholderText() != QStringLiteral("正在准备搜索…"); });
    }

    OptionMenuButton* drop(int i) const
    {
        return window->findChild<OptionMenuButton*>(QStringLiteral("drops_%1").arg(i));
    }
    // What the selectors show: every caption and every menu.
    QString selectors() const
    {
        QStringList shown;
        for (int i = 0; i < 8; ++i) {
            QStringList entries;
            for (QAction* action : drop(i)->entries_menu()->actions())
                entries << action->text();
            shown << drop(i)->text() + QStringLiteral(" [") + entries.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        return shown.join(QStringLiteral("; "));
    }
    // Chooses menu entries in order, as the user would.
    void click_through(const QStringList& labels)
    {
        for (int i = 0; i < labels.size(); ++i) {
            QAction* found = nullptr;
            for (QAction* action : drop(i)->entries_menu()->actions()) {
                if (action->text() == labels[i])
                    found = action;
            }
            ASSERT_NE(found, nullptr) << labels[i].toStdString();
            found->trigger();
        }
    }
    QString links() const { return test::named<QPlainTextEdit>(*window, "url_text")->toPlainText(); }
    QListWidget* list() const { return box->popup()->list(); }
    QStringList rows() const
    {
        QStringList names;
        for (int i = 0; i < list()->count(); ++i)
            names << list()->item(i)->text();
        return names;
    }

    std::unique_ptr<MainWindow> window;
    SearchBox* box = nullptr;

private:
    core::UiSeam ui_;
    service::Endpoints endpoints_;
    catalog::ResourceMap catalog_;
    std::unique_ptr<catalog::SelectionCascade> cascade_;
};

TEST(SearchBoxTest, ChoosingAMatchActsAsChoosingItInTheSelectors)
{
    const struct {
        const char* query;
        int row;
        QStringList clicks;  // the same book chosen through the menus
        const char* before;  // the link box's text beforehand
    } cases[] = {
        {"数学 上册", 0, {"小学", "数学", "人教版", "三年级", "数学三年级上册"}, ""},
        {"义务 二年级 上册", 1, {"小学", "数学", "北师大版", "二年级", "义务教育教科书·数学二年级上册"}, "a\n"},
        {"２０２４", 0, {"小学", "语文", "统编版", "一年级", "语文一年级上册（２０２４版）"}, "a"},
        {"reading", 0, {"高中", "英语", "外研版", "Shared Reading"}, "\n"},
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

        EXPECT_FALSE(by_search.box->popup()->isVisible());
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
    EXPECT_EQ(w.rows(), (QStringList{"数学三年级上册", "数学七年级上册", "数学七年级上册", "义务教育教科书·数学二年级上册",
                                     "义务教育教科书·数学二年级上册"}));
    EXPECT_FALSE(w.box->popup()->note()->isVisibleTo(w.box->popup()));
    // The list lies over the window, above the field.
    const QRect field(w.box->mapTo(w.window.get(), QPoint(0, 0)), w.box->size());
    EXPECT_LE(w.box->popup()->geometry().bottom(), field.top());
    EXPECT_GE(w.box->popup()->geometry().top(), 0);
    EXPECT_EQ(w.box->popup()->current_row(), 0);

    QTest::keyClick(w.box, Qt::Key_Down);
    QTest::keyClick(w.box, Qt::Key_Down);
    QTest::keyClick(w.box, Qt::Key_Up);
    EXPECT_EQ(w.box->popup()->current_row(), 1);
    QTest::keyClick(w.box, Qt::Key_Return);
    EXPECT_FALSE(w.box->popup()->isVisible());
    EXPECT_EQ(w.box->text(), QStringLiteral("数学 上册"));
    EXPECT_EQ(w.links(), link("m7a"));
    EXPECT_EQ(w.drop(4)->text(), QStringLiteral("数学七年级上册"));
    EXPECT_EQ(w.drop(3)->text(), QStringLiteral("七年级"));

    // Down opens the list again; Esc closes it and keeps the text.
    QTest::keyClick(w.box, Qt::Key_Down);
    ASSERT_TRUE(w.box->popup()->isVisible());
    QTest::keyClick(w.box, Qt::Key_Escape);
    EXPECT_FALSE(w.box->popup()->isVisible());
    EXPECT_EQ(w.box->text(), QStringLiteral("数学 上册"));

    // The second book of the same name at the same level, which the menus cannot tell from
    // the first: its own link.
    QTest::keyClick(w.box, Qt::Key_Down);
    QTest::keyClick(w.box, Qt::Key_Down);
    QTest::keyClick(w.box, Qt::Key_Down);
    QTest::keyClick(w.box, Qt::Key_Enter);
    EXPECT_EQ(w.links(), link("m7a") + QStringLiteral("\n") + link("m7b"));
    EXPECT_EQ(w.drop(4)->text(), QStringLiteral("数学七年级上册"));

    // Leaving the field closes the list.
    QTest::keyClick(w.box, Qt::Key_Down);
    ASSERT_TRUE(w.box->popup()->isVisible());
    test::named<QPlainTextEdit>(*w.window, "url_text")->setFocus();
    EXPECT_FALSE(w.box->popup()->isVisible());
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
        {"练习册", 50, "还有 70 个结果"},
        {"第1", 32, ""},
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
