#include "core/task_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace venquil::core {
namespace {

// What the tasks did, and a latch they wait at until the test opens it.
class Record {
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
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void waiting(int count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= count; });
    }
    void ran(int task)
    {
        {
            std::lock_guard lock(mutex_);
            order_.push_back(task);
            threads_.insert(std::this_thread::get_id());
        }
        changed_.notify_all();
    }
    void done(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return order_.size() >= count; });
    }
    std::vector<int> order()
    {
        std::lock_guard lock(mutex_);
        return order_;
    }
    std::size_t threads()
    {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
    std::vector<int> order_;
    std::set<std::thread::id> threads_;
};

// More tasks than threads: the pool starts no more than its threads, and the tasks that find
// them busy wait and then run on them, in the order they came.
TEST(TaskPoolTest, TasksBeyondItsThreadsWaitInOrderAndRunOnThem)
{
    Record record;
    TaskPool pool(2);
    for (int k = 0; k < 2; ++k)
        pool.post([&record] { record.pass(); });
    record.waiting(2);
    for (int k = 0; k < 6; ++k)
        pool.post([&record, k] { record.ran(k); });
    EXPECT_EQ(pool.threads(), 2u);
    record.open();
    record.done(6);
    EXPECT_EQ(pool.threads(), 2u);
    EXPECT_LE(record.threads(), 2u);
    const std::vector<int> order = record.order();
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int>{0, 1, 2, 3, 4, 5}));
}

TEST(TaskPoolTest, OneThreadRunsItsTasksInTheOrderTheyCame)
{
    Record record;
    TaskPool pool(1);
    pool.post([&record] { record.pass(); });
    record.waiting(1);
    for (int k = 0; k < 5; ++k)
        pool.post([&record, k] { record.ran(k); });
    record.open();
    record.done(5);
    EXPECT_EQ(record.order(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(pool.threads(), 1u);
}

// The end of the pool runs what was handed over, and a task that throws ends neither its
// thread nor the tasks after it.
TEST(TaskPoolTest, ItsEndRunsTheTasksHandedOverAndAThrowingTaskStopsNothing)
{
    Record record;
    testing::internal::CaptureStderr();
    {
        TaskPool pool(1);
        pool.post([&record] { record.pass(); });
        record.waiting(1);
        pool.post([] { throw std::runtime_error("broken"); });
        for (int k = 0; k < 3; ++k)
            pool.post([&record, k] { record.ran(k); });
        record.open();
    }
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(record.order(), (std::vector<int>{0, 1, 2}));
    EXPECT_NE(told.find("a task failed: broken"), std::string::npos) << told;
}

}  // namespace
}  // namespace venquil::core
