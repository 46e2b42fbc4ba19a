#pragma once

#include "catalog/selection_cascade.h"

#include <QPushButton>

#include <string>
#include <vector>

class QFrame;
class QGridLayout;
class QMenu;

namespace venquil::gui {

// An option menu: a button whose caption is its value and which opens a menu of entries.
// Choosing an entry writes its label into the value. Drawn highlighted at all times.
class OptionMenuButton final : public QPushButton, public catalog::OptionMenu {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OptionMenuButton)

public:
    // initial_entries become choice entries that mark the one equal to the current value.
    OptionMenuButton(catalog::TextVariable& value, const std::vector<std::string>& initial_entries, QWidget* parent);

    void replace_entries(const std::vector<std::string>& labels) override;

    QMenu* entries_menu() const { return menu_; }
    // Its place among the selectors, from 1, which its accessible name tells with its value:
    // "第 1 级：小学".
    void set_level(std::size_t level);

private:
    void add_entry(const std::string& label, bool choice);
    void show_value();

    catalog::TextVariable& value_;
    QMenu* menu_;
    std::size_t level_ = 0;
};

// Creates the eight selectors in the grid of dropdown_frame, two rows of four, each bound to
// its value in cascade and appended to cascade.drops.
void build_selectors(catalog::SelectionCascade& cascade, QFrame* dropdown_frame, QGridLayout* grid, double scale);

}  // namespace venquil::gui
