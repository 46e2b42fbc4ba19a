#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace venquil::downloads {

// What a state file's saves have cost so far: the benchmark's figure, and what tests count
// instead of timing the writes.
struct FileWrites {
    std::uint64_t files = 0;  // times the file was replaced
    std::uint64_t items = 0;  // entries or rows written, over all of them
    std::thread::id by;       // the thread of the last one
    std::chrono::nanoseconds time{0};
};

}  // namespace venquil::downloads
