/*
 * Merges written byte ranges as they arrive, so that gaps and totals come from one pass over the
 * list. Ranges enter through add, which keeps them sorted and neither overlapping nor touching;
 * missing and covered rely on that order.
 */
#include "downloads/byte_ranges.h"

#include <algorithm>

namespace venquil::downloads {

ByteRanges ByteRanges::within(const std::vector<Range>& pairs, std::uint64_t size)
{
    ByteRanges out;
    for (const auto& [begin, end] : pairs)
        out.add(std::min(begin, size), std::min(end, size));
    return out;
}

void ByteRanges::add(std::uint64_t begin, std::uint64_t end)
{
    if (begin >= end)
        return;
    // The ranges that touch or overlap the new one are folded into it.
    auto first = std::lower_bound(ranges_.begin(), ranges_.end(), begin,
                                  [](const Range& r, std::uint64_t at) { return r.second < at; });
    auto last = first;
    // With 0-10 and 20-30 held, adding 10-20 absorbs both and leaves 0-30: a range that only
    // touches counts too, hence <=.
    while (last != ranges_.end() && last->first <= end) {
        begin = std::min(begin, last->first);
        end = std::max(end, last->second);
        ++last;
    }
    const auto at = ranges_.erase(first, last);
    ranges_.insert(at, Range{begin, end});
}

std::vector<ByteRanges::Range> ByteRanges::missing(std::uint64_t size) const
{
    std::vector<Range> gaps;
    std::uint64_t from = 0;
    for (const auto& [begin, end] : ranges_) {
        if (begin >= size)
            break;
        if (begin > from)
            gaps.emplace_back(from, begin);
        // May pass size when a range runs beyond it; then no tail gap is added.
        from = std::max(from, end);
    }
    if (from < size)
        gaps.emplace_back(from, size);
    return gaps;
}

std::uint64_t ByteRanges::covered() const
{
    std::uint64_t sum = 0;
    for (const auto& [begin, end] : ranges_)
        sum += end - begin;
    return sum;
}

}  // namespace venquil::downloads
