#pragma once

#include "downloads/batch_front.h"
#include "downloads/download_list.h"
#include "downloads/file_transfer.h"
#include "downloads/progress_refresh.h"
#include "downloads/transfer_slots.h"

#include <QString>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace venquil::downloads {

// Where one transfer of a batch stands.
enum class RecordState : std::uint8_t {
    named,       // its row's link named a book; its transfer has not begun
    running,     // its transfer runs
    retrying,    // waiting for its next attempt
    giving_way,  // stopped for a lower 同时下载: waits for a slot to go on
    paused,      // stopped by the user, to be continued: not finished
    saved,       // ended: the whole file is in place
    up_to_date,  // ended with a 304: the file on disk is current
    failed,      // ended without the file; reason says why
    cancelled,   // ended, stopped by the user: neither whole nor failed
};

// Whether a record in this state has ended (the batch's summary waits for every record to).
bool finished(RecordState state);

class BatchTable;

// One file of a batch from the moment its row's link named a book: what the list and the
// summary show of it, and what its transfer reports to (into its table, under the table's
// lock). A copy (BatchTable::records) holds the figures only.
struct download_state final : TransferReport {
    std::vector<std::string> urls;  // its addresses in the order tried; the first names it
    std::string download_url;
    QString save_path;
    std::uint64_t downloaded_size = 0;  // bytes written; total_size at a normal end, 0 after a failure
    std::uint64_t total_size = 0;       // Content-Length, 0 when absent and after a failure
    RecordState state = RecordState::named;
    QString title;           // the book's title; may be empty
    int attempt = 1;         // the current attempt, from 1
    FailReason reason;       // why it failed; none unless failed
    qint64 finished_ms = 0;  // when it ended, ms since the epoch

    bool finished() const { return downloads::finished(state); }
    // Failed for a refused token: the summary does not name it, and a new token starts it again.
    bool refused() const { return state == RecordState::failed && reason.kind == Failure::token_refused; }

    // The user's stop, or a lower 同时下载 that took the watched slot back.
    bool stop_requested() const override { return user_stop() || (slot_ != nullptr && slot_->revoked()); }
    // The user asked to stop (cancel or pause) it.
    bool user_stop() const;
    bool stored_path() const override;
    void sizes(std::uint64_t on_disk, std::uint64_t total, int attempt) override;
    void restarted() override;
    void chunk(std::size_t size) override;
    void in_attempt(int number, bool retrying) override;
    // The transfer runs in slot (its job's, read on the transfer's thread) from now on.
    void watch(const TransferSlots::Slot& slot) { slot_ = &slot; }
    std::size_t row() const { return row_; }

private:
    friend class BatchTable;
    BatchTable* table_ = nullptr;  // the one that made it, kept alive by the transfer's job
    std::size_t row_ = 0;
    const TransferSlots::Slot* slot_ = nullptr;
};

// What the one summary of a batch shows.
struct BatchSummary {
    QString save_path;                     // its folder is the one named, without folder
    QString folder;                        // a folder-mode batch's folder, named instead
    std::vector<std::string> failed_urls;  // in table order
    std::vector<QString> failed_notes;     // beside each failed address: book and reason
    std::size_t cancelled = 0;             // files the user stopped
};

// The note after a failed address in the summary: "（title：reason，已重试 n 次）", the parts
// that are known; empty when none is.
QString failure_note(const download_state& record);

// The figures after one chunk, with their place in the order in which they were summed.
struct ProgressUpdate {
    std::uint64_t sequence = 0;
    ProgressFigures figures;
};

// What a batch's table tells as it changes, each call after its lock is let go.
struct TableWatch {
    // Every change of the rows; must return at once (it is called after every chunk).
    std::function<void()> changed;
    // A row ended (or paused); told once per end.
    std::function<void(const FileEnd&)> ended;
    // Takes the batch's figures after each chunk to the display; none: nothing shows them.
    ProgressRefresh* refresh = nullptr;
};

// The table of one batch and the rules of its end, behind one lock. Every call may come from
// any thread; what the caller has to show comes back as a value, and each file's end goes to
// the watch, both after the lock is let go.
//
// A row has one record from the moment its link is named (made there, or for a row that fails
// unstarted in fail_unstarted): its state is the record's, and a row without one keeps its own.
// A batch reports once: after it has started every transfer it is going to start, and every
// record has finished. A batch whose records are all refused tokens, or that has none, is over
// too, but has nothing to report.
// A batch a newer one superseded reports nothing more and no longer moves the display; its
// running transfers still finish their own records.
class BatchTable {
public:
    // sequence orders the figures of every batch of the program for the display; id is the
    // batch's number in the history; folder_tree: see folder_tree().
    explicit BatchTable(std::atomic<std::uint64_t>& sequence, std::uint64_t id = 0, TableWatch watch = {},
                        bool folder_tree = false)
        : sequence_(sequence), id_(id), watch_(std::move(watch)), folder_tree_(folder_tree)
    {
    }
    BatchTable(const BatchTable&) = delete;
    BatchTable& operator=(const BatchTable&) = delete;

    // The rows of the download list, one per link, in link order; added before any transfer.
    // stored_path: save_path was read back from a state file (see TransferReport::stored_path).
    std::size_t add_row(const QString& page_link, const QString& title = {}, const QString& save_path = {},
                        bool stored_path = false);
    void set_row_state(std::size_t row, FileState state, const FailReason& reason = {});
    // The row's link named a book at urls (at least one), to be saved at save_path: the row's
    // record is made (or, for a row taken up again, reused) at once, so that the batch's counts
    // hold every named file, waiting ones too.
    std::shared_ptr<download_state> name_row(std::size_t row, std::vector<std::string> urls, const QString& title,
                                             const QString& save_path);
    // The named row's transfer begins.
    void start_row(std::size_t row);
    // The link and the save path of row (empty while unnamed).
    std::pair<QString, QString> row_file(std::size_t row) const;
    // The user asked to stop row (or every row: nullopt). A transfer sees it at its next chunk
    // or within about a second; a row not yet started is not started. A paused row, whose
    // transfer has ended, is cancelled at once: the summary may then be due.
    std::optional<BatchSummary> cancel(std::optional<std::size_t> row);
    // The user asked to pause row (or every row still to come: nullopt); seen as a cancel is.
    void pause(std::optional<std::size_t> row);
    // The row's transfer is to stop, for a cancel or a pause.
    bool stop_requested(std::size_t row) const;
    // A row that stopped before its transfer began: it ends cancelled or paused.
    void stopped_unstarted(std::size_t row);
    // Takes the rows for which pick is true up again in their places: their records and states
    // start afresh (a paused or cancelled file keeps its bytes) and the batch waits for one
    // more run of the batch worker before it reports, even when it has reported already.
    // Returns the rows taken, in order; none: nothing changes.
    std::vector<std::size_t> restart_rows(const std::function<bool(std::size_t, const FileRow&)>& pick);
    // The list's view of the batch; running until it has reported.
    BatchSnapshot snapshot() const;
    // The folder of a folder-mode batch (empty for a single file).
    void set_folder(const QString& folder);
    QString folder() const;
    // A folder-mode batch that saves each book the catalog places in folders after its place.
    bool folder_tree() const { return folder_tree_; }

    // A run of the batch worker has started all its transfers; last_save_path is that of the
    // last one started.
    std::optional<BatchSummary> all_started(const QString& last_save_path);
    // The rows as the history keeps them (batch and end times set), the cleared ones left out.
    std::vector<FileRow> history_rows() const;

    // The transfer's figures start again at downloaded of total_size: 0 when it starts over
    // (its bytes leave the batch's sums), what is on disk when a resumed file's size is learnt.
    void reset_sizes(download_state& record, std::uint64_t downloaded, std::uint64_t total_size);
    // The transfer gave way to a lower 同时下载 and waits for a slot (its row reads 等待中), or
    // goes on again.
    void set_giving_way(download_state& record, bool giving_way);
    // A chunk was written; nullopt when the display must not move (no size known, superseded, or
    // no display shows the sums).
    std::optional<ProgressUpdate> add_chunk(download_state& record, std::size_t size);
    // A transfer ended (its record is the one its row was named with); a stop ends it cancelled
    // when the user cancelled it, and paused (to be continued) when the user paused it.
    std::optional<BatchSummary> finish(download_state& record, const TransferOutcome& outcome);
    // The batch cannot go on (it failed on its own worker): every row not yet started ends as
    // failed for reason, with a record that names its page link.
    void fail_unstarted(const FailReason& reason);
    // A newer batch has started.
    void mark_superseded();
    // Marks the finished rows (arrived or up to date) cleared, also while the batch runs: they
    // keep their places, which its transfers and the list's actions know them by, and still
    // count as files. Whether any row was newly cleared.
    bool clear_finished();

    // Copies of the records, in row order (for tests).
    std::vector<download_state> records() const;

private:
    struct Row {
        QString page_link;
        QString title;      // as given, until it has a record
        QString save_path;  // as given, until it has a record
        FileState state = FileState::waiting;  // until it has a record
        FailReason reason;                     // until it has a record
        std::shared_ptr<download_state> record;
        bool cancel = false;
        bool pause = false;
        bool stored_path = false;
        bool cleared = false;
    };
    friend struct download_state;
    using Ends = std::vector<FileEnd>;

    std::optional<BatchSummary> completion_check(const QString& save_path);  // under the lock
    static FileRow view_of(const Row& row);
    // Tells the changes, and the ends, after the lock is let go.
    void notify(const Ends& ends = {}) const;
    // Under the lock: row, shown in state before, may have ended or paused.
    void ended(std::size_t row, FileState before, Ends& ends) const;
    std::optional<BatchSummary> cancel_row(std::size_t row, Ends& ends);  // under the lock
    std::optional<BatchSummary> finish_locked(download_state& record, const TransferOutcome& outcome);
    void publish(const ProgressUpdate& update) const;

    std::atomic<std::uint64_t>& sequence_;
    const std::uint64_t id_;
    const TableWatch watch_;
    mutable std::mutex download_states_lock;
    std::vector<Row> rows_;
    QString folder_;
    const bool folder_tree_;
    int runs_ = 1;      // runs of the batch worker that have not started all their transfers
    bool reported_ = false;
    bool superseded_ = false;
};

}  // namespace venquil::downloads
