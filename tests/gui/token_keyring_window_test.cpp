// The token window against the desktop's keyring as keyring_session.sh sets it up: a real
// Secret Service holding a token (VENQUIL_KEYRING=reachable), no session bus (none), or a
// service that takes every call and never answers (silent).
#include "core/ui_seam.h"
#include "gui/token_window.h"
#include "platform/token_keyring.h"
#include "token/token_store.h"
#include "recording_view.h"
#include "scripted_dialogs.h"
#include "widget_lookup.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace venquil::gui {
namespace {

const QString kLoginPage = QStringLiteral("https://auth.venquil.com/uias/login");
// Well beyond the keyring's own 10 s time-out.
constexpr int kPatienceMs = 30000;

std::string keyring_expected()
{
    const char* value = std::getenv("VENQUIL_KEYRING");
    return value != nullptr ? value : "";
}

class TokenKeyringWindowTest : public ::testing::Test {
protected:
    TokenWindow* open()
    {
        return qobject_cast<TokenWindow*>(
            open_access_token_window({&root, &tokens, &dialogs, &ui, &view, "Linux", kLoginPage, 1.0}));
    }
    void save(TokenWindow& window, const QString& token)
    {
        test::named<QPlainTextEdit>(window, "token_text")->setPlainText(token);
        QTest::mouseClick(test::named<QPushButton>(window, "save_btn"), Qt::LeftButton);
    }
    bool wait_for_box() { return QTest::qWaitFor([&] { return !dialogs.boxes.empty(); }, kPatienceMs); }

    core::UiSeam ui;
    QWidget root;
    token::TokenStore tokens{"Linux", token::system_persistence()};
    test::ScriptedDialogs dialogs;
    test::RecordingView view;
};

TEST_F(TokenKeyringWindowTest, AKeyringHoldingTheTokenShowsNoNote)
{
    ASSERT_EQ(keyring_expected(), "reachable") << "run through keyring_session.sh";
    ASSERT_TRUE(platform::write_keyring_token("stored"));
    QPointer<TokenWindow> window = open();
    QSignalSpy checked(window.data(), &TokenWindow::keyring_checked);
    ASSERT_TRUE(checked.wait(kPatienceMs));
    EXPECT_TRUE(checked.at(0).at(0).toBool());
    EXPECT_FALSE(test::named<QLabel>(*window, "keyring_note")->isVisible());

    save(*window, QStringLiteral("tok"));
    ASSERT_TRUE(wait_for_box());
    EXPECT_EQ(dialogs.boxes[0].text,
              QStringLiteral("Access Token 已保存！\n已写入系统密钥环（Secret Service）：\nVenquil 资源下载工具 Access Token"));
    EXPECT_EQ(platform::read_keyring_token(), "tok");
}

TEST_F(TokenKeyringWindowTest, WithoutABusTheNoteShowsAndTheBoxSaysTheTokenLastsForThisRun)
{
    ASSERT_EQ(keyring_expected(), "none") << "run through keyring_session.sh";
    QPointer<TokenWindow> window = open();
    auto* note = test::named<QLabel>(*window, "keyring_note");
    ASSERT_TRUE(QTest::qWaitFor([&] { return note->isVisible(); }, kPatienceMs));
    EXPECT_EQ(note->text(), QStringLiteral("未找到系统密钥环：Token 仅在本次运行中有效。"));

    save(*window, QStringLiteral("tok"));
    ASSERT_TRUE(wait_for_box());
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("提示"));
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("未找到系统密钥环：Token 仅在本次运行中有效。"));
    EXPECT_EQ(tokens.access_token(), "tok");
}

TEST_F(TokenKeyringWindowTest, AKeyringThatNeverAnswersLeavesTheWindowUsableWhileSaving)
{
    ASSERT_EQ(keyring_expected(), "silent") << "run through keyring_session.sh";
    QPointer<TokenWindow> window = open();
    auto* note = test::named<QLabel>(*window, "keyring_note");
    auto* save_btn = test::named<QPushButton>(*window, "save_btn");
    QSignalSpy checked(window.data(), &TokenWindow::keyring_checked);

    // The look-up as the window opens waits out the time-out on a worker; the window is usable.
    QTest::mouseClick(test::named<QPushButton>(*window, "help_btn"), Qt::LeftButton);
    auto* help = window->findChild<HelpWindow*>(QStringLiteral("help_win"));
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(help));
    EXPECT_TRUE(checked.isEmpty()) << "the keyring's time-out had not passed";
    ASSERT_TRUE(checked.wait(kPatienceMs));
    EXPECT_FALSE(checked.at(0).at(0).toBool());
    EXPECT_TRUE(note->isVisible());

    // The service holds the write unanswered: the click has come back and the window says so.
    save(*window, QStringLiteral("tok"));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(save_btn->text(), QStringLiteral("正在保存…"));
    EXPECT_FALSE(save_btn->isEnabled());
    QTest::mouseClick(test::named<QPushButton>(*window, "help_btn"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->findChildren<HelpWindow*>().size() == 2; }, kPatienceMs));
    EXPECT_TRUE(dialogs.boxes.empty()) << "the keyring's time-out had not passed";

    // The write gives up at the time-out and the save ends as one that was not kept.
    ASSERT_TRUE(wait_for_box());
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("未找到系统密钥环：Token 仅在本次运行中有效。"));
    EXPECT_EQ(tokens.access_token(), "tok");
    EXPECT_TRUE(view.download_enabled());
}

}  // namespace
}  // namespace venquil::gui
