#include "gui/window_roles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QWidget>

namespace venquil::gui {

namespace {

// A QWidget used as a top-level window is exposed as a "client" pane by default, and a
// borderless QFrame that only groups widgets as a bordered frame; assistive tools look for
// windows (frames) by their title, so each gets the role it plays.
QAccessibleInterface* window_role(const QString& key, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || key != QLatin1String(object->metaObject()->className()))
        return nullptr;
    if (widget->isWindow() && key.startsWith(QLatin1String("venquil::")))
        return new QAccessibleWidget(widget, QAccessible::Window);
    auto* frame = qobject_cast<QFrame*>(widget);
    if (key == QLatin1String("QFrame") && frame->frameShape() == QFrame::NoFrame)
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    return nullptr;
}

}  // namespace

void install_window_roles()
{
    QAccessible::installFactory(window_role);
}

}  // namespace venquil::gui
