#pragma once

#include "downloads/download_list.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace venquil::downloads {

// The download list as it outlives the program: every file of every batch, one row each, in a
// small JSON file in the user's state folder beside the resume index. A missing or damaged file
// costs only the history; rows that cannot be read are left out. Widget-free, so that every
// front end reads and writes the same list.
class HistoryStore {
public:
    // file_path empty: nothing is kept.
    explicit HistoryStore(QString file_path);

    // The rows as last saved, in the order they were saved.
    std::vector<FileRow> load() const;
    // Replaces the file with rows (capped, see cap_history); false when it could not be written.
    bool save(std::vector<FileRow> rows) const;

    const QString& file_path() const { return file_path_; }

    static constexpr std::size_t kMaxRows = 1000;

private:
    const QString file_path_;
};

// Keeps at most HistoryStore::kMaxRows rows, in their order: the oldest finished rows go first,
// then the oldest of those that failed or were stopped, and only then unfinished ones.
void cap_history(std::vector<FileRow>& rows);

// The file's text and its reader (exposed for the tests and the fuzzer). The reader takes
// anything and gives back the rows it can read, at most kMaxRows.
std::string history_text(const std::vector<FileRow>& rows);
std::vector<FileRow> parse_history(std::string_view text);

// download-history.json in the folder of default_resume_index_path().
QString default_history_path();

}  // namespace venquil::downloads
