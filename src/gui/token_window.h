#pragma once

#include <functional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace venquil::core {
class Dialogs;
class MainView;
class UiSeam;
}  // namespace venquil::core

namespace venquil::token {
class TokenStore;
}

namespace venquil::gui {

// What a token window needs from the program; every pointer outlives the window.
struct TokenWindowContext {
    QWidget* root = nullptr;
    token::TokenStore* tokens = nullptr;
    core::Dialogs* dialogs = nullptr;
    // Brings the keyring's answers back from the workers that wait for it.
    core::UiSeam* ui = nullptr;
    // The main window, whose download button a closed or saved token window enables.
    core::MainView* main_view = nullptr;
    std::string os_name;
    QString login_page;
    // The points-to-pixels factor's scale, for the label's font; spacings are plain pixels.
    double scale = 1.0;
    // Runs once a token has been saved (the downloads start refused files again).
    std::function<void()> on_saved = {};
};

// Builds and shows one new, independent, non-modal token window and returns at once. The window
// belongs to root and is destroyed when closed or saved.
QWidget* open_access_token_window(const TokenWindowContext& context);

// The line under the token box while no keyring answers.
QString no_keyring_note();

// The information box's text after a save; kept tells whether the token was stored for the
// next run. On Windows it names the registry; on Linux the keyring when the token went there,
// and otherwise no_keyring_note().
QString saved_message(const std::string& os_name, bool kept);

class TokenWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TokenWindow)

public:
    explicit TokenWindow(TokenWindowContext context);

    void save_token();
    void show_token_help();

signals:
    // The worker asked at opening has answered: keeps tells whether a saved token would
    // outlast this run (the note under the box shows when it would not).
    void keyring_checked(bool keeps);

protected:
    // on_token_window_close: enables the download button; nothing is saved.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_token_menu(const QPoint& global_position);
    void return_save_token();
    void centre_and_raise();
    // Asks on a worker whether a keyring answers, and shows the note when none does.
    void check_keyring();
    void show_saving();

    // Found by these object names from outside.
    QPlainTextEdit* token_text = nullptr;
    QLabel* keyring_note = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* help_btn = nullptr;
    QMenu* token_context_menu = nullptr;

    TokenWindowContext context_;
    bool saving_ = false;
};

// One help window, a child of its token window.
class HelpWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HelpWindow)

public:
    HelpWindow(QWidget* token_window, const QString& login_page);

private:
    void on_help_right_click(const QPoint& global_position);
    // Opens at a size that shows the whole help text without scrolling.
    void open_showing_all_lines();

    // Found by these object names from outside.
    QPlainTextEdit* help_text = nullptr;
    QMenu* help_menu = nullptr;
};

}  // namespace venquil::gui
