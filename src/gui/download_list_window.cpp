#include "gui/download_list_window.h"
#include "gui/qt_dialogs.h"

#include "core/dialogs.h"
#include "downloads/format_bytes.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSet>
#include <QStyleOptionProgressBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <iterator>

namespace venquil::gui {

namespace {

// The bar of a row, painted in its cell: a widget per row would cost the UI thread a widget's
// creation and layout for every file of a batch.
class BarDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base class paints the background and the selection first; the style's own progress bar
    // then goes on top, inset so that the selection stays visible around it. The scale of 1000
    // matches bar_value().
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(3, 4, -3, -4);
        bar.minimum = 0;
        bar.maximum = 1000;
        bar.progress = index.data(DownloadListWindow::kBarRole).toInt();
        bar.textVisible = false;
        bar.state = option.state | QStyle::State_Horizontal;
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }
};

// Cuts a text column's texts as DownloadListWindow::elide_mode says.
class ElidingDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = DownloadListWindow::elide_mode(index.column());
    }
};

bool has_tooltip(int column)
{
    return column == DownloadListWindow::kTitle || column == DownloadListWindow::kFile
           || column == DownloadListWindow::kState;
}

// With an unknown total only the bytes received are shown, and nothing before the first byte, so
// that a waiting row does not read as a size of zero.
QString size_text(const downloads::FileRow& row)
{
    if (row.total == 0)
        return row.downloaded == 0 ? QString() : downloads::format_bytes(row.downloaded);
    return downloads::format_bytes(row.downloaded) + QLatin1Char('/') + downloads::format_bytes(row.total);
}

bool finished_file(const downloads::FileRow& row)
{
    return row.state == downloads::FileState::finished || row.state == downloads::FileState::up_to_date;
}

// Whether two snapshots of a row read the same in every cell but the speed.
bool same_cells(const downloads::FileRow& a, const downloads::FileRow& b)
{
    // refresh() leaves a row alone when this is true and it is not downloading. A field newly
    // shown in a cell must be compared here too, or that cell would go stale.
    return a.state == b.state && a.attempt == b.attempt && a.downloaded == b.downloaded && a.total == b.total &&
           a.title == b.title && a.page_link == b.page_link && a.save_path == b.save_path && a.reason == b.reason;
}

// Whether the rows are laid out alike: as many, and the same ones cleared.
bool same_layout(const std::vector<downloads::FileRow>& a, const std::vector<downloads::FileRow>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const downloads::FileRow& x, const downloads::FileRow& y) { return x.cleared == y.cleared; });
}

// Progress in thousandths. A completed file is full even when its total is unknown, and the
// received bytes are capped at the total so that the bar cannot run past its end. Multiplying
// before dividing keeps the fraction: 300 of 400 bytes gives 300 * 1000 / 400 = 750, where
// dividing first would give 0.
int bar_value(const downloads::FileRow& row)
{
    if (row.state == downloads::FileState::finished || row.state == downloads::FileState::up_to_date)
        return 1000;
    if (row.total == 0)
        return 0;
    return static_cast<int>(std::min<std::uint64_t>(row.downloaded, row.total) * 1000 / row.total);
}

}  // namespace

DownloadListWindow::DownloadListWindow(QWidget* owner, downloads::BatchControl& control,
                                       std::function<bool(const QString&)> open_path,
                                       std::function<Clock::time_point()> clock, core::Dialogs* dialogs)
    : QWidget(owner, Qt::Window),
      control_(control),
      open_path_(std::move(open_path)),
      dialogs_(dialogs),
      clock_(std::move(clock)),
      batch_label_(new QLabel(this)),
      table_(new QTableWidget(0, kColumns, this)),
      pause_button_(new QPushButton(QStringLiteral("暂停"), this)),
      continue_button_(new QPushButton(QStringLiteral("继续"), this)),
      cancel_button_(new QPushButton(QStringLiteral("取消"), this)),
      pause_all_button_(new QPushButton(QStringLiteral("全部暂停"), this)),
      continue_all_button_(new QPushButton(QStringLiteral("全部继续"), this)),
      cancel_all_button_(new QPushButton(QStringLiteral("全部取消"), this)),
      retry_button_(new QPushButton(QStringLiteral("重试失败项"), this)),
      clear_button_(new QPushButton(QStringLiteral("清除已完成"), this)),
      open_button_(new QPushButton(QStringLiteral("打开文件"), this)),
      redownload_button_(new QPushButton(QStringLiteral("重新下载"), this)),
      folder_button_(new QPushButton(QStringLiteral("打开文件夹"), this)),
      copy_button_(new QPushButton(QStringLiteral("复制链接"), this)),
      row_menu_(new QMenu(this)),
      timer_(new QTimer(this))
{
    if (!open_path_)
        open_path_ = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    if (!clock_)
        clock_ = [] { return Clock::now(); };

    setObjectName(QStringLiteral("download_list"));
    setWindowTitle(QStringLiteral("下载列表"));
    resize(kWanted);

    // A screen reader announces the fixed name and reads the figures as the description.
    batch_label_->setObjectName(QStringLiteral("batch_label"));
    batch_label_->setAccessibleName(QStringLiteral("下载概况"));

    set_up_table();
    lay_out();
    build_row_menu();
    connect_actions();
    update_buttons();
}

void DownloadListWindow::set_up_table()
{
    table_->setObjectName(QStringLiteral("file_table"));
    table_->setAccessibleName(QStringLiteral("文件列表"));
    table_->setHorizontalHeaderLabels({QStringLiteral("教材"), QStringLiteral("文件名"), QStringLiteral("进度"),
                                       QStringLiteral("大小"), QStringLiteral("速度"), QStringLiteral("状态")});
    table_->verticalHeader()->setVisible(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The title takes what the other columns leave; the file name gives way first (fit_columns).
    table_->horizontalHeader()->setSectionResizeMode(kTitle, QHeaderView::Stretch);
    table_->horizontalHeader()->setMinimumSectionSize(40);
    table_->setColumnWidth(kFile, 260);
    table_->setColumnWidth(kBar, 100);
    table_->setItemDelegateForColumn(kBar, new BarDelegate(table_));
    table_->setColumnWidth(kSize, 140);
    table_->setColumnWidth(kSpeed, 85);
    // Wide enough for a reason such as "失败：服务器返回 404" whole; longer ones are cut at
    // their end, their start saying what happened.
    table_->setColumnWidth(kState, 210);
    table_->setWordWrap(false);
    auto* eliding = new ElidingDelegate(table_);
    for (const int column : {kTitle, kFile, kSize, kSpeed, kState})
        table_->setItemDelegateForColumn(column, eliding);
}

void DownloadListWindow::lay_out()
{
    const std::pair<QPushButton*, const char*> names[] = {
        {pause_button_, "pause_button"},         {continue_button_, "resume_button"},
        {cancel_button_, "cancel_button"},       {pause_all_button_, "pause_all_button"},
        {continue_all_button_, "resume_all_button"}, {cancel_all_button_, "cancel_all_button"},
        {retry_button_, "retry_button"},         {clear_button_, "clear_button"},
        {open_button_, "open_button"},           {redownload_button_, "redownload_button"},
        {folder_button_, "folder_button"},
        {copy_button_, "copy_button"}};
    for (const auto& [button, name] : names)
        button->setObjectName(QString::fromLatin1(name));

    // The batch's actions above the selection's.
    auto* batch_buttons = new QHBoxLayout;
    for (QPushButton* b : {pause_all_button_, continue_all_button_, cancel_all_button_, retry_button_})
        batch_buttons->addWidget(b);
    batch_buttons->addStretch();
    batch_buttons->addWidget(clear_button_);
    auto* row_buttons = new QHBoxLayout;
    for (QPushButton* b : {pause_button_, continue_button_, cancel_button_})
        row_buttons->addWidget(b);
    row_buttons->addStretch();
    for (QPushButton* b : {redownload_button_, open_button_, folder_button_, copy_button_})
        row_buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    top_row_ = new QHBoxLayout;
    top_row_->addWidget(batch_label_, 1);
    layout->addLayout(top_row_);
    layout->addWidget(table_);
    layout->addLayout(row_buttons);
    layout->addLayout(batch_buttons);
}

void DownloadListWindow::build_row_menu()
{
    menu_pause_ = row_menu_->addAction(QStringLiteral("暂停"), this, &DownloadListWindow::pause_selected);
    menu_continue_ = row_menu_->addAction(QStringLiteral("继续"), this, &DownloadListWindow::continue_selected);
    menu_cancel_ = row_menu_->addAction(QStringLiteral("取消"), this, &DownloadListWindow::cancel_selected);
    menu_open_ = row_menu_->addAction(QStringLiteral("打开文件"), this, &DownloadListWindow::open_file);
    menu_redownload_ = row_menu_->addAction(QStringLiteral("重新下载"), this, &DownloadListWindow::redownload_selected);
    menu_folder_ = row_menu_->addAction(QStringLiteral("打开文件夹"), this, &DownloadListWindow::open_folder);
    row_menu_->addAction(QStringLiteral("复制链接"), this, &DownloadListWindow::copy_link);
}

void DownloadListWindow::connect_actions()
{
    connect(pause_button_, &QPushButton::clicked, this, &DownloadListWindow::pause_selected);
    connect(continue_button_, &QPushButton::clicked, this, &DownloadListWindow::continue_selected);
    connect(cancel_button_, &QPushButton::clicked, this, &DownloadListWindow::cancel_selected);
    connect(pause_all_button_, &QPushButton::clicked, this, &DownloadListWindow::pause_all);
    connect(continue_all_button_, &QPushButton::clicked, this, &DownloadListWindow::continue_all);
    connect(cancel_all_button_, &QPushButton::clicked, this, &DownloadListWindow::cancel_all);
    connect(retry_button_, &QPushButton::clicked, this, &DownloadListWindow::retry_failed);
    connect(clear_button_, &QPushButton::clicked, this, &DownloadListWindow::clear_finished);
    connect(open_button_, &QPushButton::clicked, this, &DownloadListWindow::open_file);
    connect(redownload_button_, &QPushButton::clicked, this, &DownloadListWindow::redownload_selected);
    connect(folder_button_, &QPushButton::clicked, this, &DownloadListWindow::open_folder);
    connect(copy_button_, &QPushButton::clicked, this, &DownloadListWindow::copy_link);
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        keep_current_selected();
        update_buttons();
    });
    connect(table_, &QTableWidget::customContextMenuRequested, this, &DownloadListWindow::show_row_menu);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { open_file(); });

    timer_->setInterval(kRefreshInterval);
    connect(timer_, &QTimer::timeout, this, &DownloadListWindow::refresh);
}

// The window becomes the parent of the widget handed in. The widget gets no stretch while the
// label has 1, so the label takes the spare width.
void DownloadListWindow::place_limits(QWidget* limits)
{
    limits->setParent(this);
    top_row_->addWidget(limits, 0, Qt::AlignRight);
}

// Book titles and file names of a series share their start ("义务教育教科书·…"): cut, they show
// their end, where the subject, the grade and the volume differ. A state shows its start.
Qt::TextElideMode DownloadListWindow::elide_mode(int column)
{
    return column == kTitle || column == kFile ? Qt::ElideLeft : Qt::ElideRight;
}

// Chooses where the window goes, in frame coordinates, without touching any widget. QRect::right()
// is the last column inside, so right and below count the free pixels exactly. On a screen of 1920
// by 1040 at the origin, with the main window at 100,100 sized 800 by 600, 1919 - 899 = 1020
// columns are free: a frame 900 wide goes to 900,100. One 1100 wide does not fit there, and 1039 -
// 699 = 340 rows remain below; if that is enough, it goes to 100,700 and is at most 340 high.
QRect DownloadListWindow::placement(const QRect& screen, const QRect& main, QSize frame, QSize wanted)
{
    // The frame's size, not the client's, must fit.
    const QSize whole(std::min(wanted.width() + frame.width(), screen.width()),
                      std::min(wanted.height() + frame.height(), screen.height()));
    const int right = screen.right() - main.right();
    const int below = screen.bottom() - main.bottom();
    QRect at(QPoint(), whole);
    if (right >= whole.width()) {
        at.moveTopLeft({main.right() + 1, std::max(screen.top(), main.top())});
    } else if (below >= kSmallestBelow + frame.height()) {
        at.setHeight(std::min(whole.height(), below));
        at.moveTopLeft({std::max(screen.left(), main.left()), main.bottom() + 1});
    } else {
        at.moveBottomRight(screen.bottomRight());
    }
    // Inside the area whatever the main window's place.
    at.moveLeft(std::clamp(at.left(), screen.left(), screen.right() + 1 - at.width()));
    // whole was capped at the screen's size above, so the upper bound of either clamp is never
    // less than its lower bound, which std::clamp requires.
    at.moveTop(std::clamp(at.top(), screen.top(), screen.bottom() + 1 - at.height()));
    return at;
}

// Beside the main window where the screen has room, so that the link box and the progress
// display stay in view; else below it or in the screen's lower right corner, at full width.
void DownloadListWindow::place_beside_owner()
{
    // Without a visible owner there is nothing to stand beside, so size and place are left as they
    // are.
    QWidget* owner = parentWidget();
    if (owner == nullptr || !owner->isVisible())
        return;
    // What the window manager's frame adds around the client area. placement() reckons with the
    // frame included, while resize() takes the client size, so it is subtracted again; move()
    // takes the frame's corner and needs no correction.
    const QSize frame = frameGeometry().size() - size();
    const QRect at = placement(owner->screen()->availableGeometry(), owner->frameGeometry(), frame, size());
    resize(at.size() - frame);
    move(at.topLeft());
}

// The fixed columns keep their width, 状态 included; of the rest the title takes three fifths
// or more, the file name the remainder up to its own width, so that it is cut first.
void DownloadListWindow::fit_columns()
{
    // With the widths from set_up_table() the fixed columns take 475. A viewport of 900 leaves
    // 425: the file name gets 170 and the stretched title 255. From 650 flexible pixels on, the
    // file name stays at 260 and the title takes all further width. In a very narrow window, even
    // with a negative remainder, the file name keeps 60.
    constexpr int kFileMost = 260;
    constexpr int kFileLeast = 60;
    int fixed = 0;
    for (const int column : {kBar, kSize, kSpeed, kState})
        fixed += table_->columnWidth(column);
    const int flexible = table_->viewport()->width() - fixed;
    table_->setColumnWidth(kFile, std::clamp(flexible * 2 / 5, kFileLeast, kFileMost));
}

void DownloadListWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fit_columns();
}

void DownloadListWindow::open(bool activate)
{
    // Placed at the first opening only, so that a position the user has chosen since is kept.
    if (!placed_) {
        place_beside_owner();
        placed_ = true;
    }
    // Set at every call, before show(), because one opening may take the focus and the next may
    // not.
    setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    if (isMinimized())
        showNormal();
    show();
    if (activate) {
        raise();
        activateWindow();
    }
}

void DownloadListWindow::showEvent(QShowEvent* event)
{
    // Filling the table before the timer starts shows the present state at once rather than after
    // the first interval. hideEvent() stops the timer, so a hidden window takes no snapshots.
    QWidget::showEvent(event);
    fit_columns();
    refresh();
    timer_->start();
}

void DownloadListWindow::hideEvent(QHideEvent* event)
{
    timer_->stop();
    QWidget::hideEvent(event);
}

void DownloadListWindow::refresh()
{
    ++refreshes_;
    downloads::BatchSnapshot snapshot = control_.snapshot();
    const bool new_batch = !have_batch_ || snapshot.batch != shown_.batch;
    const bool relaid = new_batch || !same_layout(snapshot.rows, shown_.rows) || snapshot.earlier != shown_.earlier;
    const QSet<QString> selected = relaid ? selected_files() : QSet<QString>();
    std::vector<downloads::FileRow> before = relaid ? std::vector<downloads::FileRow>() : std::move(shown_.rows);
    shown_ = std::move(snapshot);
    have_batch_ = true;
    if (new_batch)
        rates_.reset();
    rates_.sample(clock_(), shown_.rows);
    if (relaid) {
        rebuild();
        select_files(selected);
    }
    // Only rows that changed since the last refresh are touched, and the moving ones for their speed.
    for (std::size_t i = 0; i < std::min(before.size(), static_cast<std::size_t>(filled_)); ++i) {
        const downloads::FileRow& row = shown_.rows[i];
        if (row.cleared)
            continue;
        const bool moving = row.state == downloads::FileState::downloading;
        if (moving || !same_cells(before[i], row))
            update_row(static_cast<int>(i), row);
    }
    const QString line = shown_.rows.empty() ? QStringLiteral("尚未开始下载") : downloads::batch_line(shown_.rows, rates_);
    if (batch_label_->text() != line) {
        batch_label_->setText(line);
        batch_label_->setAccessibleDescription(line);
    }
    update_buttons();
}

// The rows are laid out afresh with a new batch, a batch that grows or shrinks, or new earlier
// rows (earlier rows change only then). A few hundred rows are filled at a time, the rest on
// the next turns of the event loop, so that a batch of thousands of files keeps the window
// answering while its rows appear.
void DownloadListWindow::rebuild()
{
    table_->clearSpans();
    table_->clearContents();
    lay_out_rows();
    table_->setRowCount(static_cast<int>(entry_at_row_.size()));
    add_headings();
    gone_.assign(shown_.earlier->size(), false);
    filled_ = 0;
    fill_rows();
}

// The current batch's rows first (its cleared ones left out, the others keeping their index in
// the batch, which their actions name), then each earlier batch under its heading.
void DownloadListWindow::lay_out_rows()
{
    const int current = static_cast<int>(shown_.rows.size());
    const auto shown = static_cast<std::size_t>(
        std::count_if(shown_.rows.begin(), shown_.rows.end(), [](const downloads::FileRow& r) { return !r.cleared; }));
    const std::vector<std::size_t> starts = downloads::batch_starts(*shown_.earlier);
    entry_at_row_.assign(shown + shown_.earlier->size() + starts.size(), -1);
    current_rows_.assign(shown_.rows.size(), -1);
    earlier_rows_.assign(shown_.earlier->size(), -1);
    heading_rows_.clear();
    int row = 0;
    for (int i = 0; i < current; ++i) {
        if (shown_.rows[static_cast<std::size_t>(i)].cleared)
            continue;
        current_rows_[static_cast<std::size_t>(i)] = row;
        entry_at_row_[static_cast<std::size_t>(row++)] = i;
    }
    for (std::size_t e = 0; e < shown_.earlier->size(); ++e) {
        if (std::binary_search(starts.begin(), starts.end(), e))
            heading_rows_.push_back({row++, e});
        earlier_rows_[e] = row;
        entry_at_row_[static_cast<std::size_t>(row++)] = current + static_cast<int>(e);
    }
}

// A heading spans the row, names the batch's time and folder, and cannot be selected.
void DownloadListWindow::add_headings()
{
    for (std::size_t h = 0; h < heading_rows_.size(); ++h) {
        const std::size_t begin = heading_rows_[h].second;
        const std::size_t end = h + 1 < heading_rows_.size() ? heading_rows_[h + 1].second : shown_.earlier->size();
        auto* item = new QTableWidgetItem(downloads::batch_heading(*shown_.earlier, begin, end));
        item->setFlags(Qt::ItemIsEnabled);
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
        item->setBackground(palette().alternateBase());
        table_->setItem(heading_rows_[h].first, kTitle, item);
        table_->setSpan(heading_rows_[h].first, 0, 1, kColumns);
    }
}

int DownloadListWindow::table_row(int index) const
{
    if (index < 0)
        return -1;
    const auto i = static_cast<std::size_t>(index);
    if (!earlier_row(index))
        return i < current_rows_.size() ? current_rows_[i] : -1;
    const auto e = static_cast<std::size_t>(index) - shown_.rows.size();
    return e < earlier_rows_.size() ? earlier_rows_[e] : -1;
}

// Fills the next rows, from the rows shown now; the rows past filled_ have no items yet.
void DownloadListWindow::fill_rows()
{
    const int current = static_cast<int>(shown_.rows.size());
    const int entries = current + static_cast<int>(shown_.earlier->size());
    const int end = std::min(entries, filled_ + kRowsPerTurn);
    for (int i = filled_; i < end; ++i) {
        if (i < current) {
            if (!shown_.rows[static_cast<std::size_t>(i)].cleared)
                add_row(i, shown_.rows[static_cast<std::size_t>(i)]);
            continue;
        }
        const auto e = static_cast<std::size_t>(i - current);
        const downloads::FileRow& row = (*shown_.earlier)[e];
        gone_[e] = finished_file(row) && !QFileInfo::exists(row.save_path);
        add_row(i, row);
    }
    filled_ = std::max(filled_, end);
    if (filled_ < entries && !fill_queued_) {
        fill_queued_ = true;
        QTimer::singleShot(0, this, [this] {
            fill_queued_ = false;
            fill_rows();
        });
    }
}

// What a row's cells read; the bar's cell has no text.
std::array<QString, DownloadListWindow::kColumns> DownloadListWindow::cell_texts(int index,
                                                                                const downloads::FileRow& row) const
{
    std::array<QString, kColumns> texts;
    texts[kTitle] = row.title.isEmpty() ? row.page_link : row.title;
    texts[kFile] = row.save_path.isEmpty() ? QString() : QFileInfo(row.save_path).fileName();
    texts[kSize] = size_text(row);
    const bool moving = row.state == downloads::FileState::downloading && !earlier_row(index);
    texts[kSpeed] = moving ? downloads::speed_text(rates_.row_speed(static_cast<std::size_t>(index))) : QString();
    texts[kState] = gone_file(index) ? QStringLiteral("文件已不存在") : downloads::state_text(row);
    return texts;
}

// A row's items, filled before they are placed; earlier batches' rows read in the normal
// colours, under their batch's heading.
void DownloadListWindow::add_row(int index, const downloads::FileRow& row)
{
    const std::array<QString, kColumns> texts = cell_texts(index, row);
    for (int column = 0; column < kColumns; ++column) {
        auto* item = new QTableWidgetItem(texts[static_cast<std::size_t>(column)]);
        if (column == kBar) {
            const int value = bar_value(row);
            item->setData(kBarRole, value);
            item->setData(Qt::AccessibleTextRole, QStringLiteral("%1%").arg(value / 10));
        }
        if (has_tooltip(column))
            item->setToolTip(item->text());
        table_->setItem(table_row(index), column, item);
    }
    describe(index);
}

// A cut text is whole in its tooltip.
void DownloadListWindow::set_text(int index, int column, const QString& text)
{
    QTableWidgetItem* item = table_->item(table_row(index), column);
    if (item == nullptr || item->text() == text)
        return;
    item->setText(text);
    if (has_tooltip(column))
        item->setToolTip(text);
}

// A screen reader on the row's first cell hears the whole row, however its cells are cut.
void DownloadListWindow::describe(int index)
{
    QStringList parts;
    for (const int column : {kTitle, kFile, kSize, kState}) {
        const QTableWidgetItem* item = table_->item(table_row(index), column);
        if (item != nullptr && !item->text().isEmpty())
            parts << item->text();
    }
    if (QTableWidgetItem* first = table_->item(table_row(index), kTitle))
        first->setData(Qt::AccessibleDescriptionRole, parts.join(QStringLiteral("，")));
}

void DownloadListWindow::update_row(int index, const downloads::FileRow& row)
{
    const std::array<QString, kColumns> texts = cell_texts(index, row);
    for (const int column : {kTitle, kFile, kSize, kSpeed, kState})
        set_text(index, column, texts[static_cast<std::size_t>(column)]);
    describe(index);
    QTableWidgetItem* bar = table_->item(table_row(index), kBar);
    const int value = bar_value(row);
    if (bar->data(kBarRole).toInt() != value) {
        bar->setData(kBarRole, value);
        bar->setData(Qt::AccessibleTextRole, QStringLiteral("%1%").arg(value / 10));
    }
}

bool DownloadListWindow::gone_file(int index) const
{
    const std::size_t e = static_cast<std::size_t>(index) - shown_.rows.size();
    return earlier_row(index) && e < gone_.size() && gone_[e];
}

// Maps a table row to its data, or to null outside the rows shown. With 3 current and 2 earlier
// rows, index 4 is earlier row 1 and index 5 gives null. The pointer leads into shown_, so it must
// not be used after a refresh().
const downloads::FileRow* DownloadListWindow::row_at(int index) const
{
    if (index < 0)
        return nullptr;
    const auto i = static_cast<std::size_t>(index);
    if (i < shown_.rows.size())
        return &shown_.rows[i];
    const std::size_t e = i - shown_.rows.size();
    return e < shown_.earlier->size() ? &(*shown_.earlier)[e] : nullptr;
}

std::vector<int> DownloadListWindow::selected_rows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        const auto row = static_cast<std::size_t>(index.row());
        const int entry = row < entry_at_row_.size() ? entry_at_row_[row] : -1;
        if (row_at(entry) != nullptr)
            rows.push_back(entry);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString DownloadListWindow::file_key(int index) const
{
    const downloads::FileRow& row = *row_at(index);
    return (earlier_row(index) ? QStringLiteral("e%1\n").arg(row.batch) : QStringLiteral("c\n")) + row.page_link
           + QLatin1Char('\n') + row.save_path;
}

QSet<QString> DownloadListWindow::selected_files() const
{
    QSet<QString> keys;
    for (const int index : selected_rows())
        keys.insert(file_key(index));
    return keys;
}

// The selection follows its files when the rows are laid out afresh (a new batch holds other
// files in the same places), and the keyboard's current row is a selected one, so that an
// action never falls on a row the user did not choose.
void DownloadListWindow::select_files(const QSet<QString>& keys)
{
    QItemSelectionModel* model = table_->selectionModel();
    QItemSelection selection;
    int first = -1;
    for (int i = 0; !keys.isEmpty() && row_at(i) != nullptr; ++i) {
        if (!keys.contains(file_key(i)))
            continue;
        const int row = table_row(i);
        if (row < 0)
            continue;
        selection.select(table_->model()->index(row, 0), table_->model()->index(row, kColumns - 1));
        first = first < 0 ? row : first;
    }
    model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (first >= 0)
        model->setCurrentIndex(table_->model()->index(first, 0), QItemSelectionModel::NoUpdate);
    else
        model->clearCurrentIndex();
}

// A row taken out of the selection (Ctrl+click) leaves the keyboard's current row on a selected
// one, so that what the keyboard acts on is what the list shows chosen.
void DownloadListWindow::keep_current_selected()
{
    QItemSelectionModel* model = table_->selectionModel();
    const QModelIndex current = model->currentIndex();
    if (current.isValid() && model->isRowSelected(current.row(), QModelIndex()))
        return;
    const QModelIndexList rows = model->selectedRows();
    if (rows.isEmpty())
        return;
    const auto first = std::min_element(rows.begin(), rows.end(),
                                        [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    model->setCurrentIndex(*first, QItemSelectionModel::NoUpdate);
}

const downloads::FileRow* DownloadListWindow::first_selected() const
{
    const std::vector<int> rows = selected_rows();
    return rows.empty() ? nullptr : row_at(rows.front());
}

void DownloadListWindow::update_buttons()
{
    bool pausable = false;
    bool continuable = false;
    bool cancellable = false;
    bool openable = false;
    bool redownloadable = false;
    for (const int index : selected_rows()) {
        // A new batch, as continuing an earlier row is.
        redownloadable = redownloadable || (gone_file(index) && !shown_.running);
        const downloads::FileRow& row = *row_at(index);
        const bool current = !earlier_row(index);
        pausable = pausable || (current && downloads::can_pause(row));
        cancellable = cancellable || (current && downloads::can_cancel(row));
        // Earlier rows go on as a new batch, which waits until the current one has ended.
        continuable = continuable || (downloads::can_continue(row) && (current || !shown_.running));
        openable = openable || finished_file(row);
    }
    bool any_pausable = false;
    bool any_continuable = false;
    bool any_running = false;
    bool any_failed = false;
    for (const downloads::FileRow& r : shown_.rows) {
        any_pausable = any_pausable || downloads::can_pause(r);
        any_continuable = any_continuable || downloads::can_continue(r);
        any_running = any_running || downloads::can_cancel(r);
        any_failed = any_failed || downloads::can_retry(r);
    }
    bool any_earlier_finished = false;
    for (const downloads::FileRow& r : *shown_.earlier) {
        any_earlier_finished = any_earlier_finished || finished_file(r);
        any_continuable = any_continuable || (!shown_.running && downloads::can_continue(r));
    }
    const downloads::FileRow* selected = first_selected();
    pause_button_->setEnabled(pausable);
    continue_button_->setEnabled(continuable);
    cancel_button_->setEnabled(cancellable);
    pause_all_button_->setEnabled(any_pausable);
    continue_all_button_->setEnabled(any_continuable);
    cancel_all_button_->setEnabled(shown_.running && any_running);
    retry_button_->setEnabled(!shown_.running && any_failed);
    const bool current_finished = std::any_of(shown_.rows.begin(), shown_.rows.end(),
                                              [](const downloads::FileRow& r) { return finished_file(r) && !r.cleared; });
    clear_button_->setEnabled(any_earlier_finished || current_finished);
    open_button_->setEnabled(openable);
    redownload_button_->setEnabled(redownloadable);
    menu_redownload_->setEnabled(redownloadable);
    copy_button_->setEnabled(selected != nullptr);
    folder_button_->setEnabled(!shown_.rows.empty() || !shown_.earlier->empty());
    menu_pause_->setEnabled(pausable);
    menu_continue_->setEnabled(continuable);
    menu_cancel_->setEnabled(cancellable);
    menu_open_->setEnabled(openable);
    menu_folder_->setEnabled(selected != nullptr && !selected->save_path.isEmpty());
}

void DownloadListWindow::show_row_menu(const QPoint& at)
{
    const QTableWidgetItem* item = table_->itemAt(at);
    const auto row = item != nullptr ? static_cast<std::size_t>(item->row()) : entry_at_row_.size();
    if (row >= entry_at_row_.size() || entry_at_row_[row] < 0)
        return;
    if (!table_->selectionModel()->isRowSelected(item->row(), QModelIndex()))
        table_->selectRow(item->row());
    update_buttons();
    row_menu_->popup(table_->viewport()->mapToGlobal(at));
}

void DownloadListWindow::pause_selected()
{
    for (const int index : selected_rows()) {
        // An index has a meaning only within its batch, so the batch number is passed along with
        // it. Refreshing waits until the loop is done, since it replaces shown_ and may shift the
        // rows that the remaining indexes stand for.
        if (!earlier_row(index) && downloads::can_pause(*row_at(index)))
            control_.pause(shown_.batch, static_cast<std::size_t>(index));
    }
    refresh();
}

// Rows of the current batch go on in their batch; earlier ones together, as a new one, which
// would replace the current batch: they wait while it has rows going on.
void DownloadListWindow::continue_selected()
{
    std::vector<downloads::FileRow> earlier;
    bool continued_current = false;
    for (const int index : selected_rows()) {
        const downloads::FileRow& row = *row_at(index);
        if (!downloads::can_continue(row) || (earlier_row(index) && shown_.running))
            continue;
        if (earlier_row(index)) {
            earlier.push_back(row);
        } else {
            control_.continue_row(shown_.batch, static_cast<std::size_t>(index));
            continued_current = true;
        }
    }
    if (!earlier.empty() && !continued_current)
        control_.continue_earlier(earlier);
    refresh();
}

void DownloadListWindow::cancel_selected()
{
    for (const int index : selected_rows()) {
        // Earlier rows are left out because their indexes lie beyond the rows of the batch named
        // in the call.
        if (!earlier_row(index) && downloads::can_cancel(*row_at(index)))
            control_.cancel(shown_.batch, static_cast<std::size_t>(index));
    }
    refresh();
}

void DownloadListWindow::pause_all()
{
    control_.pause_all(shown_.batch);
    refresh();
}

// The current batch's stopped rows in their batch; when it has none and has ended, the earlier
// batches' (the paused rows of a run that ended mid-batch) as a new one.
void DownloadListWindow::continue_all()
{
    const bool current = std::any_of(shown_.rows.begin(), shown_.rows.end(),
                                     [](const downloads::FileRow& r) { return downloads::can_continue(r); });
    if (current) {
        control_.continue_all(shown_.batch);
    } else if (!shown_.running) {
        std::vector<downloads::FileRow> earlier;
        std::copy_if(shown_.earlier->begin(), shown_.earlier->end(), std::back_inserter(earlier),
                     [](const downloads::FileRow& r) { return downloads::can_continue(r); });
        if (!earlier.empty())
            control_.continue_earlier(earlier);
    }
    refresh();
}

void DownloadListWindow::cancel_all()
{
    control_.cancel_all(shown_.batch);
    refresh();
}

void DownloadListWindow::retry_failed()
{
    control_.retry_failed(shown_.batch);
    // Switched off directly rather than by a refresh, so that a second click cannot repeat the
    // request before the timer's next refresh sets the button from a new snapshot.
    retry_button_->setEnabled(false);
}

void DownloadListWindow::clear_finished()
{
    control_.clear_finished();
    refresh();
}

// The selected file's folder, else the batch's folder (its files may lie in folders below it),
// else the folder of the first saved file shown.
void DownloadListWindow::open_folder()
{
    QString path;
    if (const downloads::FileRow* selected = first_selected())
        path = selected->save_path;
    if (path.isEmpty() && !shown_.folder.isEmpty()) {
        open_path_(shown_.folder);
        return;
    }
    for (int i = 0; path.isEmpty() && row_at(i) != nullptr; ++i) {
        if (table_row(i) >= 0)
            path = row_at(i)->save_path;
    }
    if (!path.isEmpty())
        open_in_system(QFileInfo(path).absolutePath(), true);
}

// Without a program for it (no file manager, no PDF viewer), the system opens nothing and
// would say nothing.
void DownloadListWindow::open_in_system(const QString& path, bool folder)
{
    if (open_path_(path) || dialogs_ == nullptr)
        return;
    dialogs_->warning(QStringLiteral("无法打开"), cannot_open_text(path, folder));
}

// A file that is gone is not handed to the system; its row says so.
void DownloadListWindow::open_file()
{
    const std::vector<int> rows = selected_rows();
    if (rows.empty())
        return;
    const int index = rows.front();
    const downloads::FileRow& selected = *row_at(index);
    if (!finished_file(selected))
        return;
    if (QFileInfo::exists(selected.save_path)) {
        open_in_system(selected.save_path, false);
    } else {
        set_text(index, kState, QStringLiteral("文件已不存在"));
        describe(index);
        if (earlier_row(index))
            gone_[static_cast<std::size_t>(index) - shown_.rows.size()] = true;
    }
}

void DownloadListWindow::redownload_selected()
{
    if (shown_.running)
        return;
    std::vector<downloads::FileRow> rows;
    for (const int index : selected_rows()) {
        if (gone_file(index))
            rows.push_back(*row_at(index));
    }
    if (!rows.empty())
        control_.continue_earlier(rows);
    refresh();
}

void DownloadListWindow::copy_link()
{
    // Copies the page link of the topmost selected row; without a selection the clipboard keeps
    // its content.
    if (const downloads::FileRow* selected = first_selected())
        QGuiApplication::clipboard()->setText(selected->page_link);
}

}  // namespace venquil::gui
