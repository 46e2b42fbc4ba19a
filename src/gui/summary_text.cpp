#include "gui/summary_text.h"

#include "downloads/batch_table.h"
#include "downloads/file_names.h"

#include <QStringList>

#include <algorithm>

namespace venquil::gui {

using downloads::join_folder;

SummaryBox summary_box(const BatchSummary& summary, bool windows)
{
    SummaryBox box;
    box.title = QStringLiteral("下载完成");
    box.text = QStringLiteral("文件已下载到：") + summary_folder(summary, windows);
    if (summary.cancelled > 0)
        box.text += QStringLiteral("\n已取消 %1 个文件").arg(summary.cancelled);
    if (summary.failed_urls.empty())
        return box;
    QStringList failed;
    for (std::size_t i = 0; i < summary.failed_urls.size(); ++i)
        failed.push_back(QString::fromStdString(summary.failed_urls[i]) + summary.failed_notes[i]);
    box.warning = true;
    box.text += QStringLiteral("\n以下链接下载失败：\n") + failed.join(QLatin1Char('\n'));
    return box;
}

QString summary_folder(const BatchSummary& summary, bool windows)
{
    // Read as the folder of a file in it, so that a trailing separator reads as before.
    if (!summary.folder.isEmpty())
        return folder_of(join_folder(summary.folder, QStringLiteral("_"), windows), windows);
    return folder_of(summary.save_path, windows);
}

QString folder_of(const QString& path, bool windows)
{
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (windows)
        cut = std::max(cut, path.lastIndexOf(QLatin1Char('\\')));
    if (cut < 0)
        return {};
    const QString folder = path.left(cut);
    // "/book.pdf" and "C:\book.pdf" lie in a root, which keeps its separator.
    if (folder.isEmpty() || (windows && folder.endsWith(QLatin1Char(':'))))
        return path.left(cut + 1);
    return folder;
}

}  // namespace venquil::gui
