// Saves the search and level screenshots of the README: the main window over a realistic
// 30,000-book catalog. Run by hand under a real X server (Xvfb), not by CTest:
//   search_screenshot OUT.png QUERY             QUERY typed into the search field, its list open
//   search_screenshot OUT.png "" LEVEL...       the selectors walked to LEVEL, the level button
//                                               showing how many books it adds
#include "catalog/resource_helper.h"
#include "core/ui_seam.h"
#include "gui/fonts.h"
#include "gui/level_button.h"
#include "gui/main_window.h"
#include "gui/qt_dialogs.h"
#include "gui/search_box.h"
#include "gui/search_popup.h"
#include "gui/selectors_widget.h"
#include "catalog_testing.h"
#include "service/endpoints.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QListWidget>
#include <QScreen>
#include <QTimer>

#include <cstdio>

using namespace venquil;

int main(int argc, char** argv)
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication application(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/search.png");
    const QString query = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("数学 人教版 二年级");
    std::vector<std::string> level;
    for (int i = 3; i < argc; ++i)
        level.emplace_back(argv[i]);

    const catalog::ResourceMap resource_list = catalog::testing::generated_tree(30000, 8);

    core::UiSeam ui;
    const service::Endpoints endpoints;
    gui::MainWindow root(1.0, QString::fromStdString(endpoints.portal_host));
    gui::QtDialogs dialogs(&root);
    gui::apply_points_to_pixels(1.0);
    root.setWindowTitle(QStringLiteral("Venquil 资源下载工具 v3.0"));
    std::unique_ptr<catalog::SelectionCascade> selectors;
    gui::SearchBox* search = nullptr;
    gui::MainWindowHooks hooks;
    hooks.build_selectors = [&](QFrame* frame, QGridLayout* grid) {
        selectors = std::make_unique<catalog::SelectionCascade>(
            resource_list, endpoints, [&root](const std::string& link) { root.append_link(QString::fromStdString(link)); });
        gui::build_selectors(*selectors, frame, grid, 1.0);
    };
    const auto add = [&](const std::vector<catalog::CatalogPath>& books) { gui::add_books(*selectors, root, dialogs, books); };
    hooks.build_level_button = [&](QWidget* parent) { return new gui::LevelButton(*selectors, add, parent); };
    hooks.build_search = [&](QWidget* parent) {
        search = new gui::SearchBox([&](const auto& path) { selectors->choose_path(path); }, add, parent);
        gui::build_search_index(search, resource_list, ui);
        return search;
    };
    root.build(std::move(hooks));
    root.move(20, 20);
    root.show();

    // Typed once the index has arrived, as a user would.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!search->isEnabled())
            return;
        poll.stop();
        root.activateWindow();
        for (std::size_t i = 0; i < level.size(); ++i)
            selectors->variables[i].set(level[i]);
        search->setFocus();
        if (!query.isEmpty())
            search->setText(query);
        QTimer::singleShot(800, [&] {
            const QRect area = root.frameGeometry().adjusted(-10, -10, 10, 10);
            const QPixmap shot =
                QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
            const bool saved = shot.save(out);
            std::printf("%s %s (%d rows shown, popup %s)\n", saved ? "saved" : "could not save", qPrintable(out),
                        search->popup()->list()->count(), search->popup()->isVisible() ? "open" : "closed");
            application.exit(saved ? 0 : 1);
        });
    });
    poll.start(50);
    return application.exec();
}
