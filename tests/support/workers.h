#pragma once

#include "core/task_pool.h"
#include "event_wait.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace venquil::test {

// Worker threads the tests can wait for and join, and a pool of a few threads for tasks (the
// program's transfer pool), whose tasks count as running too.
class Workers {
public:
    explicit Workers(std::size_t pool_threads = 16) : pool_(pool_threads) {}
    ~Workers()
    {
        wait_until([this] { return running_ == 0; }, 30000);
        std::lock_guard lock(mutex_);
        for (std::thread& t : threads_)
            t.join();
    }
    // Starts work on a new thread, as core::thread_it does, but joinable.
    std::function<void(std::function<void()>)> spawn()
    {
        return [this](std::function<void()> work) {
            ++running_;
            std::lock_guard lock(mutex_);
            threads_.emplace_back([this, work = std::move(work)] {
                work();
                --running_;
            });
        };
    }
    // Runs work as a task of the pool, as core::TaskPool::post does.
    std::function<void(std::function<void()>)> tasks()
    {
        return [this](std::function<void()> work) {
            ++running_;
            pool_.post([this, work = std::move(work)] {
                work();
                --running_;
            });
        };
    }
    int running() const { return running_; }
    // Threads the pool has started so far.
    std::size_t pool_threads() const { return pool_.threads(); }

private:
    std::atomic<int> running_{0};
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    // Last: its destructor joins threads whose tasks use the counter above.
    core::TaskPool pool_;
};

}  // namespace venquil::test
