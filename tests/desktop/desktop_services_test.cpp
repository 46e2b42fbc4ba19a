// The desktop's services as the program uses them, against stand-ins on a private session bus
// (the program runs under dbus-run-session), and with the services absent.
#include "desktop/batch_notifier.h"
#include "desktop/launcher_progress.h"
#include "desktop/sleep_inhibitor.h"
#include "desktop_services.h"

#include <QTest>

#include <gtest/gtest.h>

namespace venquil::desktop {
namespace {

using test::DesktopServices;

// The upper limit of one wait for the bus; qWaitFor returns as soon as its condition holds, so
// only a failing test takes this long.
constexpr int kPatienceMs = 10000;

// The program's side gets a connection of its own in each test, so no subscription of an
// earlier test is left on it.
QDBusConnection fresh_client()
{
    // Qt keeps bus connections by name, so each call needs a new one: client-1, client-2 and so on
    // through the whole run of the program.
    static int count = 0;
    return DesktopServices::client(QStringLiteral("client-%1").arg(++count));
}

TEST(DesktopServicesTest, ABatchEndIsNotifiedWithItsTextsAndItsActionOpensTheFolder)
{
    // The failed count appears in the body only when it is not zero, while the downloaded count is
    // given even when it is 0.
    const struct {
        int downloaded;
        int failed;
        QString body;
    } cases[] = {
        {3, 0, QStringLiteral("已下载 3 个文件")},
        {2, 1, QStringLiteral("已下载 2 个文件，1 个失败")},
        {0, 4, QStringLiteral("已下载 0 个文件，4 个失败")},
    };
    DesktopServices services(DesktopServices::notifications_service);
    QStringList opened;
    BatchNotifier notifier(fresh_client(), [&](const QString& folder) { opened.push_back(folder); });
    // Each notice is awaited before the next is sent, so back() is the one that belongs to case i,
    // and its folder is /books/i.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].body.toStdString());
        notifier.notify(cases[i].downloaded, cases[i].failed, QStringLiteral("/books/%1").arg(i));
        ASSERT_TRUE(QTest::qWaitFor([&] { return services.notices.notices.size() == i + 1; }, kPatienceMs));
        const auto& notice = services.notices.notices.back();
        EXPECT_EQ(notice.app_name, QStringLiteral("Venquil 资源下载工具"));
        EXPECT_EQ(notice.app_icon, QStringLiteral("venquil-downloader"));
        EXPECT_EQ(notice.summary, QStringLiteral("下载完成"));
        EXPECT_EQ(notice.body, cases[i].body);
        EXPECT_EQ(notice.actions, (QStringList{QStringLiteral("default"), QStringLiteral("打开文件夹")}));
        EXPECT_EQ(notice.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("venquil-downloader"));
    }
    // The ids are 101, 102, 103. Another action, an unknown id and a closed notification open nothing.
    emit services.notices.ActionInvoked(102, QStringLiteral("other"));
    // No notice of this test has the id 7.
    emit services.notices.ActionInvoked(7, QStringLiteral("default"));
    // Closing 101 must make the notifier forget its folder, so the action that follows for 101
    // finds nothing to open.
    emit services.notices.NotificationClosed(101, 2);
    emit services.notices.ActionInvoked(101, QStringLiteral("default"));
    // Id 102 belongs to the second case, i = 1, hence /books/1 below.
    emit services.notices.ActionInvoked(102, QStringLiteral("default"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, kPatienceMs));
    // Signals arrive in order: once the last one's folder is open, the others were passed over.
    EXPECT_EQ(opened, QStringList{QStringLiteral("/books/1")});
    // Id 102 is used up by now. If it opened again, the second folder would be /books/1 and the
    // check of back() would fail.
    emit services.notices.ActionInvoked(102, QStringLiteral("default"));
    emit services.notices.ActionInvoked(103, QStringLiteral("default"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }, kPatienceMs));
    EXPECT_EQ(opened.back(), QStringLiteral("/books/2")) << "an action opens its folder once";
}

TEST(DesktopServicesTest, LauncherEntryShowsChangesOfTheBatchAndIsClearedAtItsEnd)
{
    DesktopServices services(DesktopServices::launcher_listener);
    LauncherProgress progress(fresh_client());
    // Of the six calls from here on four send an update: the shows of 0.25, 0.5 and 1.5 and the
    // last clear.
    progress.clear();           // nothing shown yet: nothing to clear
    progress.show(0.25, 3);
    // 25.49 percent is still 25, and the count is 3 as before, so nothing is sent.
    progress.show(0.2549, 3);   // the same percent and count
    progress.show(0.5, 2);
    progress.show(1.5, 0);      // beyond the end: full
    progress.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return services.launcher_entry.updates.size() >= 4; }, kPatienceMs));
    const auto& updates = services.launcher_entry.updates;
    // The wait above accepts more than four, so that a surplus update fails here with its number
    // instead of running into the time limit.
    ASSERT_EQ(updates.size(), 4u);
    // A count of 0 hides the number while the full bar stays visible; the clear at the end hides
    // both and sets the progress back to 0.
    const struct {
        double progress;
        bool progress_visible;
        qint64 count;
        bool count_visible;
    } expected[] = {{0.25, true, 3, true}, {0.5, true, 2, true}, {1.0, true, 0, false}, {0.0, false, 0, false}};
    for (std::size_t i = 0; i < updates.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(updates[i].app_uri, QStringLiteral("application://venquil-downloader.desktop"));
        EXPECT_DOUBLE_EQ(updates[i].properties.value(QStringLiteral("progress")).toDouble(), expected[i].progress);
        EXPECT_EQ(updates[i].properties.value(QStringLiteral("progress-visible")).toBool(), expected[i].progress_visible);
        EXPECT_EQ(updates[i].properties.value(QStringLiteral("count")).toLongLong(), expected[i].count);
        // toLongLong() would convert a narrower integer too, so the type that travelled over the
        // bus is checked by itself.
        EXPECT_EQ(updates[i].properties.value(QStringLiteral("count")).metaType(), QMetaType::fromType<qint64>());
        EXPECT_EQ(updates[i].properties.value(QStringLiteral("count-visible")).toBool(), expected[i].count_visible);
    }
}

TEST(DesktopServicesTest, LogindsLockIsHeldFromHoldToRelease)
{
    // Both services are offered, so that the empty inhibits list further down shows a choice of
    // logind and not a lack of the other.
    DesktopServices services(DesktopServices::login1_service | DesktopServices::screensaver_service);
    const QDBusConnection bus = fresh_client();
    SleepInhibitor inhibitor(bus, bus);
    inhibitor.hold();
    inhibitor.hold();  // already asked for
    ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.held(); }, kPatienceMs));
    // Two calls of hold before the answer came made one request.
    ASSERT_EQ(services.logind.locks.size(), 1u);
    // In the order of logind's Inhibit call: what is blocked, who asks, why, and the mode.
    EXPECT_EQ(services.logind.locks[0].arguments,
              (QStringList{QStringLiteral("sleep:idle"), QStringLiteral("Venquil 资源下载工具"),
                           QStringLiteral("正在下载教材"), QStringLiteral("block")}));
    EXPECT_FALSE(services.logind.released(0));
    // A third hold, now that the lock is held, must not take another one.
    inhibitor.hold();
    EXPECT_EQ(services.logind.locks.size(), 1u);

    inhibitor.release();
    // The inhibitor's own state changes at once; the service sees the lock closed only later, so
    // that is waited for.
    EXPECT_FALSE(inhibitor.held());
    EXPECT_TRUE(QTest::qWaitFor([&] { return services.logind.released(0); }, kPatienceMs));
    EXPECT_TRUE(services.screensaver.inhibits.empty()) << "logind answered";

    // Let go before the answer came: the lock is closed as it arrives.
    inhibitor.hold();
    // No events run between hold and release, so the answer cannot have been handled yet.
    inhibitor.release();
    // Lock 1 has to be both granted and released: the request was already on its way and is not
    // taken back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return services.logind.locks.size() == 2 && services.logind.released(1); },
                                kPatienceMs));
    EXPECT_FALSE(inhibitor.held());
}

TEST(DesktopServicesTest, WithoutLogindTheDesktopsInhibitIsHeldAndGivenBack)
{
    // Logind is left out, so the request to it fails and the inhibitor has to turn to the
    // screensaver service.
    DesktopServices services(DesktopServices::screensaver_service);
    const QDBusConnection bus = fresh_client();
    SleepInhibitor inhibitor(bus, bus);
    inhibitor.hold();
    ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.held(); }, kPatienceMs));
    ASSERT_EQ(services.screensaver.inhibits.size(), 1u);
    // This call takes just the program's name and the reason; there is no kind of sleep and no
    // mode to pass.
    EXPECT_EQ(services.screensaver.inhibits[0],
              (QStringList{QStringLiteral("Venquil 资源下载工具"), QStringLiteral("正在下载教材")}));
    EXPECT_TRUE(services.screensaver.uninhibits.empty());
    inhibitor.release();
    EXPECT_FALSE(inhibitor.held());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !services.screensaver.uninhibits.empty(); }, kPatienceMs));
    // Comparing the whole list also shows that the inhibit was given back once, not twice.
    EXPECT_EQ(services.screensaver.uninhibits, std::vector<uint>{41});
}

TEST(DesktopServicesTest, NoServicesMeansNothingHappens)
{
    DesktopServices nobody(DesktopServices::launcher_listener);  // listens, offers nothing
    const QDBusConnection bus = fresh_client();
    // A name that was never connected yields a connection object that is not connected, which
    // stands for a system without a bus.
    const QDBusConnection no_bus(QStringLiteral("never connected"));
    ASSERT_FALSE(no_bus.isConnected());
    for (const QDBusConnection& connection : {bus, no_bus}) {
        SCOPED_TRACE(connection.isConnected() ? "bus without services" : "no bus");
        bool opened = false;
        BatchNotifier notifier(connection, [&](const QString&) { opened = true; });
        SleepInhibitor inhibitor(connection, connection);
        notifier.notify(1, 0, QStringLiteral("/books"));
        inhibitor.hold();
        // The requests must be over before held() is checked; while an answer is still awaited,
        // false would prove nothing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !inhibitor.asking(); }, kPatienceMs));
        EXPECT_FALSE(inhibitor.held());
        // Releasing is tried with nothing held, as happens at the end of a batch that got no lock.
        inhibitor.release();
        EXPECT_FALSE(opened);
    }
}

}  // namespace
}  // namespace venquil::desktop
