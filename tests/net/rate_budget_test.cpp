// The receive limit of all file transfers together, computed on a clock the test moves: many
// transfers, each at its own speed and taking blocks of its own size, joining and leaving,
// with a network loop that wakes late, must together stay within a tenth of the limit over
// any 5 s, and reach it where they could go faster.
#include "net/rate_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <random>
#include <vector>

namespace venquil::net {
namespace {

using namespace std::chrono_literals;
using Clock = RateBudget::Clock;

struct Taken {
    Clock::duration at;
    std::size_t bytes;
};

// One simulated transfer: its connection delivers blocks at its own speed; it takes part from
// start to end.
struct Sender {
    std::int64_t speed;  // bytes per second its connection could bring unlimited
    std::size_t block;   // bytes per block
    Clock::duration start;
    Clock::duration end;
};

struct Trace {
    std::vector<Taken> taken;
    Clock::duration length{};
};

// Drives the budget as the network loop does: each sender takes its next block once its
// connection has it and the budget allows, a refused one waits for next() and a loop that
// wakes up to lateness later.
Trace simulate(RateBudget& budget, const std::vector<Sender>& senders, Clock::duration length,
               Clock::duration lateness, Clock::time_point zero,
               const std::function<void(Clock::duration)>& at_each_step = {})
{
    std::mt19937 random(7);
    std::uniform_int_distribution<long long> late(0, std::chrono::duration_cast<std::chrono::microseconds>(lateness).count());
    std::vector<Clock::duration> ready;
    for (const Sender& s : senders)
        ready.push_back(s.start);
    Trace run;
    run.length = length;
    for (;;) {
        const auto next = std::min_element(ready.begin(), ready.end());
        const Clock::duration now = *next;
        if (now >= length)
            break;
        const std::size_t k = static_cast<std::size_t>(next - ready.begin());
        const Sender& s = senders[k];
        if (now >= s.end) {
            ready[k] = Clock::duration::max();
            continue;
        }
        if (at_each_step)
            at_each_step(now);
        if (budget.take(s.block, zero + now)) {
            run.taken.push_back({now, s.block});
            ready[k] = now + std::chrono::nanoseconds(static_cast<std::int64_t>(s.block) * 1'000'000'000 / s.speed);
        } else {
            ready[k] = std::max(budget.next() - zero, now) + std::chrono::microseconds(late(random));
        }
    }
    return run;
}

// The most bytes taken in any window of the given length.
std::uint64_t most_in_window(const Trace& run, Clock::duration window, Clock::duration from, Clock::duration to)
{
    std::uint64_t most = 0;
    std::uint64_t in = 0;
    std::deque<Taken> open;
    for (const Taken& t : run.taken) {
        if (t.at < from || t.at >= to)
            continue;
        open.push_back(t);
        in += t.bytes;
        while (open.front().at <= t.at - window) {
            in -= open.front().bytes;
            open.pop_front();
        }
        most = std::max(most, in);
    }
    return most;
}

std::uint64_t total_between(const Trace& run, Clock::duration from, Clock::duration to)
{
    std::uint64_t sum = 0;
    for (const Taken& t : run.taken) {
        if (t.at >= from && t.at < to)
            sum += t.bytes;
    }
    return sum;
}

constexpr std::int64_t kKiB = 1024;
constexpr std::size_t kBlock = 16 * 1024;

TEST(RateBudgetTest, AllTransfersTogetherStayWithinATenthOfTheLimitOverAnyFiveSeconds)
{
    struct Case {
        const char* name;
        std::int64_t limit;
        std::vector<Sender> senders;
        Clock::duration lateness;
    };
    const auto many = [](int count, std::int64_t speed, std::size_t block, Clock::duration every, Clock::duration lasts) {
        std::vector<Sender> senders;
        for (int i = 0; i < count; ++i)
            senders.push_back({speed, block, every * i, every * i + lasts});
        return senders;
    };
    const Case cases[] = {
        {"three files at 1024 KB/s", 1024 * kKiB, many(3, 20 << 20, kBlock, 0s, 60s), 2ms},
        {"1500 KB/s, blocks of every size", 1500 * kKiB,
         {{30 << 20, 1000, 0s, 60s}, {30 << 20, 7000, 0s, 60s}, {30 << 20, kBlock, 0s, 60s}}, 5ms},
        {"sixteen files joining and leaving", 2048 * kKiB, many(64, 8 << 20, kBlock, 900ms, 14s), 10ms},
        {"a loop that wakes late", 512 * kKiB, many(4, 20 << 20, kBlock, 0s, 60s), 40ms},
        {"idle spells buy no burst", 1024 * kKiB,
         {{40 << 20, kBlock, 0s, 3s}, {40 << 20, kBlock, 10s, 13s}, {40 << 20, kBlock, 10s, 30s}, {40 << 20, kBlock, 25s, 60s}},
         1ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RateBudget budget;
        const Clock::time_point zero = Clock::now();
        budget.set_rate(c.limit, zero);
        const Trace run = simulate(budget, c.senders, 60s, c.lateness, zero);
        const double most = static_cast<double>(most_in_window(run, 5s, 0s, 60s));
        EXPECT_LE(most, 1.1 * 5.0 * static_cast<double>(c.limit));
        // Where the transfers could go faster, they reach the limit: a 5 s window of steady
        // demand is within a tenth of it from below too.
        EXPECT_GE(most, 0.9 * 5.0 * static_cast<double>(c.limit));
    }
}

TEST(RateBudgetTest, ANewLimitHoldsFromThenOn)
{
    RateBudget budget;
    const Clock::time_point zero = Clock::now();
    budget.set_rate(4096 * kKiB, zero);
    std::int64_t rate = 4096 * kKiB;
    // The limit goes down to 512 KB/s at 20 s and up to 2 MB/s at 40 s, while eight files come.
    const auto change = [&](Clock::duration now) {
        const std::int64_t wanted = now < 20s ? 4096 * kKiB : now < 40s ? 512 * kKiB : 2048 * kKiB;
        if (wanted != rate) {
            rate = wanted;
            budget.set_rate(rate, zero + now);
        }
    };
    const std::vector<Sender> senders(8, Sender{20 << 20, kBlock, 0s, 60s});
    const Trace run = simulate(budget, senders, 60s, 3ms, zero, change);
    struct Span {
        Clock::duration from;
        Clock::duration to;
        std::int64_t limit;
    };
    for (const Span& span : {Span{0s, 20s, 4096 * kKiB}, Span{20s, 40s, 512 * kKiB}, Span{40s, 60s, 2048 * kKiB}}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(span.from).count());
        EXPECT_LE(static_cast<double>(most_in_window(run, 5s, span.from, span.to)), 1.1 * 5.0 * static_cast<double>(span.limit));
        const double seconds = std::chrono::duration<double>(span.to - span.from).count();
        EXPECT_GE(static_cast<double>(total_between(run, span.from, span.to)), 0.9 * seconds * static_cast<double>(span.limit));
    }
}

TEST(RateBudgetTest, NoLimitTakesEveryBlockAtOnce)
{
    RateBudget budget;
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(budget.take(kBlock, now));
    budget.set_rate(kBlock, now);
    EXPECT_TRUE(budget.take(kBlock, now));
    EXPECT_FALSE(budget.take(1, now)) << "one block a second: the next waits";
    EXPECT_EQ(budget.next(), now + 1s - RateBudget::kCatchUp);
    budget.set_rate(0, now);
    EXPECT_TRUE(budget.take(1, now));
}

}  // namespace
}  // namespace venquil::net
