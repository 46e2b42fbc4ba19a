#pragma once

#include <QDBusConnection>
#include <QVariantMap>

namespace venquil::desktop {

// A batch's progress and its files left on the program's dock or taskbar entry, through the
// com.canonical.Unity.LauncherEntry signal for application://venquil-downloader.desktop (read
// by KDE Plasma, Ubuntu's dock and others). A signal needs no listener: where nobody reads it,
// nothing happens.
class LauncherProgress {
public:
    explicit LauncherProgress(QDBusConnection bus);

    // fraction 0 to 1 of the batch's bytes; sent only when the whole percent or the count changes.
    void show(double fraction, int files_left);
    // The entry shows no progress and no count again.
    void clear();

    static constexpr const char* kAppUri = "application://venquil-downloader.desktop";

private:
    void send(const QVariantMap& properties);

    QDBusConnection bus_;
    int shown_percent_ = -1;
    int shown_left_ = -1;
};

}  // namespace venquil::desktop
