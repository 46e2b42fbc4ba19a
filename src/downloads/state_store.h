#pragma once

#include "downloads/download_history.h"
#include "downloads/resume_index.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace venquil::downloads {

// What is kept about files across runs: the resume index and the download list's rows, each in
// its file of the user's state folder, written by one thread of the store's own. A change only
// marks its store changed and wakes the writer, which waits an interval for more changes and
// then saves each changed file once: however many entries are kept, a change costs no write of
// its own, and no transfer waits for the disk. flush writes at once.
class StateStore {
public:
    // Paths empty: that file is not kept. current: the current batch's rows for the history.
    StateStore(QString index_path, QString history_path, DownloadHistory::CurrentRows current,
               std::chrono::milliseconds interval = kSaveInterval);
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    ResumeIndex& index() { return index_; }
    DownloadHistory& history() { return history_; }
    const DownloadHistory& history() const { return history_; }

    // Returns once every change made so far is on disk: the command line ends its process
    // right after, and so does the window's close.
    void flush();
    // Saves what has changed and stops the writer (before what current reads goes away).
    void stop();

    static constexpr std::chrono::milliseconds kSaveInterval{1000};

private:
    void wake();
    void write_loop();

    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable saved_;
    std::atomic<bool> changed_{false};
    bool running_ = false;            // under mutex_
    bool stopping_ = false;           // under mutex_
    std::uint64_t flushes_asked_ = 0;  // under mutex_
    std::uint64_t flushes_done_ = 0;   // under mutex_
    ResumeIndex index_;
    DownloadHistory history_;
    std::thread writer_;
};

}  // namespace venquil::downloads
