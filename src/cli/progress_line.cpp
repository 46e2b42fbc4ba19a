/*
 * Builds the text the download command shows: one final line for a file's end, and a progress line
 * summed over the current rows. Nothing is printed here; the caller decides where the text goes.
 * final_line depends on its argument alone, while ProgressLine keeps rate samples between calls,
 * so one object has to serve the whole batch.
 */
#include "cli/progress_line.h"

#include "downloads/format_bytes.h"

#include <algorithm>

namespace venquil::cli {

using downloads::FileRow;

std::optional<QString> final_line(const downloads::FileEnd& end)
{
    using downloads::FileOutcome;
    const FileRow& row = end.row;
    const QString tab = QStringLiteral("\t");
    switch (end.outcome) {
    case FileOutcome::saved:
        return QStringLiteral("完成") + tab + row.save_path;
    case FileOutcome::up_to_date:
        return QStringLiteral("已跳过") + tab + row.save_path;
    case FileOutcome::failed:
    case FileOutcome::refused:
        // The page link stands in when the file ended without a title, so that the failure can
        // still be told apart.
        return QStringLiteral("失败") + tab + (row.title.isEmpty() ? row.page_link : row.title) + tab + downloads::reason_text(row.reason);
    case FileOutcome::unresolvable:
        return QStringLiteral("失败") + tab + row.page_link + tab + QStringLiteral("无法解析");
    case FileOutcome::duplicate:
        // The book of an earlier line: left out, not a file of the batch.
        return QStringLiteral("已跳过") + tab + row.page_link + tab + QStringLiteral("重复");
    case FileOutcome::cancelled:
    case FileOutcome::paused:
        break;
    }
    return std::nullopt;
}

namespace {

// Columns the text takes on a terminal: CJK and full-width forms take two.
int columns_of(const QString& text)
{
    int width = 0;
    for (const QChar c : text)
        width += c.unicode() >= 0x1100 && !c.isLowSurrogate() ? 2 : 1;
    return width;
}

}  // namespace

QString ProgressLine::update(const std::vector<FileRow>& rows, int columns)
{
    // Sampled first, because the speed and the time left below are read from these rates.
    rates_.sample(downloads::TransferRates::Clock::now(), rows);
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    const auto done = std::count_if(rows.begin(), rows.end(), [](const FileRow& row) { return !downloads::unfinished(row.state); });
    for (const FileRow& row : rows) {
        bytes += row.downloaded;
        // A row whose total is unknown (0) or too small counts what it already has, which keeps
        // bytes from exceeding total. Rows of 300 of 0 and 100 of 500 give 400 of 800, 50%.
        total += std::max(row.total, row.downloaded);
    }
    QString line = QStringLiteral("%1/%2 个文件  %3").arg(done).arg(rows.size()).arg(downloads::format_bytes(bytes));
    // Until a byte or a size is known there is nothing to divide by, and the percentage is left
    // out. The division rounds down: 199 of 200 shows 99%.
    if (total > 0) {
        line += QStringLiteral(" / %1  %2%").arg(downloads::format_bytes(total)).arg(bytes * 100 / total);
    }
    const QString speed = downloads::speed_text(rates_.total_speed());
    if (!speed.isEmpty())
        line += QStringLiteral("  ") + speed;
    if (const auto left = rates_.time_left(); left && done < static_cast<long>(rows.size()))
        line += QStringLiteral("  剩余 ") + downloads::duration_text(*left);
    // A line wider than the terminal would wrap, and the next one would no longer overwrite it.
    while (columns > 0 && columns_of(line) >= columns && !line.isEmpty())
        line.chop(1);
    // With columns given, the line now takes at most columns - 1 by columns_of, 79 of 80; with 0
    // it is not cut.
    return line;
}

}  // namespace venquil::cli
