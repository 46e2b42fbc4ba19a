#include "app/startup.h"

#include "app/layout_metrics.h"
#include "app/main_window.h"
#include "app/qt_dialogs.h"
#include "app/thread_it.h"
#include "app/ui_seam.h"
#include "downloads/downloader.h"
#include "platform/display_scale.h"
#include "platform/os_info.h"
#include "service/endpoints.h"
#include "service/http_session.h"
#include "token/token_store.h"

#include <QApplication>
#include <QFont>

namespace venquil::app {

void apply_points_to_pixels(double scale)
{
    QFont font = QApplication::font();
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
    font.setPixelSize(font_pixel_size(points, scale));
    QApplication::setFont(font);
}

int run_program(int argc, char** argv)
{
    // 1-2: the system, and the display scale read while the process is still DPI-unaware.
    const std::string os_name = platform::os_name();
    const double scale = platform::startup_scale(os_name == "Windows");

    // The window is sized from scale by the program itself; Qt must not scale it again.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication application(argc, argv);
    UiSeam ui;
    QtDialogs dialogs;

    // 3-5: the session and the token store.
    const service::Endpoints endpoints;
    service::Session session;
    token::TokenStore tokens(os_name);
    tokens.load_access_token_from_registry();

    // 6: the catalog, before any window exists.

    // 7-11: the main window, its fonts, title, icon and close handler.
    MainWindow root(scale, QString::fromStdString(endpoints.portal_host));
    apply_points_to_pixels(scale);
    root.setWindowTitle(QStringLiteral("Venquil 资源下载工具 v3.0"));
    dialogs.set_owner(&root);

    downloads::Downloader downloader(session, endpoints, tokens, ui, dialogs, root, os_name,
                                     [](std::function<void()> work) { thread_it(std::move(work)); });

    // 12-15: the widgets, the selectors and the buttons.
    MainWindowHooks hooks;
    hooks.on_download_button = [&downloader] { thread_it([&downloader] { downloader.download(); }); };
    root.build(std::move(hooks));
    root.show();

    // 16
    return application.exec();
}

}  // namespace venquil::app
