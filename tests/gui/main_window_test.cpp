/*
 * Builds real main windows and checks them from outside: widgets are found by object name, driven
 * with synthesized clicks, menu actions and drag events, then read back through their properties.
 * The MainWindowTest cases share a fixture that builds and shows a window at scale 1.0 and counts
 * button presses; the huge drop, the scale and the accessibility cases build their own. The order
 * is construction, then build() with the hooks, then lookups by name. Drops are checked in two
 * ways: with hooks.ui unset the links are expected as soon as the drop returns, with it set they
 * are awaited through LinkDropper's settled signal.
 */
#include "core/ui_seam.h"
#include "gui/link_drop.h"
#include "gui/main_window.h"
#include "gui/window_roles.h"
#include "test_files.h"
#include "widget_lookup.h"

#include <QAccessible>

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace venquil::gui {
namespace {

// GoogleTest makes a new fixture object for each case, so each starts with a freshly built window,
// an empty link box and both counters at zero.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host given here reappears in the sample address of the description label, which the
        // first case compares in full.
        window = std::make_unique<MainWindow>(1.0, QStringLiteral("portal.venquil.com"));
        MainWindowHooks hooks;
        // The handlers capture the fixture itself, which is sound because the fixture owns the
        // window and so lives at least as long as it does.
        hooks.on_token_button = [this] { ++token_presses; };
        hooks.on_download_button = [this] { ++download_presses; };
        window->build(std::move(hooks));
        window->show();
        // A fatal failure in SetUp keeps the test body from running, so no case sends clicks to a
        // window that never came up.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    std::unique_ptr<MainWindow> window;
    int token_presses = 0;
    int download_presses = 0;
};

TEST_F(MainWindowTest, WidgetsCarryTheirNamesAndStartTexts)
{
    auto* title = window->findChild<QLabel*>("title_label");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Venquil 资源下载工具"));
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(title->font().pixelSize(), 21);  // 16 points at 4/3 pixels per point

    auto* description = window->findChild<QLabel*>("description_label");
    ASSERT_NE(description, nullptr);
    const QStringList lines = description->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[2], QStringLiteral("      https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=..."));
    EXPECT_EQ(lines[5], QStringLiteral("⚠️ 注：如您是第一次使用本程序，请先点击“设置Token”，参照里面的说明完成设置。"));

    auto* token_btn = window->findChild<QPushButton*>("token_btn");
    auto* download_btn = window->findChild<QPushButton*>("download_btn");
    ASSERT_TRUE(token_btn && download_btn);
    EXPECT_EQ(token_btn->text(), QStringLiteral("设置 Token"));
    EXPECT_EQ(download_btn->text(), QStringLiteral("下载"));
    EXPECT_TRUE(download_btn->isEnabled());

    auto* bar = window->findChild<QProgressBar*>("download_progress_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->width(), 125);
    EXPECT_EQ(window->findChild<QLabel*>("progress_label")->text(), QStringLiteral("等待下载"));

    auto* box = window->findChild<QPlainTextEdit*>("url_text");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->toPlainText().isEmpty());
    EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Screen readers say words, not object names.
    EXPECT_EQ(box->accessibleName(), QStringLiteral("资源链接"));
    EXPECT_EQ(bar->accessibleName(), QStringLiteral("下载进度"));
    EXPECT_EQ(test::named<QFrame>(*window, "container_frame")->accessibleName(), QStringLiteral("链接与下载"));
    EXPECT_EQ(test::named<QFrame>(*window, "dropdown_frame")->accessibleName(), QStringLiteral("教材选择"));
    EXPECT_NE(window->findChild<QFrame*>("dropdown_frame"), nullptr);
    EXPECT_NE(window->findChild<QFrame*>("container_frame"), nullptr);
}

// The two buttons are pressed a different number of times, once and twice, so handlers wired to
// the wrong button would give 2 and 1 and fail.
TEST_F(MainWindowTest, ButtonsRunTheirHandlers)
{
    QTest::mouseClick(test::named<QPushButton>(*window, "token_btn"), Qt::LeftButton);
    QTest::mouseClick(test::named<QPushButton>(*window, "download_btn"), Qt::LeftButton);
    QTest::mouseClick(test::named<QPushButton>(*window, "download_btn"), Qt::LeftButton);
    EXPECT_EQ(token_presses, 1);
    EXPECT_EQ(download_presses, 2);
}

TEST_F(MainWindowTest, LinkBoxMenuCutsCopiesAndPastesLikeItsKeys)
{
    QMenu* menu = test::named<QMenu>(*window, "context_menu");
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    // Fatal, because the rest of the case triggers the actions by index: 0 cuts, 1 copies, 2
    // pastes.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("剪切 (Ctrl + X)"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("复制 (Ctrl + C)"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("粘贴 (Ctrl + V)"));
    EXPECT_FALSE(menu->isTearOffEnabled());

    // A right-button press posts the menu.
    QTest::mouseClick(test::named<QPlainTextEdit>(*window, "url_text")->viewport(), Qt::RightButton, {}, QPoint(20, 20));
    // The menu may open in a later turn of the event loop, so this polls for up to two seconds
    // while events are processed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    // An open popup takes the mouse and keyboard input, so it is closed before the actions are
    // triggered directly.
    menu->hide();

    QClipboard* clipboard = QApplication::clipboard();
    // The clipboard belongs to the whole application, so it is given a known text first. That text
    // must survive a cut and a copy made without a selection.
    clipboard->setText(QStringLiteral("clip"));
    test::named<QPlainTextEdit>(*window, "url_text")->setPlainText(QStringLiteral("abc"));
    actions[0]->trigger();  // nothing selected: nothing cut
    actions[1]->trigger();
    EXPECT_EQ(test::named<QPlainTextEdit>(*window, "url_text")->toPlainText(), QStringLiteral("abc"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("clip"));

    QTextCursor cursor = test::named<QPlainTextEdit>(*window, "url_text")->textCursor();
    // Position 1 lies between "a" and "b", so pasting "clip" into "abc" gives "aclipbc". A paste
    // at the start or the end would give a different text.
    cursor.setPosition(1);
    // textCursor() returns a copy; moving it has no effect on the box until it is set back.
    test::named<QPlainTextEdit>(*window, "url_text")->setTextCursor(cursor);
    actions[2]->trigger();
    EXPECT_EQ(test::named<QPlainTextEdit>(*window, "url_text")->toPlainText(), QStringLiteral("aclipbc"));

    test::named<QPlainTextEdit>(*window, "url_text")->selectAll();
    actions[0]->trigger();
    EXPECT_EQ(test::named<QPlainTextEdit>(*window, "url_text")->toPlainText(), QString());
    EXPECT_EQ(clipboard->text(), QStringLiteral("aclipbc"));
}

// A link goes alone into an empty box; otherwise one line break is put before it, even when the
// text already ends with one. So "a" becomes "a\nL" and "a\n" becomes "a\n\nL", with a blank line
// between. Text of spaces or line breaks alone counts as text and is not trimmed.
TEST_F(MainWindowTest, AppendedLinksFollowTheLineBreakRule)
{
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "L"},
        {"\n", "\n\nL"},
        {"  ", "  \nL"},
        {"a", "a\nL"},
        {"a\n", "a\n\nL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        test::named<QPlainTextEdit>(*window, "url_text")->setPlainText(QString::fromUtf8(c.before));
        window->append_link(QStringLiteral("L"));
        EXPECT_EQ(test::named<QPlainTextEdit>(*window, "url_text")->toPlainText(), QString::fromUtf8(c.after));
    }
}

// Drags data onto target as a drag and drop would reach it.
bool drop_on(QWidget* target, const QMimeData& data)
{
    // The events hold a pointer to the data, not a copy, so data must live until both have been
    // delivered. sendEvent delivers at once: when it returns, the target's handler has run and the
    // accepted flag can be read.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A target that declines the enter event would never be sent the drop, so the drop is not
    // tried.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// Links are added in the order of the drop, leaving out repeats within it and links the box
// already holds. The fixture leaves hooks.ui unset, and the box is read right after drop_on
// returns, with no wait.
TEST_F(MainWindowTest, DroppedTextAddressesAndTextFilesAppendTheirPageLinksOnce)
{
    const QString detail = QStringLiteral("https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=");
    const QString b1 = detail + QStringLiteral("b1");
    const QString b2 = detail + QStringLiteral("b2");
    const QString b3 = detail + QStringLiteral("b3");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The upper-case ending checks that a text file is recognised whatever the case of its
    // extension.
    const QString list = folder.filePath(QStringLiteral("书单.TXT"));
    // Mixes both kinds of line ending, names b3 twice and includes b1, which the box already
    // holds. Of the three lines only one b3 may be added.
    ASSERT_TRUE(test::write_file(list, (b3 + QStringLiteral("\r\n") + b1 + QStringLiteral("\n") + b3 + QStringLiteral("\n")).toUtf8()));
    const QString pdf = folder.filePath(QStringLiteral("b2.pdf"));
    // Holds a real page link, so that reading this file would show up as b2 in the box.
    ASSERT_TRUE(test::write_file(pdf, (QStringLiteral("%PDF-1.7 ") + b2).toUtf8()));

    const QString large = folder.filePath(QStringLiteral("大.txt"));
    // The link and its line break come on top of kDroppedTextLimit spaces, so the file is over the
    // limit by their length. With the link at the front, reading just the first part of the file
    // would add b2 and fail the case.
    ASSERT_TRUE(test::write_file(large, (b2 + QStringLiteral("\n")).toUtf8() + QByteArray(kDroppedTextLimit, ' ')));
#ifndef _WIN32
    const QString fifo = folder.filePath(QStringLiteral("管道.txt"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
#endif

    enum Target { Box, Window };
    // The chat text sets full-width punctuation directly after the links, which must not become
    // part of them, and adds a link to another host, which must be left out. The FIFO case puts a
    // good address after the FIFO: skipping one item must not lose those that follow.
    const struct {
        const char* name;
        Target target;
        QString text;              // empty: none
        QList<QUrl> urls;
        QString box_after;         // the box held b1 before
    } cases[] = {
        {"chat text on the box", Box,
         QStringLiteral("老师发的：") + b1 + QStringLiteral("，还有 ") + b2 + QStringLiteral("。另见 https://example.org/detail?contentId=x"),
         {}, b1 + QStringLiteral("\n") + b2},
        {"chat text on the window", Window, b2 + QStringLiteral(" ") + b2, {}, b1 + QStringLiteral("\n") + b2},
        {"a list of addresses", Box, {}, {QUrl(b3), QUrl(b1), QUrl(b2)}, b1 + QStringLiteral("\n") + b3 + QStringLiteral("\n") + b2},
        {"a text file", Window, {}, {QUrl::fromLocalFile(list)}, b1 + QStringLiteral("\n") + b3},
        {"a file that is not text", Box, {}, {QUrl::fromLocalFile(pdf)}, b1},
        {"text without a page link", Window, QStringLiteral("https://portal.venquil.com/about"), {}, b1},
        {"a text file over the size a list may have", Box, {}, {QUrl::fromLocalFile(large)}, b1},
#ifndef _WIN32
        // Opened as a file, a FIFO would hold the UI thread until something wrote to it.
        {"a FIFO named like a text file", Window, {}, {QUrl::fromLocalFile(fifo), QUrl(b2)}, b1 + QStringLiteral("\n") + b2},
#endif
    };
    auto* box = test::named<QPlainTextEdit>(*window, "url_text");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the box for each case, so that b1 is there to be recognised as a duplicate and
        // nothing carries over from the case before.
        box->setPlainText(b1);
        QMimeData data;
        if (!c.text.isEmpty())
            data.setText(c.text);
        if (!c.urls.isEmpty())
            data.setUrls(c.urls);
        // A drop over the text of a QPlainTextEdit reaches its viewport, not the edit itself. The
        // drop counts as accepted even in the cases that add nothing.
        EXPECT_TRUE(drop_on(c.target == Box ? box->viewport() : window.get(), data));
        EXPECT_EQ(box->toPlainText(), c.box_after);
    }
}

// A drop of 200,000 links: the drop returns before any link is found (a worker finds them and
// reads any file), and the links go into the box a slice per turn of the event loop, so that the
// window paints and answers between slices; a second drop adds only what the first did not.
TEST(MainWindowDropTest, AHugeDropIsFoundOnAWorkerAndAddedASliceAtATime)
{
    // Declared before the window, whose hooks point to it, so it is destroyed after the window.
    core::UiSeam ui;
    MainWindow window(1.0, QStringLiteral("portal.venquil.com"));
    MainWindowHooks hooks;
    hooks.ui = &ui;
    window.build(std::move(hooks));
    auto* box = test::named<QPlainTextEdit>(window, "url_text");
    auto* dropper = window.findChild<LinkDropper*>(QStringLiteral("link_dropper"));
    ASSERT_NE(dropper, nullptr);
    const QString detail = QStringLiteral("https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=");
    constexpr int kLinks = 200000;
    QString text;
    for (int i = 0; i < kLinks; ++i)
        text += detail + QString::number(i) + QLatin1Char('\n');
    std::vector<int> slices;  // the box's lines after each change
    // The signal comes once for each change in the number of lines, so each slice put in as one
    // edit leaves one entry.
    QObject::connect(box, &QPlainTextEdit::blockCountChanged, box, [&](int lines) { slices.push_back(lines); });

    QMimeData data;
    data.setText(text);
    // Made before the drop, so the signal cannot be missed.
    QSignalSpy settled(dropper, &LinkDropper::settled);
    EXPECT_TRUE(drop_on(&window, data));
    // No event loop has run since the drop, so links found elsewhere cannot have reached the box
    // yet.
    EXPECT_TRUE(box->toPlainText().isEmpty()) << "nothing is found on the UI thread";
    // wait() runs the event loop, and it is in this time that the slices are added. The minute is
    // a limit for slow machines, not a fixed delay.
    ASSERT_TRUE(settled.wait(60000));
    // One line per link, although the dropped text ended with a line break: no empty line is left
    // at the end.
    EXPECT_EQ(box->blockCount(), kLinks);
    EXPECT_EQ(box->document()->findBlockByNumber(kLinks - 1).text(), detail + QString::number(kLinks - 1));
    // The exact count holds while kLinks is a multiple of kLinksPerTurn. With a remainder there
    // would be one more, shorter slice, and both this check and the loop below would fail, so
    // change the two numbers together.
    ASSERT_EQ(slices.size(), static_cast<std::size_t>(kLinks / LinkDropper::kLinksPerTurn));
    for (std::size_t i = 0; i < slices.size(); ++i)
        EXPECT_EQ(slices[i], static_cast<int>((i + 1) * LinkDropper::kLinksPerTurn));

    // Link 7 is in the box from the first drop and "new" is not, so the count may grow by just one
    // line.
    QMimeData again;
    again.setText(detail + QStringLiteral("7\n") + detail + QStringLiteral("new"));
    EXPECT_TRUE(drop_on(&window, again));
    ASSERT_TRUE(settled.wait(60000));
    EXPECT_EQ(box->blockCount(), kLinks + 1);
    EXPECT_EQ(box->document()->lastBlock().text(), detail + QStringLiteral("new"));
}

TEST_F(MainWindowTest, ProgressDisplayTakesPercentAndText)
{
    window->set_progress(50.0, QStringLiteral("1.0 MB/2.0 MB (50.00%) 已下载 0/1"));
    EXPECT_EQ(test::named<QProgressBar>(*window, "download_progress_bar")->value(), 50);
    EXPECT_EQ(test::named<QLabel>(*window, "progress_label")->text(), QStringLiteral("1.0 MB/2.0 MB (50.00%) 已下载 0/1"));
    // A value over the bar's maximum of 100 must show as a full bar.
    window->set_progress(150.0, QStringLiteral("over"));
    EXPECT_EQ(test::named<QProgressBar>(*window, "download_progress_bar")->value(), 100);
    window->set_download_enabled(false);
    EXPECT_FALSE(test::named<QPushButton>(*window, "download_btn")->isEnabled());
}

TEST(MainWindowScaleTest, MarginsAndBarFollowTheScale)
{
    struct Case {
        double scale;
        int bar;
        QPoint container;  // the frame's place in the window: the 40 x 20 margins, scaled
    };
    // At scale 1.5 the bar's 125 pixels come to 187.5, which is expected as 188, so the width is
    // rounded and not cut off. The margins of 40 and 20 become 60 and 30.
    for (const Case& c : {Case{1.0, 125, {40, 20}}, Case{1.5, 188, {60, 30}}}) {
        SCOPED_TRACE(c.scale);
        MainWindow window(c.scale, QStringLiteral("portal.venquil.com"));
        window.build({});
        // The window is never shown here, so this is what lays it out; positions and widths read
        // before it would not be final.
        window.adjustSize();
        EXPECT_EQ(window.findChild<QProgressBar*>(QStringLiteral("download_progress_bar"))->width(), c.bar);
        const auto* container = window.findChild<QFrame*>(QStringLiteral("container_frame"));
        EXPECT_EQ(container->pos(), c.container);
        // The right margin must equal the left one: at scale 1.5 the window is 2 * 60 = 120 pixels
        // wider than the frame.
        EXPECT_EQ(window.width(), container->width() + 2 * c.container.x());
    }
}

}  // namespace
}  // namespace venquil::gui

namespace venquil::gui {
namespace {

TEST(WindowRolesTest, ScreenReadersSeeTheMainWindowAsAWindowAndItsFramesAsPanels)
{
    // Comes before the first query, because Qt keeps the accessible interface it has made for an
    // object and hands out the same one later.
    install_window_roles();
    MainWindow window(1.0, QStringLiteral("portal.venquil.com"));
    window.setWindowTitle(QStringLiteral("Venquil 资源下载工具 v3.0"));
    window.build({});
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->role(), QAccessible::Window);
    EXPECT_EQ(root->text(QAccessible::Name), QStringLiteral("Venquil 资源下载工具 v3.0"));
    for (QFrame* frame : {test::named<QFrame>(window, "container_frame"), test::named<QFrame>(window, "dropdown_frame")}) {
        SCOPED_TRACE(frame->objectName().toStdString());
        EXPECT_EQ(QAccessible::queryAccessibleInterface(frame)->role(), QAccessible::Grouping);
    }
    // The button must still be announced by its visible text once the window roles are installed.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(test::named<QPushButton>(window, "download_btn"))->text(QAccessible::Name),
              QStringLiteral("下载"));
}

}  // namespace
}  // namespace venquil::gui
