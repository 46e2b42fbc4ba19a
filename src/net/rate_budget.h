#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace venquil::net {

// The receive limit of every file transfer together: one budget that each block is taken from,
// whichever transfer it belongs to, so that transfers starting, ending or idling never give the
// others more than the limit. A block may overdraw the budget; the next one waits until the
// limit has paid for it. The caller passes the time, so a test can drive it with a clock of
// its own. Not locked: the network thread alone uses it.
class RateBudget {
public:
    using Clock = std::chrono::steady_clock;

    // How much a transfer that fell behind (the loop woke late) may catch up at once.
    static constexpr std::chrono::milliseconds kCatchUp{50};

    // bytes_per_second; 0: no limit. A new rate holds from now on: what the old one still
    // owed for its last block is forgiven, so a raised limit is not held back by it.
    void set_rate(std::int64_t bytes_per_second, Clock::time_point now);
    std::int64_t rate() const { return rate_; }

    // Takes a block of bytes when the budget allows one now; false: wait until next().
    bool take(std::size_t bytes, Clock::time_point now);
    // When the next block may be taken.
    Clock::time_point next() const { return next_; }

private:
    std::int64_t rate_ = 0;
    Clock::time_point next_ = Clock::time_point::min();
};

}  // namespace venquil::net
