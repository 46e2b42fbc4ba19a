// The download history's reader on fuzzed files: it never fails, keeps at most the cap, gives
// only rows with a link, and what it read is written and read back the same.
#include "downloads/history_store.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace venquil::downloads;
    const std::vector<FileRow> rows = parse_history(std::string_view(reinterpret_cast<const char*>(data), size));
    if (rows.size() > HistoryStore::kMaxRows)
        std::abort();
    for (const FileRow& row : rows) {
        if (row.page_link.isEmpty())
            std::abort();
    }
    const std::vector<FileRow> again = parse_history(history_text(rows));
    if (again.size() != rows.size())
        std::abort();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FileRow& a = rows[i];
        const FileRow& b = again[i];
        if (a.page_link != b.page_link || a.title != b.title || a.save_path != b.save_path || a.reason != b.reason
            || a.state != b.state || a.total != b.total || a.downloaded != b.downloaded || a.batch != b.batch
            || a.finished_ms != b.finished_ms)
            std::abort();
    }
    return 0;
}
