#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

namespace venquil::desktop {

// The body of a finished batch's notification: "已下载 N 个文件", plus "，M 个失败" when some failed.
QString batch_body(int downloaded, int failed);

// Tells the desktop that a batch ended, through org.freedesktop.Notifications on the session
// bus; the notification's default action "打开文件夹" opens the batch's folder. The call is
// asynchronous: without a notification service it fails and nothing else happens.
class BatchNotifier final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BatchNotifier)

public:
    BatchNotifier(QDBusConnection bus, std::function<void(const QString& folder)> open_folder,
                  QObject* parent = nullptr);

    void notify(int downloaded, int failed, const QString& folder);

private slots:
    void on_action_invoked(uint id, const QString& action);
    void on_closed(uint id, uint reason);

private:
    QDBusConnection bus_;
    std::function<void(const QString&)> open_folder_;
    // The folder of each notification still shown, by its id.
    std::map<uint, QString> folders_;
};

}  // namespace venquil::desktop
