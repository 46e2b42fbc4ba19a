/*
 * Remembers, per save path, what a later attempt needs to resume a download, recognise a finished
 * one or delete an abandoned temporary file, and keeps it as JSON on disk. Look-ups first call
 * refresh, which rereads the file when its stamp has changed and merges it with this run's unsaved
 * changes. put and remove change memory only and call changed_; save merges once more and then
 * writes. mutex_ guards the entries, the set of unsaved paths and the stamp, and is not held while
 * the file is read or written.
 */
#include "downloads/resume_index.h"

#include "core/json_depth.h"
#include "core/state_file.h"
#include "downloads/byte_ranges.h"
#include "downloads/part_file.h"
#include "platform/owned_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <iterator>
#include <thread>

namespace venquil::downloads {

namespace {

using nlohmann::json;

constexpr int kFormat = 1;
// The index is a few hundred bytes per entry; anything much larger is not ours.
constexpr qint64 kMaxFileBytes = qint64{4} << 20;

// The written ranges of a partial entry fetched in parts (none: an entry of one piece, also
// one from before parts); false when they are not what we write.
bool read_ranges(const json& j, ResumeEntry& e)
{
    // e.total_size must be set before this call, since the ranges are bounded by it.
    const auto ranges = j.find("ranges");
    if (ranges == j.end())
        return true;
    // Ranges are trusted only as pairs of counts, and only within the file's size.
    if (!ranges->is_array())
        return false;
    std::vector<ByteRanges::Range> pairs;
    for (const json& r : *ranges) {
        // The parser stores integers of 0 and above as unsigned, so a negative number, a fraction
        // or a string fails here and the whole entry is dropped.
        if (!r.is_array() || r.size() != 2 || !r[0].is_number_unsigned() || !r[1].is_number_unsigned())
            return false;
        pairs.emplace_back(r[0].get<std::uint64_t>(), r[1].get<std::uint64_t>());
    }
    // Set for an empty list too: "ranges": [] means fetched in parts with nothing written yet,
    // unlike an entry without the key.
    e.in_parts = true;
    e.written = ByteRanges::within(pairs, e.total_size).ranges();
    return true;
}

std::optional<ResumeEntry> entry_from(const json& j)
{
    if (!j.is_object())
        return std::nullopt;
    // A missing key and a value of another type both come back as an empty string, so the
    // emptiness checks below cover both.
    const auto text = [&](const char* key) {
        const auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto count = [&](const char* key) -> std::optional<std::uint64_t> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number_unsigned())
            return std::nullopt;
        return it->get<std::uint64_t>();
    };
    ResumeEntry e;
    e.save_path = QString::fromStdString(text("save_path"));
    e.url = text("url");
    e.etag = text("etag");
    e.last_modified = text("last_modified");
    e.part_path = QString::fromStdString(text("part_path"));
    const std::string state = text("state");
    if (e.save_path.isEmpty())
        return std::nullopt;
    // Handled before the checks on url, size and validators, because an abandoned entry is only
    // used to delete its file and needs none of them.
    if (state == "abandoned") {
        e.abandoned = true;
        // Without what tells its file apart, the entry stays only to be dropped.
        e.part_device = count("part_device").value_or(0);
        e.part_number = count("part_number").value_or(0);
        e.total_size = count("total_size").value_or(0);
        const auto made = j.find("modified_ms");
        if (made != j.end() && made->is_number_integer())
            e.modified_ms = made->get<qint64>();
        return e.part_path.isEmpty() ? std::nullopt : std::optional<ResumeEntry>(std::move(e));
    }
    const std::optional<std::uint64_t> total = count("total_size");
    // Resuming needs the address, the full size and at least one validator, ETag or modification
    // date, to tell whether the server still has the same file.
    if (e.url.empty() || !total || (e.etag.empty() && e.last_modified.empty()))
        return std::nullopt;
    e.total_size = *total;
    if (state == "complete") {
        const auto it = j.find("modified_ms");
        // A finished file is described by its modification time, so an entry without one is
        // dropped. A signed integer is accepted here, as times before 1970 are negative.
        if (it == j.end() || !it->is_number_integer())
            return std::nullopt;
        e.complete = true;
        e.modified_ms = it->get<qint64>();
        e.part_path.clear();
        return e;
    }
    // A state this code does not know is dropped like a broken entry.
    if (state != "partial" || e.part_path.isEmpty())
        return std::nullopt;
    e.bytes_on_disk = count("bytes_on_disk").value_or(0);
    return read_ranges(j, e) ? std::optional<ResumeEntry>(std::move(e)) : std::nullopt;
}

// The inverse of entry_from. abandoned is tested before complete, so an entry with both flags is
// written as abandoned.
json to_json(const ResumeEntry& e)
{
    json j = {{"save_path", e.save_path.toStdString()}, {"url", e.url},           {"etag", e.etag},
              {"last_modified", e.last_modified},     {"total_size", e.total_size}};
    if (e.abandoned) {
        j["state"] = "abandoned";
        j["part_path"] = e.part_path.toStdString();
        j["part_device"] = e.part_device;
        j["part_number"] = e.part_number;
        j["modified_ms"] = e.modified_ms;
    } else if (e.complete) {
        j["state"] = "complete";
        j["modified_ms"] = e.modified_ms;
    } else {
        j["state"] = "partial";
        j["part_path"] = e.part_path.toStdString();
        j["bytes_on_disk"] = e.bytes_on_disk;
        if (e.in_parts) {
            json ranges = json::array();
            // Each pair is a start and the offset just past the end: the first 100 bytes are
            // written as [0,100].
            for (const auto& [begin, end] : e.written)
                ranges.push_back({begin, end});
            j["ranges"] = std::move(ranges);
        }
    }
    return j;
}

std::string lower(std::string text)
{
    // Taken as unsigned char because std::tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Query parameters that only sign or date an address; a query of nothing else does not tell
// one file from another.
bool signing_parameter(const std::string& name)
{
    static const std::array<std::string_view, 10> names = {"auth_key", "sign", "signature", "expires", "e",
                                                           "t",        "token", "policy",   "key-pair-id", "x-expires"};
    const std::string n = lower(name);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    return std::find(names.begin(), names.end(), n) != names.end() || n.rfind("x-amz-", 0) == 0
        || n.rfind("x-oss-", 0) == 0;
}

}  // namespace

// A document of the wrong shape or format number gives an empty list, while a bad entry is skipped
// and the others are kept. The order of the file is kept as well, oldest first.
std::vector<ResumeEntry> read_resume_entries(const std::string& text)
{
    std::vector<ResumeEntry> entries;
    const json document = core::parse_json(text);
    if (!document.is_object())
        return entries;
    const auto format = document.find("format");
    if (format == document.end() || !format->is_number_integer() || format->get<int>() != kFormat)
        return entries;
    const auto list = document.find("entries");
    if (list == document.end() || !list->is_array())
        return entries;
    for (const json& j : *list) {
        if (std::optional<ResumeEntry> e = entry_from(j))
            entries.push_back(std::move(*e));
    }
    return entries;
}

std::string resume_entries_text(const std::vector<ResumeEntry>& entries)
{
    // Assembled by hand so that each entry stands on a line of its own; the entries themselves are
    // dumped without indentation.
    std::string text = "{\"format\":" + std::to_string(kFormat) + ",\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Text that is not UTF-8 (a path) is written replaced, not thrown for.
        text += (i == 0 ? "\n" : ",\n") + to_json(entries[i]).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return text + "\n]}\n";
}

// Replacing an entry also moves it to the newest end, so that the limit of kMaxEntries drops the
// one put longest ago.
void ResumeIndex::Entries::put(ResumeEntry entry)
{
    remove(entry.save_path);
    // Copied first, because the entry is moved from on the next line.
    const QString save_path = entry.save_path;
    order_.push_back(std::move(entry));
    by_path_.emplace(save_path, std::prev(order_.end()));
    if (order_.size() > kMaxEntries) {
        // The map entry goes first: its key is read from the front element, which pop_front
        // destroys.
        by_path_.erase(order_.front().save_path);
        order_.pop_front();
    }
}

void ResumeIndex::Entries::remove(const QString& save_path)
{
    const auto it = by_path_.find(save_path);
    if (it == by_path_.end())
        return;
    order_.erase(it->second);
    by_path_.erase(it);
}

// The pointer leads into the list, so it may be used only while the caller holds the lock and the
// entry is not replaced or removed.
const ResumeEntry* ResumeIndex::Entries::find(const QString& save_path) const
{
    const auto it = by_path_.find(save_path);
    return it != by_path_.end() ? &*it->second : nullptr;
}

ResumeIndex::ResumeIndex(QString file_path, std::function<void()> changed)
    : file_path_(std::move(file_path)), changed_(std::move(changed))
{
}

ResumeIndex::~ResumeIndex()
{
    save();
}

// What refresh compares to notice that another run has replaced the file. No path and no file both
// give the default stamp.
ResumeIndex::Stamp ResumeIndex::stamp() const
{
    const QFileInfo file(file_path_);
    if (file_path_.isEmpty() || !file.exists())
        return {};
    return {true, file.lastModified().toMSecsSinceEpoch(), file.size()};
}

void ResumeIndex::refresh() const
{
    // The stamp is taken before the read: a file replaced meanwhile is read again next time.
    const Stamp now = stamp();
    Stamp seen;
    {
        std::lock_guard lock(mutex_);
        // While a save replaces the file, it is either the version taken or the one being
        // written, whose changes are still in entries_: they stand for both.
        if (saving_ || stamp_ == now)
            return;
        seen = stamp_;
    }
    std::vector<ResumeEntry> entries;
    QFile file(file_path_);
    // With the file gone or too large, entries stays empty, and the merge leaves just this run's
    // unsaved changes.
    if (now.exists && file.size() <= kMaxFileBytes && file.open(QIODevice::ReadOnly))
        entries = read_resume_entries(file.readAll().toStdString());
    std::lock_guard lock(mutex_);
    // Unless a save or another look-up has taken a later version meanwhile.
    if (!saving_ && stamp_ == seen) {
        merge(std::move(entries));
        stamp_ = now;
    }
}

// Called with mutex_ held. The file decides on paths this run has not touched since its last save,
// and this run decides on those in unsaved_. If the file holds A and B while this run has put C
// and removed A, the result is B and C.
void ResumeIndex::merge(std::vector<ResumeEntry> from_file) const
{
    Entries merged;
    for (ResumeEntry& e : from_file)
        merged.put(std::move(e));
    // This run's changes since its last save, in the order they were made.
    for (const ResumeEntry& e : entries_.oldest_first()) {
        if (unsaved_.contains(e.save_path))
            merged.put(e);
    }
    for (const QString& save_path : unsaved_) {
        // In unsaved_ but no longer in entries_ means removed by this run, so the file's copy must
        // not bring it back.
        if (!entries_.find(save_path))
            merged.remove(save_path);
    }
    entries_ = std::move(merged);
}

// save_lock_ lets one save run at a time, while mutex_ is taken only for short steps, so look-ups
// and changes go on during the write.
void ResumeIndex::save()
{
    std::lock_guard one_at_a_time(save_lock_);
    {
        std::lock_guard lock(mutex_);
        if (unsaved_.empty())
            return;
    }
    // What another run wrote since is kept.
    refresh();
    std::vector<ResumeEntry> entries;
    {
        std::lock_guard lock(mutex_);
        // Clearing the set, raising saving_ and copying the entries belong under one lock: a
        // change made before it is in the copy, and one made after it stays in unsaved_ for the
        // next save.
        unsaved_.clear();
        saving_ = true;
        entries.assign(entries_.oldest_first().begin(), entries_.oldest_first().end());
    }
    const auto start = std::chrono::steady_clock::now();
    QDir().mkpath(QFileInfo(file_path_).absolutePath());
    // Private (it names files the user downloaded), and a link at the path is replaced, never
    // written through. A failure to write leaves the last good index; nothing depends on it
    // being current.
    core::write_state_file(file_path_, {resume_entries_text(entries)});
    // Taking over the stamp of the file just written spares the next look-up from reading it back.
    // It is set together with saving_, since a look-up between the two would compare against the
    // old stamp.
    const Stamp written = stamp();
    std::lock_guard lock(mutex_);
    stamp_ = written;
    saving_ = false;
    ++writes_.files;
    writes_.items += entries.size();
    writes_.by = std::this_thread::get_id();
    writes_.time += std::chrono::steady_clock::now() - start;
}

FileWrites ResumeIndex::writes() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

// Addresses are compared by resume_key, so a link signed anew still finds its entry. The result is
// a copy, usable after the lock is released.
std::optional<ResumeEntry> ResumeIndex::find(const QString& save_path, const std::string& url) const
{
    refresh();
    const std::string key = resume_key(url);
    std::lock_guard lock(mutex_);
    const ResumeEntry* e = entries_.find(save_path);
    if (!e || e->url != key || e->abandoned)
        return std::nullopt;
    return *e;
}

void ResumeIndex::put(ResumeEntry entry)
{
    if (file_path_.isEmpty())
        return;
    // Stored in the reduced form that find compares with.
    entry.url = resume_key(entry.url);
    {
        std::lock_guard lock(mutex_);
        // Must come before the entry is moved into entries_, which takes its save_path along.
        unsaved_.insert(entry.save_path);
        entries_.put(std::move(entry));
    }
    // Called after mutex_ is released, so that the callback may use the index itself.
    if (changed_)
        changed_();
}

void ResumeIndex::remove(const QString& save_path)
{
    if (file_path_.isEmpty())
        return;
    {
        std::lock_guard lock(mutex_);
        // Noted even when entries_ has no such path, because the file may have gained one from
        // another run; the merge then drops it.
        unsaved_.insert(save_path);
        entries_.remove(save_path);
    }
    if (changed_)
        changed_();
}

// Every abandoned entry is dropped, whether or not its file passes the check or can be deleted, so
// each is tried once.
void ResumeIndex::remove_abandoned_parts()
{
    refresh();
    std::vector<ResumeEntry> abandoned;
    {
        std::lock_guard lock(mutex_);
        for (const ResumeEntry& e : entries_.oldest_first()) {
            if (e.abandoned)
                abandoned.push_back(e);
        }
        // A second pass, because removing an entry while walking the list would invalidate the
        // iterator in use.
        for (const ResumeEntry& e : abandoned) {
            unsaved_.insert(e.save_path);
            entries_.remove(e.save_path);
        }
    }
    // An index naming some other file of the user's removes nothing.
    for (const ResumeEntry& e : abandoned) {
        if (is_abandoned_part(e))
            QFile::remove(e.part_path);
    }
    if (!abandoned.empty() && changed_)
        changed_();
}

// The name alone is not enough, as another file may have taken it since. Device and file number
// must match, and the file may be neither older than recorded nor larger than the download: with a
// total_size of 500, a file of 600 bytes is left alone. A total_size of 0 means unknown and skips
// the size test.
bool is_abandoned_part(const ResumeEntry& entry)
{
    if (!entry.abandoned || !is_temporary_name_of(entry.save_path, entry.part_path))
        return false;
    const std::optional<platform::FileIdentity> file = platform::file_identity(platform_path(entry.part_path));
    return file && file->plain && file->device == entry.part_device && file->number == entry.part_number
        && file->modified_ms >= entry.modified_ms && (entry.total_size == 0 || file->size <= entry.total_size);
}

void mark_abandoned_part(ResumeEntry& entry, const QString& part_path)
{
    entry.abandoned = true;
    entry.part_path = part_path;
    // If the file cannot be examined, the entry keeps the numbers it had.
    if (const std::optional<platform::FileIdentity> file = platform::file_identity(platform_path(part_path))) {
        entry.part_device = file->device;
        entry.part_number = file->number;
        entry.modified_ms = file->modified_ms;
    }
}

// Drops the query, and a fragment after it, only when every parameter is a signing one:
// "a.zip?sign=x&Expires=9" becomes "a.zip". With "a.zip?id=7&sign=x" the address is returned
// unchanged, signature included, since id may select the file.
std::string resume_key(const std::string& url)
{
    const auto query = url.find('?');
    if (query == std::string::npos)
        return url;
    const auto fragment = url.find('#', query);
    const std::string params = url.substr(query + 1, fragment == std::string::npos ? std::string::npos : fragment - query - 1);
    std::size_t start = 0;
    // For "t=1&e=2", 7 characters long, the pairs are 0 to 3 and 4 to 7; start then becomes 8 and
    // the loop ends. A failed find is clamped to the length, so the last pair needs no case of its
    // own.
    while (start <= params.size()) {
        const std::size_t end = std::min(params.find('&', start), params.size());
        const std::string pair = params.substr(start, end - start);
        if (!pair.empty() && !signing_parameter(pair.substr(0, pair.find('='))))
            return url;
        start = end + 1;
    }
    return url.substr(0, query);
}

QString default_resume_index_path()
{
    const QString name = QStringLiteral("venquil-downloader/resume-index.json");
#if defined(_WIN32) || defined(__APPLE__)
    // %LOCALAPPDATA% on Windows, ~/Library/Application Support on macOS.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(name);
#else
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset variable is an empty string, which is not absolute either, so it takes the same
    // fallback as a relative path.
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir(base).filePath(name);
#endif
}

}  // namespace venquil::downloads
