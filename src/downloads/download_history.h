#pragma once

#include "downloads/download_list.h"
#include "downloads/file_writes.h"
#include "downloads/history_store.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace venquil::downloads {

// The rows of earlier batches, as the last runs left them, and the saving of the whole list
// (the current batch's rows first) to its HistoryStore. A StateStore's writer saves it, so that
// no transfer nor batch ever waits for the disk. Every call may come from any thread and, but
// save, returns at once.
class DownloadHistory {
public:
    // The current batch's rows, newest first, for a save; called on the thread that saves.
    using CurrentRows = std::function<std::vector<FileRow>()>;

    // file_path empty: nothing is read or kept. Rows that were on their way when the last run
    // ended are paused now: nothing runs them. changed is called when the list has changed
    // since the last save (the store's writer is woken).
    DownloadHistory(QString file_path, CurrentRows current, std::function<void()> changed = {});
    DownloadHistory(const DownloadHistory&) = delete;
    DownloadHistory& operator=(const DownloadHistory&) = delete;

    std::shared_ptr<const std::vector<FileRow>> earlier() const;
    // The number of earlier rows still to come (paused, as loaded).
    std::size_t unfinished_count() const;
    // Takes out of the earlier rows those still to come, or those matching rows (by batch, link
    // and save path), to go on in a new batch.
    std::vector<FileRow> take_unfinished();
    std::vector<FileRow> take(const std::vector<FileRow>& rows);
    // A batch that is no longer the current one: its rows go first among the earlier ones.
    void add_batch(std::vector<FileRow> rows);
    // Drops the finished rows (finished, up to date).
    void clear_finished();

    // The list has changed (also after every chunk): it is written at the next save.
    void changed();
    // Writes the whole list, the current batch's rows as they stand, if it has changed since
    // the last save; one save at a time.
    void save();
    // A number for a new batch, later than every batch kept.
    std::uint64_t new_batch_id();

    const QString& file_path() const { return store_.file_path(); }
    FileWrites writes() const;

private:
    void set_earlier(std::vector<FileRow> rows);  // under mutex_

    const HistoryStore store_;
    const CurrentRows current_;
    const std::function<void()> changed_;
    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<FileRow>> earlier_;  // under mutex_
    std::uint64_t last_batch_ = 0;                         // under mutex_
    FileWrites writes_;                                    // under mutex_
    std::atomic<bool> dirty_{false};
    // Held for a whole save, before mutex_: a later save never lands before an earlier one.
    std::mutex saving_;
};

}  // namespace venquil::downloads
