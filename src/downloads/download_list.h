#pragma once

#include "downloads/fail_reason.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace venquil::downloads {

// Where one file of a batch stands, as the download list shows it.
enum class FileState {
    waiting,       // its link waits for its turn
    resolving,     // its page is being read
    downloading,   // its transfer runs
    retrying,      // waiting for its next attempt
    paused,        // stopped by the user, to be continued; its temporary file is kept
    finished,
    up_to_date,    // the saved file was still the service's
    failed,
    cancelled,
    unresolvable,  // its link named no book (reason says why)
    duplicate,     // its link names the book of an earlier line of the batch: left out
};

// One row of the download list: one link of a batch, in link order.
struct FileRow {
    QString page_link;
    QString title;
    QString save_path;             // empty until chosen
    FileState state = FileState::waiting;
    int attempt = 1;               // the attempt under way (or next, while retrying)
    FailReason reason;             // why it failed, or named no book
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;       // 0 while unknown
    std::uint64_t batch = 0;       // the batch it belongs to (see HistoryStore)
    qint64 finished_ms = 0;        // when it ended, ms since the epoch; 0 while it has not
    // Taken out of the list by 清除已完成 while its batch is current: the list no longer shows it
    // and the history does not keep it, but its file still counts in the batch's figures.
    bool cleared = false;
};

// The current batch as the list shows it, and the rows of the batches before it.
struct BatchSnapshot {
    std::uint64_t batch = 0;  // changes with every new batch
    bool running = false;     // it has not yet reported
    std::vector<FileRow> rows;
    // Earlier batches' rows, newest batch first; shared, since they change seldom and the list
    // pulls a snapshot several times a second. Never null.
    std::shared_ptr<const std::vector<FileRow>> earlier = std::make_shared<const std::vector<FileRow>>();
    // A folder-mode batch's folder (its files may lie in folders below it); empty for one file.
    QString folder = QString();
};

// What the download list may ask of the downloads. Every call may come from the UI thread and
// returns at once.
class BatchControl {
public:
    virtual ~BatchControl() = default;
    virtual BatchSnapshot snapshot() const = 0;
    // Stops one file of batch (a row index), or all that still run.
    virtual void cancel(std::uint64_t batch, std::size_t row) = 0;
    virtual void cancel_all(std::uint64_t batch) = 0;
    // Fetches the failed files of batch again, each in its own row; the other rows stay.
    virtual void retry_failed(std::uint64_t batch) = 0;
    // Stops one file (or every one still to come) so that it can be continued where it stopped.
    virtual void pause(std::uint64_t batch, std::size_t row) = 0;
    virtual void pause_all(std::uint64_t batch) = 0;
    // Continues a paused or cancelled file (or every one) in its row, from the bytes it has.
    virtual void continue_row(std::uint64_t batch, std::size_t row) = 0;
    virtual void continue_all(std::uint64_t batch) = 0;
    // Continues rows of earlier batches (as in BatchSnapshot::earlier) as a new batch.
    virtual void continue_earlier(const std::vector<FileRow>& rows) = 0;
    // Takes the finished rows out of the list, those of earlier batches and the current batch's,
    // also while it runs (its rows keep their places, marked cleared); the files stay.
    virtual void clear_finished() = 0;
};

// "等待中", "重试中（第 2 次）", "失败：连接中断", ...
QString state_text(const FileRow& row);

// Whether the file is still to come: waiting, on its way or paused.
bool unfinished(FileState state);

// Whether the row's file can be fetched again by "retry failed".
bool can_retry(const FileRow& row);
// Whether a cancel can still stop it.
bool can_cancel(const FileRow& row);
// Whether a pause can stop it: it is still to come and not paused.
bool can_pause(const FileRow& row);
// Whether "continue" can take it up again: paused, or stopped by the user.
bool can_continue(const FileRow& row);

// "1 分 05 秒", "12 秒", "2 小时 03 分".
QString duration_text(std::chrono::seconds left);
// "2.5 MB/s"; empty when nothing moves.
QString speed_text(double bytes_per_second);

// Speeds averaged over the last few seconds, from snapshots of the rows taken at the times
// the caller gives (the list's refresh ticks; tests pass a scripted clock).
class TransferRates {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWindow{3000};

    // A new batch's rows are not the old one's: figures start afresh.
    void reset();
    // rows must be those of one batch, in the same order every time.
    void sample(Clock::time_point now, const std::vector<FileRow>& rows);

    // Bytes per second of row index, 0 when it does not move.
    double row_speed(std::size_t index) const;
    double total_speed() const;
    // What remains of the files still to come, at the total speed; nullopt when nothing moves
    // or the size of one of them is not yet known.
    std::optional<std::chrono::seconds> time_left() const;

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t bytes;
    };
    static double speed_of(const std::vector<Sample>& samples);
    static void add(std::vector<Sample>& samples, Clock::time_point now, std::uint64_t bytes);

    // A row's few samples of the window, oldest first. An empty vector holds no memory: a batch
    // of thousands of rows costs nothing for the rows that do not move.
    std::vector<std::vector<Sample>> rows_;
    std::uint64_t remaining_ = 0;
    bool unknown_size_ = false;
};

// Where each earlier batch's rows begin in rows (a batch's rows follow each other), in order.
std::vector<std::size_t> batch_starts(const std::vector<FileRow>& rows);
// The heading over an earlier batch's rows [begin, end): when its last file ended and the
// folder of its files, "2027-01-02 14:03　/home/u/教材" (a part that is not known left out).
QString batch_heading(const std::vector<FileRow>& rows, std::size_t begin, std::size_t end);

// The list's batch line: "总速度：2.5 MB/s　剩余时间：1 分 05 秒　已完成 3/10　失败 1" (失败 only when
// some failed).
QString batch_line(const std::vector<FileRow>& rows, const TransferRates& rates);

}  // namespace venquil::downloads
