/*
 * Shows a download batch on the terminal and ends the event loop when the batch is over. Each
 * file's end is counted and printed to stdout, while a timer redraws the progress line on stderr
 * in between. Once as many files have ended as were asked for, the loop is left and status gives
 * the command's result.
 */
#include "cli/terminal_front.h"

#include "cli/arguments.h"
#include "downloads/file_names.h"

#include <QCoreApplication>

#include <cstdio>

namespace venquil::cli {

using downloads::FileOutcome;

QString TerminalFront::choose_save_path(const QString& file_name)
{
    return save_path_.isEmpty() ? downloads::join_folder(folder_, file_name, false) : save_path_;
}

void TerminalFront::token_refused()
{
    // Told once, however many files meet the refusal.
    if (token_refused_)
        return;
    token_refused_ = true;
    print_err(QStringLiteral("授权失败：access_token 可能已过期或无效，请重新设置后再试！"));
    print_err(QStringLiteral("请用 “venquil-cli token set” 保存新的 access_token，或设置环境变量 VENQUIL_ACCESS_TOKEN。"));
}

void TerminalFront::show_progress(std::function<std::vector<downloads::FileRow>()> rows, int columns)
{
    // Without a terminal rows_ stays empty and the timer never starts; file_ended tests rows_
    // before its last drawing.
    if (columns <= 0)
        return;
    rows_ = std::move(rows);
    columns_ = columns;
    QObject::connect(&timer_, &QTimer::timeout, [this] { draw_progress(false); });
    timer_.start(100);
}

// A file's end is final for the command: it pauses none. Its file and its resume entry are on
// disk by then, so once every file has ended nothing is left to do.
void TerminalFront::file_ended(const downloads::FileEnd& end)
{
    if (end.outcome == FileOutcome::paused)
        return;
    // Duplicates and cancelled files count too; leaving one out would keep ended_ below files_ and
    // the loop running.
    ++ended_;
    failed_ = failed_ || end.outcome == FileOutcome::failed || end.outcome == FileOutcome::refused
        || end.outcome == FileOutcome::unresolvable;
    if (const std::optional<QString> line = final_line(end)) {
        // Otherwise the file's line would be written onto the end of the progress line.
        clear_progress();
        print_out(*line);
    }
    if (ended_ < files_)
        return;
    if (rows_)
        draw_progress(true);
    timer_.stop();
    // The loop's own result is not the command's; that comes from status.
    QCoreApplication::exit(0);
}

int TerminalFront::status() const
{
    // Comes before failed_, so a refused token gives 3 even when files failed as well.
    if (token_refused_)
        return kTokenRefused;
    return failed_ ? kFailed : kAllWhole;
}

void TerminalFront::clear_progress()
{
    if (shown_)
        std::fputs("\r\033[K", stderr);
    shown_ = false;
}

void TerminalFront::draw_progress(bool last)
{
    const QString line = progress_.update(rows_(), columns_);
    // Overwrites the line in place; the erase at the end removes what a longer earlier line left.
    std::fputs(("\r" + line.toUtf8() + "\033[K").constData(), stderr);
    if (last)
        std::fputc('\n', stderr);
    std::fflush(stderr);
    // The last line is closed by a line break and stays on screen, so clear_progress must not
    // erase after it.
    shown_ = !last;
}

}  // namespace venquil::cli
