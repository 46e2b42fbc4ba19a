/*
 * Sizes plain-text boxes by character cells, builds their edit menus and hooks right presses on
 * them. The hook is an event filter on the box's viewport, because a scroll area's mouse events
 * arrive there and not at the box itself. Building a menu does not show it; a caller can do that
 * from the handler, using the position it receives.
 */
#include "gui/text_box.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>

#include <cmath>

namespace venquil::gui {

namespace {

// Lives as a child of the box whose viewport it watches, so it goes with the box.
class RightPressFilter final : public QObject {
public:
    RightPressFilter(QObject* parent, std::function<void(const QPoint&)> handler)
        : QObject(parent), handler_(std::move(handler))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::RightButton) {
                handler_(press->globalPosition().toPoint());
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(const QPoint&)> handler_;
};

}  // namespace

void set_character_cell_size(QPlainTextEdit& box, int columns, int lines)
{
    const QFontMetrics metrics(box.font());
    // Frame and document margin count on both sides: a frame of 1 and a margin of 4 add 2 + 8 = 10
    // pixels to each dimension.
    const int chrome = 2 * box.frameWidth() + 2 * static_cast<int>(std::ceil(box.document()->documentMargin()));
    box.setFixedSize(columns * metrics.horizontalAdvance(QLatin1Char('0')) + chrome,
                     lines * metrics.lineSpacing() + chrome);
}

QMenu* make_edit_menu(QWidget& owner, const QString& object_name, QPlainTextEdit& box,
                      const std::vector<EditEntry>& entries)
{
    auto* menu = new QMenu(&owner);
    menu->setObjectName(object_name);
    menu->setTearOffEnabled(false);
    for (const EditEntry& entry : entries)
        menu->addAction(entry.label, &box, entry.action);
    return menu;
}

void on_right_press(QPlainTextEdit& box, std::function<void(const QPoint& global_position)> handler)
{
    // The context-menu event is separate from the press, so swallowing the press alone would still
    // let the box's built-in menu open.
    box.setContextMenuPolicy(Qt::PreventContextMenu);
    box.viewport()->installEventFilter(new RightPressFilter(&box, std::move(handler)));
}

}  // namespace venquil::gui
