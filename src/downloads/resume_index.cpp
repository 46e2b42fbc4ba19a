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
    const auto ranges = j.find("ranges");
    if (ranges == j.end())
        return true;
    // Ranges are trusted only as pairs of counts, and only within the file's size.
    if (!ranges->is_array())
        return false;
    std::vector<ByteRanges::Range> pairs;
    for (const json& r : *ranges) {
        if (!r.is_array() || r.size() != 2 || !r[0].is_number_unsigned() || !r[1].is_number_unsigned())
            return false;
        pairs.emplace_back(r[0].get<std::uint64_t>(), r[1].get<std::uint64_t>());
    }
    e.in_parts = true;
    e.written = ByteRanges::within(pairs, e.total_size).ranges();
    return true;
}

std::optional<ResumeEntry> entry_from(const json& j)
{
    if (!j.is_object())
        return std::nullopt;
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
    if (e.url.empty() || !total || (e.etag.empty() && e.last_modified.empty()))
        return std::nullopt;
    e.total_size = *total;
    if (state == "complete") {
        const auto it = j.find("modified_ms");
        if (it == j.end() || !it->is_number_integer())
            return std::nullopt;
        e.complete = true;
        e.modified_ms = it->get<qint64>();
        e.part_path.clear();
        return e;
    }
    if (state != "partial" || e.part_path.isEmpty())
        return std::nullopt;
    e.bytes_on_disk = count("bytes_on_disk").value_or(0);
    return read_ranges(j, e) ? std::optional<ResumeEntry>(std::move(e)) : std::nullopt;
}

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
            for (const auto& [begin, end] : e.written)
                ranges.push_back({begin, end});
            j["ranges"] = std::move(ranges);
        }
    }
    return j;
}

std::string lower(std::string text)
{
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
    return std::find(names.begin(), names.end(), n) != names.end() || n.rfind("x-amz-", 0) == 0
        || n.rfind("x-oss-", 0) == 0;
}

}  // namespace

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

namespace {

std::string resume_entry_text(const ResumeEntry& entry)
{
    // Text that is not UTF-8 (a path) is written replaced, not thrown for.
    return to_json(entry).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string resume_index_text(const std::vector<const std::string*>& entry_texts)
{
    std::string text = "{\"format\":" + std::to_string(kFormat) + ",\"entries\":[";
    for (std::size_t i = 0; i < entry_texts.size(); ++i)
        text += (i == 0 ? "\n" : ",\n") + *entry_texts[i];
    return text + "\n]}\n";
}

}  // namespace

std::string resume_entries_text(const std::vector<ResumeEntry>& entries)
{
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    std::vector<const std::string*> parts;
    for (const ResumeEntry& e : entries)
        parts.push_back(&texts.emplace_back(resume_entry_text(e)));
    return resume_index_text(parts);
}

ResumeIndex::ResumeIndex(QString file_path) : file_path_(std::move(file_path)) {}

ResumeIndex::~ResumeIndex()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_changed_.notify_all();
    if (writer_.joinable())
        writer_.join();
}

ResumeIndex::Stamp ResumeIndex::stamp() const
{
    const QFileInfo file(file_path_);
    if (!file.exists())
        return {};
    return {true, file.lastModified().toMSecsSinceEpoch(), file.size()};
}

void ResumeIndex::refresh() const
{
    // The stamp is taken before the read: a file replaced meanwhile is read again next time.
    const Stamp now = stamp();
    std::optional<Stamp> seen;
    {
        std::lock_guard lock(mutex_);
        // While the writer replaces the file, it is either the kept version or the one being
        // written, whose changes are still pending: the kept entries stand for both.
        if (kept_ && (saving_ || kept_->first == now))
            return;
        if (kept_)
            seen = kept_->first;
    }
    std::vector<ResumeEntry> entries = now.exists ? load() : std::vector<ResumeEntry>();
    std::lock_guard lock(mutex_);
    // Unless the writer has kept a later version meanwhile.
    if (!saving_ && (kept_ ? std::optional<Stamp>(kept_->first) : std::nullopt) == seen)
        kept_.emplace(now, std::move(entries));
}

std::vector<ResumeEntry> ResumeIndex::load() const
{
    QFile file(file_path_);
    if (file_path_.isEmpty() || file.size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly))
        return {};
    return read_resume_entries(file.readAll().toStdString());
}

void ResumeIndex::save(const std::vector<ResumeEntry>& entries)
{
    // Each entry's text is made once, not at every save of the whole file.
    if (texts_.size() > 2 * kMaxEntries)
        texts_.clear();
    std::vector<const std::string*> parts;
    parts.reserve(entries.size());
    for (const ResumeEntry& e : entries) {
        std::pair<ResumeEntry, std::string>& known = texts_[e.save_path];
        if (known.second.empty() || known.first != e)
            known = {e, resume_entry_text(e)};
        parts.push_back(&known.second);
    }
    const std::string text = resume_index_text(parts);
    QDir().mkpath(QFileInfo(file_path_).absolutePath());
    // Private (it names files the user downloaded), and a link at the path is replaced, never
    // written through. A failure to write leaves the last good index; nothing depends on it
    // being current.
    core::write_state_file(file_path_, {text});
}

bool ResumeIndex::apply(std::vector<ResumeEntry>& entries, const Change& change, bool with_files)
{
    switch (change.kind) {
    case Change::Kind::put: {
        std::erase_if(entries, [&](const ResumeEntry& e) { return e.save_path == change.entry.save_path; });
        entries.push_back(change.entry);
        if (entries.size() > kMaxEntries)
            entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxEntries));
        return true;
    }
    case Change::Kind::remove:
        return std::erase_if(entries, [&](const ResumeEntry& e) { return e.save_path == change.entry.save_path; }) > 0;
    case Change::Kind::sweep:
        return std::erase_if(entries, [&](const ResumeEntry& e) {
            // An index naming some other file of the user's removes nothing.
            if (e.abandoned && with_files && is_abandoned_part(e))
                QFile::remove(e.part_path);
            return e.abandoned;
        }) > 0;
    }
    return false;
}

void ResumeIndex::queue(Change change)
{
    if (file_path_.isEmpty())
        return;
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(change));
        ++queued_count_;
        if (!writer_.joinable())
            writer_ = std::thread([this] { write_queued(); });
    }
    queued_changed_.notify_one();
}

void ResumeIndex::write_queued()
{
    for (;;) {
        std::uint64_t taken = 0;
        {
            std::unique_lock lock(mutex_);
            queued_changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
            if (queued_.empty())
                return;
            writing_ = std::move(queued_);
            queued_.clear();
            taken = queued_count_;
        }
        refresh();
        std::vector<ResumeEntry> entries;
        {
            std::lock_guard lock(mutex_);
            if (kept_)
                entries = kept_->second;
        }
        bool changed = false;
        for (const Change& change : writing_)
            changed = apply(entries, change, true) || changed;
        if (changed) {
            {
                std::lock_guard lock(mutex_);
                saving_ = true;
            }
            save(entries);
        }
        const Stamp written = stamp();
        {
            // The changes leave writing_ as they enter the kept entries: a look-up sees each
            // in one or the other.
            std::lock_guard lock(mutex_);
            kept_.emplace(written, std::move(entries));
            saving_ = false;
            writing_.clear();
            written_count_ = taken;
        }
        written_changed_.notify_all();
    }
}

void ResumeIndex::flush()
{
    // Changes queued after this call do not keep it waiting.
    std::unique_lock lock(mutex_);
    const std::uint64_t asked = queued_count_;
    written_changed_.wait(lock, [&] { return written_count_ >= asked; });
}

std::optional<ResumeEntry> ResumeIndex::find(const QString& save_path, const std::string& url) const
{
    const std::string key = resume_key(url);
    const auto ours = [&](const ResumeEntry& e) { return e.save_path == save_path && e.url == key && !e.abandoned; };
    std::vector<Change> pending;
    {
        std::lock_guard lock(mutex_);
        pending = writing_;
        pending.insert(pending.end(), queued_.begin(), queued_.end());
    }
    refresh();
    std::unique_lock lock(mutex_);
    const std::vector<ResumeEntry> none;
    const std::vector<ResumeEntry>& kept = kept_ ? kept_->second : none;
    const auto puts = std::count_if(pending.begin(), pending.end(), [](const Change& c) { return c.kind == Change::Kind::put; });
    if (kept.size() + static_cast<std::size_t>(puts) > kMaxEntries) {
        // The changes may push the oldest entries out: applied to a copy (a change already
        // written is applied twice, which leaves the same entries).
        std::vector<ResumeEntry> entries = kept;
        lock.unlock();
        for (const Change& change : pending)
            apply(entries, change, false);
        const auto found = std::find_if(entries.begin(), entries.end(), ours);
        return found != entries.end() ? std::optional<ResumeEntry>(*found) : std::nullopt;
    }
    // Else the last change to save_path not yet written decides (a sweep removes only
    // abandoned entries, which are nobody's anyway), or the file's entry.
    for (auto change = pending.rbegin(); change != pending.rend(); ++change) {
        if (change->kind != Change::Kind::sweep && change->entry.save_path == save_path)
            return change->kind == Change::Kind::put && ours(change->entry) ? std::optional<ResumeEntry>(change->entry)
                                                                            : std::nullopt;
    }
    const auto found = std::find_if(kept.begin(), kept.end(), ours);
    return found != kept.end() ? std::optional<ResumeEntry>(*found) : std::nullopt;
}

void ResumeIndex::put(ResumeEntry entry)
{
    entry.url = resume_key(entry.url);
    queue({Change::Kind::put, std::move(entry)});
}

void ResumeIndex::remove(const QString& save_path)
{
    Change change{Change::Kind::remove, {}};
    change.entry.save_path = save_path;
    queue(std::move(change));
}

void ResumeIndex::remove_abandoned_parts()
{
    queue({Change::Kind::sweep, {}});
}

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
    if (const std::optional<platform::FileIdentity> file = platform::file_identity(platform_path(part_path))) {
        entry.part_device = file->device;
        entry.part_number = file->number;
        entry.modified_ms = file->modified_ms;
    }
}

std::string resume_key(const std::string& url)
{
    const auto query = url.find('?');
    if (query == std::string::npos)
        return url;
    const auto fragment = url.find('#', query);
    const std::string params = url.substr(query + 1, fragment == std::string::npos ? std::string::npos : fragment - query - 1);
    std::size_t start = 0;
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
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir(base).filePath(name);
#endif
}

}  // namespace venquil::downloads
