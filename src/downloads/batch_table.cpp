#include "downloads/batch_table.h"

namespace venquil::downloads {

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

std::shared_ptr<download_state> BatchTable::register_record(const std::string& url, const QString& save_path,
                                                            std::uint64_t total_size)
{
    auto record = std::make_shared<download_state>();
    record->download_url = url;
    record->save_path = save_path;
    record->total_size = total_size;
    std::lock_guard lock(download_states_lock);
    --starting_;
    download_states.push_back(record);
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

std::optional<BatchSummary> BatchTable::finish(std::shared_ptr<download_state> record, bool ok,
                                               const std::string& url, const QString& save_path)
{
    std::lock_guard lock(download_states_lock);
    if (!record) {
        // Failed before it had a file to write: it is still a transfer of the batch, and the
        // summary names it.
        record = std::make_shared<download_state>();
        record->download_url = url;
        record->save_path = save_path;
        --starting_;
        download_states.push_back(record);
    }
    record->finished = true;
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
    --starting_;
    return completion_check(save_path);
}

void BatchTable::replace()
{
    std::lock_guard lock(download_states_lock);
    replaced_ = true;
}

// A batch without any record (every transfer dropped out) reports nothing.
std::optional<BatchSummary> BatchTable::completion_check(const QString& save_path)
{
    if (reported_ || replaced_ || !all_started_ || starting_ > 0 || download_states.empty())
        return std::nullopt;
    BatchSummary summary;
    for (const auto& record : download_states) {
        if (!record->finished)
            return std::nullopt;
        if (record->failed)
            summary.failed_urls.push_back(record->download_url);
    }
    reported_ = true;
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
