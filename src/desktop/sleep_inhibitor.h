#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <optional>

namespace venquil::desktop {

// Keeps the machine from going to sleep while a batch transfers: logind's inhibitor lock
// (org.freedesktop.login1.Manager.Inhibit, what "sleep:idle", on the system bus), or where
// logind does not answer, the desktop's org.freedesktop.ScreenSaver inhibit on the session bus.
// The calls never wait; without either service nothing happens. The process's end releases
// both (the lock is a file descriptor, the desktop's inhibit belongs to the bus connection).
class SleepInhibitor final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SleepInhibitor)

public:
    SleepInhibitor(QDBusConnection system_bus, QDBusConnection session_bus, QObject* parent = nullptr);
    ~SleepInhibitor() override;

    // Asks for an inhibitor, unless one is held or asked for.
    void hold();
    // Lets it go, also one whose answer is still on its way.
    void release();
    // An inhibitor is in force.
    bool held() const;
    // An answer is on its way.
    bool asking() const { return asking_; }

private:
    void ask_login1();
    void ask_screensaver();
    void let_go();

    QDBusConnection system_bus_;
    QDBusConnection session_bus_;
    bool wanted_ = false;
    bool asking_ = false;
    QDBusUnixFileDescriptor lock_;   // logind's: closing it ends the inhibitor
    std::optional<uint> cookie_;     // the desktop's
};

}  // namespace venquil::desktop
