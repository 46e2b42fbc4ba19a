#pragma once

#include <QString>

#include <functional>
#include <vector>

class QMenu;
class QPlainTextEdit;
class QPoint;
class QWidget;

namespace venquil::gui {

// Fixes box's size to columns characters of its font's "0" by lines lines, frame and margins
// included: the size of a character-cell text box.
void set_character_cell_size(QPlainTextEdit& box, int columns, int lines);

// One entry of a text box's edit menu: its label and what it does to the box.
struct EditEntry {
    QString label;
    void (QPlainTextEdit::*action)();
};

// The edit menu of box, a child of owner named object_name, with its entries in order.
QMenu* make_edit_menu(QWidget& owner, const QString& object_name, QPlainTextEdit& box,
                      const std::vector<EditEntry>& entries);

// The right button's press itself (not its release, nor the toolkit's context-menu event) on
// box runs handler with the pointer's screen position; the press goes no further.
void on_right_press(QPlainTextEdit& box, std::function<void(const QPoint& global_position)> handler);

}  // namespace venquil::gui
