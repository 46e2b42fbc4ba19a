/*
 * Mirrors the current batch on the desktop from snapshots read on a timer. follow() makes the
 * first read; refresh() keeps the timer going while the batch runs, then stops it and calls end().
 * Along the way show_progress() feeds the bar and set_transferring() holds or drops the sleep
 * lock. Which helper objects exist is settled in the constructor by windows_, and later code picks
 * its path by windows_ or by which pointer is set.
 */
#include "gui/desktop_status.h"

#include "desktop/batch_notifier.h"
#include "desktop/launcher_progress.h"
#include "desktop/sleep_inhibitor.h"
#include "platform/desktop_progress.h"

#include <QApplication>
#include <QFileInfo>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace venquil::gui {

namespace {

using downloads::FileState;

bool transfers(FileState state)
{
    return state == FileState::downloading || state == FileState::retrying;
}

// Waiting and resolving files count as left, but do not by themselves keep the system awake; that
// takes a file for which transfers() holds.
bool still_to_come(FileState state)
{
    return state == FileState::waiting || state == FileState::resolving || transfers(state);
}

}  // namespace

DesktopStatus::DesktopStatus(QWidget& main_window, downloads::BatchControl& control,
                             std::function<void(const QString&)> open_path, bool windows, QDBusConnection session_bus,
                             QDBusConnection system_bus)
    : QObject(&main_window),
      main_window_(main_window),
      control_(control),
      open_path_(std::move(open_path)),
      windows_(windows),
      timer_(new QTimer(this))
{
    if (windows_) {
        taskbar_ = std::make_unique<platform::TaskbarProgress>(static_cast<std::uintptr_t>(main_window.winId()));
    } else {
        notifier_ = std::make_unique<desktop::BatchNotifier>(session_bus, open_path_);
        launcher_ = std::make_unique<desktop::LauncherProgress>(session_bus);
        inhibitor_ = std::make_unique<desktop::SleepInhibitor>(system_bus, session_bus);
    }
    timer_->setInterval(kRefreshInterval);
    connect(timer_, &QTimer::timeout, this, &DesktopStatus::refresh);
}

DesktopStatus::~DesktopStatus()
{
    // Runs before the members are destroyed, so inhibitor_ can still release a lock that is held.
    set_transferring(false);
}

void DesktopStatus::follow()
{
    refresh();
}

void DesktopStatus::refresh()
{
    const downloads::BatchSnapshot snapshot = control_.snapshot();
    const bool to_come = std::any_of(snapshot.rows.begin(), snapshot.rows.end(),
                                     [](const downloads::FileRow& row) { return still_to_come(row.state); });
    if (snapshot.running) {
        // A newer batch replaced the one followed, which reports nothing more.
        batch_ = snapshot.batch;
        following_ = true;
        // Starting a running QTimer restarts its interval, so the next read comes a full interval
        // after this one.
        timer_->start();
        if (to_come) {
            show_progress(snapshot);
        } else {
            // Paused, or nothing left to come: no lock and no bar, until it goes on or reports.
            set_transferring(false);
            clear_progress();
        }
        return;
    }
    timer_->stop();
    // following_ makes end() run once when a batch stops, not at later idle reads. If batch 4 was
    // followed and the snapshot shows batch 5 already ended, reported is false: bar and lock are
    // cleared without a notification.
    if (following_)
        end(snapshot, snapshot.batch == batch_);
    following_ = false;
}

void DesktopStatus::clear_progress()
{
    if (taskbar_)
        taskbar_->clear();
    if (launcher_)
        launcher_->clear();
}

void DesktopStatus::show_progress(const downloads::BatchSnapshot& snapshot)
{
    // Finished rows stay in the sums but not in left. Rows at 30 of 100 and 50 of 100 give the
    // launcher 0.4; a total of 0 gives 0.0 instead of a division by zero.
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    int left = 0;
    bool transferring = false;
    for (const downloads::FileRow& row : snapshot.rows) {
        done += row.downloaded;
        total += row.total;
        left += still_to_come(row.state) ? 1 : 0;
        transferring = transferring || transfers(row.state);
    }
    set_transferring(transferring);
    if (taskbar_)
        taskbar_->show(done, total);
    if (launcher_)
        launcher_->show(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0, left);
}

void DesktopStatus::set_transferring(bool transferring)
{
    // Reads repeat the same value, so only a change passes, and hold() and release() alternate.
    if (transferring == transferring_)
        return;
    transferring_ = transferring;
    if (windows_)
        platform::keep_system_awake(transferring);
    else if (transferring)
        inhibitor_->hold();
    else
        inhibitor_->release();
}

void DesktopStatus::end(const downloads::BatchSnapshot& snapshot, bool reported)
{
    int downloaded = 0;
    int failed = 0;
    // A folder-mode batch's own folder, as its summary names it; else its first file's.
    QString folder = snapshot.folder;
    for (const downloads::FileRow& row : snapshot.rows) {
        // Files already up to date count as downloaded; a state other than these three counts in
        // neither sum.
        downloaded += row.state == FileState::finished || row.state == FileState::up_to_date ? 1 : 0;
        failed += row.state == FileState::failed ? 1 : 0;
        if (folder.isEmpty() && !row.save_path.isEmpty())
            folder = QFileInfo(row.save_path).absolutePath();
    }
    // A batch in which no file was transferred (nothing resolved, all cancelled) has no news.
    // While the user looks at any window of the program (the summary box is one), the box
    // says it all.
    if (reported && downloaded + failed > 0 && QApplication::activeWindow() == nullptr)
        notify(downloaded, failed, folder);
    set_transferring(false);
    clear_progress();
}

void DesktopStatus::notify(int downloaded, int failed, const QString& folder)
{
    if (notifier_) {
        notifier_->notify(downloaded, failed, folder);
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // Made at the first notification and kept, so the click is connected once. The handler reads
    // tray_folder_ when clicked and so opens the folder of the latest batch notified.
    if (tray_ == nullptr) {
        tray_ = new QSystemTrayIcon(main_window_.windowIcon(), this);
        tray_->setToolTip(QStringLiteral("Venquil 资源下载工具"));
        connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] { open_path_(tray_folder_); });
    }
    tray_folder_ = folder;
    tray_->show();
    tray_->showMessage(QStringLiteral("下载完成"), desktop::batch_body(downloaded, failed), main_window_.windowIcon());
}

}  // namespace venquil::gui
