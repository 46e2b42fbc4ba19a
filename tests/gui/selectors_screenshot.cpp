// Saves docs/selectors.png: the main window with a realistic catalog, a chain chosen and a
// selector's menu open. Run by hand under a real X server (Xvfb), not by CTest.
#include "gui/main_window.h"
#include "app/startup.h"
#include "catalog/resource_helper.h"
#include "gui/fonts.h"
#include "gui/selectors_widget.h"
#include "catalog_testing.h"
#include "service/endpoints.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include <cstdio>

using namespace venquil;

// The program builds the window, shows it, then leaves the rest to two timers that run once the
// event loop starts. The exit code is 0 if the picture was saved and 1 if not.
int main(int argc, char** argv)
{
    // Qt reads this while the application object is constructed, so it has to be set before that
    // line.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication application(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/selectors.png");

    const catalog::ResourceMap resource_list = catalog::testing::generated_tree(3000, 2);

    const service::Endpoints endpoints;
    gui::MainWindow root(1.0, QString::fromStdString(endpoints.portal_host));
    gui::apply_points_to_pixels(1.0);
    root.setWindowTitle(QStringLiteral("Venquil 资源下载工具 v3.0"));
    std::unique_ptr<catalog::SelectionCascade> selectors;
    gui::MainWindowHooks hooks;
    hooks.build_selectors = [&](QFrame* frame, QGridLayout* grid) {
        selectors = std::make_unique<catalog::SelectionCascade>(
            resource_list, endpoints, [&root](const std::string& link) { root.append_link(QString::fromStdString(link)); });
        gui::build_selectors(*selectors, frame, grid, 1.0);
    };
    root.build(std::move(hooks));
    root.move(20, 20);
    root.show();

    const auto drop = [&](int i) { return root.findChild<gui::OptionMenuButton*>(QStringLiteral("drops_%1").arg(i)); };
    // Fires the first entry whose text matches. A missing label is only reported on stderr, so the
    // run goes on and still saves a picture, with a shorter chain.
    const auto choose = [&](int i, const QString& label) {
        for (QAction* action : drop(i)->entries_menu()->actions()) {
            if (action->text() == label) {
                action->trigger();
                return;
            }
        }
        std::fprintf(stderr, "no entry %s\n", qPrintable(label));
    };
    // The choices go from left to right because choosing in one selector fills the menu of the
    // next.
    QTimer::singleShot(300, [&] {
        choose(0, "小学");
        choose(1, "数学");
        choose(2, "人教版");
        choose(3, "三年级");
        // Entry 0 of a filled selector is "---", so index 1 is the first real book.
        const QStringList first_books = {drop(4)->entries_menu()->actions().at(1)->text()};
        choose(4, first_books[0]);
        QMenu* menu = drop(4)->entries_menu();
        // popup() returns at once, unlike exec(), and the menu is still open when the second timer
        // fires.
        menu->popup(drop(4)->mapToGlobal(QPoint(0, drop(4)->height())));
    });
    QTimer::singleShot(1200, [&] {
        // The menu is a window of its own and may reach past the main window's frame, so the area
        // covers both, plus 10 pixels on each side. Window id 0 grabs from the screen itself,
        // which brings the open menu into the picture.
        const QRect area = root.frameGeometry().united(drop(4)->entries_menu()->geometry()).adjusted(-10, -10, 10, 10);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        const bool saved = shot.save(out);
        std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(out));
        application.exit(saved ? 0 : 1);
    });
    return application.exec();
}
