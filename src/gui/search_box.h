#pragma once

#include "catalog/catalog_search.h"
#include "catalog/level_books.h"

#include <QLineEdit>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace venquil::core {
class UiSeam;
}

namespace venquil::gui {

class SearchPopup;

// The search field under the selectors: typing lists matching books above it; Up and Down
// move in the list, Enter or a click chooses and keeps the list open for the next, Esc closes
// it; the first row, with two matches or more, chooses every match. Ctrl+F comes here from
// anywhere in the window. It waits disabled until its index arrives, and stays disabled, with a hint,
// when the catalog holds no book.
class SearchBox final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchBox)

public:
    // Receives the entries from the top-level tag down to the chosen book.
    using ChooseBook = std::function<void(const catalog::CatalogPath& path)>;
    // Receives every match, best first.
    using ChooseBooks = std::function<void(const std::vector<catalog::CatalogPath>& paths)>;

    // parent must already sit in its window: the list is laid over that window.
    SearchBox(ChooseBook choose, ChooseBooks choose_all, QWidget* parent);
    ~SearchBox() override;

    void set_index(std::shared_ptr<catalog::CatalogSearch> index);

    SearchPopup* popup() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void refresh();
    void choose(int row);
    QRect anchor() const;

    ChooseBook choose_;
    ChooseBooks choose_all_;
    std::shared_ptr<catalog::CatalogSearch> index_;
    std::vector<catalog::SearchRow> rows_;  // the books of the list's rows, after its first when it adds all
    bool add_all_row_ = false;
    QPointer<SearchPopup> popup_;
};

inline constexpr const char* kSearchPlaceholder = "搜索教材：书名、学科、年级…";

// Builds the index of resource_list on a worker and hands it to box through ui. The catalog
// and ui must outlive the worker; box may go before it.
void build_search_index(SearchBox* box, const catalog::ResourceMap& resource_list, core::UiSeam& ui);

}  // namespace venquil::gui
