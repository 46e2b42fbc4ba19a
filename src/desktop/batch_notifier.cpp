/*
 * Sends a desktop notification for a finished batch and opens its folder when the default action
 * is chosen. The service's reply brings the id under which the folder is stored; a later action
 * signal looks that id up, and either that or the closing signal drops the entry. The reply and
 * both signals arrive through Qt's event loop, so this object's thread needs one running.
 */
#include "desktop/batch_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace venquil::desktop {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

}  // namespace

QString batch_body(int downloaded, int failed)
{
    QString body = QStringLiteral("已下载 %1 个文件").arg(downloaded);
    if (failed > 0)
        body += QStringLiteral("，%1 个失败").arg(failed);
    return body;
}

BatchNotifier::BatchNotifier(QDBusConnection bus, std::function<void(const QString& folder)> open_folder,
                             QObject* parent)
    : QObject(parent), bus_(std::move(bus)), open_folder_(std::move(open_folder))
{
    // The slots are named as text, so a changed signature of on_action_invoked or on_closed still
    // compiles but no longer connects.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(on_action_invoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(on_closed(uint, uint)));
}

void BatchNotifier::notify(int downloaded, int failed, const QString& folder)
{
    if (!bus_.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("venquil-downloader")}};
    // The 0 asks for a new notification instead of replacing one, and -1 leaves the display time
    // to the service.
    call << QStringLiteral("Venquil 资源下载工具") << 0u << QStringLiteral("venquil-downloader")
         << QStringLiteral("下载完成") << batch_body(downloaded, failed)
         << QStringList{kDefaultAction, QStringLiteral("打开文件夹")} << hints << -1;
    // Never waited for: a notification service that hangs must not hold the window.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, folder](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isValid())
            folders_[reply.value()] = folder;
        done->deleteLater();
    });
}

void BatchNotifier::on_action_invoked(uint id, const QString& action)
{
    // The signals are not limited to this program's notifications; an id that is not in the map is
    // ignored.
    const auto found = folders_.find(id);
    if (found == folders_.end() || action != kDefaultAction)
        return;
    // Copied before the erase, which destroys the string in the map.
    const QString folder = found->second;
    folders_.erase(found);
    open_folder_(folder);
}

void BatchNotifier::on_closed(uint id, uint)
{
    folders_.erase(id);
}

}  // namespace venquil::desktop
