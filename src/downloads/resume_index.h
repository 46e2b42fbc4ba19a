#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace venquil::downloads {

// What a later run needs to resume a temporary file, or to ask whether a finished file is
// still current.
struct ResumeEntry {
    QString save_path;
    std::string url;  // resume_key of the file address
    std::string etag;
    std::string last_modified;
    std::uint64_t total_size = 0;
    bool complete = false;
    // Unfinished: the temporary file, and its size when last recorded (0 while it was written).
    QString part_path;
    std::uint64_t bytes_on_disk = 0;
    // Finished: the file's modification time just after it was put in place.
    qint64 modified_ms = 0;
};

// A small JSON file in the user's state folder, one entry per save path. Every change rewrites
// it whole and atomically (a closed program cannot leave it half written); every look-up reads
// it afresh, so that separate runs and concurrent transfers see each other's entries. A file
// that is missing, unreadable or not what we wrote counts as empty. Safe to use from any thread.
class ResumeIndex {
public:
    // file_path empty: nothing is kept.
    explicit ResumeIndex(QString file_path);
    ResumeIndex(const ResumeIndex&) = delete;
    ResumeIndex& operator=(const ResumeIndex&) = delete;

    // The entry of save_path, if it is one of url's.
    std::optional<ResumeEntry> find(const QString& save_path, const std::string& url) const;
    // Replaces the entry of the same save path.
    void put(ResumeEntry entry);
    void remove(const QString& save_path);

    const QString& file_path() const { return file_path_; }

    // Entries beyond this many, the oldest first, are dropped.
    static constexpr std::size_t kMaxEntries = 256;

private:
    std::vector<ResumeEntry> load() const;  // under mutex_
    void save(const std::vector<ResumeEntry>& entries) const;

    const QString file_path_;
    mutable std::mutex mutex_;
};

// The file address as the index keys it: signing parameters change from one resolution of the
// same book to the next, so a query that holds nothing else is left out.
std::string resume_key(const std::string& url);

// The index file in the user's state folder: $XDG_STATE_HOME (or ~/.local/state)/venquil-downloader
// on Linux, %LOCALAPPDATA%\venquil-downloader on Windows.
QString default_resume_index_path();

}  // namespace venquil::downloads
