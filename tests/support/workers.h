#pragma once

#include "event_wait.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace venquil::test {

// Worker threads the tests can wait for and join.
class Workers {
public:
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
    int running() const { return running_; }

private:
    std::atomic<int> running_{0};
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace venquil::test
