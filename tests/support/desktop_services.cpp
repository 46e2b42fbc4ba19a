/*
 * Plays the desktop's side of D-Bus for tests: the slots record each call's arguments, and some
 * answer with an id or descriptor made here. DesktopServices puts the chosen objects on a
 * connection of its own, and its destructor closes that before they are destroyed. An inhibitor
 * lock is a pipe whose read end stays here, so polling that end shows its release.
 */
#include "desktop_services.h"

#include <QDBusConnectionInterface>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace venquil::test {

uint NotificationsStandIn::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                  const QString& summary, const QString& body, const QStringList& actions,
                                  const QVariantMap& hints, int expire_timeout)
{
    notices.push_back({app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout});
    return static_cast<uint>(notices.size()) + 100;  // ids the program must not guess
}

Login1StandIn::~Login1StandIn()
{
    for (const Lock& lock : locks)
        ::close(lock.read_end);
}

QDBusUnixFileDescriptor Login1StandIn::Inhibit(const QString& what, const QString& who, const QString& why,
                                               const QString& mode)
{
    int ends[2];
    // On failure the caller gets an invalid descriptor and no lock is recorded.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    locks.push_back({{what, who, why, mode}, ends[0]});
    // The reply carries its own copy; ours goes at once, so the caller's is the last one.
    QDBusUnixFileDescriptor write_end(ends[1]);
    ::close(ends[1]);
    return write_end;
}

bool Login1StandIn::released(std::size_t i) const
{
    // The zero timeout asks for the state at this moment, so a test expecting a release may have
    // to ask again. An index out of range throws.
    pollfd watch{locks.at(i).read_end, POLLIN, 0};
    // End of file (or a hang-up) on the read end: no write end is left open.
    return ::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLIN | POLLHUP)) != 0;
}

uint ScreenSaverStandIn::Inhibit(const QString& application, const QString& reason)
{
    inhibits.push_back({application, reason});
    // Cookies count up from 41; UnInhibit records what it is given without matching it to one of
    // them.
    return static_cast<uint>(inhibits.size()) + 40;
}

void ScreenSaverStandIn::UnInhibit(uint cookie)
{
    uninhibits.push_back(cookie);
}

void LauncherRecorder::update(const QString& app_uri, const QVariantMap& properties)
{
    updates.push_back({app_uri, properties});
}

namespace {

// Qt returns the existing connection for a name already in use, so each DesktopServices needs a
// name of its own.
int next_connection = 0;

}  // namespace

DesktopServices::DesktopServices(int services)
    : connection_name_(QStringLiteral("stand-ins-%1").arg(++next_connection))
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_name_);
    const auto offer = [&](Service service, const QString& name, const QString& path, QObject* object) {
        if ((services & service) == 0)
            return;
        // The object goes up before the name, so a client that sees the name finds the object
        // there. Exporting signals lets ActionInvoked reach the bus.
        bus.registerObject(path, object, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        bus.registerService(name);
        names_.push_back(name);
    };
    offer(notifications_service, QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
          &notices);
    offer(login1_service, QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"), &logind);
    offer(screensaver_service, QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
          &screensaver);
    // Empty service and path match any sender and object; the listener itself owns no name.
    if ((services & launcher_listener) != 0)
        bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
                    &launcher_entry, SLOT(update(QString, QVariantMap)));
}

DesktopServices::~DesktopServices()
{
    QDBusConnection bus(connection_name_);
    for (const QString& name : names_)
        bus.unregisterService(name);
    QDBusConnection::disconnectFromBus(connection_name_);
}

QDBusConnection DesktopServices::client(const QString& name)
{
    // The connection stays open under this name until someone disconnects it by that name.
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

}  // namespace venquil::test
