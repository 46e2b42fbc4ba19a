#include "net/rate_budget.h"

#include <algorithm>

namespace venquil::net {

void RateBudget::set_rate(std::int64_t bytes_per_second, Clock::time_point now)
{
    const std::int64_t rate = std::max<std::int64_t>(0, bytes_per_second);
    if (rate == rate_)
        return;
    rate_ = rate;
    next_ = std::min(next_, now);
}

bool RateBudget::take(std::size_t bytes, Clock::time_point now)
{
    if (rate_ == 0)
        return true;
    if (now < next_)
        return false;
    // The block is taken now; the next one waits the time this one takes at the rate. Time
    // left unused longer ago than kCatchUp is lost, so an idle spell buys no burst.
    const auto takes = std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 1'000'000'000 / rate_);
    next_ = std::max(next_, now - kCatchUp) + takes;
    return true;
}

}  // namespace venquil::net
