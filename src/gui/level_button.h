#pragma once

#include "catalog/selection_cascade.h"

#include <QPushButton>

#include <cstddef>
#include <functional>
#include <vector>

namespace venquil::core {
class Dialogs;
class MainView;
}

namespace venquil::gui {

// Books added at once beyond this many are added only after the user agrees.
inline constexpr std::size_t kAddWithoutAsking = 100;

// Adds the page links of books (their paths) to the link box through the selectors, as if
// chosen one after another, leaving out links already on a line of the box; above
// kAddWithoutAsking books it asks first.
void add_books(catalog::SelectionCascade& cascade, const core::MainView& view, core::Dialogs& dialogs,
               const std::vector<catalog::CatalogPath>& books);

// The question above kAddWithoutAsking: "将添加 n 本教材的链接（另有 m 本已在列表中），是否继续？", the
// part in brackets only when m > 0.
QString adding_question(std::size_t added, std::size_t already_there);

// "添加本级全部教材（N 本）" under the selectors: enabled while the deepest chosen selector entry is
// a level holding books the selectors reach; a press hands those books to add.
class LevelButton final : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LevelButton)

public:
    using AddBooks = std::function<void(const std::vector<catalog::CatalogPath>& books)>;

    LevelButton(catalog::SelectionCascade& cascade, AddBooks add, QWidget* parent);

    // Counts the books of the chosen level again; runs once after a choice's writes are done.
    void refresh();

private:
    catalog::SelectionCascade& cascade_;
    AddBooks add_;
    bool refresh_queued_ = false;
};

}  // namespace venquil::gui
