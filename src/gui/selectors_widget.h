#pragma once

#include "catalog/selection_handler.h"

#include <QPushButton>

#include <string>
#include <vector>

class QFrame;
class QGridLayout;
class QMenu;

namespace venquil::gui {

// An option menu: a button whose caption is its value and which opens a menu of entries.
// Choosing an entry writes its label into the value. Drawn highlighted at all times.
class option_menu_button final : public QPushButton, public catalog::option_menu {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(option_menu_button)

public:
    // initial_entries become choice entries that mark the one equal to the current value.
    option_menu_button(catalog::text_variable& value, const std::vector<std::string>& initial_entries, QWidget* parent);

    void replace_entries(const std::vector<std::string>& labels) override;

    QMenu* entries_menu() const { return menu_; }

private:
    void add_entry(const std::string& label, bool choice);
    void show_value();

    catalog::text_variable& value_;
    QMenu* menu_;
};

// Creates the eight selectors in the grid of dropdown_frame, two rows of four, each bound to
// its value in cascade and appended to cascade.drops.
void build_selectors(catalog::selection_cascade& cascade, QFrame* dropdown_frame, QGridLayout* grid, double scale);

}  // namespace venquil::gui
