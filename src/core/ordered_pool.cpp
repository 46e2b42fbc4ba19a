/*
 * Runs work on a fixed set of threads that take the indexes in ascending order, while callers wait
 * for a given index. The bookkeeping is shared under mutex_, but work runs outside it, so items
 * overlap and may finish in another order.
 */
#include "core/ordered_pool.h"

#include <algorithm>

namespace venquil::core {

OrderedPool::OrderedPool(std::size_t count, std::size_t parallel, std::function<void(std::size_t)> work)
    : work_(std::move(work)), done_(count, false), failures_(count)
{
    const std::size_t threads = std::min(parallel, count);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { run(); });
}

OrderedPool::~OrderedPool()
{
    stop();
    for (std::thread& thread : threads_)
        thread.join();
}

// Items already begun run to their end. An index not yet taken is never done, so it must not be
// waited for afterwards.
void OrderedPool::stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

void OrderedPool::run()
{
    for (;;) {
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            if (stopped_ || next_ >= done_.size())
                return;
            index = next_++;
        }
        std::exception_ptr failure;
        try {
            work_(index);
        } catch (...) {
            // Handed to the thread that waits for this index.
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            done_[index] = true;
            failures_[index] = failure;
        }
        // Wakes all waiters, since each may wait for a different index.
        done_changed_.notify_all();
    }
}

void OrderedPool::wait_for(std::size_t index)
{
    std::unique_lock lock(mutex_);
    done_changed_.wait(lock, [&] { return done_.at(index); });
    if (failures_[index])
        std::rethrow_exception(failures_[index]);
}

}  // namespace venquil::core
