/*
 * Checks how work passes from worker threads to the UI thread, the test's own thread playing the
 * UI thread. Workers hand tasks over with post, or with run and call, which wait for the outcome,
 * while the test thread serves events inside wait_until and watches atomic flags. A worker is
 * joined only after its flag is seen: joining earlier would block the thread that has to carry out
 * its tasks.
 */
#include "core/thread_it.h"
#include "core/ui_seam.h"
#include "event_wait.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace venquil::core {
namespace {

using test::wait_until;

TEST(UiSeamTest, RunsWorkersTasksOnTheUiThreadInTheOrderHandedOver)
{
    UiSeam seam;
    QThread* ui_thread = QThread::currentThread();
    std::vector<int> order;  // touched only on the UI thread
    std::atomic<bool> all_on_ui{true};
    std::atomic<bool> done{false};

    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            seam.post([&, i] {
                all_on_ui = all_on_ui && QThread::currentThread() == ui_thread;
                order.push_back(i);
            });
        // The lambda reads order on the UI thread, so the vector needs no lock; call brings the
        // size back to the worker.
        const int size = seam.call([&] { return static_cast<int>(order.size()); });
        EXPECT_EQ(size, 50) << "a waited-for task runs after the ones handed over before it";
        done = true;
    });
    ASSERT_TRUE(wait_until([&] { return done.load(); }));
    worker.join();

    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(all_on_ui);
}

TEST(UiSeamTest, AModalTaskBlocksOnlyTheWorkerThatAskedForIt)
{
    UiSeam seam;
    std::atomic<bool> other_done{false};
    std::atomic<bool> other_served_while_open{false};
    std::atomic<bool> asker_done{false};

    // The first worker's task runs a nested event loop, as a message box does; the loop ends
    // once the second worker has been served, or after five seconds.
    std::thread asker([&] {
        seam.run([&] {
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (other_done)
                    loop.quit();
            });
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            poll.start(5);
            // Started from inside the open task, so this request is sure to arrive while the first
            // one is still unfinished.
            std::thread([&] {
                seam.run([] {});
                other_done = true;
            }).detach();
            loop.exec();
            // True if the poll ended the loop, false if the five-second limit did.
            other_served_while_open = other_done.load();
        });
        asker_done = true;
    });
    EXPECT_TRUE(wait_until([&] { return asker_done.load(); }));
    asker.join();
    EXPECT_TRUE(other_served_while_open) << "the other worker is served while the box is open";
}

TEST(UiSeamTest, TaskHandedOverBeforeTheLoopRunsIsCarriedOutOnceItRuns)
{
    UiSeam seam;
    std::atomic<bool> handed{false};
    std::atomic<bool> ran{false};
    thread_it([&] {
        handed = true;
        seam.run([&] { ran = true; });
    });
    // A bare yield, not wait_until, which would run events and so the task too early.
    while (!handed)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran.load()) << "nothing runs before the event loop does";
    EXPECT_TRUE(wait_until([&] { return ran.load(); }));
}

TEST(UiSeamTest, CalledOnTheUiThreadRunsAtOnceAndFailuresReachTheWorker)
{
    UiSeam seam;
    // No event loop is running here, so a queued task would wait on its own thread forever.
    EXPECT_EQ(seam.call([] { return 42; }), 42);

    std::atomic<bool> caught{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            // Thrown on the UI thread, the exception must come out of run on the worker with its
            // type kept.
            seam.run([] { throw std::runtime_error("widget gone"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        done = true;
    });
    ASSERT_TRUE(wait_until([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(caught.load());
}

}  // namespace
}  // namespace venquil::core
