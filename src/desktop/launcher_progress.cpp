/*
 * Turns a batch's progress into launcher update signals and drops calls that would change nothing
 * visible. show() remembers the last percent and count it passed on, clear() resets both to -1,
 * and send() puts the properties on the bus.
 */
#include "desktop/launcher_progress.h"

#include <QDBusMessage>

#include <algorithm>
#include <cmath>

namespace venquil::desktop {

LauncherProgress::LauncherProgress(QDBusConnection bus) : bus_(std::move(bus)) {}

void LauncherProgress::show(double fraction, int files_left)
{
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    // Rounded down for the comparison only: 0.426 and 0.429 both give 42, so with the same count
    // the second sends nothing.
    const int percent = static_cast<int>(std::floor(clamped * 100.0));
    // A refresh comes with every few chunks; the dock needs a change, not every one of them.
    if (percent == shown_percent_ && files_left == shown_left_)
        return;
    shown_percent_ = percent;
    shown_left_ = files_left;
    send({{QStringLiteral("progress"), clamped},
          {QStringLiteral("progress-visible"), true},
          {QStringLiteral("count"), static_cast<qint64>(files_left)},
          {QStringLiteral("count-visible"), files_left > 0}});
}

void LauncherProgress::clear()
{
    // A percent stored by show() is 0 or more, so -1 means nothing is shown and a repeated clear()
    // sends nothing.
    if (shown_percent_ < 0)
        return;
    shown_percent_ = -1;
    shown_left_ = -1;
    send({{QStringLiteral("progress"), 0.0},
          {QStringLiteral("progress-visible"), false},
          {QStringLiteral("count"), qint64{0}},
          {QStringLiteral("count-visible"), false}});
}

void LauncherProgress::send(const QVariantMap& properties)
{
    if (!bus_.isConnected())
        return;
    QDBusMessage update = QDBusMessage::createSignal(QStringLiteral("/com/venquil/Downloader"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    update << QString::fromLatin1(kAppUri) << properties;
    bus_.send(update);
}

}  // namespace venquil::desktop
