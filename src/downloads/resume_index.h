#pragma once

#include "downloads/file_writes.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// A small JSON file in the user's state folder, one entry per save path. The entries are kept in
// memory: this run's changes apply there at once (a look-up answers from them) and are written
// by save, which a StateStore's writer calls, not by the change, so that no transfer waits for
// the disk and a change costs no write of its own. A save rewrites the file whole and
// atomically (a closed program cannot leave it half written), merged into what the file holds
// then; the file is read again only when its modification time or size has changed since it
// was last read or written (another run wrote it), so that separate runs see each other's
// entries without a read per look-up. A file that is missing, unreadable or not what we wrote
// counts as empty. Safe to use from any thread.
class ResumeIndex {
public:
    // file_path empty: nothing is kept. changed is called after each change, on the changing
    // thread (the store's writer is woken).
    explicit ResumeIndex(QString file_path, std::function<void()> changed = {});
    // Saves what is not saved yet.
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
    // Writes this run's changes since the last save, if any; one save at a time.
    void save();

    const QString& file_path() const { return file_path_; }
    FileWrites writes() const;

    // Entries beyond this many, the oldest first, are dropped.
    static constexpr std::size_t kMaxEntries = 256;

private:
    // The entries, oldest first, found by save path; putting or removing one touches no other.
    class Entries {
    public:
        Entries() = default;
        Entries(const Entries&) = delete;
        Entries& operator=(const Entries&) = delete;
        Entries(Entries&&) = default;
        Entries& operator=(Entries&&) = default;
        void put(ResumeEntry entry);
        void remove(const QString& save_path);
        const ResumeEntry* find(const QString& save_path) const;
        const std::list<ResumeEntry>& oldest_first() const { return order_; }

    private:
        std::list<ResumeEntry> order_;
        std::unordered_map<QString, std::list<ResumeEntry>::iterator> by_path_;
    };
    // What tells one version of the file from another, without reading it.
    struct Stamp {
        bool exists = false;
        qint64 modified_ms = 0;
        qint64 size = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp() const;
    // Reads the file into entries_ unless it is as they were taken from, with this run's
    // unsaved changes on top.
    void refresh() const;
    void merge(std::vector<ResumeEntry> from_file) const;  // under mutex_

    const QString file_path_;
    const std::function<void()> changed_;
    mutable std::mutex mutex_;
    mutable Entries entries_;               // under mutex_
    mutable Stamp stamp_;                   // under mutex_: the file as entries_ last took it
    std::unordered_set<QString> unsaved_;   // under mutex_: save paths changed since the last save
    bool saving_ = false;                   // under mutex_: a save is replacing the file
    FileWrites writes_;                     // under mutex_
    std::mutex save_lock_;                  // held for a whole save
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
