#include "downloads/state_store.h"

namespace venquil::downloads {

StateStore::StateStore(QString index_path, QString history_path, DownloadHistory::CurrentRows current,
                       std::chrono::milliseconds interval)
    : interval_(interval),
      index_(std::move(index_path), [this] { wake(); }),
      history_(std::move(history_path), std::move(current), [this] { wake(); })
{
    if (index_.file_path().isEmpty() && history_.file_path().isEmpty())
        return;
    running_ = true;
    writer_ = std::thread([this] { write_loop(); });
}

StateStore::~StateStore()
{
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
void StateStore::wake()
{
    if (changed_.exchange(true))
        return;
    std::lock_guard lock(mutex_);
    wake_.notify_one();
}

void StateStore::flush()
{
    std::unique_lock lock(mutex_);
    const std::uint64_t asked = ++flushes_asked_;
    wake_.notify_one();
    saved_.wait(lock, [&] { return flushes_done_ >= asked || !running_; });
}

void StateStore::write_loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || flushes_asked_ > flushes_done_ || changed_; });
        // The changes of an interval are written together; a flush or the end does not wait.
        wake_.wait_for(lock, interval_, [this] { return stopping_ || flushes_asked_ > flushes_done_; });
        const bool last = stopping_;
        const std::uint64_t asked = flushes_asked_;
        changed_ = false;
        lock.unlock();
        index_.save();
        history_.save();
        lock.lock();
        flushes_done_ = asked;
        running_ = !last;
        saved_.notify_all();
        if (last)
            return;
    }
}

}  // namespace venquil::downloads
