#pragma once

#include <cstddef>

namespace venquil::platform {

// Asks the system to back the untouched memory of a large buffer with huge pages where it can
// (Linux, transparent huge pages in "madvise" mode): a buffer of tens of MB then costs tens of
// page faults instead of thousands, each of which is dear in a virtual machine. Elsewhere, and
// on any failure, nothing happens.
void advise_huge_pages(void* data, std::size_t size);

// The same for the C library's heap that serves the calling thread, for a thread about to
// allocate tens of thousands of small objects. It takes hold on a heap made while a
// LargeHeapSteps lives (a new thread's, unless one left free by an ended thread was handed it),
// which begins tens of MB long; one made before grows a page at a time, which leaves no whole
// huge page to give. The heap's first huge page, in use already, stays in small pages. glibc
// only; elsewhere nothing happens.
void advise_huge_pages_for_heap();

// While one lives, the heaps the C library makes begin tens of MB long instead of a few pages
// (glibc's M_TOP_PAD), and the process's own heap grows in steps as long, so that they can be
// given whole huge pages and are not grown a page at a time, a system call each. Afterwards
// heaps begin, grow and shrink in small steps again. Any number may live at once.
class LargeHeapSteps {
public:
    LargeHeapSteps();
    ~LargeHeapSteps();
    LargeHeapSteps(const LargeHeapSteps&) = delete;
    LargeHeapSteps& operator=(const LargeHeapSteps&) = delete;
};

// Hands back to the system what the C library's heaps hold free, after work that passed
// through tens of MB on several threads (glibc's malloc_trim; elsewhere nothing happens). Takes
// some ms, which is worker work.
void release_free_heap_memory();

}  // namespace venquil::platform
