#pragma once

#include "downloads/progress_refresh.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace venquil::downloads {

// One transfer of a batch, as the progress display and the summary see it.
struct download_state {
    std::string download_url;
    QString save_path;
    std::uint64_t downloaded_size = 0;  // bytes written; total_size at a normal end, 0 after a failure
    std::uint64_t total_size = 0;       // Content-Length, 0 when absent and after a failure
    bool finished = false;
    bool failed = false;
    QString title;            // the book's title; may be empty
    int attempt = 1;          // the current attempt, from 1
    bool retrying = false;    // waiting for its next attempt
    bool up_to_date = false;  // ended with a 304: the file on disk is current
    QString reason;           // why it failed, in the user's words; empty unless failed
};

// How a transfer ended, for its record.
struct TransferEnd {
    bool ok = false;
    bool up_to_date = false;
    QString reason;    // when not ok
    int attempts = 1;  // attempts made
};

// What the one summary of a batch shows.
struct BatchSummary {
    QString save_path;                     // its folder is the one named
    std::vector<std::string> failed_urls;  // in table order
    std::vector<QString> failed_notes;     // beside each failed address: book and reason
};

// The note after a failed address in the summary: "（title：reason，已重试 n 次）", the parts
// that are known; empty when none is.
QString failure_note(const download_state& record);

// The figures after one chunk, with their place in the order in which they were summed.
struct ProgressUpdate {
    std::uint64_t sequence = 0;
    ProgressFigures figures;
};

// The table of one batch and the rules of its end, behind one lock. Every call may come from
// any thread and returns at once; what the caller has to show comes back as a value, to be
// shown after the lock is let go.
//
// A batch reports once: after it has started every transfer it is going to start, and every
// one of them has either finished (its record) or dropped out (a refused token, no record).
// A batch replaced by a newer one reports nothing more and no longer moves the display; its
// running transfers still finish their own records.
class BatchTable {
public:
    // sequence orders the figures of every batch of the program for the display.
    explicit BatchTable(std::atomic<std::uint64_t>& sequence) : sequence_(sequence) {}
    BatchTable(const BatchTable&) = delete;
    BatchTable& operator=(const BatchTable&) = delete;

    // The batch is about to start one more transfer.
    void transfer_starting();
    // The batch has started all its transfers; last_save_path is that of the last one started.
    std::optional<BatchSummary> all_started(const QString& last_save_path);

    // A transfer's response was accepted as a file of total_size bytes (0: unknown).
    std::shared_ptr<download_state> register_record(const std::string& url, const QString& save_path,
                                                    std::uint64_t total_size, const QString& title = {},
                                                    std::uint64_t on_disk = 0, int attempt = 1);
    // The transfer's figures start again at downloaded of total_size: 0 when it starts over
    // (its bytes leave the batch's sums), what is on disk when a resumed file's size is learnt.
    void reset_sizes(download_state& record, std::uint64_t downloaded, std::uint64_t total_size);
    // The transfer waits for (retrying) or is in its attempt.
    void set_attempt(download_state& record, int attempt, bool retrying);
    // A chunk was written; nullopt when the display must not move (no size known, or replaced).
    std::optional<ProgressUpdate> add_chunk(download_state& record, std::size_t size);
    // A transfer ended; record is null when it failed before registering, and is then made.
    std::optional<BatchSummary> finish(std::shared_ptr<download_state> record, bool ok, const std::string& url,
                                       const QString& save_path);
    std::optional<BatchSummary> finish(std::shared_ptr<download_state> record, const TransferEnd& end,
                                       const std::string& url, const QString& save_path, const QString& title);
    // A transfer ended without a record that the summary would name (its token was refused).
    std::optional<BatchSummary> drop_out(const QString& save_path);
    // A newer batch has started.
    void replace();

    std::vector<download_state> records() const;

private:
    std::optional<BatchSummary> completion_check(const QString& save_path);  // under the lock

    std::atomic<std::uint64_t>& sequence_;
    mutable std::mutex download_states_lock;
    std::vector<std::shared_ptr<download_state>> download_states;
    int starting_ = 0;  // started, neither registered nor dropped out
    bool all_started_ = false;
    bool reported_ = false;
    bool replaced_ = false;
};

}  // namespace venquil::downloads
