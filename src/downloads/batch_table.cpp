#include "downloads/batch_table.h"

#include <QDateTime>

#include <algorithm>

namespace venquil::downloads {

bool finished(RecordState state)
{
    switch (state) {
    case RecordState::saved:
    case RecordState::up_to_date:
    case RecordState::failed:
    case RecordState::cancelled:
        return true;
    case RecordState::named:
    case RecordState::running:
    case RecordState::retrying:
    case RecordState::giving_way:
    case RecordState::paused:
        break;
    }
    return false;
}

std::size_t BatchTable::add_row(const QString& page_link, const QString& title, const QString& save_path,
                                bool stored_path)
{
    {
        std::lock_guard lock(download_states_lock);
        rows_.push_back({});
        rows_.back().page_link = page_link;
        rows_.back().title = title;
        rows_.back().save_path = save_path;
        rows_.back().stored_path = stored_path;
    }
    notify();
    return rows_.size() - 1;
}

void BatchTable::notify() const
{
    if (changed_)
        changed_();
}

void BatchTable::set_row_state(std::size_t row, FileState state, const FailReason& reason)
{
    {
        std::lock_guard lock(download_states_lock);
        rows_.at(row).state = state;
        rows_.at(row).reason = reason;
    }
    notify();
}

std::shared_ptr<download_state> BatchTable::name_row(std::size_t row, const std::string& url, const QString& title,
                                                     const QString& save_path)
{
    std::shared_ptr<download_state> record;
    {
        std::lock_guard lock(download_states_lock);
        Row& r = rows_.at(row);
        r.title = title;
        r.save_path = save_path;
        if (!r.record) {
            r.record = std::make_shared<download_state>();
            download_states.push_back(r.record);
        }
        record = r.record;
        record->download_url = url;
        record->save_path = save_path;
        record->title = title;
    }
    notify();
    return record;
}

void BatchTable::start_row(std::size_t row)
{
    {
        std::lock_guard lock(download_states_lock);
        Row& r = rows_.at(row);
        r.state = FileState::downloading;
        if (r.record)
            r.record->state = RecordState::running;
    }
    notify();
}

std::pair<QString, QString> BatchTable::row_file(std::size_t row) const
{
    std::lock_guard lock(download_states_lock);
    return {rows_.at(row).page_link, rows_.at(row).save_path};
}

bool BatchTable::stored_path(std::size_t row) const
{
    std::lock_guard lock(download_states_lock);
    return rows_.at(row).stored_path;
}

// A paused row has no transfer left to see the cancel: it ends here.
std::optional<BatchSummary> BatchTable::cancel_row(Row& row)
{
    row.cancel = true;
    if (!row.pause)
        return std::nullopt;
    row.pause = false;
    row.state = FileState::cancelled;
    if (row.record && row.record->state == RecordState::paused) {
        row.record->state = RecordState::cancelled;
        row.record->finished_ms = QDateTime::currentMSecsSinceEpoch();
    }
    return completion_check(row.save_path);
}

std::optional<BatchSummary> BatchTable::cancel(std::size_t row)
{
    std::optional<BatchSummary> summary;
    {
        std::lock_guard lock(download_states_lock);
        if (row < rows_.size())
            summary = cancel_row(rows_[row]);
    }
    notify();
    return summary;
}

std::optional<BatchSummary> BatchTable::cancel_all()
{
    std::optional<BatchSummary> summary;
    {
        std::lock_guard lock(download_states_lock);
        for (Row& row : rows_) {
            if (std::optional<BatchSummary> due = cancel_row(row))
                summary = std::move(due);
        }
    }
    notify();
    return summary;
}

bool BatchTable::cancel_requested(std::size_t row) const
{
    std::lock_guard lock(download_states_lock);
    return row < rows_.size() && rows_[row].cancel;
}

void BatchTable::pause(std::size_t row)
{
    std::lock_guard lock(download_states_lock);
    if (row < rows_.size() && can_pause(view_of(rows_[row])))
        rows_[row].pause = true;
}

void BatchTable::pause_all()
{
    std::lock_guard lock(download_states_lock);
    for (Row& row : rows_) {
        if (can_pause(view_of(row)))
            row.pause = true;
    }
}

bool BatchTable::stop_requested(std::size_t row) const
{
    std::lock_guard lock(download_states_lock);
    return row < rows_.size() && (rows_[row].cancel || rows_[row].pause);
}

void BatchTable::stopped_unstarted(std::size_t row)
{
    {
        std::lock_guard lock(download_states_lock);
        Row& r = rows_.at(row);
        const bool paused = r.pause && !r.cancel;
        r.state = paused ? FileState::paused : FileState::cancelled;
        if (r.record)
            r.record->state = paused ? RecordState::paused : RecordState::cancelled;
    }
    notify();
}

std::vector<std::size_t> BatchTable::restart_rows(const std::function<bool(std::size_t, const FileRow&)>& pick)
{
    std::vector<std::size_t> picked;
    {
        std::lock_guard lock(download_states_lock);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            Row& row = rows_[i];
            if (!pick(i, view_of(row)))
                continue;
            picked.push_back(i);
            row.cleared = false;
            row.cancel = false;
            row.pause = false;
            row.state = FileState::waiting;
            row.reason = {};
            if (download_state* record = row.record.get()) {
                // A paused or cancelled file goes on from what it has.
                const bool kept = record->state == RecordState::paused || record->state == RecordState::cancelled;
                download_state fresh;
                fresh.download_url = record->download_url;
                fresh.save_path = record->save_path;
                fresh.title = row.title;
                fresh.downloaded_size = kept ? record->downloaded_size : 0;
                fresh.total_size = kept ? record->total_size : 0;
                *record = std::move(fresh);
            }
        }
        if (!picked.empty()) {
            ++runs_;
            reported_ = false;
        }
    }
    notify();
    return picked;
}
void BatchTable::set_folder(const QString& folder)
{
    std::lock_guard lock(download_states_lock);
    folder_ = folder;
}

QString BatchTable::folder() const
{
    std::lock_guard lock(download_states_lock);
    return folder_;
}

void BatchTable::set_folder_tree(bool tree)
{
    std::lock_guard lock(download_states_lock);
    folder_tree_ = tree;
}

bool BatchTable::folder_tree() const
{
    std::lock_guard lock(download_states_lock);
    return folder_tree_;
}

FileRow BatchTable::view_of(const Row& row)
{
    FileRow shown;
    shown.page_link = row.page_link;
    shown.title = row.title;
    shown.save_path = row.save_path;
    shown.state = row.state;
    shown.reason = row.reason;
    shown.cleared = row.cleared;
    const download_state* record = row.record.get();
    if (!record)
        return shown;
    shown.downloaded = record->downloaded_size;
    shown.total = record->total_size;
    shown.attempt = record->attempt;
    shown.reason = record->reason;
    shown.finished_ms = record->finished_ms;
    switch (record->state) {
    case RecordState::named:
        break;  // waiting for its turn, as its row was
    case RecordState::running:
        shown.state = FileState::downloading;
        break;
    case RecordState::retrying:
        shown.state = FileState::retrying;
        break;
    case RecordState::giving_way:
        shown.state = FileState::waiting;
        break;
    case RecordState::paused:
        shown.state = FileState::paused;
        break;
    case RecordState::saved:
        shown.state = FileState::finished;
        break;
    case RecordState::up_to_date:
        shown.state = FileState::up_to_date;
        break;
    case RecordState::failed:
        shown.state = FileState::failed;
        break;
    case RecordState::cancelled:
        shown.state = FileState::cancelled;
        break;
    }
    return shown;
}

BatchSnapshot BatchTable::snapshot() const
{
    BatchSnapshot view;
    std::lock_guard lock(download_states_lock);
    view.running = !reported_ && !superseded_;
    view.folder = folder_;
    view.rows.reserve(rows_.size());
    for (const Row& row : rows_)
        view.rows.push_back(view_of(row));
    return view;
}

std::vector<FileRow> BatchTable::history_rows() const
{
    std::vector<FileRow> rows = snapshot().rows;
    std::erase_if(rows, [](const FileRow& row) { return row.cleared; });
    for (FileRow& row : rows)
        row.batch = id_;
    return rows;
}

std::optional<BatchSummary> BatchTable::all_started(const QString& last_save_path)
{
    std::optional<BatchSummary> summary;
    {
        std::lock_guard lock(download_states_lock);
        --runs_;
        summary = completion_check(last_save_path);
    }
    notify();
    return summary;
}

QString failure_note(const download_state& record)
{
    QString note = record.title;
    if (!record.reason.empty()) {
        if (!note.isEmpty())
            note += QStringLiteral("：");
        note += reason_text(record.reason);
        if (record.attempt > 1)
            note += QStringLiteral("，已重试 %1 次").arg(record.attempt - 1);
    }
    return note.isEmpty() ? note : QStringLiteral("（") + note + QStringLiteral("）");
}

std::optional<ProgressUpdate> BatchTable::add_chunk(download_state& record, std::size_t size)
{
    // The history keeps the bytes too; the call only raises a flag.
    notify();
    ProgressUpdate update;
    std::lock_guard lock(download_states_lock);
    record.downloaded_size += size;
    if (superseded_)
        return std::nullopt;
    for (const auto& r : download_states) {
        update.figures.downloaded += r->downloaded_size;
        update.figures.total += r->total_size;
        update.figures.finished += r->finished() ? 1 : 0;
    }
    update.figures.records = download_states.size();
    if (update.figures.total == 0)
        return std::nullopt;
    // Taken under the lock, so that figures summed later always carry a later number.
    update.sequence = ++sequence_;
    return update;
}

void BatchTable::reset_sizes(download_state& record, std::uint64_t downloaded, std::uint64_t total_size)
{
    std::lock_guard lock(download_states_lock);
    record.downloaded_size = downloaded;
    record.total_size = total_size;
}

void BatchTable::set_attempt(download_state& record, int attempt, bool retrying)
{
    std::lock_guard lock(download_states_lock);
    record.attempt = attempt;
    record.state = retrying ? RecordState::retrying : RecordState::running;
}

void BatchTable::set_giving_way(download_state& record, bool giving_way)
{
    {
        std::lock_guard lock(download_states_lock);
        record.state = giving_way ? RecordState::giving_way : RecordState::running;
    }
    notify();
}

std::optional<BatchSummary> BatchTable::finish(download_state& record, const TransferEnd& end)
{
    std::optional<BatchSummary> summary;
    {
        std::lock_guard lock(download_states_lock);
        summary = finish_locked(record, end);
    }
    notify();
    return summary;
}

std::optional<BatchSummary> BatchTable::finish_locked(download_state& record, const TransferEnd& end)
{
    record.attempt = end.attempts;
    if (end.paused && !end.ok) {
        // Not finished: the batch waits for it to be continued or cancelled.
        record.state = RecordState::paused;
        return completion_check(record.save_path);
    }
    record.finished_ms = QDateTime::currentMSecsSinceEpoch();
    if (end.ok) {
        record.state = end.up_to_date ? RecordState::up_to_date : RecordState::saved;
        record.downloaded_size = record.total_size;
        return completion_check(record.save_path);
    }
    record.reason = end.reason;
    record.state = end.cancelled ? RecordState::cancelled : RecordState::failed;
    // A cancelled file keeps what it has (its bytes stay on disk, to be continued).
    if (!end.cancelled) {
        record.downloaded_size = 0;
        record.total_size = 0;
    }
    return completion_check(record.save_path);
}

void BatchTable::fail_unstarted(const FailReason& reason)
{
    std::lock_guard lock(download_states_lock);
    for (Row& row : rows_) {
        if (row.record && row.record->state == RecordState::named) {
            // Named, never started.
            row.record->state = RecordState::failed;
            row.record->reason = reason;
            continue;
        }
        if (row.record || (row.state != FileState::waiting && row.state != FileState::resolving))
            continue;
        auto record = std::make_shared<download_state>();
        record->download_url = row.page_link.toStdString();
        record->save_path = row.save_path;
        record->title = row.title;
        record->state = RecordState::failed;
        record->reason = reason;
        download_states.push_back(record);
        row.record = record;
    }
}

void BatchTable::mark_superseded()
{
    std::lock_guard lock(download_states_lock);
    superseded_ = true;
}

bool BatchTable::clear_finished()
{
    bool cleared = false;
    {
        std::lock_guard lock(download_states_lock);
        for (Row& row : rows_) {
            const FileState state = view_of(row).state;
            if (row.cleared || (state != FileState::finished && state != FileState::up_to_date))
                continue;
            row.cleared = true;
            cleared = true;
        }
    }
    if (cleared)
        notify();
    return cleared;
}

// A batch without any record, or with refused ones only (no transfer started, or every token
// was refused), is over, with nothing to report: a retry of its rows must not wait for it. A
// paused row holds a batch open.
std::optional<BatchSummary> BatchTable::completion_check(const QString& save_path)
{
    if (reported_ || superseded_ || runs_ > 0)
        return std::nullopt;
    BatchSummary summary;
    bool any = false;
    for (const auto& record : download_states) {
        if (!record->finished())
            return std::nullopt;
        any = any || !record->refused();
        if (record->state == RecordState::failed && !record->refused()) {
            summary.failed_urls.push_back(record->download_url);
            summary.failed_notes.push_back(failure_note(*record));
        }
    }
    for (const Row& row : rows_) {
        if (row.pause)
            return std::nullopt;
    }
    reported_ = true;
    if (!any)
        return std::nullopt;
    for (const Row& row : rows_) {
        if (row.record ? row.record->state == RecordState::cancelled : row.state == FileState::cancelled)
            ++summary.cancelled;
    }
    summary.save_path = save_path;
    // Files below folders after the catalog lie in several; the batch's own holds them all.
    summary.folder = folder_;
    // A run that started nothing names the folder of the batch's files.
    for (std::size_t i = 0; summary.save_path.isEmpty() && i < rows_.size(); ++i)
        summary.save_path = rows_[i].save_path;
    return summary;
}

std::vector<download_state> BatchTable::records() const
{
    std::lock_guard lock(download_states_lock);
    std::vector<download_state> copy;
    for (const auto& record : download_states)
        copy.push_back(*record);
    return copy;
}

}  // namespace venquil::downloads
