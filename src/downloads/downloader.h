#pragma once

#include "downloads/batch_runner.h"
#include "downloads/batch_table.h"
#include "downloads/download_list.h"
#include "downloads/file_transfer.h"
#include "downloads/progress_refresh.h"
#include "downloads/state_store.h"
#include "downloads/transfer_slots.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace venquil::core {
class UiSeam;
}  // namespace venquil::core
namespace venquil::net {
class Session;
}  // namespace venquil::net
namespace venquil::service {
struct Endpoints;
}  // namespace venquil::service
namespace venquil::token {
class TokenStore;
}

namespace venquil::downloads {

class BatchFront;

// The links of a text, one a line (the link box's), blank lines left out.
QStringList link_lines(const QString& text);

// Download batches: the one current batch, which the download list looks at and acts on, and
// what every batch shares (the slots, the resume index, the progress display). A batch asks and
// tells its front (the window or the command line) through the UI seam; no lock is held while
// waiting for the front's thread.
class Downloader final : public BatchControl {
public:
    // Starts an operation elsewhere: spawn a batch's work on a new worker thread
    // (core::thread_it in the program); transfers a file's transfer as a task, on a pool of
    // kTransferThreads threads kept for every file (core::TaskPool in the program), so that no
    // file costs a thread of its own.
    using Spawn = std::function<void(std::function<void()>)>;

    Downloader(const net::Session& session, const service::Endpoints& endpoints, token::TokenStore& tokens,
               core::UiSeam& ui, BatchFront& front, const std::string& os_name,
               Spawn spawn, Spawn transfers, TransferOptions options = {});
    // Saves what is kept across runs and stops the state store's writer.
    ~Downloader() override;
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // One batch of links: where to save (the front is asked), one transfer per resolved link.
    // Runs on a worker of its own.
    void download(const QStringList& links);

    // The download list's view and actions on the current batch; calls for a batch that is no
    // longer the current one do nothing.
    BatchSnapshot snapshot() const override;
    void cancel(std::uint64_t batch, std::size_t row) override;
    void cancel_all(std::uint64_t batch) override;
    void retry_failed(std::uint64_t batch) override;
    void pause(std::uint64_t batch, std::size_t row) override;
    void pause_all(std::uint64_t batch) override;
    void continue_row(std::uint64_t batch, std::size_t row) override;
    void continue_all(std::uint64_t batch) override;
    void continue_earlier(const std::vector<FileRow>& rows) override;
    void clear_finished() override;

    // The files the last run left unfinished (the restart question's number), and their
    // continuation: one new batch to the same paths, each from what its temporary file holds.
    std::size_t unfinished_count() const;
    void continue_unfinished();
    // A new token was saved: the current batch's files refused with 授权失败 start again.
    void token_saved();
    // Time the history's writes took so far (the benchmark's figure).
    std::chrono::nanoseconds history_write_time() const { return history_.writes().time; }

    // Files transferred at once, of every batch; may change while batches run (under a lower
    // limit the files started last give way within about a second, keeping their bytes, and go
    // on from them before any file not yet begun).
    void set_concurrent_transfers(int limit) { slots_->set_limit(limit); }

    // Where the catalog places a book; set before the first batch (the front that has the
    // catalog sets it).
    void set_book_places(BookPlaceOf place_of) { place_of_ = std::move(place_of); }
    // Whether the batches that start from now save each book the catalog places below folders
    // after its place ("<folder>/小学/数学/…/<title>.pdf"); off at first. A batch keeps what it
    // started with. one_link_too: a batch of one link goes into the folder as well, without the
    // save dialog (the command line's --tree; the window asks where to save one link).
    void set_folder_tree(bool on, bool one_link_too = false)
    {
        folder_tree_ = on;
        one_link_in_tree_ = on && one_link_too;
    }

    // Returns once the resume index's changes so far and the download list's rows (the current
    // batch's as they stand) are on disk: the process may end right after, and the next run
    // resumes its files and lists its rows.
    void flush_state() { state_.flush(); }

    // A copy of the current table's records (for tests).
    std::vector<download_state> records() const;

    static constexpr int kConcurrentResolutions = BatchRunner::kConcurrentResolutions;
    // Files transferred at once unless set otherwise. Enough to fill a fast line over HTTP/1.1,
    // few enough that a second batch finds the first one's connections warm and that a server
    // is not asked for hundreds of connections by one user.
    static constexpr int kConcurrentTransfers = 16;
    // The most that may be set (the download list's 同时下载, the command line's -j).
    static constexpr int kMostConcurrentTransfers = 16;
    // The transfer pool's threads: a file that gives way to a lower 同时下载 waits for a slot
    // again on its thread, so as many again as may run at once, and a file that holds a slot
    // always finds a thread however many wait (the pool starts a thread only when none is idle).
    static constexpr int kTransferThreads = 2 * kMostConcurrentTransfers;

private:
    // Makes a new batch the current one; the one before reports nothing more.
    std::shared_ptr<BatchTable> begin_batch();
    // The current batch when its number is batch.
    std::shared_ptr<BatchTable> batch_numbered(std::uint64_t batch) const;
    // The batch's questions: the links, and a folder when there are several.
    void ask_and_run(const std::shared_ptr<BatchTable>& batch, const QStringList& links);
    // Runs rows the table has just taken up again, on a worker.
    void rerun(const std::shared_ptr<BatchTable>& batch, std::vector<std::size_t> rows);
    // A new batch of earlier rows, to their paths, on a worker.
    void continue_in_new_batch(std::vector<FileRow> rows);
    // A summary due on the UI thread (a paused file cancelled) is shown by a worker.
    void summary_later(std::optional<BatchSummary> summary);

    core::UiSeam& ui_;
    BatchFront& front_;
    const bool windows_;
    Spawn spawn_;
    const TransferOptions options_;
    // Stopped first of all (its writer reads the current batch); and its two stores.
    StateStore state_;
    ResumeIndex& index_;
    DownloadHistory& history_;
    // Shared with the transfers, each of which holds its slot until its very end: by then the
    // Downloader itself may be gone (a test or a benchmark ends).
    const std::shared_ptr<TransferSlots> slots_;
    const FileTransfer transfer_;

    std::atomic<std::uint64_t> refresh_sequence_{0};
    BookPlaceOf place_of_;
    std::atomic<bool> folder_tree_{false};
    std::atomic<bool> one_link_in_tree_{false};
    mutable std::mutex current_lock_;
    std::shared_ptr<BatchTable> current_;  // under current_lock_
    std::uint64_t current_number_ = 0;     // under current_lock_
    ProgressRefresh refresh_;
    BatchRunner runner_;
};

}  // namespace venquil::downloads
