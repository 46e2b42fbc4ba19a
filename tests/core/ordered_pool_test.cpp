/*
 * Runs OrderedPool with work that blocks, counts or throws, and checks what wait_for hands back
 * for each index. Gate holds work at a known point, so the tests need no sleeps. The work captures
 * locals by reference, so these are declared before the pool and outlive it.
 */
#include "core/ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace venquil::core {
namespace {

// A latch the work waits at until the test opens it.
class Gate {
public:
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mutex_);
        // The predicate lets a pass that comes after open return at once, and sends a spurious
        // wakeup back to waiting.
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(OrderedPoolTest, LaterIndicesFinishFirstYetAreTakenInOrder)
{
    // Index 0 is held until every other one is done: the others finish first.
    constexpr std::size_t kCount = 6;
    Gate first;
    std::atomic<int> others_done{0};
    std::vector<std::optional<std::string>> results(kCount);
    std::vector<std::size_t> finished;  // in the order the work finished
    std::mutex finished_mutex;
    // Index 0 blocks one of the three threads, leaving two for indices 1 to 5; a lone thread would
    // hang here.
    OrderedPool pool(kCount, 3, [&](std::size_t index) {
        if (index == 0)
            first.pass();
        results[index] = "r" + std::to_string(index);
        // Held to the end of the work: the fifth other index opens the gate after its own push, so
        // index 0 is appended last.
        std::lock_guard lock(finished_mutex);
        finished.push_back(index);
        if (index != 0 && ++others_done == static_cast<int>(kCount) - 1)
            first.open();
    });
    for (std::size_t i = 0; i < kCount; ++i) {
        pool.wait_for(i);
        EXPECT_EQ(results[i], "r" + std::to_string(i));
    }
    std::lock_guard lock(finished_mutex);
    ASSERT_EQ(finished.size(), kCount);
    EXPECT_EQ(finished.back(), 0u) << "the first index finished last";
}

TEST(OrderedPoolTest, AtMostParallelRunAtOnce)
{
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    OrderedPool pool(20, 4, [&](std::size_t) {
        const int now = ++running;
        int seen = most.load();
        // A failed exchange reloads seen: with now 3 and seen 2, if another thread stores 4, seen
        // becomes 4 and the loop ends, keeping 4.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --running;
    });
    for (std::size_t i = 0; i < 20; ++i)
        pool.wait_for(i);
    // Such short work may never overlap, so only 1 is certain.
    EXPECT_GE(most.load(), 1);
    EXPECT_LE(most.load(), 4);
}

TEST(OrderedPoolTest, WhatTheWorkThrowsReachesTheWaiterOfThatIndex)
{
    OrderedPool pool(3, 2, [](std::size_t index) {
        if (index == 1)
            throw std::runtime_error("broken document");
    });
    EXPECT_NO_THROW(pool.wait_for(0));
    EXPECT_THROW(pool.wait_for(1), std::runtime_error);
    EXPECT_NO_THROW(pool.wait_for(2));
}

TEST(OrderedPoolTest, StoppedPoolStartsNothingMoreAndItsEndWaitsForTheRunning)
{
    Gate release;
    std::atomic<int> started{0};
    std::atomic<bool> finished{false};
    {
        OrderedPool pool(10, 1, [&](std::size_t) {
            ++started;
            release.pass();
            finished = true;
        });
        // Stopping before opening keeps the thread from finishing index 0 and taking another. The
        // gate must open before the scope ends, or the destructor would wait forever for held
        // work.
        pool.stop();
        release.open();
    }
    // The one thread took at most the first index before the stop; the destructor waited for it.
    EXPECT_LE(started.load(), 1);
    EXPECT_EQ(finished.load(), started.load() == 1);
}

}  // namespace
}  // namespace venquil::core
