// Renders a token window and one of its help windows to two PNG files, and with a third file
// name the window while its save waits for the keyring.
#include "core/dialogs.h"
#include "core/ui_seam.h"
#include "token/token_store.h"
#include "gui/token_window.h"
#include "recording_view.h"
#include "scripted_dialogs.h"
#include "widget_lookup.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <condition_variable>
#include <mutex>
#include <string>

namespace {

using NoDialogs = venquil::test::ScriptedDialogs;  // answers nothing

using NoMainView = venquil::test::RecordingView;

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    venquil::core::UiSeam ui;
    QWidget root;
    venquil::token::TokenStore tokens("Linux");
    NoDialogs dialogs;
    NoMainView view;
    auto* window = static_cast<venquil::gui::TokenWindow*>(venquil::gui::open_access_token_window(
        {&root, &tokens, &dialogs, &ui, &view, "Linux", QStringLiteral("https://auth.venquil.com/uias/login"), 1.0}));
    venquil::test::named<QPushButton>(*window, "help_btn")->click();
    auto* help = window->findChild<venquil::gui::HelpWindow*>(QStringLiteral("help_win"));
    // The store keeps nothing between runs, so the note under the box shows once checked.
    while (!venquil::test::named<QLabel>(*window, "keyring_note")->isVisible())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    bool ok = window->grab().save(QString::fromLocal8Bit(argv[1])) && help->grab().save(QString::fromLocal8Bit(argv[2]));
    if (argc > 3) {
        // A keyring that takes its time: the write waits until the picture is taken.
        std::mutex mutex;
        std::condition_variable taken;
        bool done = false;
        venquil::token::TokenStore slow("Linux", {nullptr,
                                                  [&](const std::string&) {
                                                      std::unique_lock lock(mutex);
                                                      taken.wait(lock, [&] { return done; });
                                                      return true;
                                                  },
                                                  nullptr});
        auto* saving = static_cast<venquil::gui::TokenWindow*>(venquil::gui::open_access_token_window(
            {&root, &slow, &dialogs, &ui, &view, "Linux", QStringLiteral("https://auth.venquil.com/uias/login"), 1.0}));
        venquil::test::named<QPlainTextEdit>(*saving, "token_text")->setPlainText(QStringLiteral("eyJhbGciOi.abc"));
        saving->save_token();
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        ok = ok && saving->grab().save(QString::fromLocal8Bit(argv[3]));
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        taken.notify_all();
        while (dialogs.boxes.empty())
            QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return ok ? 0 : 1;
}
