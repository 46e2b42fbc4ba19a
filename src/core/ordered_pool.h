#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace venquil::core {

// Runs work(0), work(1), ... work(count - 1) on up to `parallel` threads of its own, each index
// started in order, and lets the caller wait for them in that order: the results are the
// caller's to keep (one place per index, written by work), this only says when each is there.
// The destructor stops starting new indices and waits for those under way.
class OrderedPool {
public:
    OrderedPool(std::size_t count, std::size_t parallel, std::function<void(std::size_t)> work);
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // Waits until work(index) has returned; what it threw is thrown here. What work wrote for
    // index may be read once this returns. Not for an index that stop() kept from starting.
    void wait_for(std::size_t index);
    // No further index is started; those under way run to their end.
    void stop();

private:
    void run();

    const std::function<void(std::size_t)> work_;
    std::mutex mutex_;
    std::condition_variable done_changed_;
    std::vector<bool> done_;                   // under mutex_
    std::vector<std::exception_ptr> failures_;  // under mutex_
    std::size_t next_ = 0;                     // under mutex_
    bool stopped_ = false;                     // under mutex_
    std::vector<std::thread> threads_;
};

}  // namespace venquil::core
