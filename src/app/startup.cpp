#include "app/startup.h"

#include "app/layout_metrics.h"
#include "app/main_window.h"
#include "app/qt_dialogs.h"
#include "app/shutdown.h"
#include "app/thread_it.h"
#include "app/ui_seam.h"
#include "app/window_icon.h"
#include "app/window_roles.h"
#include "catalog/resource_helper.h"
#include "catalog/selection_handler.h"
#include "catalog/selectors_widget.h"
#include "downloads/downloader.h"
#include "platform/display_scale.h"
#include "platform/os_info.h"
#include "service/endpoints.h"
#include "service/http_session.h"
#include "token/token_store.h"
#include "token/token_window.h"

#include <QApplication>
#include <QFont>

#include <memory>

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
    install_window_roles();
    UiSeam ui;
    QtDialogs dialogs;

    // 3-5: the session and the token store.
    const service::Endpoints endpoints;
    service::Session session;
    token::TokenStore tokens(os_name);
    tokens.load_access_token_from_registry();

    // 6: the catalog, before any window exists; a failure warns with no owner window.
    const catalog::resource_map resource_list = catalog::load_resource_list(session, endpoints, dialogs);
    // The selector state outlives the window's widgets, which observe it.
    std::unique_ptr<catalog::selection_cascade> selectors;

    // 7-11: the main window, its fonts, title, icon and close handler.
    MainWindow root(scale, QString::fromStdString(endpoints.portal_host));
    apply_points_to_pixels(scale);
    root.setWindowTitle(QStringLiteral("Venquil 资源下载工具 v3.0"));
    dialogs.set_owner(&root);
    thread_it([&ui, &root, is_windows = os_name == "Windows"] { set_icon(ui, root, is_windows); });

    downloads::Downloader downloader(session, endpoints, tokens, ui, dialogs, root, os_name,
                                     [](std::function<void()> work) { thread_it(std::move(work)); });

    // 12-15: the widgets, the selectors and the buttons.
    MainWindowHooks hooks;
    hooks.on_closing = on_closing;
    const token::TokenWindowContext token_window{&root, &tokens, &dialogs, &root, os_name,
                                                 QString::fromStdString(endpoints.login_page), scale};
    hooks.on_token_button = [token_window] { token::open_access_token_window(token_window); };
    hooks.open_token_window = [token_window] { token::open_access_token_window(token_window); };
    hooks.build_selectors = [&](QFrame* dropdown_frame, QGridLayout* grid) {
        // 13-14: the selector data and values, then the eight selectors.
        selectors = std::make_unique<catalog::selection_cascade>(
            resource_list, endpoints, [&root](const std::string& link) { root.append_link(QString::fromStdString(link)); });
        catalog::build_selectors(*selectors, dropdown_frame, grid, scale);
    };
    hooks.on_download_button = [&downloader] { thread_it([&downloader] { downloader.download(); }); };
    root.build(std::move(hooks));
    root.show();

    // 16
    return application.exec();
}

}  // namespace venquil::app
