#include "gui/token_window.h"

#include "core/dialogs.h"
#include "core/main_view.h"
#include "core/thread_it.h"
#include "core/ui_seam.h"
#include "gui/fonts.h"
#include "gui/text_box.h"
#include "platform/token_keyring.h"
#include "token/help_text.h"
#include "token/token_store.h"
#include "token/token_text.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace venquil::gui {

namespace {

constexpr int kFramePadding = 20;
constexpr int kWidgetSpacing = 5;
constexpr int kTokenBoxColumns = 50;
constexpr int kTokenBoxLines = 4;

// A themed frame that fills window, with the fixed inner margin; returns its layout.
QVBoxLayout* add_padded_frame(QWidget* window)
{
    auto* window_layout = new QVBoxLayout(window);
    window_layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(window);
    window_layout->addWidget(frame);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(kFramePadding, kFramePadding, kFramePadding, kFramePadding);
    layout->setSpacing(0);
    return layout;
}

// Stacks widget centred at its natural size, with the spacing above and below it.
void add_stacked(QVBoxLayout* layout, QWidget* widget)
{
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(0, kWidgetSpacing, 0, kWidgetSpacing);
    cell->addWidget(widget, 0, Qt::AlignHCenter);
    layout->addLayout(cell);
}

// Points follow the program's points-to-pixels factor, as every other font does.
QFont label_font(double scale)
{
    return gui::yahei_font(10, scale);
}

// The help text box is this many characters of its font's "0" wide.
constexpr int kHelpTextColumns = 92;

// The height that text takes in a plain-text box of the given inner width, laid out line by
// line as the box does (word boundaries first, leading included).
int wrapped_height(const QString& text, const QFont& font, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    qreal height = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            height += line.height();
        }
        layout.endLayout();
    }
    return static_cast<int>(std::ceil(height));
}

}  // namespace

QString no_keyring_note()
{
    return QStringLiteral("未找到系统密钥环：Token 仅在本次运行中有效。");
}

QString saved_message(const std::string& os_name, bool kept)
{
    if (os_name == "Windows") {
        return QStringLiteral("Access Token 已保存！\n已写入注册表：\n"
                              "HKEY_CURRENT_USER\\Software\\Lumarok\\AccessToken");
    }
    // Whenever the keyring did not store it (none there, locked, its prompt dismissed, an
    // error), the box says the token lasts for this run only.
    if (os_name == "Linux") {
        return kept ? QStringLiteral("Access Token 已保存！\n已写入系统密钥环（Secret Service）：\n")
                + QString::fromUtf8(platform::kKeyringItemLabel)
                    : no_keyring_note();
    }
    return QStringLiteral("Access Token 已保存！");
}

QWidget* open_access_token_window(const TokenWindowContext& context)
{
    return new TokenWindow(context);
}

TokenWindow::TokenWindow(TokenWindowContext context) : QWidget(context.root, Qt::Window), context_(std::move(context))
{
    setObjectName(QStringLiteral("token_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("设置 Access Token"));
    // Qt hands a window its parent's icon; on Windows the program's icon belongs to the main
    // window alone, so this window and its help windows keep the toolkit's default.
    if (context_.os_name == "Windows")
        setWindowIcon(QIcon());

    QVBoxLayout* layout = add_padded_frame(this);

    auto* label = new QLabel(QStringLiteral("请粘贴从浏览器获取的 Access Token："), this);
    label->setObjectName(QStringLiteral("token_label"));
    label->setFont(label_font(context_.scale));
    add_stacked(layout, label);

    token_text = new QPlainTextEdit(this);
    token_text->setObjectName(QStringLiteral("token_text"));
    token_text->setAccessibleName(QStringLiteral("Access Token"));
    token_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Word boundaries first; a token longer than a line still wraps.
    token_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    set_character_cell_size(*token_text, kTokenBoxColumns, kTokenBoxLines);
    add_stacked(layout, token_text);

    keyring_note = new QLabel(no_keyring_note(), this);
    keyring_note->setObjectName(QStringLiteral("keyring_note"));
    keyring_note->hide();
    add_stacked(layout, keyring_note);

    save_btn = new QPushButton(QStringLiteral("保存"), this);
    save_btn->setObjectName(QStringLiteral("save_btn"));
    connect(save_btn, &QPushButton::clicked, this, &TokenWindow::save_token);
    add_stacked(layout, save_btn);

    help_btn = new QPushButton(QStringLiteral("如何获取？"), this);
    help_btn->setObjectName(QStringLiteral("help_btn"));
    connect(help_btn, &QPushButton::clicked, this, &TokenWindow::show_token_help);
    add_stacked(layout, help_btn);
    layout->addStretch(1);

    token_context_menu = make_edit_menu(*this, QStringLiteral("token_context_menu"), *token_text,
                                        {{QStringLiteral("剪切 (Ctrl+X)"), &QPlainTextEdit::cut},
                                         {QStringLiteral("复制 (Ctrl+C)"), &QPlainTextEdit::copy},
                                         {QStringLiteral("粘贴 (Ctrl+V)"), &QPlainTextEdit::paste}});
    on_right_press(*token_text, [this](const QPoint& position) { show_token_menu(position); });
    // Return is taken before the box sees it.
    token_text->installEventFilter(this);

    centre_and_raise();
    check_keyring();
}

void TokenWindow::check_keyring()
{
    // A keyring that does not answer takes its whole time-out to say so.
    core::thread_it([tokens = context_.tokens, ui = context_.ui, self = QPointer<TokenWindow>(this)] {
        const bool keeps = tokens->keeps_between_runs();
        ui->post([self, keeps] {
            if (self.isNull())
                return;
            self->keyring_note->setVisible(!keeps);
            emit self->keyring_checked(keeps);
        });
    });
}

void TokenWindow::centre_and_raise()
{
    layout()->activate();
    adjustSize();
    const int w = width();
    const int h = height();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screen_size = screen != nullptr ? screen->geometry().size() : QSize(w, h);
    resize(w, h);
    move(screen_size.width() / 2 - w / 2, screen_size.height() / 2 - h / 2);
    show();
    raise();
    activateWindow();
}

bool TokenWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == token_text && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Shift+Return is swallowed as well: neither a save nor a line break.
            if (!key->modifiers().testFlag(Qt::ShiftModifier))
                return_save_token();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TokenWindow::show_token_menu(const QPoint& position)
{
    token_context_menu->popup(position);
}

void TokenWindow::return_save_token()
{
    save_token();
}

void TokenWindow::save_token()
{
    if (saving_)
        return;
    const std::optional<QString> token = token::accepted_token(token_text->toPlainText());
    if (!token) {
        context_.dialogs->warning(QStringLiteral("警告"), QStringLiteral("请输入有效的 Access Token！"));
        return;
    }
    show_saving();
    // The keyring may take up to its time-out: the save waits on a worker, the window stays
    // usable. The box follows even when the window was closed meanwhile, since the token was saved.
    core::thread_it([context = context_, self = QPointer<TokenWindow>(this), token = token->toStdString()] {
        const bool kept = context.tokens->set_access_token(token);
        context.ui->post([context, self, kept] {
            context.main_view->set_download_enabled(true);
            if (context.on_saved)
                context.on_saved();
            context.dialogs->information(QStringLiteral("提示"), saved_message(context.os_name, kept));
            if (self.isNull())
                return;
            // Destroying the window also destroys its help windows, its children.
            self->hide();
            self->deleteLater();
        });
    });
}

void TokenWindow::show_saving()
{
    saving_ = true;
    save_btn->setText(QStringLiteral("正在保存…"));
    save_btn->setEnabled(false);
    token_text->setReadOnly(true);
}

void TokenWindow::show_token_help()
{
    (new HelpWindow(this, context_.login_page))->show();
}

void TokenWindow::closeEvent(QCloseEvent* event)
{
    context_.main_view->set_download_enabled(true);
    event->accept();
}

HelpWindow::HelpWindow(QWidget* token_window, const QString& login_page) : QWidget(token_window, Qt::Window)
{
    setObjectName(QStringLiteral("help_win"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("如何获取 Access Token"));

    QVBoxLayout* layout = add_padded_frame(this);
    help_text = new QPlainTextEdit(this);
    help_text->setObjectName(QStringLiteral("help_text"));
    help_text->setAccessibleName(QStringLiteral("获取方法说明"));
    help_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    help_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    help_text->insertPlainText(token::help_text(login_page));
    help_text->moveCursor(QTextCursor::Start);
    help_text->setReadOnly(true);
    help_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(help_text, 1);
    open_showing_all_lines();

    help_menu = make_edit_menu(*this, QStringLiteral("help_menu"), *help_text,
                               {{QStringLiteral("复制 (Ctrl+C)"), &QPlainTextEdit::copy}});
    on_right_press(*help_text, [this](const QPoint& position) { on_help_right_click(position); });
}

void HelpWindow::open_showing_all_lines()
{
    // Wide enough for the console code's longest line, tall enough for every wrapped line.
    const QFontMetrics metrics(help_text->font());
    const int margin = static_cast<int>(std::ceil(help_text->document()->documentMargin()));
    const int text_width = kHelpTextColumns * metrics.horizontalAdvance(QLatin1Char('0'));
    const int chrome = 2 * help_text->frameWidth() + 2 * margin;
    // The box counts a line as out of view one pixel before its bottom margin: one pixel more.
    const int text_height = wrapped_height(help_text->toPlainText(), help_text->font(), text_width) + 1;
    // A minimum only while the window takes its size: the user may still make it smaller.
    help_text->setMinimumSize(text_width + chrome, text_height + chrome);
    layout()->activate();
    adjustSize();
    help_text->setMinimumSize(0, 0);
}

void HelpWindow::on_help_right_click(const QPoint& position)
{
    help_menu->popup(position);
}

}  // namespace venquil::gui
