#include "core/task_pool.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace venquil::core {

TaskPool::TaskPool(std::size_t most_threads) : most_(most_threads > 0 ? most_threads : 1) {}

TaskPool::~TaskPool()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    queued_.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void TaskPool::post(std::function<void()> task)
{
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // A task that finds no idle thread starts one, up to the most.
    if (idle_ < tasks_.size() && threads_.size() < most_)
        threads_.emplace_back([this] { work(); });
    else
        queued_.notify_one();
}

std::size_t TaskPool::threads() const
{
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void TaskPool::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        queued_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty())
            return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "venquil-downloader: a task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "venquil-downloader: a task failed\n");
        }
        // Destroyed before the lock is taken again: what it held may take locks of its own.
        task = nullptr;
        lock.lock();
    }
}

}  // namespace venquil::core
