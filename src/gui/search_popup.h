#pragma once

#include "catalog/catalog_search.h"

#include <QFrame>

#include <vector>

class QLabel;
class QListWidget;

namespace venquil::gui {

// The list of matches under the search field, laid over the window above the field: each row
// shows a book's name and, below it, its path. It never takes the keyboard focus, so typing
// goes on in the field, which moves the current row and chooses on its behalf.
class SearchPopup final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchPopup)

public:
    explicit SearchPopup(QWidget* window);

    // Shows rows and, below them, how many matches are not shown; with add_all, a first row
    // "全部添加（total 本）"; hint, when not empty, is a line above the rows ("您是不是要找：" over
    // the closest title to a query nothing matched). The first book is current unless
    // suggested: a suggestion is chosen only on the user's Down or click. anchor is the search
    // field's rectangle in the window.
    void show_rows(const std::vector<catalog::SearchRow>& rows, std::size_t total, bool add_all, const QString& hint,
                   bool suggested, const QRect& anchor);
    // Keeps the list above the field when the window changes size.
    void place(const QRect& anchor);

    int current_row() const;
    // Moves the current row by step, stopping at the first and the last.
    void move_current(int step);
    // Rows that fit in the list at once, the step of Page Up and Page Down.
    int page_rows() const;

    QListWidget* list() const { return list_; }
    QLabel* note() const { return note_; }
    QLabel* hint() const { return hint_; }

signals:
    // A row was clicked.
    void chosen(int row);

private:
    QLabel* hint_;
    QListWidget* list_;
    QLabel* note_;
};

}  // namespace venquil::gui
