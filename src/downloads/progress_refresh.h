#pragma once

#include <QString>

#include <cstdint>
#include <mutex>

namespace venquil::core {
class UiSeam;
}  // namespace venquil::core

namespace venquil::downloads {

class BatchFront;

// The figures of the progress display, summed over a batch's table after one chunk.
struct ProgressFigures {
    std::uint64_t downloaded = 0;  // sum of downloaded_size
    std::uint64_t total = 0;       // sum of total_size; the display moves only while it is > 0
    std::size_t finished = 0;
    std::size_t records = 0;
};

double progress_percent(const ProgressFigures& figures);
// "1.0 MB/2.0 MB (50.00%) 已下载 0/1"
QString progress_text(const ProgressFigures& figures);

// Carries the figures of the latest chunk to the front's progress display without making any
// transfer wait for the UI thread. At most one refresh task is queued at a time; it shows the
// newest figures when it runs, so the queue never grows with the number of chunks and the
// display always ends on the figures of the last chunk. A front that shows no progress (the
// command line's) is sent nothing: its thread is not woken after every chunk.
class ProgressRefresh {
public:
    ProgressRefresh(core::UiSeam& ui, BatchFront& front);

    // sequence orders the figures as they were summed; older ones than those held are dropped.
    void publish(std::uint64_t sequence, const ProgressFigures& figures);
    // The front shows the figures: false, and they need not be summed at all.
    bool shown() const { return shown_; }

    // Refresh tasks queued so far (for the benchmark and the tests).
    std::uint64_t tasks_queued() const;

private:
    void show();  // on the UI thread

    core::UiSeam& ui_;
    BatchFront& front_;
    const bool shown_;  // the front shows progress
    mutable std::mutex mutex_;
    std::uint64_t sequence_ = 0;
    ProgressFigures latest_;
    bool queued_ = false;
    std::uint64_t tasks_queued_ = 0;
};

}  // namespace venquil::downloads
