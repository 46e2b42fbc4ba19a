/*
 * Turns each change of the field's text into a query and shows the answer in a list laid over the
 * window. The field starts disabled; build_search_index makes the index on a worker and posts it
 * to set_index, which enables the field if there is anything to find. refresh keeps the rows it
 * shows in rows_ and add_all_row_, and choose reads both to turn a list row back into a book, so
 * they must match the list on screen. The keyboard focus stays in the field, which passes movement
 * and Enter on to the list.
 */
#include "gui/search_box.h"

#include "core/thread_it.h"
#include "core/ui_seam.h"
#include "gui/search_popup.h"

#include <QKeyEvent>
#include <QShortcut>
#include <QToolButton>

namespace venquil::gui {

namespace {

const char* const kPreparing = "正在准备搜索…";
const char* const kNothingToSearch = "教材列表为空，无法搜索；可在上方文本框中粘贴资源链接";
// Minimum width counted in "0" characters, so that it grows with the font.
constexpr int kWidthInDigits = 64;

}  // namespace

SearchBox::SearchBox(ChooseBook choose, ChooseBooks choose_all, QWidget* parent)
    : QLineEdit(parent), choose_(std::move(choose)), choose_all_(std::move(choose_all)),
      popup_(new SearchPopup(parent->window()))
{
    setObjectName(QStringLiteral("search_box"));
    setAccessibleName(QStringLiteral("搜索教材"));
    setAccessibleDescription(QString::fromUtf8(kSearchPlaceholder));
    setPlaceholderText(QString::fromUtf8(kPreparing));
    // Must come before the loop below, since this call creates the button that the loop looks for.
    setClearButtonEnabled(true);
    // Qt's clear button is a tool button without a name; screen readers would announce it as
    // an unnamed button.
    for (QToolButton* button : findChildren<QToolButton*>()) {
        button->setAccessibleName(QStringLiteral("清除"));
        button->setToolTip(QStringLiteral("清除"));
    }
    setMinimumWidth(kWidthInDigits * fontMetrics().horizontalAdvance(QLatin1Char('0')));
    setEnabled(false);

    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        setFocus(Qt::ShortcutFocusReason);
        selectAll();
    });
    connect(popup_, &SearchPopup::chosen, this, &SearchBox::choose);
    connect(this, &QLineEdit::textChanged, this, &SearchBox::refresh);
}

// popup_ is a QPointer: if the window has already destroyed the list, this deletes null, which
// does nothing.
SearchBox::~SearchBox()
{
    // The list belongs to the window, which may outlive the field.
    delete popup_.data();
}

SearchPopup* SearchBox::popup() const
{
    return popup_;
}

// A null index and an empty one are treated alike. The field is enabled before refresh, which
// returns early on a disabled field.
void SearchBox::set_index(std::shared_ptr<catalog::CatalogSearch> index)
{
    index_ = std::move(index);
    const bool any = index_ && index_->size() > 0;
    setPlaceholderText(QString::fromUtf8(any ? kSearchPlaceholder : kNothingToSearch));
    setToolTip(any ? QString() : QString::fromUtf8(kNothingToSearch));
    setEnabled(any);
    if (any)
        refresh();
}

void SearchBox::refresh()
{
    if (!index_ || !isEnabled())
        return;
    if (text().trimmed().isEmpty()) {
        rows_.clear();
        popup_->hide();
        index_->find(QString());
        return;
    }
    catalog::SearchAnswer answer = index_->find(text());
    // A suggestion counts only when nothing matched. It then becomes the single row, under a hint
    // that asks whether it was meant, and never gets the row that adds all.
    const bool suggested = answer.rows.empty() && answer.suggestion;
    rows_ = suggested ? std::vector<catalog::SearchRow>{*answer.suggestion} : std::move(answer.rows);
    add_all_row_ = !suggested && answer.total > 1;
    QString hint;
    if (suggested)
        hint = QStringLiteral("没有找到“%1”\n您是不是要找：").arg(text().simplified());
    else if (!answer.read_as.isEmpty())
        hint = QStringLiteral("按“%1”显示的结果").arg(answer.read_as);
    popup_->show_rows(rows_, answer.total, add_all_row_, hint, suggested, anchor());
}

// row counts the list's rows, including the leading one that adds all when it is there.
void SearchBox::choose(int row)
{
    if (add_all_row_ && row == 0) {
        std::vector<catalog::CatalogPath> paths;
        // Taken from the index and not from rows_, which may hold fewer books than the total.
        for (const std::size_t book : index_->all_matches())
            paths.push_back(index_->path_of(book));
        if (choose_all_)
            choose_all_(paths);
        return;
    }
    // With the leading row, list row 3 is rows_[2]; without it, rows_[3].
    const int book = add_all_row_ ? row - 1 : row;
    if (book < 0 || static_cast<std::size_t>(book) >= rows_.size())
        return;
    // The list stays open with the field's text, so that the next row is a Down and an Enter away.
    if (choose_)
        choose_(index_->path_of(rows_[static_cast<std::size_t>(book)].book));
}

void SearchBox::keyPressEvent(QKeyEvent* event)
{
    // Keys handled here do not reach the line edit. With the list closed, Down runs the query
    // again and so reopens it, for example after Esc, while the other movement keys do nothing.
    const bool open = popup_->isVisible();
    switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_PageDown:
    case Qt::Key_PageUp: {
        if (!open) {
            if (event->key() == Qt::Key_Down)
                refresh();
            return;
        }
        const int page = popup_->page_rows();
        const int step = event->key() == Qt::Key_Down ? 1 : event->key() == Qt::Key_Up ? -1
                       : event->key() == Qt::Key_PageDown ? page : -page;
        popup_->move_current(step);
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A suggestion is shown with no current row, so Enter does not choose it until the user
        // has moved onto it.
        if (open && popup_->current_row() >= 0) {
            choose(popup_->current_row());
            return;
        }
        break;
    case Qt::Key_Escape:
        if (open) {
            popup_->hide();
            return;
        }
        break;
    default:
        break;
    }
    QLineEdit::keyPressEvent(event);
}

// A click in the list does not end up here, because the list accepts no focus. popup_ is tested
// since the window may destroy the list before the field.
void SearchBox::focusOutEvent(QFocusEvent* event)
{
    // The field's own context menu takes the focus for a moment; anything else closes the list.
    if (popup_ && event->reason() != Qt::PopupFocusReason)
        popup_->hide();
    QLineEdit::focusOutEvent(event);
}

void SearchBox::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    if (popup_ && popup_->isVisible())
        popup_->place(anchor());
}

// The layout moves the field when the window changes size; the list follows it.
void SearchBox::moveEvent(QMoveEvent* event)
{
    QLineEdit::moveEvent(event);
    if (popup_ && popup_->isVisible())
        popup_->place(anchor());
}

// Given in window coordinates, because the list is a child of the window and not of the field's
// parent.
QRect SearchBox::anchor() const
{
    return QRect(mapTo(window(), QPoint(0, 0)), size());
}

void build_search_index(SearchBox* box, const catalog::ResourceMap& resource_list, core::UiSeam& ui)
{
    core::thread_it([&resource_list, &ui, target = QPointer<SearchBox>(box)] {
        auto index = std::make_shared<catalog::CatalogSearch>(resource_list);
        // The worker only carries the QPointer; it is tested and used inside the posted call, so a
        // field destroyed in the meantime is skipped.
        ui.post([target, index] {
            if (target)
                target->set_index(index);
        });
    });
}

}  // namespace venquil::gui
