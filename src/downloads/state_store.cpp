/*
 * Saves two files from one background thread, so that changing them does not wait for the disk. A
 * change sets its file's flag and due time; write_loop sleeps until the earliest due time, a flush
 * or a stop, clears the marks through take and saves with mutex_ released. Flushes are matched to
 * finished rounds by two counters.
 */
#include "downloads/state_store.h"

#include <algorithm>

namespace venquil::downloads {

StateStore::StateStore(QString index_path, QString history_path, DownloadHistory::CurrentRows current,
                       SaveIntervals intervals)
    : index_changes_(intervals.index),
      history_changes_(intervals.history),
      index_(std::move(index_path), [this] { wake(index_changes_); }),
      history_(std::move(history_path), std::move(current), [this] { wake(history_changes_); })
{
    // With no writer running_ stays false, so flush returns at once.
    if (index_.file_path().isEmpty() && history_.file_path().isEmpty())
        return;
    running_ = true;
    writer_ = std::thread([this] { write_loop(); });
}

StateStore::~StateStore()
{
    // Joins the writer before the members it uses are destroyed.
    stop();
}

void StateStore::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable())
        writer_.join();
}

// Called after every chunk: only the first change since a save takes the lock.
void StateStore::wake(Pending& file)
{
    if (file.changed.exchange(true))
        return;
    std::lock_guard lock(mutex_);
    // Counted from the first unsaved change, so steady changes cannot put the save off: with 1000
    // ms, changes at 0, 300 and 900 share one save at 1000.
    file.due = std::chrono::steady_clock::now() + file.interval;
    wake_.notify_one();
}

void StateStore::flush()
{
    std::unique_lock lock(mutex_);
    const std::uint64_t asked = ++flushes_asked_;
    wake_.notify_one();
    saved_.wait(lock, [&] { return flushes_done_ >= asked || !running_; });
}

bool StateStore::take(Pending& file, bool all, std::chrono::steady_clock::time_point now)
{
    // A flush also saves a change whose due time is not set yet (its wake waits for the lock).
    if (!all && !(file.due && *file.due <= now))
        return false;
    // Cleared before the save, so a change made during it marks the file again for a later round.
    file.changed = false;
    file.due.reset();
    return true;
}

void StateStore::write_loop()
{
    std::unique_lock lock(mutex_);
    const auto asked = [this] { return stopping_ || flushes_asked_ > flushes_done_; };
    for (;;) {
        wake_.wait(lock, [&] { return asked() || index_changes_.due || history_changes_.due; });
        // Until the first due time, which a change to the other file may bring forward.
        for (;;) {
            const auto never = std::chrono::steady_clock::time_point::max();
            const auto due = std::min(index_changes_.due.value_or(never), history_changes_.due.value_or(never));
            if (asked() || std::chrono::steady_clock::now() >= due)
                break;
            wake_.wait_until(lock, due);
        }
        const bool all = asked();
        const bool last = stopping_;
        // Read before unlocking: a flush asked during the saves gets a higher number and waits for
        // another round, since these saves may have missed its changes.
        const std::uint64_t taken = flushes_asked_;
        const auto now = std::chrono::steady_clock::now();
        const bool index_now = take(index_changes_, all, now);
        const bool history_now = take(history_changes_, all, now);
        lock.unlock();
        if (index_now)
            index_.save();
        if (history_now)
            history_.save();
        lock.lock();
        flushes_done_ = taken;
        running_ = !last;
        saved_.notify_all();
        if (last)
            return;
    }
}

}  // namespace venquil::downloads
