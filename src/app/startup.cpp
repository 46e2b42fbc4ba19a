#include "app/startup.h"

#include "app/shutdown.h"
#include "catalog/book_places.h"
#include "catalog/catalog_load.h"
#include "catalog/document_cache.h"
#include "catalog/resource_helper.h"
#include "catalog/selection_cascade.h"
#include "core/dialogs.h"
#include "core/task_pool.h"
#include "core/thread_it.h"
#include "core/ui_seam.h"
#include "gui/window_front.h"
#include "downloads/downloader.h"
#include "downloads/history_store.h"
#include "downloads/resume_index.h"
#include "gui/desktop_status.h"
#include "gui/download_list_window.h"
#include "gui/folder_tree_box.h"
#include "gui/fonts.h"
#include "gui/loading_window.h"
#include "gui/main_window.h"
#include "gui/level_button.h"
#include "gui/qt_dialogs.h"
#include "gui/search_box.h"
#include "gui/selectors_widget.h"
#include "gui/token_window.h"
#include "gui/transfer_limits.h"
#include "gui/translations.h"
#include "gui/window_icon.h"
#include "gui/window_roles.h"
#include "platform/display_scale.h"
#include "platform/os_info.h"
#include "service/endpoints.h"
#include "net/http_session.h"
#include "token/token_store.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <thread>

namespace venquil::app {

// The transfer pool has a thread for as many files as the download list lets run at once.
static_assert(gui::TransferLimitsBar::kMostConcurrent == downloads::Downloader::kMostConcurrentTransfers);

void offer_to_continue(core::Dialogs& dialogs, downloads::Downloader& downloader)
{
    const std::size_t left = downloader.unfinished_count();
    if (left == 0)
        return;
    const bool go_on = dialogs.question(QStringLiteral("继续下载"),
                                   QStringLiteral("上次有 %1 个文件尚未下载完成，是否继续下载？").arg(left),
                                   QStringLiteral("继续下载"), QStringLiteral("稍后"));
    // 稍后: they stay in the list as paused, to be continued there.
    if (go_on)
        downloader.continue_unfinished();
}

namespace {

// Windows reports the true display metrics only while the process is still DPI-unaware, so the
// scale is read before the toolkit (which declares awareness) exists.
double read_display_scale(const std::string& os_name)
{
    const double scale = platform::startup_scale(os_name == "Windows");
    // On Windows the window is sized from scale by the program itself, and Qt must not scale it
    // again. Elsewhere scale stays 1.0 and Qt scales by the screen's device pixel ratio (Xft.dpi,
    // the desktop's scale factor), so the window is not tiny on a HiDPI screen.
    if (os_name == "Windows")
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    return scale;
}

// The download list, the summary box and the notification show a folder the same way; whether
// the system had a program for it.
bool open_in_file_manager(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void set_up_toolkit(QApplication& application)
{
    // Qt's own texts (standard buttons, file dialogs) read Chinese like the rest of the program.
    gui::install_qt_translations(&application);
    gui::install_window_roles();
}

// The font factor is set before any widget is built, so every widget measures with it.
void dress_main_window(gui::MainWindow& root, double scale, gui::QtDialogs& dialogs, core::UiSeam& ui, bool is_windows)
{
    gui::apply_points_to_pixels(scale);
    root.setWindowTitle(QStringLiteral("Venquil 资源下载工具 v3.0"));
    dialogs.set_owner(&root);
    // Decoding the icon is worker work; the window does not wait for it.
    core::thread_it([&ui, &root, is_windows] { gui::set_icon(ui, root, is_windows); });
}

// Broken and finished downloads are remembered in the user's state folder, so that a later batch
// resumes or skips them.
downloads::TransferOptions remembered_transfers()
{
    downloads::TransferOptions transfer_options;
    transfer_options.resume_index = downloads::default_resume_index_path();
    // The download list's rows outlive the program beside it.
    transfer_options.history = downloads::default_history_path();
    return transfer_options;
}

// The token button and the downloader's request for a token open the same window.
void add_token_hooks(gui::MainWindowHooks& hooks, const gui::TokenWindowContext& token_window)
{
    hooks.on_token_button = [token_window] { gui::open_access_token_window(token_window); };
    hooks.open_token_window = [token_window] { gui::open_access_token_window(token_window); };
}

// The selectors sit between the link box and the buttons, so the window builds them in its own
// order; their values (in selectors, which outlives the window's widgets) exist before the
// widgets that observe them.
void add_selector_hooks(gui::MainWindowHooks& hooks, std::unique_ptr<catalog::SelectionCascade>& selectors,
                        const catalog::ResourceMap& resource_list, const service::Endpoints& endpoints,
                        gui::MainWindow& root, gui::QtDialogs& dialogs, core::UiSeam& ui, double scale)
{
    hooks.build_selectors = [&selectors, &resource_list, &endpoints, &root, scale](QFrame* dropdown_frame,
                                                                                    QGridLayout* grid) {
        selectors = std::make_unique<catalog::SelectionCascade>(
            resource_list, endpoints, [&root](const std::string& link) { root.append_link(QString::fromStdString(link)); });
        gui::build_selectors(*selectors, dropdown_frame, grid, scale);
    };
    // The field is there at once; its index is built on a worker from the same catalog.
    // Adding many books at once goes through the selectors too, and asks above 100.
    const auto add_books = [&selectors, &root, &dialogs](const std::vector<catalog::CatalogPath>& books) {
        gui::add_books(*selectors, root, dialogs, books);
    };
    hooks.build_level_button = [&selectors, add_books](QWidget* parent) {
        return new gui::LevelButton(*selectors, add_books, parent);
    };
    hooks.build_search = [&selectors, &resource_list, &ui, add_books](QWidget* parent) {
        auto* search = new gui::SearchBox([&selectors](const catalog::CatalogPath& path) { selectors->choose_path(path); },
                                          add_books, parent);
        gui::build_search_index(search, resource_list, ui);
        return search;
    };
}

// The list of the batch's files, a window of its own above the main window, and what a batch
// shows outside the window: a notification, the taskbar's progress, no sleep.
void add_download_list(gui::MainWindowHooks& hooks, gui::MainWindow& root, downloads::Downloader& downloader,
                       net::Session& session, QSettings& settings, bool windows, core::Dialogs& dialogs)
{
    auto* download_list = new gui::DownloadListWindow(&root, downloader, open_in_file_manager, {}, &dialogs);
    // The limits the user set last are in force before the first batch.
    download_list->place_limits(new gui::TransferLimitsBar(
        &settings, {[&downloader](int files) { downloader.set_concurrent_transfers(files); },
                    [&session](std::int64_t bytes_per_second) { session.set_file_speed_limit(bytes_per_second); }}));
    download_list->place_limits(
        new gui::FolderTreeBox(&settings, [&downloader](bool on) { downloader.set_folder_tree(on); }));
    auto* desktop_status = new gui::DesktopStatus(
        root, downloader, open_in_file_manager, windows,
        windows ? QDBusConnection(QStringLiteral("none")) : QDBusConnection::sessionBus(),
        windows ? QDBusConnection(QStringLiteral("none")) : QDBusConnection::systemBus());
    hooks.open_download_list = [download_list, desktop_status](bool activate) {
        download_list->open(activate);
        desktop_status->follow();
    };
}

// 下载 and what a batch needs of the catalog (which outlives the downloader); the files the last
// run left unfinished are offered once the window is there.
void add_downloads(gui::MainWindowHooks& hooks, gui::MainWindow& root, downloads::Downloader& downloader,
                   const catalog::ResourceMap& catalog, core::Dialogs& dialogs)
{
    // Where the catalog places each book, for batches kept in its order (indexed at the first).
    downloader.set_book_places([places = std::make_shared<const catalog::BookPlaces>(catalog)](const QString& link) {
        return places->place_of_link(link.toStdString());
    });
    // The link box's lines, read as 下载 is pressed, are one batch.
    hooks.on_download_button = [&downloader, &root] {
        core::thread_it([&downloader, links = downloads::link_lines(root.link_text())] { downloader.download(links); });
    };
    QTimer::singleShot(0, &root, [&dialogs, &downloader] { offer_to_continue(dialogs, downloader); });
}

// A saved token starts the files it was refused for again at once.
std::function<void()> restart_refused(downloads::Downloader& downloader)
{
    return [&downloader] { core::thread_it([&downloader] { downloader.token_saved(); }); };
}

// The folders chosen last are kept for the user between runs; 打开文件夹 shows one in the file
// manager.
void remember_folders(gui::QtDialogs& dialogs, QSettings& settings)
{
    dialogs.remember_folders_in(&settings);
    dialogs.open_folders_with(open_in_file_manager);
}

}  // namespace

int run_program(int argc, char** argv)
{
    const std::string os_name = platform::os_name();
    const bool windows = os_name == "Windows";
    const double scale = read_display_scale(os_name);

    // The catalog is fetched while the toolkit starts (its libraries, fonts and first window take
    // about as long as an unchanged catalog): on a thread of its own from here. The documents of
    // the last start, kept in the user's cache folder (named after the program, which the
    // toolkit would otherwise take from argv), are revalidated instead of fetched again when the
    // service still confirms them. The catalog needs no token.
    QCoreApplication::setApplicationName(QStringLiteral("venquil-downloader"));
    const service::Endpoints endpoints;
    net::Session session;
    const catalog::DocumentCache document_cache(catalog::DocumentCache::default_folder());
    catalog::CatalogLoad catalog_load(session, endpoints, &document_cache);

    QApplication application(argc, argv);
    set_up_toolkit(application);
    core::UiSeam ui;
    gui::QtDialogs dialogs;
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "venquil", "venquil-downloader");
    remember_folders(dialogs, settings);

    // The stored token is read while the catalog loads, which needs none: a slow keyring delays
    // nothing on screen. It is in force as soon as it is read; joined before tokens goes.
    token::TokenStore tokens(os_name, token::system_persistence());
    const std::jthread token_reader([&tokens] { tokens.load_access_token_from_registry(); });

    // The catalog is in place before the main window exists, so a failure warns with no owner
    // window and the selectors are built from a complete tree; a small window shows the load
    // while it has not ended.
    const catalog::ResourceMap resource_list = gui::load_catalog_with_window(ui, catalog_load, dialogs, on_closing);
    // The selector state outlives the window's widgets, which observe it.
    std::unique_ptr<catalog::SelectionCascade> selectors;

    gui::MainWindow root(scale, QString::fromStdString(endpoints.portal_host));
    dress_main_window(root, scale, dialogs, ui, windows);

    gui::WindowFront front(dialogs, root, windows);
    // Before the downloader, whose transfers run there; the process ends destroying neither.
    core::TaskPool transfer_pool(downloads::Downloader::kTransferThreads);
    downloads::Downloader downloader(session, endpoints, tokens, ui, front, os_name,
                                     [](std::function<void()> work) { core::thread_it(std::move(work)); },
                                     [&transfer_pool](std::function<void()> task) { transfer_pool.post(std::move(task)); },
                                     remembered_transfers());

    // The close handler is in place before the window can be shown and closed.
    gui::MainWindowHooks hooks;
    hooks.on_closing = on_closing;
    hooks.ui = &ui;
    add_token_hooks(hooks, {&root, &tokens, &dialogs, &ui, &root, os_name, QString::fromStdString(endpoints.login_page),
                            scale, restart_refused(downloader)});
    add_selector_hooks(hooks, selectors, resource_list, endpoints, root, dialogs, ui, scale);
    add_download_list(hooks, root, downloader, session, settings, windows, dialogs);
    add_downloads(hooks, root, downloader, resource_list, dialogs);
    root.build(std::move(hooks));
    root.show();
    return application.exec();
}

}  // namespace venquil::app
