#pragma once

#include <cstddef>

namespace venquil::platform {

// Asks the system to back the untouched memory of a large buffer with huge pages where it can
// (Linux, transparent huge pages in "madvise" mode): a buffer of tens of MB then costs tens of
// page faults instead of thousands, each of which is dear in a virtual machine. Elsewhere, and
// on any failure, nothing happens.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace venquil::platform
