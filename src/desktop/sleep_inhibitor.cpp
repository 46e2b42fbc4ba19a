/*
 * Requests a sleep inhibitor asynchronously and falls back to a second service when the first
 * cannot give one. wanted_ is the caller's latest wish and asking_ marks a request still open; a
 * successful answer is checked against wanted_, so a release made in between still takes effect.
 * The answers are handled in Qt's event loop.
 */
#include "desktop/sleep_inhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace venquil::desktop {

namespace {

const QString kWho = QStringLiteral("Venquil 资源下载工具");
const QString kWhy = QStringLiteral("正在下载教材");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

}  // namespace

SleepInhibitor::SleepInhibitor(QDBusConnection system_bus, QDBusConnection session_bus, QObject* parent)
    : QObject(parent), system_bus_(std::move(system_bus)), session_bus_(std::move(session_bus))
{
}

SleepInhibitor::~SleepInhibitor()
{
    wanted_ = false;
    let_go();
}

bool SleepInhibitor::held() const
{
    return lock_.isValid() || cookie_.has_value();
}

void SleepInhibitor::hold()
{
    // Set before the early return: with hold(), release(), hold() before the answer arrives, one
    // request goes out and its inhibitor is kept.
    wanted_ = true;
    if (asking_ || held())
        return;
    ask_login1();
}

void SleepInhibitor::release()
{
    wanted_ = false;
    // An answer still on its way is let go when it comes.
    if (!asking_)
        let_go();
}

void SleepInhibitor::ask_login1()
{
    if (!system_bus_.isConnected()) {
        ask_screensaver();
        return;
    }
    asking_ = true;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << kWho << kWhy << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(system_bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
        // asking_ is still true here, and ask_screensaver() settles it: false at once without a
        // session bus, otherwise when its own answer comes.
        if (!reply.isValid() || !reply.value().isValid()) {
            ask_screensaver();
            return;
        }
        asking_ = false;
        // This copy keeps the descriptor open after the reply is gone, and with it the lock.
        lock_ = reply.value();
        if (!wanted_)
            let_go();
    });
}

void SleepInhibitor::ask_screensaver()
{
    if (!session_bus_.isConnected()) {
        asking_ = false;
        return;
    }
    asking_ = true;
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver,
                                                       QStringLiteral("Inhibit"));
    call << kWho << kWhy;
    auto* watcher = new QDBusPendingCallWatcher(session_bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        asking_ = false;
        const QDBusPendingReply<uint> reply = *done;
        // There is no further service to try: nothing is held, and the next hold() starts again
        // with login1.
        if (!reply.isValid())
            return;
        cookie_ = reply.value();
        if (!wanted_)
            let_go();
    });
}

void SleepInhibitor::let_go()
{
    lock_ = QDBusUnixFileDescriptor();
    if (cookie_) {
        QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver,
                                                           QStringLiteral("UnInhibit"));
        call << *cookie_;
        session_bus_.send(call);
        // Cleared so that a second let_go() does not send the same cookie again, and held() turns
        // false.
        cookie_.reset();
    }
}

}  // namespace venquil::desktop
