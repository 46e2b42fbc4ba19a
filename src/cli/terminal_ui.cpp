#include "cli/terminal_ui.h"

#include "cli/command_line.h"
#include "downloads/file_names.h"

namespace venquil::cli {

namespace {

// The list of links that named no book: each link's own line on stdout says the same.
bool said_by_file_lines(const QString& text)
{
    return text.startsWith(QStringLiteral("以下“行”无法解析"));
}

}  // namespace

void TerminalDialogs::information(const QString& title, const QString& text)
{
    // "提示": the folder mode the window announces is the command's own choice.
    if (title == QStringLiteral("提示") || said_by_file_lines(text))
        return;
    print_err(title + QStringLiteral("：") + text);
}

void TerminalDialogs::warning(const QString& title, const QString& text)
{
    if (!said_by_file_lines(text))
        print_err(title + QStringLiteral("：") + text);
}

void TerminalDialogs::error(const QString& title, const QString& text)
{
    // Every transfer of the batch meets the same refusal; once is enough to read.
    const bool refusal = title == QStringLiteral("授权失败");
    if (refusal && token_refused_)
        return;
    token_refused_ = token_refused_ || refusal;
    print_err(title + QStringLiteral("：") + text);
}

QString TerminalDialogs::choose_save_path(const QString& initial_name, const QString&, const QStringList&)
{
    return save_path_.isEmpty() ? downloads::join_folder(folder_, initial_name, false) : save_path_;
}

void TerminalView::open_token_window()
{
    if (told_)
        return;
    told_ = true;
    print_err(QStringLiteral("请用 “venquil-cli token set” 保存新的 access_token，或设置环境变量 VENQUIL_ACCESS_TOKEN。"));
}

}  // namespace venquil::cli
