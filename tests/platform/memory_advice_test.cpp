#include "platform/memory_advice.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace venquil::platform {
namespace {

// glibc's heap, unless a sanitizer has put its own in its place (GCC and Clang say so apart).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedHeap = true;
#elif defined(__has_feature)
constexpr bool kSanitizedHeap = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitizedHeap = false;
#endif
#if defined(__GLIBC__)
constexpr bool kGlibcHeap = !kSanitizedHeap;
#else
constexpr bool kGlibcHeap = false;
#endif

// The system's transparent huge page mode ("always", "madvise", "never"), empty without any.
std::string huge_page_mode()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(file, line);
    const auto open = line.find('[');
    const auto close = line.find(']', open);
    return open == std::string::npos || close == std::string::npos ? std::string()
                                                                   : line.substr(open + 1, close - open - 1);
}

// The kB in huge pages of the mapping that holds address; -1 when it is not found.
long huge_kb_of_mapping(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line)) {
        unsigned long low = 0;
        unsigned long high = 0;
        char dash = 0;
        if (std::sscanf(line.c_str(), "%lx%c%lx ", &low, &dash, &high) == 3 && dash == '-') {
            inside = at >= low && at < high;
        } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
            return std::stol(line.substr(14));
        }
    }
    return -1;
}

// 16 MB of small blocks, each written, on a thread whose heap is made while heaps grow in large
// steps, as a catalog load's are; the kB of huge pages under them, advised or not. Both threads
// hold their heaps until both have measured, so that neither is handed the other's.
struct Measured {
    long advised = -1;
    long plain = -1;
};

Measured huge_kb_under_small_blocks()
{
    const LargeHeapSteps steps;
    Measured measured;
    std::barrier filled(2);
    const auto fill = [&filled](bool advise, long& huge_kb) {
        if (advise)
            advise_huge_pages_for_heap();
        std::vector<std::unique_ptr<char[]>> blocks;
        blocks.reserve(std::size_t{1} << 18);
        for (int i = 0; i < (1 << 18); ++i)
            blocks.push_back(std::make_unique<char[]>(48));
        huge_kb = huge_kb_of_mapping(blocks.back().get());
        filled.arrive_and_wait();
    };
    std::jthread advised(fill, true, std::ref(measured.advised));
    std::jthread plain(fill, false, std::ref(measured.plain));
    advised.join();
    plain.join();
    return measured;
}

TEST(MemoryAdviceTest, AnAdvisedThreadHeapHoldsItsSmallBlocksInHugePages)
{
    if (!kGlibcHeap) {
        GTEST_SKIP() << "not glibc's heap";
    }
    const std::string mode = huge_page_mode();
    if (mode != "madvise" && mode != "always") {
        GTEST_SKIP() << "no transparent huge pages here (mode: " << mode << ")";
    }

    const Measured measured = huge_kb_under_small_blocks();
    EXPECT_GE(measured.advised, 8 << 10);
    if (mode == "madvise") {
        EXPECT_EQ(measured.plain, 0);  // left to itself, the system gives small pages only
    }
}

}  // namespace
}  // namespace venquil::platform
