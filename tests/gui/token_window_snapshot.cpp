// Renders a token window and one of its help windows to two PNG files.
#include "core/dialogs.h"
#include "token/token_store.h"
#include "gui/token_window.h"
#include "recording_view.h"
#include "scripted_dialogs.h"
#include "widget_lookup.h"

#include <QApplication>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

using NoDialogs = venquil::test::ScriptedDialogs;  // answers nothing

using NoMainView = venquil::test::RecordingView;

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    QWidget root;
    venquil::token::TokenStore tokens("Linux");
    NoDialogs dialogs;
    NoMainView view;
    auto* window = static_cast<venquil::gui::TokenWindow*>(venquil::gui::open_access_token_window(
        {&root, &tokens, &dialogs, &view, "Linux", QStringLiteral("https://auth.venquil.com/uias/login"), 1.0}));
    test::named<QPushButton>(*window, "help_btn")->click();
    auto* help = window->findChild<venquil::gui::HelpWindow*>(QStringLiteral("help_win"));
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    const bool ok = window->grab().save(QString::fromLocal8Bit(argv[1])) && help->grab().save(QString::fromLocal8Bit(argv[2]));
    return ok ? 0 : 1;
}
