/*
 * Uses the token window as a person would: text goes into its box, is saved by button or key, and
 * the outcome is read from the recorded dialogs, the token store and the recorded main view.
 * Opening a window starts a keyring check on a worker and a save runs on one too, so the tests
 * wait for keyring_checked and for boxes to arrive. Closed windows are deleted through the event
 * loop, hence flush_deletes() before a QPointer is expected to be null. Where a test must decide
 * how the keyring behaves, it gives the store its own persistence functions.
 */
#include "gui/main_window.h"
#include "gui/token_window.h"

#include "core/dialogs.h"
#include "core/ui_seam.h"
#include "token/help_text.h"
#include "token/token_store.h"
#include "recording_view.h"
#include "scripted_dialogs.h"
#include "widget_lookup.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace venquil::gui {
namespace {

// Given to the windows and also to token::help_text(), so the help shown can be compared with the
// text for the same page.
const QString kLoginPage = QStringLiteral("https://auth.venquil.com/uias/login");

using test::ScriptedDialogs;

// Deletes what deleteLater() and closing left for the event loop.
void flush_deletes()
{
    // A null receiver means every object; naming the event type runs pending deletions and leaves
    // other posted events in the queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Opens a window and waits for the keyring check its worker runs against the store.
TokenWindow* open_checked(const TokenWindowContext& context)
{
    auto* window = qobject_cast<TokenWindow*>(open_access_token_window(context));
    EXPECT_NE(window, nullptr);
    // EXPECT_NE does not end the function, so null has to be kept away from the spy.
    if (window != nullptr) {
        // The spy must be connected before the event loop turns again. A signal sent earlier would
        // be missed, and the wait would run its full ten seconds and fail.
        QSignalSpy checked(window, &TokenWindow::keyring_checked);
        EXPECT_TRUE(checked.wait(10000));
    }
    return window;
}

// The save runs on a worker; its box follows on the UI thread.
bool wait_for_boxes(const ScriptedDialogs& dialogs, std::size_t count)
{
    // qWaitFor keeps processing events, which lets the worker's result reach the UI thread. count
    // is the total since the dialogs were created, not the number of new boxes; callers that allow
    // just one check the exact size afterwards.
    return QTest::qWaitFor([&] { return dialogs.boxes.size() >= count; }, 10000);
}

// The windows a test opens through open() share one store, one list of boxes and one main view.
// Tests that run a table of cases mostly create their own, so that one row cannot affect the next.
class TokenWindowTest : public ::testing::Test {
protected:
    // The context holds plain pointers to the fixture's members, so a window opened here must not
    // be used beyond the test.
    TokenWindow* open(const std::string& os_name = "Linux")
    {
        return open_checked({&root, &tokens, &dialogs, &ui, &main_view, os_name, kLoginPage, 1.0});
    }

    // Help windows are separate on screen but remain children of their token window, so
    // findChildren() reaches them. One that is closed but not yet deleted still counts.
    static std::vector<HelpWindow*> help_windows(QWidget* token_window)
    {
        std::vector<HelpWindow*> found;
        for (HelpWindow* help : token_window->findChildren<HelpWindow*>(QStringLiteral("help_win")))
            found.push_back(help);
        return found;
    }

    // Runs the deletions a test left pending while the store, dialogs and view that the windows
    // point to still exist.
    void TearDown() override { flush_deletes(); }

    core::UiSeam ui;
    QWidget root;
    // Created without persistence functions: a saved token lasts for this run only, which is what
    // the save box then says.
    token::TokenStore tokens{"Linux"};
    ScriptedDialogs dialogs;
    test::RecordingView main_view;
};

// The main window tells the downloads whether a token window is open, whichever opened it, so
// that a refused token asks for no second one.
TEST_F(TokenWindowTest, TheMainWindowKnowsWhetherATokenWindowIsOpen)
{
    MainWindow main(1.0, QStringLiteral("portal.venquil.com"));
    // Empty hooks suffice here, as the test uses neither selectors nor search.
    main.build({});
    EXPECT_FALSE(main.token_window_open());
    // The parent is the main window itself, not the fixture's root, as it is the main window's own
    // answer that is tested.
    TokenWindow* first = open_checked({&main, &tokens, &dialogs, &ui, &main_view, "Linux", kLoginPage, 1.0});
    TokenWindow* second = open_checked({&main, &tokens, &dialogs, &ui, &main_view, "Linux", kLoginPage, 1.0});
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_TRUE(main.token_window_open());
    first->close();
    // Closing alone leaves the deletion queued; the answer is read after it has run.
    flush_deletes();
    // With two windows open, closing one must not clear the answer, so a flag reset by whichever
    // closes first would fail here.
    EXPECT_TRUE(main.token_window_open()) << "one is still open";
    second->close();
    flush_deletes();
    EXPECT_FALSE(main.token_window_open());
}

TEST_F(TokenWindowTest, BuildsANonModalCentredWindowWithItsWidgets)
{
    // As it opens, before the keyring's answer may add the note under the box.
    QPointer<TokenWindow> window
        = qobject_cast<TokenWindow*>(open_access_token_window({&root, &tokens, &dialogs, &ui, &main_view, "Linux", kLoginPage, 1.0}));
    ASSERT_TRUE(window);
    // Created while the check's answer is still to come; the wait at the end of the test relies on
    // it.
    QSignalSpy checked(window.data(), &TokenWindow::keyring_checked);
    EXPECT_EQ(window->objectName(), QStringLiteral("token_window"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("设置 Access Token"));
    // It has a parent, which owns it, and is still a window of its own.
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->parentWidget(), &root);
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    EXPECT_TRUE(window->isVisible());

    auto* label = window->findChild<QLabel*>(QStringLiteral("token_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("请粘贴从浏览器获取的 Access Token："));
    EXPECT_EQ(label->font().pixelSize(), 13);  // 10 points at 4/3 pixels per point
    EXPECT_EQ(test::named<QPlainTextEdit>(*window, "token_text")->accessibleName(), QStringLiteral("Access Token"));
    EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("save_btn"))->text(), QStringLiteral("保存"));
    EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("help_btn"))->text(), QStringLiteral("如何获取？"));

    // 4 lines of text fit without scrolling; a fifth does not.
    const QFontMetrics metrics(test::named<QPlainTextEdit>(*window, "token_text")->font());
    EXPECT_GE(test::named<QPlainTextEdit>(*window, "token_text")->viewport()->height(), 4 * metrics.lineSpacing());
    EXPECT_LT(test::named<QPlainTextEdit>(*window, "token_text")->viewport()->height(), 5 * metrics.lineSpacing());
    // Wide enough for fifty zeros in the box's font.
    EXPECT_GE(test::named<QPlainTextEdit>(*window, "token_text")->viewport()->width(), 50 * metrics.horizontalAdvance(QLatin1Char('0')));

    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // Each half is divided on its own. A screen 1280 wide and a window 401 wide give 640 - 200 =
    // 440, whereas halving the difference would give 439.
    EXPECT_EQ(window->pos(), QPoint(screen.width() / 2 - window->width() / 2, screen.height() / 2 - window->height() / 2));
    EXPECT_EQ(window->size(), window->sizeHint());
    // Waits for the worker's check to finish before the test ends and its store is destroyed.
    EXPECT_TRUE(checked.wait(10000));
}

// White space at both ends is dropped, including the ideographic and the no-break space, and so is
// a leading "Access Token:" in either case of letters. What is left must be non-empty and free of
// control characters and line or paragraph separators. Inner spaces, quotes and non-ASCII text are
// accepted.
TEST_F(TokenWindowTest, SaveAcceptsOnlyATrimmedTokenWithoutControlCharacters)
{
    // The main Return key and the keypad's Enter are different keys in Qt, so both are tried
    // beside the button.
    enum Via { Button, Return, KeypadEnter };
    const struct {
        const char* name;
        QString text;
        Via via;
        std::optional<std::string> saved;  // nullopt: refused with the warning
    } cases[] = {
        {"empty", QString(), Button, std::nullopt},
        {"white space only", QStringLiteral(" \t\n\u3000\u00a0 \r\n"), Button, std::nullopt},
        {"white space only by Return", QStringLiteral("   "), Return, std::nullopt},
        {"trimmed at both ends", QStringLiteral("\u3000 \ttok en\"\n \u3000"), Button, "tok en\""},
        {"Return", QStringLiteral("abc"), Return, "abc"},
        {"keypad Enter", QStringLiteral("abc"), KeypadEnter, "abc"},
        {"inner line break", QStringLiteral("ab\ncd"), Button, std::nullopt},
        {"inner carriage return", QStringLiteral("ab\rX-Other: 1"), Button, std::nullopt},
        {"inner tab", QStringLiteral("ab\tcd"), Return, std::nullopt},
        {"inner control character", QStringLiteral("ab\u0001cd"), Button, std::nullopt},
        {"inner delete", QStringLiteral("ab\u007fcd"), Button, std::nullopt},
        {"inner next-line", QStringLiteral("ab\u0085cd"), Button, std::nullopt},
        {"inner line separator", QStringLiteral("ab\u2028cd"), Button, std::nullopt},
        {"inner paragraph separator", QStringLiteral("ab\u2029cd"), Button, std::nullopt},
        {"non-ASCII", QStringLiteral("令牌"), Button, "令牌"},
        {"console label pasted along", QStringLiteral("Access Token: eyJ.abc"), Button, "eyJ.abc"},
        {"console label with a tab", QStringLiteral("  access token:\teyJ.abc \n"), Return, "eyJ.abc"},
        {"console label only", QStringLiteral("Access Token: "), Button, std::nullopt},
        {"label not at the start", QStringLiteral("x Access Token: abc"), Button, "x Access Token: abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Store, boxes and view are new for each row, so a token accepted earlier cannot make a
        // later row pass.
        token::TokenStore store("Linux");
        ScriptedDialogs boxes;
        test::RecordingView view;
        QPointer<TokenWindow> window = open_checked({&root, &store, &boxes, &ui, &view, "Linux", kLoginPage, 1.0});
        ASSERT_TRUE(window);
        test::named<QPlainTextEdit>(*window, "token_text")->setPlainText(c.text);
        // With the cursor at the end, a Return that reached the text would add a line break there,
        // and the comparison with before would show it.
        test::named<QPlainTextEdit>(*window, "token_text")->moveCursor(QTextCursor::End);
        const QString before = test::named<QPlainTextEdit>(*window, "token_text")->toPlainText();  // separators read back as \n
        if (c.via == Button)
            QTest::mouseClick(test::named<QPushButton>(*window, "save_btn"), Qt::LeftButton);
        else
            QTest::keyClick(test::named<QPlainTextEdit>(*window, "token_text"), c.via == Return ? Qt::Key_Return : Qt::Key_Enter,
                            c.via == KeypadEnter ? Qt::KeypadModifier : Qt::NoModifier);
        // Refused and accepted texts both end in one box, so the same wait serves both.
        ASSERT_TRUE(wait_for_boxes(boxes, 1));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        if (!c.saved) {
            EXPECT_EQ(boxes.boxes[0].kind, QStringLiteral("warning"));
            EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("警告"));
            EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("请输入有效的 Access Token！"));
            EXPECT_FALSE(store.access_token().has_value());
            EXPECT_FALSE(view.download_enabled());
            // Runs pending deletions first, so that finding the window alive proves the refusal
            // did not close it.
            flush_deletes();
            ASSERT_TRUE(window);
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(test::named<QPlainTextEdit>(*window, "token_text")->toPlainText(), before);  // kept, and no line break added
            // A refused window stays open under root, yet it points to the store, boxes and view
            // of this row, which end with the loop body.
            delete window;
            continue;
        }
        EXPECT_EQ(boxes.boxes[0].kind, QStringLiteral("information"));
        EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("提示"));
        // The store keeps nothing between runs, and the box says so.
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("未找到系统密钥环：Token 仅在本次运行中有效。"));
        // For the row trimmed at both ends this must be tok en" with its inner space and quote
        // kept.
        EXPECT_EQ(store.access_token(), c.saved);
        // The expected value comes from header_value_for(), so this checks that the header carries
        // the cleaned token, not how the header is formatted.
        EXPECT_EQ(store.headers().at("X-ND-AUTH"), token::header_value_for(*c.saved));
        EXPECT_TRUE(view.download_enabled());
        flush_deletes();
        // An accepted save closes the window, and it is gone once the deletions have run.
        EXPECT_FALSE(window);
    }
}

// Shift with Return or keypad Enter is swallowed: it neither saves nor reaches the text.
TEST_F(TokenWindowTest, ShiftReturnNeitherSavesNorBreaksTheLine)
{
    QPointer<TokenWindow> window = open();
    test::named<QPlainTextEdit>(*window, "token_text")->setPlainText(QStringLiteral("abc"));
    test::named<QPlainTextEdit>(*window, "token_text")->moveCursor(QTextCursor::End);
    QTest::keyClick(test::named<QPlainTextEdit>(*window, "token_text"), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(test::named<QPlainTextEdit>(*window, "token_text"), Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    // A letter typed afterwards must land right behind "abc"; a line break put in by either key
    // would separate them.
    QTest::keyClick(test::named<QPlainTextEdit>(*window, "token_text"), Qt::Key_D);
    flush_deletes();
    ASSERT_TRUE(window);
    EXPECT_EQ(test::named<QPlainTextEdit>(*window, "token_text")->toPlainText(), QStringLiteral("abcd"));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_FALSE(tokens.access_token().has_value());
}

TEST_F(TokenWindowTest, WindowsSaveNamesTheRegistryAfterTheTokenIsInForce)
{
    // Filled by the save's worker and read only after the box has come, by which time the write is
    // over.
    std::vector<std::string> written;
    // Only the write function is given; its true result reports the token as stored.
    token::TokenStore windows_store("Windows", {nullptr, [&](const std::string& t) {
                                             written.push_back(t);
                                             return true;
                                         },
                                         nullptr});
    QPointer<TokenWindow> window = open_checked({&root, &windows_store, &dialogs, &ui, &main_view, "Windows", kLoginPage, 1.0});
    ASSERT_TRUE(window);
    bool in_force_during_box = false;
    bool open_during_box = false;
    // Runs while the box is being shown, so it records the state at that moment: the token already
    // in force, downloads enabled and the window not yet closed.
    dialogs.on_box = [&](const test::Box&) {
        in_force_during_box = windows_store.access_token() == "tok" && main_view.download_enabled();
        // window is tested first because it turns null if the window has been deleted.
        open_during_box = window && window->isVisible();
    };
    test::named<QPlainTextEdit>(*window, "token_text")->setPlainText(QStringLiteral("tok"));
    QTest::mouseClick(test::named<QPushButton>(*window, "save_btn"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_boxes(dialogs, 1));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              QStringLiteral("Access Token 已保存！\n已写入注册表：\nHKEY_CURRENT_USER\\Software\\Lumarok\\AccessToken"));
    EXPECT_TRUE(in_force_during_box);
    EXPECT_TRUE(open_during_box);
    // One write, with the token as typed.
    EXPECT_EQ(written, std::vector<std::string>{"tok"});
    flush_deletes();
    EXPECT_FALSE(window);
}

// The box names the keyring only when the write reported success. The Darwin row succeeds too, yet
// its box names no place, so the system's name matters as well as the result.
TEST_F(TokenWindowTest, LinuxSaveNamesTheKeyringOnlyWhenTheTokenWentThere)
{
    const struct {
        const char* name;
        std::string os_name;
        // What the write function returns for this row.
        bool kept;
        QString text;
    } cases[] = {
        {"kept in the keyring", "Linux", true,
         QStringLiteral("Access Token 已保存！\n已写入系统密钥环（Secret Service）：\nVenquil 资源下载工具 Access Token")},
        {"no keyring reachable, or the keyring did not store it", "Linux", false,
         QStringLiteral("未找到系统密钥环：Token 仅在本次运行中有效。")},
        {"a system that keeps nothing", "Darwin", true, QStringLiteral("Access Token 已保存！")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        token::TokenStore store(c.os_name, {nullptr, [&](const std::string&) { return c.kept; }, nullptr});
        ScriptedDialogs boxes;
        QPointer<TokenWindow> window = open_checked({&root, &store, &boxes, &ui, &main_view, c.os_name, kLoginPage, 1.0});
        ASSERT_TRUE(window);
        test::named<QPlainTextEdit>(*window, "token_text")->setPlainText(QStringLiteral("tok"));
        QTest::mouseClick(test::named<QPushButton>(*window, "save_btn"), Qt::LeftButton);
        ASSERT_TRUE(wait_for_boxes(boxes, 1));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("提示"));
        EXPECT_EQ(boxes.boxes[0].text, c.text);
        // The token is in force in all three rows, even where the write reported failure.
        EXPECT_EQ(store.access_token(), "tok");
        flush_deletes();
    }
}

// A keyring write held until the test lets it go.
struct HeldWrite {
    std::mutex mutex;
    // Serves two conditions, a write having arrived and the release, so waiters use a predicate
    // and each change wakes all of them.
    std::condition_variable changed;
    // Stays true once set, so a write after release() passes straight through.
    bool released = false;
    std::vector<std::string> writes;  // under mutex

    // The function returned captures this, so the object must outlive the store and any write
    // still being held.
    token::TokenPersistence persistence()
    {
        return {nullptr,
                [this](const std::string& token) {
                    // wait() gives the mutex up while the write is held; otherwise count() and
                    // release() would block.
                    std::unique_lock lock(mutex);
                    writes.push_back(token);
                    // Wakes wait_for_write() before this thread itself goes to sleep.
                    changed.notify_all();
                    changed.wait(lock, [this] { return released; });
                    return true;
                },
                nullptr};
    }
    // Blocks the calling thread without running its event loop, which works because the write
    // comes from a worker. Returns at once if a write has already arrived.
    void wait_for_write()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !writes.empty(); });
    }
    // Has to be called before waiting for the save's box, since the box follows the write.
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    // Takes the mutex because a worker may be adding an entry at the same time.
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return writes.size();
    }
};

TEST_F(TokenWindowTest, SavingShowsItsStateWhileTheWindowStaysUsable)
{
    for (const bool close_meanwhile : {false, true}) {
        SCOPED_TRACE(close_meanwhile ? "closed while saving" : "left open");
        // Declared before the store and therefore destroyed after it, since the store's write
        // function points here.
        HeldWrite keyring;
        token::TokenStore store("Linux", keyring.persistence());
        ScriptedDialogs boxes;
        test::RecordingView view;
        QPointer<TokenWindow> window = open_checked({&root, &store, &boxes, &ui, &view, "Linux", kLoginPage, 1.0});
        ASSERT_TRUE(window);
        auto* save = test::named<QPushButton>(*window, "save_btn");
        auto* box = test::named<QPlainTextEdit>(*window, "token_text");
        box->setPlainText(QStringLiteral("tok"));
        QTest::mouseClick(save, Qt::LeftButton);
        // From here until release() the save cannot go on, so the checks below look at a fixed
        // state and do not depend on timing.
        keyring.wait_for_write();

        // The click came back while the keyring holds the write: the window says it is saving.
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(save->text(), QStringLiteral("正在保存…"));
        EXPECT_FALSE(save->isEnabled());
        EXPECT_TRUE(box->isReadOnly());
        // Tries to save again by key and by the disabled button; the count of writes further down
        // shows that neither started a second one.
        QTest::keyClick(box, Qt::Key_Return);
        save->click();
        // Its event loop runs: a help window opens and a queued task is run.
        QTest::mouseClick(test::named<QPushButton>(*window, "help_btn"), Qt::LeftButton);
        bool posted_ran = false;
        // The task captures a local by reference, so the test waits for it to run before going on.
        ui.post([&] { posted_ran = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return posted_ran; }, 10000));
        EXPECT_EQ(help_windows(window).size(), 1u);
        // Closing the window must not cancel the save: the box, the token in force and the enabled
        // downloads are expected in both rounds.
        if (close_meanwhile)
            window->close();

        keyring.release();
        ASSERT_TRUE(wait_for_boxes(boxes, 1));
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("提示"));
        EXPECT_EQ(keyring.count(), 1u) << "Return and the button did not save again";
        EXPECT_EQ(store.access_token(), "tok");
        EXPECT_TRUE(view.download_enabled());
        flush_deletes();
        // The window is gone in both rounds, whether the save or the test closed it.
        EXPECT_FALSE(window);
    }
}

// The note depends on whether the store can write and, on Linux, on what its check of the keyring
// answers. It appears when there is nothing to write to or the keyring does not answer.
TEST_F(TokenWindowTest, NoteUnderTheBoxOnlyWhileNoKeyringAnswers)
{
    const struct {
        const char* name;
        std::string os_name;
        // Whether the store gets a write function at all.
        bool has_store;
        // What the check reports; used only in Linux rows that have a store.
        bool answers;
        bool note;
    } cases[] = {
        {"keyring answers", "Linux", true, true, false},
        {"keyring does not answer", "Linux", true, false, true},
        {"no keyring at all", "Linux", false, false, true},
        {"the registry", "Windows", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        token::TokenPersistence persistence;
        if (c.has_store) {
            persistence.write = [](const std::string&) { return true; };
            // The Windows row has no check function, and a store without one must still show no
            // note there.
            if (c.os_name == "Linux")
                persistence.answers = [answers = c.answers] { return answers; };
        }
        token::TokenStore store(c.os_name, persistence);
        QPointer<TokenWindow> window = open_checked({&root, &store, &dialogs, &ui, &main_view, c.os_name, kLoginPage, 1.0});
        ASSERT_TRUE(window);
        auto* note = test::named<QLabel>(*window, "keyring_note");
        EXPECT_EQ(note->isVisible(), c.note);
        // The text is set even while the note is hidden.
        EXPECT_EQ(note->text(), QStringLiteral("未找到系统密钥环：Token 仅在本次运行中有效。"));
        if (c.note) {
            // Under the token box, above the save button, and inside the window.
            EXPECT_GT(note->y(), test::named<QPlainTextEdit>(*window, "token_text")->geometry().bottom());
            EXPECT_LT(note->geometry().bottom(), test::named<QPushButton>(*window, "save_btn")->y());
            EXPECT_TRUE(window->rect().contains(note->geometry()));
        }
        // The window points to this row's store, which ends with the loop body.
        delete window;
    }
}

TEST_F(TokenWindowTest, ClosingEnablesDownloadsAndSavesNothing)
{
    // A token set earlier must survive closing the window with other text in its box.
    tokens.set_access_token("old");
    QPointer<TokenWindow> window = open();
    test::named<QPlainTextEdit>(*window, "token_text")->setPlainText(QStringLiteral("new"));
    // True means the close was not held back, although the box holds unsaved text.
    EXPECT_TRUE(window->close());
    flush_deletes();
    EXPECT_FALSE(window);
    EXPECT_TRUE(main_view.download_enabled());
    EXPECT_EQ(tokens.access_token(), "old");
    EXPECT_TRUE(dialogs.boxes.empty());
}

// Windows share the store but not their text: saving in one closes that one alone and leaves the
// other, its text and its help window as they were.
TEST_F(TokenWindowTest, WindowsAreIndependentAndOpenEmpty)
{
    // A token in force is not shown in a window opened later.
    tokens.set_access_token("already set");
    QPointer<TokenWindow> first = open();
    QPointer<TokenWindow> second = open();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.data(), second.data());
    EXPECT_TRUE(test::named<QPlainTextEdit>(*first, "token_text")->toPlainText().isEmpty());
    EXPECT_TRUE(test::named<QPlainTextEdit>(*second, "token_text")->toPlainText().isEmpty());

    QPointer<HelpWindow> second_help;
    QTest::mouseClick(test::named<QPushButton>(*second, "help_btn"), Qt::LeftButton);
    // at() throws when no help window opened, which fails the test instead of reading past the
    // end.
    second_help = help_windows(second).at(0);
    test::named<QPlainTextEdit>(*first, "token_text")->setPlainText(QStringLiteral("one"));
    test::named<QPlainTextEdit>(*second, "token_text")->setPlainText(QStringLiteral("two"));
    QTest::mouseClick(test::named<QPushButton>(*first, "save_btn"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_boxes(dialogs, 1));
    flush_deletes();
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(test::named<QPlainTextEdit>(*second, "token_text")->toPlainText(), QStringLiteral("two"));
    EXPECT_TRUE(second_help);
    EXPECT_EQ(tokens.access_token(), "one");

    // Opened after a save, and still empty: the token just stored does not come back on screen.
    QPointer<TokenWindow> third = open();
    EXPECT_TRUE(test::named<QPlainTextEdit>(*third, "token_text")->toPlainText().isEmpty());
}

TEST_F(TokenWindowTest, TokenMenuCutsCopiesAndPastesLikeItsKeys)
{
    QPointer<TokenWindow> window = open();
    QMenu* menu = test::named<QMenu>(*window, "token_context_menu");
    ASSERT_EQ(window->findChild<QMenu*>(QStringLiteral("token_context_menu")), menu);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("剪切 (Ctrl+X)"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("复制 (Ctrl+C)"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("粘贴 (Ctrl+V)"));
    EXPECT_FALSE(menu->isTearOffEnabled());

    // The click goes to the viewport, the child widget that receives the mouse in a
    // QPlainTextEdit.
    QTest::mouseClick(test::named<QPlainTextEdit>(*window, "token_text")->viewport(), Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    // The menu opens with its corner at the pointer, so the click's point is converted to screen
    // coordinates.
    EXPECT_EQ(menu->pos(), test::named<QPlainTextEdit>(*window, "token_text")->viewport()->mapToGlobal(QPoint(10, 10)));
    menu->hide();

    QClipboard* clipboard = QApplication::clipboard();
    test::named<QPlainTextEdit>(*window, "token_text")->setPlainText(QStringLiteral("abc"));
    test::named<QPlainTextEdit>(*window, "token_text")->selectAll();
    // Copying is checked first through the clipboard; cutting then empties the box, and pasting
    // twice gives "abcabc", which shows that the cut text is on the clipboard and stays there.
    actions[1]->trigger();
    EXPECT_EQ(clipboard->text(), QStringLiteral("abc"));
    actions[0]->trigger();
    EXPECT_EQ(test::named<QPlainTextEdit>(*window, "token_text")->toPlainText(), QString());
    actions[2]->trigger();
    actions[2]->trigger();
    EXPECT_EQ(test::named<QPlainTextEdit>(*window, "token_text")->toPlainText(), QStringLiteral("abcabc"));
}

// A second press opens another help window instead of raising the first.
TEST_F(TokenWindowTest, EveryHelpPressOpensAReadOnlyHelpWindow)
{
    QPointer<TokenWindow> window = open();
    QTest::mouseClick(test::named<QPushButton>(*window, "help_btn"), Qt::LeftButton);
    QTest::mouseClick(test::named<QPushButton>(*window, "help_btn"), Qt::LeftButton);
    const std::vector<HelpWindow*> helps = help_windows(window);
    ASSERT_EQ(helps.size(), 2u);
    EXPECT_NE(helps[0], helps[1]);
    HelpWindow* help = helps[0];
    EXPECT_TRUE(help->isWindow());
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->windowTitle(), QStringLiteral("如何获取 Access Token"));
    EXPECT_EQ(test::named<QPlainTextEdit>(*help, "help_text")->toPlainText(), token::help_text(kLoginPage));
    EXPECT_EQ(test::named<QPlainTextEdit>(*help, "help_text")->accessibleName(), QStringLiteral("获取方法说明"));
    EXPECT_TRUE(test::named<QPlainTextEdit>(*help, "help_text")->isReadOnly());

    // Typing changes nothing; selecting and copying still work.
    test::named<QPlainTextEdit>(*help, "help_text")->moveCursor(QTextCursor::Start);
    QTest::keyClicks(test::named<QPlainTextEdit>(*help, "help_text"), QStringLiteral("xyz"));
    // The cursor is at the start, where Delete would remove the first character if the box could
    // be edited.
    QTest::keyClick(test::named<QPlainTextEdit>(*help, "help_text"), Qt::Key_Delete);
    EXPECT_EQ(test::named<QPlainTextEdit>(*help, "help_text")->toPlainText(), token::help_text(kLoginPage));
    // Shift+End selects to the end of the line; a read-only box that ignored the keyboard
    // altogether would fail here.
    QTest::keyClick(test::named<QPlainTextEdit>(*help, "help_text"), Qt::Key_End, Qt::ShiftModifier);
    EXPECT_TRUE(test::named<QPlainTextEdit>(*help, "help_text")->textCursor().hasSelection());

    QMenu* menu = test::named<QMenu>(*help, "help_menu");
    ASSERT_EQ(help->findChild<QMenu*>(QStringLiteral("help_menu")), menu);
    // Copying is the only entry, as there is nothing to cut or paste in read-only text.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("复制 (Ctrl+C)"));
    EXPECT_FALSE(menu->isTearOffEnabled());
    QTest::mouseClick(test::named<QPlainTextEdit>(*help, "help_text")->viewport(), Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    menu->hide();
    test::named<QPlainTextEdit>(*help, "help_text")->selectAll();
    menu->actions()[0]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), token::help_text(kLoginPage));

    // Closing a help window changes nothing else.
    QPointer<HelpWindow> closed = helps[1];
    // Clears what the view has recorded, so the last check would notice if closing a help window
    // enabled downloads as closing a token window does.
    main_view.button.clear();
    closed->close();
    flush_deletes();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window);
    EXPECT_FALSE(main_view.download_enabled());
}

TEST_F(TokenWindowTest, HelpWindowShowsAllSeventeenLinesWithoutScrolling)
{
    QPointer<TokenWindow> window = open();
    QTest::mouseClick(test::named<QPushButton>(*window, "help_btn"), Qt::LeftButton);
    const std::vector<HelpWindow*> helps = help_windows(window);
    ASSERT_EQ(helps.size(), 1u);
    QPlainTextEdit* box = test::named<QPlainTextEdit>(*helps[0], "help_text");
    // The box must be on screen and its pending layout done before cursor rectangles and the
    // scroll range are read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(helps[0]));
    QCoreApplication::processEvents();

    // Each block is one line of the help text, however many rows wrapping makes of it.
    ASSERT_EQ(box->document()->blockCount(), 17);
    int visible = 0;
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
        // Both ends of each line, wrapped or not, lie inside the box.
        QTextCursor start(block);
        // Starts at the block's beginning like the other cursor and is then moved to its end, so
        // the last row of a wrapped line is covered too.
        QTextCursor end(block);
        end.movePosition(QTextCursor::EndOfBlock);
        // cursorRect() is given in viewport coordinates, so it can be compared with the viewport's
        // rectangle directly.
        if (box->viewport()->rect().contains(box->cursorRect(start)) && box->viewport()->rect().contains(box->cursorRect(end)))
            ++visible;
    }
    EXPECT_EQ(visible, 17);
    EXPECT_EQ(box->verticalScrollBar()->maximum(), 0) << "nothing to scroll";
    // The console code keeps its lines: its longest one is not wrapped.
    const QTextBlock code = box->document()->findBlockByNumber(6);
    // Blocks count from zero, so number 6 is the seventh line; a line count of 1 means that it was
    // not wrapped.
    EXPECT_EQ(code.layout()->lineCount(), 1) << qPrintable(code.text());
    // The window fits on the screen it opens on.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The frame's size includes the title bar, and the available area leaves out panels and docks.
    EXPECT_LE(helps[0]->frameGeometry().width(), screen.width());
    EXPECT_LE(helps[0]->frameGeometry().height(), screen.height());
}

// Both ways a token window can end must take its own help windows along, while a second token
// window and its help stay open.
TEST_F(TokenWindowTest, HelpWindowsDieWithTheirTokenWindow)
{
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "saved" : "closed");
        QPointer<TokenWindow> window = open();
        QPointer<TokenWindow> other = open();
        QTest::mouseClick(test::named<QPushButton>(*window, "help_btn"), Qt::LeftButton);
        QTest::mouseClick(test::named<QPushButton>(*window, "help_btn"), Qt::LeftButton);
        QTest::mouseClick(test::named<QPushButton>(*other, "help_btn"), Qt::LeftButton);
        // QPointers turn null when their window is deleted; plain pointers would dangle and could
        // not be tested.
        std::vector<QPointer<HelpWindow>> helps;
        for (HelpWindow* help : help_windows(window))
            helps.emplace_back(help);
        ASSERT_EQ(helps.size(), 2u);
        QPointer<HelpWindow> other_help = help_windows(other).at(0);
        if (save) {
            test::named<QPlainTextEdit>(*window, "token_text")->setPlainText(QStringLiteral("tok"));
            QTest::mouseClick(test::named<QPushButton>(*window, "save_btn"), Qt::LeftButton);
            // The dialogs are shared by both rounds, but only the second one saves, so its box is
            // the first.
            ASSERT_TRUE(wait_for_boxes(dialogs, 1));
        } else {
            window->close();
        }
        flush_deletes();
        EXPECT_FALSE(window);
        EXPECT_FALSE(helps[0]);
        EXPECT_FALSE(helps[1]);
        EXPECT_TRUE(other && other_help);
        // Still open under root, so it is deleted by hand and takes its help window with it before
        // the next round.
        delete other;
    }
}

}  // namespace
}  // namespace venquil::gui
