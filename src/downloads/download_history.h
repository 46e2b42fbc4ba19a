#pragma once

#include "downloads/download_list.h"
#include "downloads/history_store.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace venquil::downloads {

// The rows of earlier batches, as the last runs left them, and the saving of the whole list
// (the current batch's rows first) to its HistoryStore. Saving runs on a thread of its own, at
// most once a second, so that no transfer nor batch ever waits for the disk.
// Every call may come from any thread and returns at once.
class DownloadHistory {
public:
    // The current batch's rows, newest first, for a save; called on the saving thread.
    using CurrentRows = std::function<std::vector<FileRow>()>;

    // file_path empty: nothing is read or kept. Rows that were on their way when the last run
    // ended are paused now: nothing runs them.
    DownloadHistory(QString file_path, CurrentRows current);
    // Saves what is pending and stops the saving thread.
    ~DownloadHistory();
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

    // The list has changed: it is saved within about a second.
    void changed();
    // Writes the list as it is now and returns once it is on disk (a command line ends the
    // process right after, with no time for the saving thread).
    void flush();
    // A number for a new batch, later than every batch kept.
    std::uint64_t new_batch_id();

    // Time spent writing so far (the benchmark's figure).
    std::chrono::nanoseconds write_time() const { return std::chrono::nanoseconds(write_ns_.load()); }
    static constexpr std::chrono::milliseconds kSaveInterval{1000};

private:
    void save_loop();
    // One save of the whole list; saves from two threads follow each other.
    void save_now();
    void set_earlier(std::vector<FileRow> rows);  // under mutex_

    const HistoryStore store_;
    const CurrentRows current_;
    mutable std::mutex mutex_;
    // Held for a whole save, before mutex_: a later save never lands before an earlier one.
    std::mutex saving_;
    std::condition_variable wake_;
    std::shared_ptr<const std::vector<FileRow>> earlier_;  // under mutex_
    std::uint64_t last_batch_ = 0;                         // under mutex_
    bool stopping_ = false;                                // under mutex_
    std::atomic<bool> dirty_{false};
    std::atomic<std::int64_t> write_ns_{0};
    std::thread saver_;
};

}  // namespace venquil::downloads
