#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace venquil::core {

// Runs tasks on at most a fixed number of threads, each started when a task finds none idle and
// then kept for the next ones; while every thread is busy, tasks wait in the order they came.
// For work done once per item (a file's transfer), which a thread of its own each time would
// pay for with a thread's start, stack and end. A task that throws is told on stderr; the
// thread goes on with the next.
class TaskPool {
public:
    explicit TaskPool(std::size_t most_threads);
    // The tasks already handed over still run; then the threads end and are joined.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> task);
    // Threads started so far.
    std::size_t threads() const;

private:
    void work();

    const std::size_t most_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> tasks_;  // under mutex_
    std::size_t idle_ = 0;                     // under mutex_
    bool stopping_ = false;                    // under mutex_
    std::vector<std::thread> threads_;         // under mutex_
};

}  // namespace venquil::core
