/*
 * Checks that a Base64 image reaches the right windows as their icon, and that an unusable one
 * changes nothing. The tests that set an icon go through run_on_worker, which hands set_icon_from
 * a seam, a root widget, a platform flag and the image text, and then compare QIcon cache keys,
 * which are equal when two icons share their data. The application icon is process-wide, so a test
 * that expects it unchanged reads its key before running the worker.
 */
#include "gui/window_icon.h"

#include "gui/icon_decode.h"
#include "gui/icon_images.h"
#include "core/ui_seam.h"
#include "event_wait.h"

#include <QApplication>
#include <QIcon>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace venquil::gui {
namespace {

// Runs set_icon_from on a worker, as start-up does, and pumps the UI thread until it ends.
void run_on_worker(core::UiSeam& ui, QWidget& root, bool is_windows, std::string_view base64)
{
    std::atomic_bool done = false;
    std::thread worker([&] {
        set_icon_from(ui, root, is_windows, base64);
        // Set as the worker's last step, so the join after the wait is short; joining first would
        // stop this thread from handling events while the worker may still need it.
        done = true;
    });
    EXPECT_TRUE(test::wait_until([&] { return done.load(); }));
    worker.join();
}

TEST(WindowIconTest, BothImagesDecodeAtTheirSizes)
{
    QImage ico;
    ASSERT_TRUE(ico.loadFromData(gui::decode_icon(gui::window_icon_base64()), "ICO"));
    EXPECT_EQ(ico.size(), QSize(48, 48));
    EXPECT_TRUE(ico.hasAlphaChannel());
    QImage png;
    ASSERT_TRUE(png.loadFromData(gui::decode_icon(gui::icon_photo_base64()), "PNG"));
    EXPECT_EQ(png.size(), QSize(223, 223));
    EXPECT_TRUE(png.hasAlphaChannel());
}

TEST(WindowIconTest, ImagesThatCannotBeUsedLeaveTheDefaultIcon)
{
    // Valid Base64 of bytes that are no image, so the text decodes and only the image loading can
    // refuse it.
    const std::string not_an_image = QByteArray("plain text, not an image").toBase64().toStdString();
    const struct {
        const char* name;
        bool is_windows;
        std::string_view base64;
    } cases[] = {
        {"not Base64", false, "%%%"},
        {"not a PNG", false, not_an_image},
        {"not an ICO", true, not_an_image},
        {"a truncated PNG", false, gui::icon_photo_base64().substr(0, 200)},
    };
    core::UiSeam ui;
    const qint64 application_icon = QApplication::windowIcon().cacheKey();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget root;
        run_on_worker(ui, root, c.is_windows, c.base64);
        EXPECT_EQ(QApplication::windowIcon().cacheKey(), application_icon);
        // A widget with no icon of its own reports the application's, so equal keys show that root
        // was given none.
        EXPECT_EQ(root.windowIcon().cacheKey(), application_icon);
    }
}

TEST(WindowIconTest, OnWindowsOnlyTheMainWindowGetsTheIcon)
{
    core::UiSeam ui;
    QWidget root;
    QWidget other;
    const qint64 application_icon = QApplication::windowIcon().cacheKey();
    run_on_worker(ui, root, true, gui::window_icon_base64());
    ASSERT_FALSE(root.windowIcon().isNull());
    // QIcon::pixmap scales down but not up, so this size means that an image of at least 48 pixels
    // is there.
    EXPECT_EQ(root.windowIcon().pixmap(48).size(), QSize(48, 48));
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), application_icon);
    EXPECT_NE(other.windowIcon().cacheKey(), root.windowIcon().cacheKey());
}

TEST(WindowIconTest, ElsewhereEveryTopLevelWindowGetsThePhoto)
{
    core::UiSeam ui;
    QWidget root;
    root.show();
    run_on_worker(ui, root, false, gui::icon_photo_base64());
    ASSERT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_EQ(QApplication::windowIcon().availableSizes(), QList<QSize>{QSize(223, 223)});
    // The main window and a window made later, like the token window, show it.
    QWidget later;
    EXPECT_EQ(root.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    EXPECT_EQ(later.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
}

}  // namespace
}  // namespace venquil::gui
