#pragma once

// Stand-ins for the desktop's D-Bus services, registered on a connection of their own to the
// test's private session bus (the test runs under dbus-run-session). They record what the
// program asks of them; the notifications stand-in can also invoke a notification's action.
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace venquil::test {

class NotificationsStandIn final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice {
        QString app_name;
        uint replaces_id = 0;
        QString app_icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expire_timeout = 0;
    };
    std::vector<Notice> notices;

public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout);

signals:
    void ActionInvoked(uint id, const QString& action_key);
    void NotificationClosed(uint id, uint reason);
};

class Login1StandIn final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~Login1StandIn() override;
    struct Lock {
        QStringList arguments;  // what, who, why, mode
        int read_end = -1;      // of the pipe whose other end the caller holds
    };
    std::vector<Lock> locks;
    // The caller has closed every copy of lock i's descriptor.
    bool released(std::size_t i) const;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode);
};

class ScreenSaverStandIn final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    std::vector<QStringList> inhibits;  // application, reason
    std::vector<uint> uninhibits;

public slots:
    uint Inhibit(const QString& application, const QString& reason);
    void UnInhibit(uint cookie);
};

// Every com.canonical.Unity.LauncherEntry Update seen on the bus.
class LauncherRecorder final : public QObject {
    Q_OBJECT

public:
    struct Update {
        QString app_uri;
        QVariantMap properties;
    };
    std::vector<Update> updates;

public slots:
    void update(const QString& app_uri, const QVariantMap& properties);
};

// The stand-ins asked for, each under its well-known name on a connection of their own; they
// leave the bus when this goes.
class DesktopServices {
public:
    enum Service { notifications_service = 1, login1_service = 2, screensaver_service = 4, launcher_listener = 8 };
    explicit DesktopServices(int services);
    ~DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    // A fresh connection of the program's side to the same bus.
    static QDBusConnection client(const QString& name);

    NotificationsStandIn notices;
    Login1StandIn logind;
    ScreenSaverStandIn screensaver;
    LauncherRecorder launcher_entry;

private:
    QString connection_name_;
    QStringList names_;
};

}  // namespace venquil::test
