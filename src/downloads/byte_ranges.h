#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace venquil::downloads {

// The ranges of a file that are written, as sorted, disjoint, non-adjacent [begin, end) pairs.
// Built from what a resume entry recorded, it keeps only what lies inside the file's size.
class ByteRanges {
public:
    using Range = std::pair<std::uint64_t, std::uint64_t>;

    ByteRanges() = default;
    // Any pairs, capped to [0, size): empty or reversed ones are dropped, overlaps merged.
    static ByteRanges within(const std::vector<Range>& pairs, std::uint64_t size);

    void add(std::uint64_t begin, std::uint64_t end);
    // The gaps in [0, size), in order.
    std::vector<Range> missing(std::uint64_t size) const;
    std::uint64_t covered() const;
    bool covers(std::uint64_t size) const { return size == 0 || (ranges_.size() == 1 && ranges_[0] == Range{0, size}); }
    bool empty() const { return ranges_.empty(); }
    const std::vector<Range>& ranges() const { return ranges_; }

private:
    std::vector<Range> ranges_;
};

}  // namespace venquil::downloads
