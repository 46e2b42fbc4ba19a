#pragma once

#include "downloads/download_history.h"
#include "downloads/resume_index.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace venquil::downloads {

// How long after a change its file is saved. The window's close ends the process with no save:
// the resume index, which names temporary files, soon; the list, larger, once a second.
struct SaveIntervals {
    std::chrono::milliseconds index{100};
    std::chrono::milliseconds history{1000};
};

// What is kept about files across runs: the resume index and the download list's rows, each in
// its file of the user's state folder, written by one thread of the store's own. A change only
// marks its file changed and wakes the writer, which saves the file once its interval after
// that change has passed, with every change made meanwhile: however many entries are kept, a
// change costs no write of its own, and no transfer waits for the disk. flush writes at once.
class StateStore {
public:
    // Paths empty: that file is not kept. current: the current batch's rows for the history.
    StateStore(QString index_path, QString history_path, DownloadHistory::CurrentRows current,
               SaveIntervals intervals = {});
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    ResumeIndex& index() { return index_; }
    DownloadHistory& history() { return history_; }
    const DownloadHistory& history() const { return history_; }

    // Returns once every change made so far is on disk (the command line ends its process
    // right after).
    void flush();
    // Saves what has changed and stops the writer (before what current reads goes away).
    void stop();

private:
    // A file's changes not yet saved.
    struct Pending {
        explicit Pending(std::chrono::milliseconds after) : interval(after) {}
        const std::chrono::milliseconds interval;
        std::atomic<bool> changed{false};
        std::optional<std::chrono::steady_clock::time_point> due;  // under mutex_
    };
    void wake(Pending& file);
    void write_loop();
    // Whether the file is to be saved now (all: a flush or the end), and if so marked saved.
    static bool take(Pending& file, bool all, std::chrono::steady_clock::time_point now);  // under mutex_

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable saved_;
    Pending index_changes_;
    Pending history_changes_;
    bool running_ = false;             // under mutex_
    bool stopping_ = false;            // under mutex_
    std::uint64_t flushes_asked_ = 0;  // under mutex_
    std::uint64_t flushes_done_ = 0;   // under mutex_
    ResumeIndex index_;
    DownloadHistory history_;
    std::thread writer_;
};

}  // namespace venquil::downloads
