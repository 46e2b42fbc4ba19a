#include "downloads/batch_table.h"

namespace venquil::downloads {

std::size_t BatchTable::add_row(const QString& page_link)
{
    std::lock_guard lock(download_states_lock);
    rows_.push_back({});
    rows_.back().page_link = page_link;
    return rows_.size() - 1;
}

void BatchTable::set_row_state(std::size_t row, FileState state)
{
    std::lock_guard lock(download_states_lock);
    rows_.at(row).state = state;
}

void BatchTable::set_row_file(std::size_t row, const QString& title, const QString& save_path)
{
    std::lock_guard lock(download_states_lock);
    rows_.at(row).title = title;
    rows_.at(row).save_path = save_path;
}

void BatchTable::cancel(std::size_t row)
{
    std::lock_guard lock(download_states_lock);
    if (row < rows_.size())
        rows_[row].cancel = true;
}

void BatchTable::cancel_all()
{
    std::lock_guard lock(download_states_lock);
    for (Row& row : rows_)
        row.cancel = true;
}

bool BatchTable::cancel_requested(std::size_t row) const
{
    std::lock_guard lock(download_states_lock);
    return row < rows_.size() && rows_[row].cancel;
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

BatchSnapshot BatchTable::snapshot() const
{
    BatchSnapshot view;
    std::lock_guard lock(download_states_lock);
    view.running = !reported_ && !replaced_;
    view.rows.reserve(rows_.size());
    for (const Row& row : rows_) {
        FileRow& shown = view.rows.emplace_back();
        shown.page_link = row.page_link;
        shown.title = row.title;
        shown.save_path = row.save_path;
        shown.state = row.state;
        shown.reason = row.reason;
        const download_state* record = row.record.get();
        if (!record)
            continue;
        shown.downloaded = record->downloaded_size;
        shown.total = record->total_size;
        shown.attempt = record->attempt;
        shown.reason = record->reason;
        if (!record->finished)
            shown.state = record->retrying ? FileState::retrying : FileState::downloading;
        else if (record->cancelled)
            shown.state = FileState::cancelled;
        else if (record->failed)
            shown.state = FileState::failed;
        else
            shown.state = record->up_to_date ? FileState::up_to_date : FileState::finished;
    }
    return view;
}

BatchTable::Row* BatchTable::row_saving_to(const QString& save_path)
{
    for (Row& row : rows_) {
        if (row.save_path == save_path)
            return &row;
    }
    return nullptr;
}

void BatchTable::link_row(const std::shared_ptr<download_state>& record)
{
    if (Row* row = row_saving_to(record->save_path); row != nullptr && !row->record)
        row->record = record;
}

void BatchTable::transfer_starting()
{
    std::lock_guard lock(download_states_lock);
    ++starting_;
}

std::optional<BatchSummary> BatchTable::all_started(const QString& last_save_path)
{
    std::lock_guard lock(download_states_lock);
    all_started_ = true;
    return completion_check(last_save_path);
}

QString failure_note(const download_state& record)
{
    QString note = record.title;
    if (!record.reason.isEmpty()) {
        if (!note.isEmpty())
            note += QStringLiteral("：");
        note += record.reason;
        if (record.attempt > 1)
            note += QStringLiteral("，已重试 %1 次").arg(record.attempt - 1);
    }
    return note.isEmpty() ? note : QStringLiteral("（") + note + QStringLiteral("）");
}

std::shared_ptr<download_state> BatchTable::register_record(const std::string& url, const QString& save_path,
                                                            std::uint64_t total_size, const QString& title,
                                                            std::uint64_t on_disk, int attempt)
{
    auto record = std::make_shared<download_state>();
    record->download_url = url;
    record->save_path = save_path;
    record->total_size = total_size;
    record->downloaded_size = on_disk;
    record->title = title;
    record->attempt = attempt;
    std::lock_guard lock(download_states_lock);
    --starting_;
    download_states.push_back(record);
    link_row(record);
    return record;
}

std::optional<ProgressUpdate> BatchTable::add_chunk(download_state& record, std::size_t size)
{
    ProgressUpdate update;
    std::lock_guard lock(download_states_lock);
    record.downloaded_size += size;
    if (replaced_)
        return std::nullopt;
    for (const auto& r : download_states) {
        update.figures.downloaded += r->downloaded_size;
        update.figures.total += r->total_size;
        update.figures.finished += r->finished ? 1 : 0;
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
    record.retrying = retrying;
}

std::optional<BatchSummary> BatchTable::finish(std::shared_ptr<download_state> record, bool ok,
                                               const std::string& url, const QString& save_path)
{
    TransferEnd end;
    end.ok = ok;
    return finish(std::move(record), end, url, save_path, {});
}

std::optional<BatchSummary> BatchTable::finish(std::shared_ptr<download_state> record, const TransferEnd& end,
                                               const std::string& url, const QString& save_path,
                                               const QString& title)
{
    const bool ok = end.ok;
    std::lock_guard lock(download_states_lock);
    if (!record) {
        // Failed before it had a file to write: it is still a transfer of the batch, and the
        // summary names it.
        record = std::make_shared<download_state>();
        record->download_url = url;
        record->save_path = save_path;
        record->title = title;
        --starting_;
        download_states.push_back(record);
        link_row(record);
    }
    record->finished = true;
    record->retrying = false;
    record->attempt = end.attempts;
    record->up_to_date = end.ok && end.up_to_date;
    record->cancelled = !end.ok && end.cancelled;
    if (!ok)
        record->reason = end.reason;
    if (ok) {
        record->downloaded_size = record->total_size;
    } else {
        record->failed = true;
        record->downloaded_size = 0;
        record->total_size = 0;
    }
    return completion_check(save_path);
}

std::optional<BatchSummary> BatchTable::drop_out(const QString& save_path)
{
    std::lock_guard lock(download_states_lock);
    if (Row* row = row_saving_to(save_path); row != nullptr && !row->record) {
        row->state = FileState::failed;
        row->reason = QStringLiteral("授权失败");
    }
    --starting_;
    return completion_check(save_path);
}

void BatchTable::fail_unstarted(const QString& reason)
{
    std::lock_guard lock(download_states_lock);
    for (Row& row : rows_) {
        if (row.record || (row.state != FileState::waiting && row.state != FileState::resolving))
            continue;
        auto record = std::make_shared<download_state>();
        record->download_url = row.page_link.toStdString();
        record->save_path = row.save_path;
        record->title = row.title;
        record->finished = true;
        record->failed = true;
        record->reason = reason;
        download_states.push_back(record);
        row.record = record;
    }
}

void BatchTable::replace()
{
    std::lock_guard lock(download_states_lock);
    replaced_ = true;
}

// A batch without any record (no transfer started, or every one dropped out) is over, with
// nothing to report: a retry of its rows must not wait for it.
std::optional<BatchSummary> BatchTable::completion_check(const QString& save_path)
{
    if (reported_ || replaced_ || !all_started_ || starting_ > 0)
        return std::nullopt;
    BatchSummary summary;
    for (const auto& record : download_states) {
        if (!record->finished)
            return std::nullopt;
        if (record->failed && !record->cancelled) {
            summary.failed_urls.push_back(record->download_url);
            summary.failed_notes.push_back(failure_note(*record));
        }
    }
    reported_ = true;
    if (download_states.empty())
        return std::nullopt;
    for (const Row& row : rows_) {
        if (row.record ? row.record->cancelled : row.state == FileState::cancelled)
            ++summary.cancelled;
    }
    summary.save_path = save_path;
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
