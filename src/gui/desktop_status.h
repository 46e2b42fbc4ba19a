#pragma once

#include "downloads/download_list.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace venquil::desktop {
class BatchNotifier;
class LauncherProgress;
class SleepInhibitor;
}  // namespace venquil::desktop
namespace venquil::platform {
class TaskbarProgress;
}

namespace venquil::gui {

// What the program shows of a batch outside its windows: a notification when it ends while
// none of the program's windows is active (its action opens the batch's folder), its progress
// and files left on the taskbar or dock, and no idle sleep while its files transfer.
// On Linux through the desktop's D-Bus services (desktop/), on Windows through the tray
// balloon, the taskbar button and the thread's execution state (platform/).
//
// Like the download list, it reads a snapshot of the current batch a few times a second while
// one runs, so that no transfer ever waits for it.
class DesktopStatus final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopStatus)

public:
    static constexpr std::chrono::milliseconds kRefreshInterval{500};

    // open_path is the download list's hook that shows a folder in the file manager. The buses
    // are the session and system buses (tests hand in a private one); Windows uses neither.
    DesktopStatus(QWidget& main_window, downloads::BatchControl& control, std::function<void(const QString&)> open_path,
                  bool windows, QDBusConnection session_bus, QDBusConnection system_bus);
    ~DesktopStatus() override;

    // A batch may have begun: follows the current one until it ends.
    void follow();
    // Reads the batch once (the timer calls it while one runs).
    void refresh();

private:
    void show_progress(const downloads::BatchSnapshot& snapshot);
    void set_transferring(bool transferring);
    void clear_progress();
    // reported: the batch followed is the one that ended (not one a newer batch replaced).
    void end(const downloads::BatchSnapshot& snapshot, bool reported);
    void notify(int downloaded, int failed, const QString& folder);

    QWidget& main_window_;
    downloads::BatchControl& control_;
    std::function<void(const QString&)> open_path_;
    const bool windows_;
    QTimer* timer_;
    std::uint64_t batch_ = 0;  // the batch followed
    bool following_ = false;
    bool transferring_ = false;

    std::unique_ptr<desktop::BatchNotifier> notifier_;
    std::unique_ptr<desktop::LauncherProgress> launcher_;
    std::unique_ptr<desktop::SleepInhibitor> inhibitor_;
    std::unique_ptr<platform::TaskbarProgress> taskbar_;
    QSystemTrayIcon* tray_ = nullptr;
    QString tray_folder_;
};

}  // namespace venquil::gui
