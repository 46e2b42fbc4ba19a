/*
 * Builds the main window and passes the user's actions to the hooks it was given. The constructor
 * only stores the scale and host; build creates the child widgets and must run before the methods
 * that read or change them. Links reach url_text by typing, through append_link, or from a drop,
 * which the window hands to link_dropper_ and gets back as append_link calls. Progress goes the
 * other way, from set_progress into the bar and label. Most hooks are tested before each call, so
 * an unset one leaves its control without effect.
 */
#include "gui/main_window.h"

#include "gui/fonts.h"
#include "gui/link_drop.h"
#include "gui/text_box.h"
#include "gui/layout_metrics.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace venquil::gui {

namespace {

// Counted in characters, not pixels; set_character_cell_size turns them into the box's size.
constexpr int kLinkBoxColumns = 70;
constexpr int kLinkBoxLines = 12;

// Puts widget into layout with a margin of padx on both sides and pady above and below.
void add_padded(QBoxLayout* layout, QWidget* widget, int padx, int pady, Qt::Alignment align = Qt::AlignHCenter)
{
    // Qt's layouts have no margin per item, so the widget gets a small layout of its own to carry
    // it.
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(padx, pady, padx, pady);
    cell->addWidget(widget, 0, align);
    layout->addLayout(cell);
}

void add_padded(QGridLayout* grid, QWidget* widget, int row, int column, int row_span, int padx, int pady,
                Qt::Alignment align)
{
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(padx, pady, padx, pady);
    cell->addWidget(widget, 0, align);
    // The alignment is given twice: inside the cell for the widget, and here for the cell, which
    // then keeps its own size in the grid instead of filling the space.
    grid->addLayout(cell, row, column, row_span, 1, align);
}

// Makes a widget taller by pad above and below its content.
void add_inner_padding(QWidget* widget, int pad)
{
    // The size hint is read once, so text and font must be set before this call. A hint of 24 with
    // a pad of 5 gives a minimum of 34.
    widget->setMinimumHeight(widget->sizeHint().height() + 2 * pad);
}

QFont heading_font(double scale)
{
    QFont font = yahei_font(16, scale);
    font.setBold(true);
    return font;
}

}  // namespace

QString description_text(const QString& portal_host)
{
    return QStringLiteral("📌 请在下面的文本框中输入一个或多个资源页面的网址（每个网址一行）。\n"
                          "🔗 资源页面网址示例：\n")
        + QStringLiteral("      https://") + portal_host
        + QStringLiteral("/tchMaterial/detail?contentType=assets_document&contentId=...\n"
                         "📝 您也可以直接在下方蓝色选项卡中选择教材。\n"
                         "📥 点击“下载”按钮后，程序会解析并下载资源。\n"
                         "⚠️ 注：如您是第一次使用本程序，请先点击“设置Token”，参照里面的说明完成设置。");
}

MainWindow::MainWindow(double scale, QString portal_host) : scale_(scale), portal_host_(std::move(portal_host))
{
    setObjectName(QStringLiteral("root"));
}

void MainWindow::build(MainWindowHooks hooks)
{
    // Stored before anything is built, because the steps below already call hooks for the
    // selectors, the level button and the search field.
    hooks_ = std::move(hooks);
    setAcceptDrops(true);

    auto* window_layout = new QVBoxLayout(this);
    window_layout->setContentsMargins(0, 0, 0, 0);
    window_layout->setSpacing(0);

    // The order of these calls sets the order on screen only for what goes into window_layout:
    // upper area, selectors, then the row under them. The band goes into container, inside the
    // upper area, so it appears above the selectors although it is built after them. The tab order
    // comes last, as it needs all the widgets to exist.
    QVBoxLayout* container = build_upper_area(window_layout);
    build_selectors_row(window_layout);
    build_band(container);
    set_reading_tab_order(build_row_under_selectors(window_layout));
}

QVBoxLayout* MainWindow::build_upper_area(QVBoxLayout* window_layout)
{
    const auto m = [this](int base) { return gui::scaled_margin(base, scale_); };
    container_frame = new QFrame(this);
    container_frame->setObjectName(QStringLiteral("container_frame"));
    container_frame->setAccessibleName(QStringLiteral("链接与下载"));
    auto* container_cell = new QHBoxLayout;
    container_cell->setContentsMargins(m(40), m(20), m(40), m(20));
    container_cell->addWidget(container_frame, 0, Qt::AlignCenter);
    // The upper area takes all extra space and stays centred in it, unstretched.
    window_layout->addLayout(container_cell, 1);

    auto* container = new QVBoxLayout(container_frame);
    container->setContentsMargins(0, 0, 0, 0);
    container->setSpacing(0);

    title_label = new QLabel(QStringLiteral("Venquil 资源下载工具"), container_frame);
    title_label->setObjectName(QStringLiteral("title_label"));
    title_label->setFont(heading_font(scale_));
    add_padded(container, title_label, 0, m(5));

    description_label = new QLabel(description_text(portal_host_), container_frame);
    description_label->setObjectName(QStringLiteral("description_label"));
    // Plain text keeps the label from guessing at rich text, so the host and the line breaks show
    // as written.
    description_label->setTextFormat(Qt::PlainText);
    description_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    add_padded(container, description_label, 0, m(5));

    // Creates url_text, which the next line places.
    build_link_box();
    add_padded(container, url_text, m(15), m(15));
    return container;
}

void MainWindow::build_selectors_row(QVBoxLayout* window_layout)
{
    const auto m = [this](int base) { return gui::scaled_margin(base, scale_); };
    dropdown_frame = new QFrame(this);
    dropdown_frame->setObjectName(QStringLiteral("dropdown_frame"));
    dropdown_frame->setAccessibleName(QStringLiteral("教材选择"));
    auto* grid = new QGridLayout(dropdown_frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto* dropdown_cell = new QHBoxLayout;
    dropdown_cell->setContentsMargins(m(10), m(10), m(10), m(10));
    dropdown_cell->addWidget(dropdown_frame, 0, Qt::AlignHCenter | Qt::AlignBottom);
    window_layout->addLayout(dropdown_cell, 0);
    // Widgets the hook makes should be direct children of dropdown_frame: set_reading_tab_order
    // looks for them there and no deeper.
    if (hooks_.build_selectors)
        hooks_.build_selectors(dropdown_frame, grid);
}

void MainWindow::build_band(QVBoxLayout* container)
{
    const auto m = [this](int base) { return gui::scaled_margin(base, scale_); };
    // The band under the link box: token button left, download button right, the status
    // label above the progress bar between them.
    auto* band = new QGridLayout;
    band->setContentsMargins(0, 0, 0, 0);
    band->setSpacing(0);
    // Only the middle column grows, which keeps the two buttons at the outer edges of the band.
    band->setColumnStretch(1, 1);
    container->addLayout(band);

    token_btn = new QPushButton(QStringLiteral("设置 Token"), container_frame);
    token_btn->setObjectName(QStringLiteral("token_btn"));
    add_inner_padding(token_btn, m(5));
    // Spans both rows, so the button is centred against the status label and the bar together.
    add_padded(band, token_btn, 0, 0, 2, m(5), m(5), Qt::AlignLeft | Qt::AlignVCenter);
    connect(token_btn, &QPushButton::clicked, this, [this] {
        if (hooks_.on_token_button)
            hooks_.on_token_button();
    });

    download_btn = new QPushButton(QStringLiteral("下载"), container_frame);
    download_btn->setObjectName(QStringLiteral("download_btn"));
    add_inner_padding(download_btn, m(5));
    add_padded(band, download_btn, 0, 2, 2, m(5), m(5), Qt::AlignRight | Qt::AlignVCenter);
    connect(download_btn, &QPushButton::clicked, this, [this] {
        if (hooks_.on_download_button)
            hooks_.on_download_button();
    });

    download_progress_bar = new QProgressBar(container_frame);
    download_progress_bar->setObjectName(QStringLiteral("download_progress_bar"));
    download_progress_bar->setAccessibleName(QStringLiteral("下载进度"));
    download_progress_bar->setOrientation(Qt::Horizontal);
    // The same 0 to 100 that set_progress clamps to.
    download_progress_bar->setRange(0, 100);
    download_progress_bar->setValue(0);
    download_progress_bar->setTextVisible(false);
    // At scale 1.5 this is 187.5, rounded up to 188 pixels.
    download_progress_bar->setFixedWidth(gui::progress_bar_length(scale_));
    add_inner_padding(download_progress_bar, m(5));

    progress_label = new QLabel(QStringLiteral("等待下载"), container_frame);
    progress_label->setObjectName(QStringLiteral("progress_label"));
    progress_label->setAlignment(Qt::AlignCenter);

    add_padded(band, progress_label, 0, 1, 1, m(5), m(5), Qt::AlignHCenter | Qt::AlignBottom);
    // A label and a progress bar have no clicked signal, so eventFilter watches both for mouse
    // releases.
    download_progress_bar->installEventFilter(this);
    progress_label->installEventFilter(this);
    // A shortcut's default context is its window, so the keys work whichever of the window's
    // widgets has the focus, the link box included.
    auto* list_shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+J")), this);
    connect(list_shortcut, &QShortcut::activated, this, [this] {
        if (hooks_.open_download_list)
            hooks_.open_download_list(true);
    });
    add_padded(band, download_progress_bar, 1, 1, 1, m(40), m(10), Qt::AlignHCenter | Qt::AlignBottom);
}

QList<QWidget*> MainWindow::build_row_under_selectors(QVBoxLayout* window_layout)
{
    const auto m = [this](int base) { return gui::scaled_margin(base, scale_); };
    // The row under the selectors (the level button, then the search field) reads after them,
    // and is tabbed to after them.
    QList<QWidget*> under_selectors;
    // What a hook returns goes straight into the layout and the tab order, so a hook that is set
    // must return a widget.
    if (hooks_.build_level_button)
        under_selectors.push_back(hooks_.build_level_button(this));
    if (hooks_.build_search)
        under_selectors.push_back(hooks_.build_search(this));
    // With neither hook set no layout is added, and so no empty strip of margin under the
    // selectors.
    if (!under_selectors.isEmpty()) {
        auto* search_cell = new QHBoxLayout;
        search_cell->setContentsMargins(m(10), 0, m(10), m(10));
        search_cell->setSpacing(m(10));
        // Equal stretches at both ends keep the group centred at its natural width.
        search_cell->addStretch(1);
        for (QWidget* widget : under_selectors)
            search_cell->addWidget(widget, 0, Qt::AlignVCenter);
        search_cell->addStretch(1);
        window_layout->addLayout(search_cell, 0);
    }
    return under_selectors;
}

void MainWindow::set_reading_tab_order(const QList<QWidget*>& under_selectors)
{
    // The selectors are built before the buttons, so creation order would put them first.
    QList<QWidget*> order{url_text, token_btn, download_btn};
    // Direct children only, so the inner parts of a compound widget do not become stops of their
    // own. They come in the order they were created.
    for (QWidget* child : dropdown_frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Leaves out labels and other widgets that the Tab key does not stop at.
        if (child->focusPolicy() & Qt::TabFocus)
            order.push_back(child);
    }
    order += under_selectors;
    // setTabOrder links one pair at a time, so the pairs must run from front to back, each
    // starting at the widget just placed: first to second, then second to third.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void MainWindow::build_link_box()
{
    url_text = new QPlainTextEdit(container_frame);
    url_text->setObjectName(QStringLiteral("url_text"));
    url_text->setAccessibleName(QStringLiteral("资源链接"));
    url_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A long address offers few word breaks; breaking anywhere keeps all of it in view with no
    // horizontal scroll bar.
    url_text->setWordWrapMode(QTextOption::WrapAnywhere);
    url_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    url_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the buttons; a link never holds a tab character.
    url_text->setTabChangesFocus(true);
    // A drop on the box goes to the window, which appends the links it finds in it.
    url_text->setAcceptDrops(false);
    // Both callbacks use this window, and the dropper is its child, so it does not outlive the
    // window. It reads the box to skip links already there, then appends in slices of several
    // lines.
    link_dropper_ = new LinkDropper(
        portal_host_, [this] { return link_text(); }, [this](const QString& links) { append_link(links); }, this);
    link_dropper_->setObjectName(QStringLiteral("link_dropper"));

    set_character_cell_size(*url_text, kLinkBoxColumns, kLinkBoxLines);

    context_menu = make_edit_menu(*this, QStringLiteral("context_menu"), *url_text,
                                  {{QStringLiteral("剪切 (Ctrl + X)"), &QPlainTextEdit::cut},
                                   {QStringLiteral("复制 (Ctrl + C)"), &QPlainTextEdit::copy},
                                   {QStringLiteral("粘贴 (Ctrl + V)"), &QPlainTextEdit::paste}});
    // popup returns at once, without running an event loop of its own as exec would.
    on_right_press(*url_text, [this](const QPoint& position) { context_menu->popup(position); });
}

QString MainWindow::link_text() const
{
    // Paragraphs come back separated by '\n', which lets callers split the text into one link per
    // line.
    return url_text->toPlainText();
}

void MainWindow::set_download_enabled(bool enabled)
{
    download_btn->setEnabled(enabled);
}

void MainWindow::set_progress(double percent, const QString& text)
{
    // The bar takes whole percentages within its range; a batch can pass 100 % when some files
    // have no size, and the bar then stays full while the label shows the true figure.
    const double bounded = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    // The cast truncates, so 99.9 shows as 99 and the bar fills only at 100. NaN and infinity have
    // become 0 by here; converting either to int would be undefined.
    download_progress_bar->setValue(static_cast<int>(bounded));
    progress_label->setText(text);
}

void MainWindow::open_token_window()
{
    if (hooks_.open_token_window)
        hooks_.open_token_window();
}

// Token windows are this window's children, by their object name.
bool MainWindow::token_window_open() const
{
    // A token window that was hidden but not destroyed is still found here, hence the test for
    // visibility below.
    const QList<QWidget*> windows = findChildren<QWidget*>(QStringLiteral("token_window"), Qt::FindDirectChildrenOnly);
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* w) { return w->isVisible(); });
}

void MainWindow::open_download_list()
{
    // Passes false, where the shortcut and a click on the progress display pass true, so the hook
    // can tell a call from the program from the user's own request.
    if (hooks_.open_download_list)
        hooks_.open_download_list(false);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    const bool progress_display = watched == download_progress_bar || watched == progress_label;
    // The release is not consumed: the base class gets it next, and the bar or label then handles
    // it as usual.
    if (progress_display && event->type() == QEvent::MouseButtonRelease && hooks_.open_download_list)
        hooks_.open_download_list(true);
    return QWidget::eventFilter(watched, event);
}

void MainWindow::append_link(const QString& link)
{
    // A cursor of its own, so the text goes to the end wherever the user's caret stands in the
    // box.
    QTextCursor cursor(url_text->document());
    cursor.movePosition(QTextCursor::End);
    // The separator comes first and only when the box holds text, so no blank line appears at the
    // top. link may itself hold several lines: "a\nb" in an empty box gives two, and "c" after
    // that a third.
    cursor.insertText(url_text->document()->isEmpty() ? link : QStringLiteral("\n") + link);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends no drop for a drag that was not accepted here. Only the kind of data is tested;
    // whether it holds links is found out after the drop, as that can mean reading files.
    if (event->mimeData()->hasText() || event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    // take copies the text and addresses before it returns, as the event's data does not last.
    // With hooks_.ui null it also does the search here, on this thread.
    link_dropper_->take(*event->mimeData(), hooks_.ui);
    event->acceptProposedAction();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // With no handler the window closes like any other. With one, closing is left to it, and the
    // event is refused if the handler returns.
    if (!hooks_.on_closing) {
        event->accept();
        return;
    }
    hooks_.on_closing();
    // Still here: the process could not be ended, and the window stays open.
    event->ignore();
}

}  // namespace venquil::gui
