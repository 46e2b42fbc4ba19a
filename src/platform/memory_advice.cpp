#include "memory_advice.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif
// glibc's heap, unless a sanitizer has put its own in its place (GCC and Clang say so apart).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VENQUIL_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VENQUIL_SANITIZED_HEAP 1
#endif
#endif
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(VENQUIL_SANITIZED_HEAP)
#define VENQUIL_GLIBC_HEAP 1
#endif

#if defined(VENQUIL_GLIBC_HEAP)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#endif

namespace venquil::platform {

void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only the whole huge pages inside the buffer: the advice applies to whole pages, and the
    // memory around the buffer belongs to others.
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

#if defined(VENQUIL_GLIBC_HEAP)

namespace {

// The step while a LargeHeapSteps lives: more than a large catalog's tree takes on one thread.
constexpr int kLargeStep = 32 << 20;
// glibc's own (M_TOP_PAD's default).
constexpr int kDefaultStep = 128 << 10;

std::mutex steps_mutex;
int steps_alive = 0;

// The mapping that holds address, as the kernel lists this process's mappings, together with
// an inaccessible mapping right after it: the room a thread's heap has reserved to grow into.
bool mapping_of(const void* address, std::uintptr_t& begin, std::uintptr_t& end)
{
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return false;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    char line[512];
    bool found = false;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long low = 0;
        unsigned long high = 0;
        char mode[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &low, &high, mode) != 3)
            continue;
        if (found) {
            if (low == end && std::string_view(mode) == "---p")
                end = high;
            break;
        }
        if (at >= low && at < high) {
            begin = low;
            end = high;
            found = true;
        }
    }
    std::fclose(maps);
    return found;
}

}  // namespace

void advise_huge_pages_for_heap()
{
    // The heap is the mapping a fresh small block lands in.
    void* probe = std::malloc(64);
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    if (probe && mapping_of(probe, begin, end))
        advise_huge_pages(reinterpret_cast<void*>(begin), end - begin);
    std::free(probe);
}

LargeHeapSteps::LargeHeapSteps()
{
    const std::lock_guard lock(steps_mutex);
    if (steps_alive++ == 0)
        mallopt(M_TOP_PAD, kLargeStep);
}

LargeHeapSteps::~LargeHeapSteps()
{
    const std::lock_guard lock(steps_mutex);
    if (--steps_alive == 0)
        mallopt(M_TOP_PAD, kDefaultStep);
}

void release_free_heap_memory()
{
    malloc_trim(0);
}

#else

void release_free_heap_memory() {}
void advise_huge_pages_for_heap() {}
LargeHeapSteps::LargeHeapSteps() = default;
LargeHeapSteps::~LargeHeapSteps() = default;

#endif

}  // namespace venquil::platform
