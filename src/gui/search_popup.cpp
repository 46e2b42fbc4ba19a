/*
 * Lays a frame with a hint, a result list and a note over the window, just above a given
 * rectangle. show_rows fills the three parts, picks the starting row and calls place, which
 * computes the size from those contents, so texts and visibility must be settled first. The frame
 * and its list accept no focus: the owner moves the selection through move_current and reads it
 * with current_row, while a click is reported by the chosen signal. Row numbers count the row that
 * adds all, when present, as row 0.
 */
#include "gui/search_popup.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace venquil::gui {

namespace {

constexpr int kPathRole = Qt::UserRole + 1;
// The list grows up to this many rows and scrolls beyond that.
constexpr int kVisibleRows = 8;
constexpr int kRowPadding = 4;
// Room kept between the list and the window's top edge and the field.
constexpr int kGap = 6;

// Two lines per row: the book's name, and below it its path in the placeholder colour.
class SearchRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QString name = item.text;
        // With the text removed the style paints only the background and the selection; the two
        // lines are drawn by hand afterwards.
        item.text.clear();
        const QWidget* widget = item.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

        const bool selected = item.state & QStyle::State_Selected;
        const QFontMetrics metrics(item.font);
        const QRect text = item.rect.adjusted(2 * kRowPadding, kRowPadding, -2 * kRowPadding, -kRowPadding);
        const QRect first(text.left(), text.top(), text.width(), metrics.height());
        // QRect's bottom is the last pixel inside, hence the + 1. With a 16 pixel font in a row
        // starting at 0, the name covers 4 to 19 and the path starts at 20.
        const QRect second(text.left(), first.bottom() + 1, text.width(), metrics.height());
        painter->save();
        painter->setFont(item.font);
        painter->setPen(item.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(first, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(name, Qt::ElideRight, text.width()));
        painter->setPen(item.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        // The path is shortened on the left so that its end stays readable, whereas the name keeps
        // its beginning.
        painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(index.data(kPathRole).toString(), Qt::ElideLeft, text.width()));
        painter->restore();
    }

    // Must leave room for what paint draws: a 16 pixel font gives 2 * 16 + 2 * 4 = 40. The index
    // is not used, so all rows are equally high, which the uniform item sizes and place rely on.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        const QFontMetrics metrics(option.font);
        return {metrics.horizontalAdvance(QLatin1Char('0')) * 40, 2 * metrics.height() + 2 * kRowPadding};
    }
};

}  // namespace

SearchPopup::SearchPopup(QWidget* window)
    : QFrame(window), hint_(new QLabel(this)), list_(new QListWidget(this)),
      note_(new QLabel(this))
{
    setObjectName(QStringLiteral("search_popup"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
    // Without an explicit hide Qt would show the frame together with the window's other children.
    hide();

    list_->setObjectName(QStringLiteral("search_results"));
    list_->setAccessibleName(QStringLiteral("搜索结果"));
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setItemDelegate(new SearchRowDelegate(list_));
    list_->setUniformItemSizes(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // itemEntered is emitted without a pressed button only when tracking is on. The row under the
    // mouse becomes the current one, so mouse and keys share one selection.
    list_->setMouseTracking(true);
    connect(list_, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) { list_->setCurrentItem(item); });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { emit chosen(list_->row(item)); });

    note_->setObjectName(QStringLiteral("search_note"));
    note_->setForegroundRole(QPalette::PlaceholderText);
    note_->setContentsMargins(2 * kRowPadding, kRowPadding, 2 * kRowPadding, kRowPadding);

    hint_->setObjectName(QStringLiteral("search_hint"));
    hint_->setContentsMargins(2 * kRowPadding, kRowPadding, 2 * kRowPadding, kRowPadding);
    hint_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(hint_);
    layout->addWidget(list_);
    layout->addWidget(note_);
}

void SearchPopup::show_rows(const std::vector<catalog::SearchRow>& rows, std::size_t total, bool add_all,
                            const QString& hint, bool suggested, const QRect& anchor)
{
    list_->clear();
    // This row has no path stored, so its second line stays empty.
    if (add_all) {
        const QString text = QStringLiteral("全部添加（%1 本）").arg(total);
        auto* item = new QListWidgetItem(text, list_);
        item->setData(Qt::AccessibleTextRole, text);
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
    }
    for (const catalog::SearchRow& row : rows) {
        auto* item = new QListWidgetItem(row.name, list_);
        item->setData(kPathRole, row.path);
        item->setData(Qt::AccessibleTextRole, row.name + QStringLiteral("，") + row.path);
        item->setToolTip(row.name + QLatin1Char('\n') + row.path);
    }
    list_->setVisible(!rows.empty());
    hint_->setText(hint);
    hint_->setVisible(!hint.isEmpty());
    // With 50 matches and 20 rows the note counts the other 30. For a suggestion it stays empty,
    // since the hint already explains the row.
    if (rows.empty())
        note_->setText(QStringLiteral("没有找到匹配的教材"));
    else if (!suggested && total > rows.size())
        note_->setText(QStringLiteral("还有 %1 个结果").arg(total - rows.size()));
    else
        note_->clear();
    note_->setVisible(!note_->text().isEmpty());
    // A suggestion starts unselected. Otherwise the first book is current, even below the row that
    // adds all, so a quick Enter adds one book and not every match.
    if (suggested)
        list_->setCurrentRow(-1);
    else if (!rows.empty())
        list_->setCurrentRow(add_all ? 1 : 0);
    place(anchor);
    show();
    raise();
}

void SearchPopup::place(const QRect& anchor)
{
    const QWidget* window = parentWidget();
    const int row_height = list_->count() > 0 ? list_->sizeHintForRow(0) : 0;
    const int rows_height = std::min(list_->count(), kVisibleRows) * row_height;
    // isVisibleTo asks whether the label would show along with the frame; isVisible would be false
    // here on the first call, as place runs before show.
    const int note_height = (note_->isVisibleTo(this) ? note_->sizeHint().height() : 0)
        + (hint_->isVisibleTo(this) ? hint_->sizeHint().height() : 0);
    const int wanted = rows_height + note_height + 2;
    // Space above the field less the gaps, but at least one row. With 10 rows of 40, a note of 24
    // and a field at 300, wanted is 320 + 24 + 2 = 346 and room is 288, so the frame gets 288 and
    // the list 262. The 2 is the layout's top and bottom margin.
    const int room = std::max(anchor.top() - 2 * kGap, row_height + note_height + 2);
    const int height = std::min(wanted, room);

    const int width = std::min(std::max(anchor.width(), list_->sizeHintForColumn(0)), window->width() - 2 * kGap);
    // Centred on the field, then pushed inside the window: a list 600 wide centred at 200 would
    // start at -100 and is moved to 6. The inner max keeps the bounds in the order std::clamp
    // requires.
    const int left = std::clamp(anchor.center().x() - width / 2, kGap, std::max(kGap, window->width() - kGap - width));
    // The lower edge stays just above the field, so a taller list grows upwards.
    setGeometry(left, anchor.top() - kGap / 2 - height, width, height);
    list_->setFixedHeight(std::max(0, height - note_height - 2));
}

// A hidden list reports no row, although the widget still holds its last selection.
int SearchPopup::current_row() const
{
    return isVisible() ? list_->currentRow() : -1;
}

void SearchPopup::move_current(int step)
{
    if (list_->count() == 0)
        return;
    // Stops at both ends instead of wrapping. From no selection, -1, a Down lands on row 0.
    list_->setCurrentRow(std::clamp(list_->currentRow() + step, 0, list_->count() - 1));
}

int SearchPopup::page_rows() const
{
    const int row_height = list_->count() > 0 ? list_->sizeHintForRow(0) : 0;
    // Whole rows in view: 262 / 40 gives 6. It is at least 1, so that the page keys still move in
    // a very low list.
    return row_height > 0 ? std::max(1, list_->viewport()->height() / row_height) : 1;
}

}  // namespace venquil::gui
