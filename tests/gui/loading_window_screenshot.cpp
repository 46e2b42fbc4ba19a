// Saves a picture of the loading window as the start-up shows it (for the README):
//   xvfb-run build/tests/gui/loading_window_screenshot docs/loading-window.png
#include "gui/fonts.h"
#include "gui/loading_window.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, which is when Qt reads it. With scaling
    // off, window coordinates equal screen pixels, as the grab below assumes.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication application(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/loading-window.png");
    venquil::gui::apply_points_to_pixels(1.0);

    venquil::gui::LoadingWindow window;
    window.move(20, 20);
    window.show();
    window.show_bytes(12'845'056);
    // The grab reads the screen, so the window must have been painted first; the delay runs inside
    // exec(), which does that painting. The position of 20 leaves room for the border of 10.
    QTimer::singleShot(600, [&] {
        const QRect area = window.frameGeometry().adjusted(-10, -10, 10, 10);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        const bool saved = shot.save(out);
        std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(out));
        application.exit(saved ? 0 : 1);
    });
    return application.exec();
}
