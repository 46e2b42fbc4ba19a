// The file transfers' receive limit, through the loopback ranged file server. These tests
// measure elapsed time by nature: their bounds are wide (CTest label elapsed_time).
#include "net/http_session.h"

#include "ranged_file.h"
#include "raw_tls_server.h"
#include "test_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace venquil::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1 << 20;

// Counts the body and tells a waiting test when a given number of bytes has arrived.
class CountingSink final : public StreamSink {
public:
    bool on_response(const Response&) override { return true; }
    bool on_chunk(const char*, std::size_t size) override
    {
        {
            std::lock_guard lock(mutex_);
            received_ += size;
        }
        arrived_.notify_all();
        return true;
    }
    bool keep_going() override { return !cancelled_.load(); }
    void cancel() { cancelled_ = true; }
    // Also returns when the transfer ended first: then false.
    bool wait_for(std::uint64_t bytes)
    {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return received_ >= bytes || ended_; });
        return received_ >= bytes;
    }
    void end()
    {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        arrived_.notify_all();
    }
    std::uint64_t received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::uint64_t received_ = 0;
    bool ended_ = false;
    std::atomic<bool> cancelled_{false};
};

class SpeedLimitTest : public ::testing::Test {
protected:
    SpeedLimitTest() { raw.respond("/book.pdf", file.responder()); }

    test::RawTlsServer raw;
    test::RangedFile file{std::string(4 * kMiB, 'x')};
    Session session{test::test_session_options()};
};

TEST_F(SpeedLimitTest, AFourMebibyteFileAtOneMebibytePerSecondTakesSeconds)
{
    session.set_file_speed_limit(kMiB);
    CountingSink sink;
    const Clock::time_point start = Clock::now();
    const TransferResult result = session.stream(raw.url("/book.pdf"), {}, sink);
    const std::chrono::duration<double> took = Clock::now() - start;
    ASSERT_TRUE(result.complete) << result.error;
    EXPECT_EQ(sink.received(), 4u * kMiB);
    // Unlimited, it takes a fraction of a second.
    EXPECT_GE(took.count(), 3.5);
    EXPECT_LE(took.count(), 5.0);

    // Lifted, the limit holds no more.
    session.set_file_speed_limit(0);
    CountingSink unlimited;
    const Clock::time_point again = Clock::now();
    ASSERT_TRUE(session.stream(raw.url("/book.pdf"), {}, unlimited).complete);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - again).count(), 2.0);
}

TEST_F(SpeedLimitTest, ChangingTheLimitMidFileTakesEffect)
{
    // At 256 KiB/s the file would take 16 s; once half of it is in, the limit is lifted.
    session.set_file_speed_limit(256 * 1024);
    CountingSink sink;
    TransferResult result;
    const Clock::time_point start = Clock::now();
    std::thread transfer([&] { result = session.stream(raw.url("/book.pdf"), {}, sink); });
    ASSERT_TRUE(sink.wait_for(2 * kMiB));
    const Clock::time_point lifted = Clock::now();
    session.set_file_speed_limit(0);
    transfer.join();
    ASSERT_TRUE(result.complete) << result.error;
    // The limit held (unlimited, the whole file takes a fraction of a second; at the limit the
    // first half takes 8 s) ...
    EXPECT_GE(std::chrono::duration<double>(lifted - start).count(), 6.0);
    // ... and once lifted, the other 2 MiB did not take the 8 s the old limit would give them.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - lifted).count(), 4.0);
}

TEST_F(SpeedLimitTest, TheLimitIsSharedByTheTransfersRunningAtOnce)
{
    // Two files of 2 MiB at 1 MiB/s for both: about 4 s, where one alone would take 2 s.
    test::RangedFile half{std::string(2 * kMiB, 'y')};
    // Neither answer begins before both requests are in, so the two transfers overlap however
    // late the second thread starts.
    std::mutex gate_lock;
    std::condition_variable gate;
    int waiting = 0;
    raw.respond("/half.pdf", [&, serve = half.responder()](const std::string& head) {
        {
            std::unique_lock lock(gate_lock);
            ++waiting;
            gate.notify_all();
            gate.wait(lock, [&] { return waiting >= 2; });
        }
        return serve(head);
    });
    session.set_file_speed_limit(kMiB);
    CountingSink first;
    CountingSink second;
    const Clock::time_point start = Clock::now();
    std::thread other([&] { EXPECT_TRUE(session.stream(raw.url("/half.pdf"), {}, second).complete); });
    EXPECT_TRUE(session.stream(raw.url("/half.pdf"), {}, first).complete);
    other.join();
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 3.5);
}

TEST_F(SpeedLimitTest, TransfersStartingOneAfterAnotherShareOneLimitAndEachHasItsTurn)
{
    // Eight files of 512 KiB, 4 MiB in all, at 1 MiB/s for all of them: about 4 s, however
    // their starts and ends change how many run; none waits for the others to end.
    test::RangedFile part{std::string(kMiB / 2, 'p')};
    raw.respond("/part.pdf", part.responder());
    session.set_file_speed_limit(kMiB);
    constexpr int kFiles = 8;
    std::vector<CountingSink> sinks(kFiles);
    std::vector<Clock::time_point> ended(kFiles);
    std::vector<std::thread> transfers;
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < kFiles; ++i) {
        transfers.emplace_back([&, i] {
            EXPECT_TRUE(session.stream(raw.url("/part.pdf"), {}, sinks[i]).complete);
            ended[i] = Clock::now();
        });
        // The next starts once this one has its first bytes: the number running changes often.
        ASSERT_TRUE(sinks[i].wait_for(1));
    }
    for (std::thread& transfer : transfers)
        transfer.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(took, 3.6);
    EXPECT_LE(took, 6.0);
    // Taking turns, they end together near the end; the first started, served first, would
    // have ended after half a second.
    const Clock::time_point first_end = *std::min_element(ended.begin(), ended.end());
    EXPECT_GE(std::chrono::duration<double>(first_end - start).count(), 2.5);
}

TEST_F(SpeedLimitTest, ATransferWaitingForItsTurnNeitherStallsNorIgnoresACancel)
{
    // The smallest share, twice the stall speed: a block of 16 KiB waits about 8 s for its turn,
    // longer than the stall time (2 s).
    session.set_file_speed_limit(1);
    CountingSink sink;
    TransferResult result;
    std::thread transfer([&] {
        result = session.stream(raw.url("/book.pdf"), {}, sink);
        sink.end();
    });
    ASSERT_TRUE(sink.wait_for(1));
    const std::uint64_t first = sink.received();
    const bool more = sink.wait_for(first + 1);
    sink.cancel();
    const Clock::time_point cancelled = Clock::now();
    transfer.join();
    EXPECT_TRUE(more) << result.error;
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.complete);
    // Asked about once a second while it waits, not when its turn comes.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - cancelled).count(), 4.0);
}

}  // namespace
}  // namespace venquil::net
