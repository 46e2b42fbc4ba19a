/*
 * Holds the rows of earlier batches as a shared list that is never altered in place, and writes
 * them after the current batch's rows to the store. Each edit builds a new list under mutex_,
 * swaps it in through set_earlier and calls changed once the lock is let go. That raises dirty_,
 * which save lowers before it collects the rows and writes them with mutex_ free.
 */
#include "downloads/download_history.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <thread>

namespace venquil::downloads {

namespace {

bool same_row(const FileRow& a, const FileRow& b)
{
    return a.batch == b.batch && a.page_link == b.page_link && a.save_path == b.save_path;
}

}  // namespace

DownloadHistory::DownloadHistory(QString file_path, CurrentRows current, std::function<void()> changed)
    : store_(std::move(file_path)), current_(std::move(current)), changed_(std::move(changed))
{
    std::vector<FileRow> rows = store_.load();
    for (FileRow& row : rows) {
        if (unfinished(row.state))
            row.state = FileState::paused;
        // Seeds new_batch_id, so that new numbers stay above the loaded ones even if the clock was
        // set back.
        last_batch_ = std::max(last_batch_, row.batch);
    }
    // Newest batch first, whatever order the file had.
    std::stable_sort(rows.begin(), rows.end(), [](const FileRow& a, const FileRow& b) { return a.batch > b.batch; });
    set_earlier(std::move(rows));
}

void DownloadHistory::set_earlier(std::vector<FileRow> rows)
{
    cap_history(rows);
    // A new list replaces the old one: whoever got it from earlier, or a running save, goes on
    // reading it without the lock.
    earlier_ = std::make_shared<const std::vector<FileRow>>(std::move(rows));
}

std::shared_ptr<const std::vector<FileRow>> DownloadHistory::earlier() const
{
    std::lock_guard lock(mutex_);
    return earlier_;
}

std::size_t DownloadHistory::unfinished_count() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(earlier_->begin(), earlier_->end(), [](const FileRow& r) { return unfinished(r.state); }));
}

std::vector<FileRow> DownloadHistory::take_unfinished()
{
    std::vector<FileRow> taken;
    std::vector<FileRow> kept;
    {
        std::lock_guard lock(mutex_);
        for (const FileRow& row : *earlier_)
            (unfinished(row.state) ? taken : kept).push_back(row);
        set_earlier(std::move(kept));
    }
    changed();
    return taken;
}

std::vector<FileRow> DownloadHistory::take(const std::vector<FileRow>& rows)
{
    std::vector<FileRow> taken;
    std::vector<FileRow> kept;
    {
        std::lock_guard lock(mutex_);
        for (const FileRow& row : *earlier_) {
            // Duplicates of a wanted row are all taken; a wanted row that matches nothing is
            // ignored.
            const bool wanted = std::any_of(rows.begin(), rows.end(), [&](const FileRow& r) { return same_row(r, row); });
            (wanted ? taken : kept).push_back(row);
        }
        set_earlier(std::move(kept));
    }
    changed();
    return taken;
}

void DownloadHistory::add_batch(std::vector<FileRow> rows)
{
    if (rows.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        rows.insert(rows.end(), earlier_->begin(), earlier_->end());
        set_earlier(std::move(rows));
    }
    changed();
}

void DownloadHistory::clear_finished()
{
    {
        std::lock_guard lock(mutex_);
        std::vector<FileRow> kept;
        for (const FileRow& row : *earlier_) {
            if (row.state != FileState::finished && row.state != FileState::up_to_date)
                kept.push_back(row);
        }
        set_earlier(std::move(kept));
    }
    changed();
}

// Called after every chunk: a flag and, once per save, a call.
void DownloadHistory::changed()
{
    // exchange returns the old flag, so only the first change since a save calls changed_. Without
    // a file path the flag is never raised, and save returns at once.
    if (!store_.file_path().isEmpty() && !dirty_.exchange(true) && changed_)
        changed_();
}

std::uint64_t DownloadHistory::new_batch_id()
{
    std::lock_guard lock(mutex_);
    // With last_batch_ at 1000 and the clock at 900 the result is 1001; two calls within one
    // millisecond differ for the same reason.
    last_batch_ = std::max<std::uint64_t>(last_batch_ + 1, static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch()));
    return last_batch_;
}

void DownloadHistory::save()
{
    std::lock_guard saving(saving_);
    // Lowered before the rows are read: a change during the save raises it again, and the next
    // save writes it.
    if (!dirty_.exchange(false))
        return;
    std::shared_ptr<const std::vector<FileRow>> earlier;
    {
        std::lock_guard lock(mutex_);
        earlier = earlier_;
    }
    const auto start = std::chrono::steady_clock::now();
    // Called without mutex_, so current_ may itself use the methods here that lock it.
    std::vector<FileRow> rows = current_ ? current_() : std::vector<FileRow>();
    rows.insert(rows.end(), earlier->begin(), earlier->end());
    const std::size_t count = std::min(rows.size(), HistoryStore::kMaxRows);
    store_.save(std::move(rows));
    std::lock_guard lock(mutex_);
    ++writes_.files;
    writes_.items += count;
    writes_.by = std::this_thread::get_id();
    writes_.time += std::chrono::steady_clock::now() - start;
}

FileWrites DownloadHistory::writes() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace venquil::downloads
