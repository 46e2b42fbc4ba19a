#pragma once

#include <QHash>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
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
    // A temporary file that can never be resumed (no validator): while it is written it is
    // named here, so that a run closed mid-transfer does not leave it behind for good. What
    // tells that file from any other: its device and file number, and modified_ms its time when
    // it was made (see is_abandoned_part).
    bool abandoned = false;
    std::uint64_t part_device = 0;
    std::uint64_t part_number = 0;
    // Unfinished and fetched in parts: the temporary file has the file's full size, and only
    // these [begin, end) ranges of it are written (sorted, disjoint, within total_size).
    bool in_parts = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> written;

    bool operator==(const ResumeEntry&) const = default;
};

// A small JSON file in the user's state folder, one entry per save path. Changes are queued and
// written by a thread of the index's own, outside any lock, so that no transfer waits for the
// disk; every change rewrites the file whole and
// atomically (a closed program cannot leave it half written), merged into what the file holds
// then. The file's entries are kept in memory as last read or written, and read again only
// when its modification time or size has changed since (another run wrote it): a look-up
// answers from them with the changes not yet written on top, so that separate runs and
// concurrent transfers see each other's entries without a read of the file per look-up. A file
// that is missing, unreadable or not what we wrote counts as empty. Safe to use from any thread.
class ResumeIndex {
public:
    // file_path empty: nothing is kept.
    explicit ResumeIndex(QString file_path);
    // Writes what is still queued.
    ~ResumeIndex();
    ResumeIndex(const ResumeIndex&) = delete;
    ResumeIndex& operator=(const ResumeIndex&) = delete;

    // The entry of save_path, if it is one of url's (abandoned entries are nobody's).
    std::optional<ResumeEntry> find(const QString& save_path, const std::string& url) const;
    // Replaces the entry of the same save path.
    void put(ResumeEntry entry);
    void remove(const QString& save_path);
    // Removes the temporary files of abandoned entries (an earlier run was closed while it
    // wrote them), and the entries. Only a file that is_abandoned_part finds is removed.
    void remove_abandoned_parts();
    // Waits until every change asked for so far is on disk.
    void flush();

    const QString& file_path() const { return file_path_; }

    // Entries beyond this many, the oldest first, are dropped.
    static constexpr std::size_t kMaxEntries = 256;

private:
    struct Change {
        enum class Kind { put, remove, sweep } kind = Kind::put;
        ResumeEntry entry;  // put; save_path alone for remove
    };
    void queue(Change change);
    void write_queued();
    // The change applied to entries; with_files: the sweep also removes the files. False when
    // no entry changed.
    static bool apply(std::vector<ResumeEntry>& entries, const Change& change, bool with_files);
    // What tells one version of the file from another, without reading it.
    struct Stamp {
        bool exists = false;
        qint64 modified_ms = 0;
        qint64 size = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp() const;
    // Reads the file into the kept entries unless it is as they were taken from.
    void refresh() const;
    std::vector<ResumeEntry> load() const;
    void save(const std::vector<ResumeEntry>& entries);

    const QString file_path_;
    mutable std::mutex mutex_;
    // Apart, so that a queued change wakes only the writer, and a write only those flushing.
    std::condition_variable queued_changed_;
    std::condition_variable written_changed_;
    std::vector<Change> queued_;   // under mutex_
    std::vector<Change> writing_;  // under mutex_: taken by the writer, not yet on disk
    bool stopping_ = false;        // under mutex_
    std::uint64_t queued_count_ = 0;   // under mutex_: changes queued so far
    std::uint64_t written_count_ = 0;  // under mutex_: of those, the ones on disk
    // The file's entries as last read or written, and the file's stamp then (under mutex_).
    mutable std::optional<std::pair<Stamp, std::vector<ResumeEntry>>> kept_;
    bool saving_ = false;  // under mutex_: the writer is replacing the file
    std::thread writer_;           // started with the first change
    // The writer's: each entry's text as last saved, by save path (nodes that stay put).
    std::unordered_map<QString, std::pair<ResumeEntry, std::string>> texts_;
};

// Whether the file at entry's part_path is the temporary file the program made for it: one of
// the names PartFile chooses for the entry's target, a regular file with one link, owned by the
// user, the same device and file number as recorded, changed no earlier than it was made and no
// larger than the whole file. A planted entry removes no file of anyone else's.
bool is_abandoned_part(const ResumeEntry& entry);

// entry made to name the temporary file at part_path, as it is now (just made).
void mark_abandoned_part(ResumeEntry& entry, const QString& part_path);

// The file address as the index keys it: signing parameters change from one resolution of the
// same book to the next, so a query that holds nothing else is left out.
std::string resume_key(const std::string& url);

// The index file in the user's state folder: $XDG_STATE_HOME (or ~/.local/state)/venquil-downloader
// on Linux, %LOCALAPPDATA%\venquil-downloader on Windows.
QString default_resume_index_path();

// The index file's text read back: the entries that are well formed (any other text: none).
std::vector<ResumeEntry> read_resume_entries(const std::string& text);
// The index file's text of entries, as ResumeIndex writes it: one entry's text a line.
std::string resume_entries_text(const std::vector<ResumeEntry>& entries);

}  // namespace venquil::downloads
