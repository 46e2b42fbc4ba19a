/*
 * Formats a batch's summed figures and hands the newest to the front on the UI thread. publish
 * stores them under the mutex and posts show only when no earlier post is still waiting; show then
 * reads whatever is newest.
 */
#include "downloads/progress_refresh.h"

#include "core/ui_seam.h"
#include "downloads/batch_front.h"
#include "downloads/format_bytes.h"

namespace venquil::downloads {

double progress_percent(const ProgressFigures& figures)
{
    return static_cast<double>(figures.downloaded) / static_cast<double>(figures.total) * 100.0;
}

QString progress_text(const ProgressFigures& figures)
{
    return format_bytes(figures.downloaded) + QLatin1Char('/') + format_bytes(figures.total) + QStringLiteral(" (")
        + QString::number(progress_percent(figures), 'f', 2) + QStringLiteral("%) 已下载 ")
        + QString::number(figures.finished) + QLatin1Char('/') + QString::number(figures.records);
}

ProgressRefresh::ProgressRefresh(core::UiSeam& ui, BatchFront& front)
    : ui_(ui), front_(front), shown_(front.shows_progress())
{
}

void ProgressRefresh::publish(std::uint64_t sequence, const ProgressFigures& figures)
{
    if (!shown_)
        return;
    {
        std::lock_guard lock(mutex_);
        // sequence_ starts at 0, so a sequence must be at least 1 to be taken.
        if (sequence <= sequence_)
            return;
        sequence_ = sequence;
        latest_ = figures;
        if (queued_)
            return;
        queued_ = true;
        ++tasks_queued_;
    }
    ui_.post([this] { show(); });
}

std::uint64_t ProgressRefresh::tasks_queued() const
{
    std::lock_guard lock(mutex_);
    return tasks_queued_;
}

void ProgressRefresh::show()
{
    ProgressFigures figures;
    {
        std::lock_guard lock(mutex_);
        figures = latest_;
        // Cleared under the same lock as the copy and before the front draws: figures published
        // from here on post a task of their own.
        queued_ = false;
    }
    front_.progress(figures);
}

}  // namespace venquil::downloads
