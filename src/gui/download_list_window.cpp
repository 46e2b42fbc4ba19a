#include "gui/download_list_window.h"

#include "downloads/format_bytes.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionProgressBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace venquil::gui {

namespace {

// The bar of a row, painted in its cell: a widget per row would cost the UI thread a widget's
// creation and layout for every file of a batch.
class BarDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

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

QString size_text(const downloads::FileRow& row)
{
    if (row.total == 0)
        return row.downloaded == 0 ? QString() : downloads::format_bytes(row.downloaded);
    return downloads::format_bytes(row.downloaded) + QLatin1Char('/') + downloads::format_bytes(row.total);
}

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
                                       std::function<void(const QString&)> open_path,
                                       std::function<Clock::time_point()> clock)
    : QWidget(owner, Qt::Window),
      control_(control),
      open_path_(std::move(open_path)),
      clock_(std::move(clock)),
      batch_label_(new QLabel(this)),
      table_(new QTableWidget(0, kColumns, this)),
      cancel_button_(new QPushButton(QStringLiteral("取消"), this)),
      cancel_all_button_(new QPushButton(QStringLiteral("全部取消"), this)),
      retry_button_(new QPushButton(QStringLiteral("重试失败项"), this)),
      folder_button_(new QPushButton(QStringLiteral("打开文件夹"), this)),
      copy_button_(new QPushButton(QStringLiteral("复制链接"), this)),
      row_menu_(new QMenu(this)),
      timer_(new QTimer(this))
{
    if (!open_path_)
        open_path_ = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    if (!clock_)
        clock_ = [] { return Clock::now(); };

    setObjectName(QStringLiteral("download_list"));
    setWindowTitle(QStringLiteral("下载列表"));
    resize(1000, 380);

    batch_label_->setObjectName(QStringLiteral("batch_label"));
    batch_label_->setAccessibleName(QStringLiteral("下载概况"));

    table_->setObjectName(QStringLiteral("file_table"));
    table_->setAccessibleName(QStringLiteral("文件列表"));
    table_->setHorizontalHeaderLabels({QStringLiteral("教材"), QStringLiteral("文件名"), QStringLiteral("进度"),
                                       QStringLiteral("大小"), QStringLiteral("速度"), QStringLiteral("状态")});
    table_->verticalHeader()->setVisible(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->horizontalHeader()->setSectionResizeMode(kTitle, QHeaderView::Stretch);
    table_->setColumnWidth(kFile, 260);
    table_->setColumnWidth(kBar, 100);
    table_->setItemDelegateForColumn(kBar, new BarDelegate(table_));
    table_->setColumnWidth(kSize, 140);
    table_->setColumnWidth(kSpeed, 85);
    table_->setColumnWidth(kState, 150);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);

    cancel_button_->setObjectName(QStringLiteral("cancel_button"));
    cancel_all_button_->setObjectName(QStringLiteral("cancel_all_button"));
    retry_button_->setObjectName(QStringLiteral("retry_button"));
    folder_button_->setObjectName(QStringLiteral("folder_button"));
    copy_button_->setObjectName(QStringLiteral("copy_button"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel_button_);
    buttons->addWidget(cancel_all_button_);
    buttons->addWidget(retry_button_);
    buttons->addStretch();
    buttons->addWidget(copy_button_);
    buttons->addWidget(folder_button_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(batch_label_);
    layout->addWidget(table_);
    layout->addLayout(buttons);

    row_menu_->addAction(QStringLiteral("取消"), this, &DownloadListWindow::cancel_selected);
    row_menu_->addAction(QStringLiteral("打开文件"), this, &DownloadListWindow::open_file);
    row_menu_->addAction(QStringLiteral("打开文件夹"), this, &DownloadListWindow::open_folder);
    row_menu_->addAction(QStringLiteral("复制链接"), this, &DownloadListWindow::copy_link);

    connect(cancel_button_, &QPushButton::clicked, this, &DownloadListWindow::cancel_selected);
    connect(cancel_all_button_, &QPushButton::clicked, this, &DownloadListWindow::cancel_all);
    connect(retry_button_, &QPushButton::clicked, this, &DownloadListWindow::retry_failed);
    connect(folder_button_, &QPushButton::clicked, this, &DownloadListWindow::open_folder);
    connect(copy_button_, &QPushButton::clicked, this, &DownloadListWindow::copy_link);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &DownloadListWindow::update_buttons);
    connect(table_, &QTableWidget::customContextMenuRequested, this, &DownloadListWindow::show_row_menu);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { open_file(); });

    timer_->setInterval(kRefreshInterval);
    connect(timer_, &QTimer::timeout, this, &DownloadListWindow::refresh);
    update_buttons();
}

// Beside the main window where the screen has room (right, else below, narrowed or lowered to
// fit), so that the link box and the progress display stay in view; on a small screen in its
// lower right corner.
void DownloadListWindow::place_beside_owner()
{
    QWidget* owner = parentWidget();
    if (owner == nullptr || !owner->isVisible())
        return;
    const QRect screen = owner->screen()->availableGeometry();
    const QRect main = owner->frameGeometry();
    const QSize frame = frameGeometry().size() - size();
    const int right = screen.right() - main.right() - frame.width();
    const int below = screen.bottom() - main.bottom() - frame.height();
    if (right >= kSmallest.width()) {
        resize(std::min(width(), right), height());
        move(main.right() + 1, std::max(screen.top(), main.top()));
    } else if (below >= kSmallest.height()) {
        resize(width(), std::min(height(), below));
        move(std::max(screen.left(), main.left()), main.bottom() + 1);
    } else {
        resize(std::min(width(), screen.width() - frame.width()), std::min(height(), screen.height() - frame.height()));
        move(screen.right() - width() - frame.width(), screen.bottom() - height() - frame.height());
    }
}

void DownloadListWindow::open(bool activate)
{
    if (!placed_) {
        place_beside_owner();
        placed_ = true;
    }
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
    QWidget::showEvent(event);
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
    if (!have_batch_ || snapshot.batch != shown_.batch || snapshot.rows.size() != shown_.rows.size()) {
        rates_.reset();
        rebuild(snapshot);
    }
    rates_.sample(clock_(), snapshot.rows);
    for (std::size_t i = 0; i < snapshot.rows.size(); ++i)
        update_row(static_cast<int>(i), snapshot.rows[i]);
    batch_label_->setText(snapshot.rows.empty() ? QStringLiteral("尚未开始下载")
                                                : downloads::batch_line(snapshot.rows, rates_));
    shown_ = std::move(snapshot);
    have_batch_ = true;
    update_buttons();
}

void DownloadListWindow::rebuild(const downloads::BatchSnapshot& snapshot)
{
    table_->clearContents();
    table_->setRowCount(static_cast<int>(snapshot.rows.size()));
    for (int i = 0; i < table_->rowCount(); ++i) {
        for (int column = 0; column < kColumns; ++column)
            table_->setItem(i, column, new QTableWidgetItem);
        table_->item(i, kBar)->setData(kBarRole, 0);
    }
}

void DownloadListWindow::set_text(int index, int column, const QString& text)
{
    QTableWidgetItem* item = table_->item(index, column);
    if (item->text() != text)
        item->setText(text);
}

void DownloadListWindow::update_row(int index, const downloads::FileRow& row)
{
    const QString title = row.title.isEmpty() ? row.page_link : row.title;
    set_text(index, kTitle, title);
    set_text(index, kFile, row.save_path.isEmpty() ? QString() : QFileInfo(row.save_path).fileName());
    set_text(index, kSize, size_text(row));
    const bool moving = row.state == downloads::FileState::downloading;
    set_text(index, kSpeed, moving ? downloads::speed_text(rates_.row_speed(static_cast<std::size_t>(index))) : QString());
    set_text(index, kState, downloads::state_text(row));
    QTableWidgetItem* bar = table_->item(index, kBar);
    const int value = bar_value(row);
    if (bar->data(kBarRole).toInt() != value) {
        bar->setData(kBarRole, value);
        bar->setData(Qt::AccessibleTextRole, QStringLiteral("%1%").arg(value / 10));
    }
}

int DownloadListWindow::selected_row() const
{
    const QList<QTableWidgetItem*> items = table_->selectedItems();
    if (items.isEmpty())
        return -1;
    const int row = items.constFirst()->row();
    return row < static_cast<int>(shown_.rows.size()) ? row : -1;
}

void DownloadListWindow::update_buttons()
{
    const int row = selected_row();
    const downloads::FileRow* selected = row < 0 ? nullptr : &shown_.rows[static_cast<std::size_t>(row)];
    bool any_running = false;
    bool any_failed = false;
    for (const downloads::FileRow& r : shown_.rows) {
        any_running = any_running || downloads::can_cancel(r);
        any_failed = any_failed || downloads::can_retry(r);
    }
    cancel_button_->setEnabled(shown_.running && selected && downloads::can_cancel(*selected));
    cancel_all_button_->setEnabled(shown_.running && any_running);
    retry_button_->setEnabled(!shown_.running && any_failed);
    copy_button_->setEnabled(selected != nullptr);
    folder_button_->setEnabled(!shown_.rows.empty());
}

void DownloadListWindow::show_row_menu(const QPoint& at)
{
    if (table_->itemAt(at) == nullptr)
        return;
    table_->selectRow(table_->itemAt(at)->row());
    const int row = selected_row();
    if (row < 0)
        return;
    const downloads::FileRow& selected = shown_.rows[static_cast<std::size_t>(row)];
    const QList<QAction*> actions = row_menu_->actions();
    actions[0]->setEnabled(downloads::can_cancel(selected));
    actions[1]->setEnabled(selected.state == downloads::FileState::finished ||
                           selected.state == downloads::FileState::up_to_date);
    actions[2]->setEnabled(!selected.save_path.isEmpty());
    row_menu_->popup(table_->viewport()->mapToGlobal(at));
}

void DownloadListWindow::cancel_selected()
{
    const int row = selected_row();
    if (row >= 0)
        control_.cancel(shown_.batch, static_cast<std::size_t>(row));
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
    retry_button_->setEnabled(false);
}

// The selected file's folder, or the folder of the batch's first saved file.
void DownloadListWindow::open_folder()
{
    const int row = selected_row();
    QString path;
    if (row >= 0)
        path = shown_.rows[static_cast<std::size_t>(row)].save_path;
    for (std::size_t i = 0; path.isEmpty() && i < shown_.rows.size(); ++i)
        path = shown_.rows[i].save_path;
    if (!path.isEmpty())
        open_path_(QFileInfo(path).absolutePath());
}

void DownloadListWindow::open_file()
{
    const int row = selected_row();
    if (row < 0)
        return;
    const downloads::FileRow& selected = shown_.rows[static_cast<std::size_t>(row)];
    if (selected.state == downloads::FileState::finished || selected.state == downloads::FileState::up_to_date)
        open_path_(selected.save_path);
}

void DownloadListWindow::copy_link()
{
    const int row = selected_row();
    if (row >= 0)
        QGuiApplication::clipboard()->setText(shown_.rows[static_cast<std::size_t>(row)].page_link);
}

}  // namespace venquil::gui
