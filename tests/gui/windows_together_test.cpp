// The main window with the token and help windows: which windows carry the program's icon,
// and that only closing the main window runs the close handler.
#include "core/dialogs.h"
#include "gui/icon_images.h"
#include "gui/main_window.h"
#include "core/ui_seam.h"
#include "gui/window_icon.h"
#include "event_wait.h"
#include "scripted_dialogs.h"
#include "token/token_store.h"
#include "gui/token_window.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace venquil::gui {
namespace {

using SilentDialogs = test::ScriptedDialogs;  // answers nothing, records the boxes

// Gives each test a built and visible main window, with the store, dialogs and seam that a token
// window borrows by pointer. Members are destroyed in reverse order, so ui outlives root, while
// tokens and dialogs go before it.
class WindowsTogetherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainWindowHooks hooks;
        // Counts the call and returns without ending the program, so root is still there to be
        // checked after its close.
        hooks.on_closing = [this] { ++closing_calls; };
        root.build(std::move(hooks));
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    }

    gui::TokenWindow* open_token_window(const std::string& os_name = "Linux")
    {
        const gui::TokenWindowContext context{&root, &tokens, &dialogs, &ui, &root, os_name,
                                                QStringLiteral("https://auth.example/login"), 1.0};
        // qobject_cast gives null for a null or differently typed widget; the wait is then skipped
        // and the caller gets null to assert on.
        auto* window = qobject_cast<gui::TokenWindow*>(gui::open_access_token_window(context));
        // Its keyring check runs on a worker that uses the store and the seam: it ends first.
        if (window != nullptr) {
            // wait() runs the event loop for up to 10 seconds and counts only signals that come
            // meanwhile, so events should not be pumped between opening the window and this point.
            QSignalSpy checked(window, &gui::TokenWindow::keyring_checked);
            EXPECT_TRUE(checked.wait(10000));
        }
        return window;
    }

    void set_icon_on_worker(bool is_windows)
    {
        std::atomic_bool done = false;
        std::thread worker([&] {
            set_icon(ui, root, is_windows);
            // The flag goes up after set_icon has returned; events are pumped until then, as the
            // join alone would block the UI thread.
            done = true;
        });
        EXPECT_TRUE(test::wait_until([&] { return done.load(); }));
        worker.join();
    }

    struct Opened {
        gui::TokenWindow* token_window = nullptr;
        QWidget* help = nullptr;
    };

    // Sets the icon as start-up on os_name does, then opens a token window and one help window.
    Opened open_after_set_icon(const std::string& os_name)
    {
        // Only the exact name "Windows" sets the flag; "Linux", like any other name, clears it.
        set_icon_on_worker(os_name == "Windows");
        Opened opened;
        opened.token_window = open_token_window(os_name);
        if (opened.token_window) {
            opened.token_window->show_token_help();
            // The help window is looked up by object name below the token window; help stays null
            // if it is not found.
            opened.help = opened.token_window->findChild<QWidget*>(QStringLiteral("help_win"));
        }
        return opened;
    }

    core::UiSeam ui;
    MainWindow root{1.0, QStringLiteral("portal.example")};
    token::TokenStore tokens{"Linux"};
    SilentDialogs dialogs;
    int closing_calls = 0;
};

TEST_F(WindowsTogetherTest, OnlyClosingTheMainWindowRunsTheCloseHandler)
{
    gui::TokenWindow* token_window = open_token_window();
    ASSERT_NE(token_window, nullptr);
    token_window->show_token_help();
    // A QPointer turns null if closing deletes the window, where a raw pointer would dangle.
    QPointer<QWidget> help = token_window->findChild<QWidget*>(QStringLiteral("help_win"));
    ASSERT_TRUE(help);
    QPointer<QWidget> token = token_window;

    EXPECT_TRUE(help->close());
    EXPECT_TRUE(token->close());
    // Runs the deletions queued by deleteLater now, so that a close handler called during
    // destruction would be counted too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(closing_calls, 0);
    EXPECT_TRUE(root.isVisible());

    // The main window's close runs it; had it returned, the window stays open.
    EXPECT_FALSE(root.close());
    EXPECT_EQ(closing_calls, 1);
    EXPECT_TRUE(root.isVisible());
}

TEST_F(WindowsTogetherTest, OnWindowsTheTokenAndHelpWindowsKeepTheDefaultIcon)
{
    const Opened opened = open_after_set_icon("Windows");
    ASSERT_TRUE(opened.token_window && opened.help);
    QWidget* token_window = opened.token_window;
    QWidget* help = opened.help;
    EXPECT_EQ(root.windowIcon().pixmap(48).size(), QSize(48, 48));
    // The icon must be empty, not root's, although root is handed over in the context.
    EXPECT_TRUE(token_window->windowIcon().isNull());
    EXPECT_TRUE(help->windowIcon().isNull());
    token_window->close();
}

TEST_F(WindowsTogetherTest, ElsewhereTheTokenAndHelpWindowsShowTheIconPhoto)
{
    const Opened opened = open_after_set_icon("Linux");
    ASSERT_TRUE(opened.token_window && opened.help);
    QWidget* token_window = opened.token_window;
    QWidget* help = opened.help;
    const qint64 photo = QApplication::windowIcon().cacheKey();
    EXPECT_EQ(QApplication::windowIcon().availableSizes(), QList<QSize>{QSize(223, 223)});
    // Equal cache keys mean the same icon data, not merely images of the same size.
    EXPECT_EQ(root.windowIcon().cacheKey(), photo);
    EXPECT_EQ(token_window->windowIcon().cacheKey(), photo);
    EXPECT_EQ(help->windowIcon().cacheKey(), photo);
    token_window->close();
}

}  // namespace
}  // namespace venquil::gui
