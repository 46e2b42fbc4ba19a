// The resume index's reader on fuzzed files: it never fails, gives only entries that a transfer
// could use as they are, and what it read is written and read back the same.
#include "downloads/resume_index.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace venquil::downloads;
    const std::vector<ResumeEntry> entries = read_resume_entries(std::string(reinterpret_cast<const char*>(data), size));
    for (const ResumeEntry& e : entries) {
        if (e.save_path.isEmpty())
            std::abort();
        if (e.abandoned) {
            if (e.part_path.isEmpty())
                std::abort();
            continue;
        }
        // A usable entry names the file's address and a validator to ask with.
        if (e.url.empty() || (e.etag.empty() && e.last_modified.empty()))
            std::abort();
        // Finished: no temporary file; unfinished: the temporary file to resume.
        if (e.complete != e.part_path.isEmpty())
            std::abort();
    }
    const std::vector<ResumeEntry> again = read_resume_entries(resume_entries_text(entries));
    if (again != entries)
        std::abort();
    return 0;
}
