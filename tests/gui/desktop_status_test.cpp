// A batch as the desktop sees it, against stand-ins of its D-Bus services on a private session
// bus (the program runs under dbus-run-session): the notification only while no window of the
// program is active, the dock's progress and its clearing, the sleep inhibitor held exactly
// while files transfer.
#include "gui/desktop_status.h"

#include "desktop_services.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace venquil::gui {
namespace {

using downloads::FileRow;
using downloads::FileState;
using test::DesktopServices;

// Upper bound for waits on D-Bus traffic. QTest::qWaitFor returns as soon as its condition holds,
// so the ten seconds are spent only by a test that fails.
constexpr int kPatienceMs = 10000;

// Stands in for the download manager. Its commands do nothing, so the batch changes only when a
// test writes to it.
class ScriptedBatch final : public downloads::BatchControl {
public:
    downloads::BatchSnapshot snapshot() const override { return current; }
    void cancel(std::uint64_t, std::size_t) override {}
    void cancel_all(std::uint64_t) override {}
    void retry_failed(std::uint64_t) override {}
    void pause(std::uint64_t, std::size_t) override {}
    void pause_all(std::uint64_t) override {}
    void continue_row(std::uint64_t, std::size_t) override {}
    void continue_all(std::uint64_t) override {}
    void continue_earlier(const std::vector<FileRow>&) override {}
    void clear_finished() override {}

    // Handed out by snapshot() as it is. A test may change it and call refresh(), or change it and
    // wait for the status to read it on its own.
    downloads::BatchSnapshot current;
};

// All rows share one save path, so a folder taken from a row is /books/一年级.
FileRow row(FileState state, std::uint64_t downloaded, std::uint64_t total)
{
    FileRow file;
    file.page_link = QStringLiteral("https://portal.example/detail?contentId=1");
    file.save_path = QStringLiteral("/books/一年级/语文.pdf");
    file.state = state;
    file.downloaded = downloaded;
    file.total = total;
    return file;
}

// Gives each call a connection name of its own, status-client-1, status-client-2 and so on,
// because QtDBus keeps its connections by name within the process.
QDBusConnection fresh_client()
{
    static int count = 0;
    return DesktopServices::client(QStringLiteral("status-client-%1").arg(++count));
}

// Takes one batch through resolving, transferring, retrying and its end, once per window state.
// Each phase waits for its own launcher update before reading it, so updates[0] to updates[3]
// belong to the four phases in order.
TEST(DesktopStatusTest, ABatchIsShownOutsideTheWindowWhileItRunsAndNotifiedAtItsEnd)
{
    for (const bool window_active : {false, true}) {
        SCOPED_TRACE(window_active ? "main window active" : "no window of the program active");
        // Made anew in each pass, so updates, locks and notices are counted from zero. It is
        // declared before the status and so outlives it.
        DesktopServices services(DesktopServices::notifications_service | DesktopServices::login1_service
                                 | DesktopServices::launcher_listener);
        QWidget root;
        if (window_active) {
            root.show();
            root.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
        }
        // The notification depends on this, so a window left active by something else must stop
        // the test here.
        ASSERT_EQ(QApplication::activeWindow() != nullptr, window_active);
        ScriptedBatch batch;
        QStringList opened;
        const QDBusConnection bus = fresh_client();
        // One connection serves both bus parameters. The check for the notification at the end
        // relies on the message order that this gives.
        DesktopStatus status(root, batch, [&](const QString& path) { opened.push_back(path); }, false, bus, bus);

        // Resolving: the batch runs, nothing transfers yet.
        batch.current = {7, true, {row(FileState::resolving, 0, 0), row(FileState::waiting, 0, 0)}};
        status.follow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return services.launcher_entry.updates.size() == 1; }, kPatienceMs));
        // Neither file has ended, so both are counted, though no byte has moved.
        EXPECT_EQ(services.launcher_entry.updates[0].properties.value(QStringLiteral("count")).toLongLong(), 2);
        EXPECT_TRUE(services.logind.locks.empty());

        // Transferring: a quarter of the bytes, two files to come; the lock is taken.
        batch.current.rows = {row(FileState::downloading, 100, 400), row(FileState::waiting, 0, 0)};
        status.refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return services.logind.locks.size() == 1; }, kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return services.launcher_entry.updates.size() == 2; }, kPatienceMs));
        // The waiting row's size is still 0 and adds nothing to either sum: 100 of 400 bytes is
        // 0.25.
        EXPECT_DOUBLE_EQ(services.launcher_entry.updates[1].properties.value(QStringLiteral("progress")).toDouble(), 0.25);
        EXPECT_FALSE(services.logind.released(0));

        // Between attempts the lock stays; the timer reads the batch on its own.
        batch.current.rows = {row(FileState::retrying, 100, 400), row(FileState::downloading, 50, 100)};
        ASSERT_TRUE(QTest::qWaitFor([&] { return services.launcher_entry.updates.size() == 3; }, kPatienceMs));
        // Both rows count, the one between attempts with the bytes it already has: (100 + 50) /
        // (400 + 100) = 0.3.
        EXPECT_DOUBLE_EQ(services.launcher_entry.updates[2].properties.value(QStringLiteral("progress")).toDouble(), 0.3);
        EXPECT_FALSE(services.logind.released(0));

        // The end: one file came, one failed.
        batch.current = {7, false, {row(FileState::finished, 400, 400), row(FileState::failed, 50, 100)}};
        status.refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return services.launcher_entry.updates.size() == 4; }, kPatienceMs));
        EXPECT_FALSE(services.launcher_entry.updates[3].properties.value(QStringLiteral("progress-visible")).toBool());
        EXPECT_FALSE(services.launcher_entry.updates[3].properties.value(QStringLiteral("count-visible")).toBool());
        EXPECT_TRUE(QTest::qWaitFor([&] { return services.logind.released(0); }, kPatienceMs));
        // A single lock covered the whole batch: the retry neither dropped it nor took a second
        // one.
        EXPECT_EQ(services.logind.locks.size(), 1u);
        // A Notify was sent before the clearing, on the same connection: it has arrived by now.
        if (window_active) {
            EXPECT_TRUE(services.notices.notices.empty());
            continue;
        }
        ASSERT_EQ(services.notices.notices.size(), 1u);
        EXPECT_EQ(services.notices.notices[0].summary, QStringLiteral("下载完成"));
        EXPECT_EQ(services.notices.notices[0].body, QStringLiteral("已下载 1 个文件，1 个失败"));
        // Plays a click on the notification itself, which the desktop reports under the action key
        // "default".
        emit services.notices.ActionInvoked(101, QStringLiteral("default"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, kPatienceMs));
        // The snapshot names no folder here, so the folder comes from the file's save path.
        EXPECT_EQ(opened, QStringList{QStringLiteral("/books/一年级")});
    }
}

// Files kept below folders after the catalog: the notification opens the folder they went to.
TEST(DesktopStatusTest, TheNotificationOpensTheBatchsFolder)
{
    DesktopServices services(DesktopServices::notifications_service | DesktopServices::login1_service
                             | DesktopServices::launcher_listener);
    QWidget root;
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    ScriptedBatch batch;
    QStringList opened;
    const QDBusConnection bus = fresh_client();
    DesktopStatus status(root, batch, [&](const QString& path) { opened.push_back(path); }, false, bus, bus);
    batch.current = {8, true, {row(FileState::downloading, 100, 400)}};
    // Differs from the row's own folder, /books/一年级, so the path opened at the end tells which of
    // the two was used.
    batch.current.folder = QStringLiteral("/books");
    status.follow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return services.launcher_entry.updates.size() == 1; }, kPatienceMs));

    batch.current.running = false;
    // The batch number and the folder stay as they were: the same batch ends, it is not replaced.
    batch.current.rows = {row(FileState::finished, 400, 400)};
    status.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return services.notices.notices.size() == 1; }, kPatienceMs));
    emit services.notices.ActionInvoked(101, QStringLiteral("default"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, kPatienceMs));
    EXPECT_EQ(opened, QStringList{QStringLiteral("/books")});
}

TEST(DesktopStatusTest, ABatchThatTransferredNothingEndsWithoutANotification)
{
    DesktopServices services(DesktopServices::notifications_service | DesktopServices::launcher_listener);
    QWidget root;
    ScriptedBatch batch;
    const QDBusConnection bus = fresh_client();
    DesktopStatus status(root, batch, [](const QString&) {}, false, bus, bus);
    batch.current = {3, true, {row(FileState::resolving, 0, 0)}};
    status.follow();
    // Every link unresolvable: the batch may never report, but nothing is left to come.
    batch.current.rows = {row(FileState::unresolvable, 0, 0)};
    // running is still true in the snapshot. The end has to be seen from the rows, none of which
    // can still move.
    status.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return services.launcher_entry.updates.size() == 2; }, kPatienceMs));
    EXPECT_FALSE(services.launcher_entry.updates[1].properties.value(QStringLiteral("progress-visible")).toBool());
    // An absent message cannot be waited for. The clearing update has arrived by now, and a
    // notification would have been sent before it on the same connection.
    EXPECT_TRUE(services.notices.notices.empty());
}

// Locks are kept by index: the first stays in the list when released, and continuing must add a
// second.
TEST(DesktopStatusTest, APausedBatchLetsTheLockGoAndTakesItAgainWhenContinued)
{
    DesktopServices services(DesktopServices::notifications_service | DesktopServices::login1_service
                             | DesktopServices::launcher_listener);
    QWidget root;
    ScriptedBatch batch;
    const QDBusConnection bus = fresh_client();
    DesktopStatus status(root, batch, [](const QString&) {}, false, bus, bus);
    batch.current = {5, true, {row(FileState::downloading, 10, 100)}};
    status.follow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return services.logind.locks.size() == 1; }, kPatienceMs));

    // Paused: the batch has not reported, nothing transfers.
    batch.current.rows = {row(FileState::paused, 10, 100)};
    status.refresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return services.logind.released(0); }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return services.launcher_entry.updates.size() == 2; }, kPatienceMs));
    // A pause clears the dock's progress just as an end does, though the batch may still go on.
    EXPECT_FALSE(services.launcher_entry.updates[1].properties.value(QStringLiteral("progress-visible")).toBool());

    // Continued: the timer finds it transferring again.
    batch.current.rows = {row(FileState::downloading, 20, 100)};
    ASSERT_TRUE(QTest::qWaitFor([&] { return services.logind.locks.size() == 2; }, kPatienceMs));
    // Lock 1 is the new one and must still be held, as a file is transferring again.
    EXPECT_FALSE(services.logind.released(1));
    // Neither the pause nor the continuing counts as the batch's end, so nothing is announced.
    EXPECT_TRUE(services.notices.notices.empty());
}

}  // namespace
}  // namespace venquil::gui
