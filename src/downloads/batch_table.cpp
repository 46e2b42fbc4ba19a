/*
 * Holds the rows of one batch and, for rows that got a file name, a record of the transfer; one
 * lock guards both. The batch worker adds, names and starts rows, transfers report chunks and ends
 * through their record, and pause or cancel only raise flags which those threads read. Once a row
 * has a record, the record's state is the one shown. Each change is made under the lock, and
 * watchers are told after it is released. The summary comes from completion_check, reached from
 * finish, cancel or all_started, whichever settles the last open row.
 */
#include "downloads/batch_table.h"

#include <QDateTime>

#include <algorithm>

namespace venquil::downloads {

// Whether a record's transfer is over. Paused and giving_way count as open because both can go on,
// so completion_check keeps the batch waiting for them.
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

std::optional<FileOutcome> outcome_of(const FileRow& row)
{
    switch (row.state) {
    case FileState::finished:
        return FileOutcome::saved;
    case FileState::up_to_date:
        return FileOutcome::up_to_date;
    case FileState::duplicate:
        return FileOutcome::duplicate;
    case FileState::failed:
        // A refused token is stored as an ordinary failed state; only the reason tells the two
        // apart, so the reason must be set before this is asked.
        return row.reason.kind == Failure::token_refused ? FileOutcome::refused : FileOutcome::failed;
    case FileState::unresolvable:
        return FileOutcome::unresolvable;
    case FileState::cancelled:
        return FileOutcome::cancelled;
    case FileState::paused:
        return FileOutcome::paused;
    case FileState::waiting:
    case FileState::resolving:
    case FileState::downloading:
    case FileState::retrying:
        break;
    }
    return std::nullopt;
}

// Reads the row's flags afresh on each call and takes the table's lock to do so. It is true for
// pause and cancel alike; finish_locked later decides which of the two it was.
bool download_state::user_stop() const
{
    return table_->stop_requested(row_);
}

bool download_state::stored_path() const
{
    std::lock_guard lock(table_->download_states_lock);
    return table_->rows_.at(row_).stored_path;
}

// Replaces the counts instead of adding to them, so a continued transfer starts from the bytes
// already on disk.
void download_state::sizes(std::uint64_t on_disk, std::uint64_t total, int)
{
    table_->reset_sizes(*this, on_disk, total);
}

// Only the transfer's own thread changes total_size while it runs.
void download_state::restarted()
{
    table_->reset_sizes(*this, 0, total_size);
}

// add_chunk has let go of the lock by the time the figures are published, so the display is not
// called with it held.
void download_state::chunk(std::size_t size)
{
    if (const std::optional<ProgressUpdate> update = table_->add_chunk(*this, size))
        table_->publish(*update);
}

// The new state is not announced from here; watchers see it with the next change that notifies.
void download_state::in_attempt(int number, bool retrying)
{
    std::lock_guard lock(table_->download_states_lock);
    attempt = number;
    state = retrying ? RecordState::retrying : RecordState::running;
}

namespace {

// The save path a row shows: its record's once named.
const QString& path_of(const std::shared_ptr<download_state>& record, const QString& given)
{
    return record ? record->save_path : given;
}

// The rows [first, end) of count that row names: that one, or every one (nullopt).
std::pair<std::size_t, std::size_t> rows_named(std::optional<std::size_t> row, std::size_t count)
{
    return row ? std::pair{std::min(*row, count), std::min(*row + 1, count)} : std::pair{std::size_t{0}, count};
}

}  // namespace

// The returned index is how the row is named from then on. Clearing a row only flags it, so
// indices stay valid.
std::size_t BatchTable::add_row(const QString& page_link, const QString& title, const QString& save_path,
                                bool stored_path)
{
    std::size_t row = 0;
    {
        std::lock_guard lock(download_states_lock);
        rows_.push_back({});
        rows_.back().page_link = page_link;
        rows_.back().title = title;
        rows_.back().save_path = save_path;
        rows_.back().stored_path = stored_path;
        row = rows_.size() - 1;
    }
    notify();
    return row;
}

// Called without the lock, so that a watcher may read the table in its callback. The general
// change is told first, then each end in the order it was collected.
void BatchTable::notify(const Ends& ends) const
{
    if (watch_.changed)
        watch_.changed();
    for (const FileEnd& end : ends) {
        if (watch_.ended)
            watch_.ended(end);
    }
}

// Needs the lock held and the state from before the change. An end is collected only if the shown
// state really changed: downloading to paused is one, paused to paused is none.
void BatchTable::ended(std::size_t row, FileState before, Ends& ends) const
{
    FileRow shown = view_of(rows_[row]);
    const std::optional<FileOutcome> outcome = outcome_of(shown);
    if (outcome && shown.state != before)
        ends.push_back({*outcome, row, std::move(shown)});
}

// Threads may get here in another order than they summed in; the sequence number says which
// figures are newer.
void BatchTable::publish(const ProgressUpdate& update) const
{
    if (watch_.refresh)
        watch_.refresh->publish(update.sequence, update.figures);
}

// A row taken up again whose link names no book now (or the book of an earlier row) ends
// without its record.
void BatchTable::set_row_state(std::size_t row, FileState state, const FailReason& reason)
{
    Ends ends;
    {
        std::lock_guard lock(download_states_lock);
        Row& r = rows_.at(row);
        // Must be read before the row changes, or ended() could not tell a new end from an old
        // one.
        const FileState before = view_of(r).state;
        r.state = state;
        r.reason = reason;
        // A row taken up again keeps its record while it resolves, so that name_row finds its byte
        // counts again; until then view_of shows the record's waiting state. For other states the
        // record has to go, because it would hide the state just set.
        if (state != FileState::resolving)
            r.record.reset();
        ended(row, before, ends);
    }
    notify(ends);
}

std::shared_ptr<download_state> BatchTable::name_row(std::size_t row, std::vector<std::string> urls,
                                                     const QString& title, const QString& save_path)
{
    std::shared_ptr<download_state> record;
    {
        std::lock_guard lock(download_states_lock);
        Row& r = rows_.at(row);
        // A row taken up again already has a record; reusing it keeps the counts a paused or
        // cancelled file goes on from.
        if (!r.record) {
            r.record = std::make_shared<download_state>();
            // Cancelled while it resolved (its pause came first, so the cancel ended it): it stays so.
            if (r.state == FileState::cancelled)
                r.record->state = RecordState::cancelled;
        }
        record = r.record;
        // A plain pointer back to the table: whoever runs the transfer must keep the table alive,
        // as the runner's job does with its shared pointer.
        record->table_ = this;
        record->row_ = row;
        // urls must not be empty, and its first entry has to be copied before the list is moved
        // away on the next line.
        record->download_url = urls.front();
        record->urls = std::move(urls);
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
        // The row must have been named before; its record is used without a check.
        rows_.at(row).record->state = RecordState::running;
    }
    notify();
}

std::pair<QString, QString> BatchTable::row_file(std::size_t row) const
{
    std::lock_guard lock(download_states_lock);
    const Row& r = rows_.at(row);
    // Both strings are copied while the lock is still held.
    return {r.page_link, path_of(r.record, r.save_path)};
}

// A paused row has no transfer left to see the cancel: it ends here.
std::optional<BatchSummary> BatchTable::cancel_row(std::size_t i, Ends& ends)
{
    Row& row = rows_[i];
    // For a row that is resolving, queued or transferring, the flag is all that happens here: the
    // thread at work sees it through stop_requested and ends the row itself.
    row.cancel = true;
    if (!row.pause)
        return std::nullopt;
    // Cleared first, since a pause flag holds the batch open in completion_check. If the transfer
    // has not yet noticed its pause, the record is not paused yet and is left alone; finish_locked
    // then finds the cancel flag and ends it as cancelled.
    row.pause = false;
    const FileState before = view_of(row).state;
    if (!row.record) {
        row.state = FileState::cancelled;
    } else if (row.record->state == RecordState::paused) {
        row.record->state = RecordState::cancelled;
        row.record->finished_ms = QDateTime::currentMSecsSinceEpoch();
    }
    ended(i, before, ends);
    return completion_check(path_of(row.record, row.save_path));
}

std::optional<BatchSummary> BatchTable::cancel(std::optional<std::size_t> row)
{
    std::optional<BatchSummary> summary;
    Ends ends;
    {
        std::lock_guard lock(download_states_lock);
        const auto [first, end] = rows_named(row, rows_.size());
        for (std::size_t i = first; i < end; ++i) {
            // At most one row yields the summary. With two paused rows, cancelling the first still
            // finds the second paused and gives nothing; cancelling the second completes the
            // batch.
            if (std::optional<BatchSummary> due = cancel_row(i, ends))
                summary = std::move(due);
        }
    }
    notify(ends);
    return summary;
}

// Only asks for the pause. The row shows as paused once its transfer has stopped, or once the
// batch worker reaches it and calls stopped_unstarted.
void BatchTable::pause(std::optional<std::size_t> row)
{
    std::lock_guard lock(download_states_lock);
    const auto [first, end] = rows_named(row, rows_.size());
    for (std::size_t i = first; i < end; ++i) {
        if (can_pause(view_of(rows_[i])))
            rows_[i].pause = true;
    }
}

bool BatchTable::stop_requested(std::size_t row) const
{
    std::lock_guard lock(download_states_lock);
    // An index past the end counts as not stopped, unlike the at() lookups elsewhere, which throw.
    return row < rows_.size() && (rows_[row].cancel || rows_[row].pause);
}

void BatchTable::stopped_unstarted(std::size_t row)
{
    Ends ends;
    {
        std::lock_guard lock(download_states_lock);
        Row& r = rows_.at(row);
        const FileState before = view_of(r).state;
        // Cancel wins when both flags are set.
        const bool paused = r.pause && !r.cancel;
        // A file already named carries its state in the record, one stopped before naming in the
        // row. No summary is checked for here: the batch worker is still in its run, and
        // all_started does that at its end.
        if (r.record)
            r.record->state = paused ? RecordState::paused : RecordState::cancelled;
        else
            r.state = paused ? FileState::paused : FileState::cancelled;
        ended(row, before, ends);
    }
    notify(ends);
}

// Prepares the picked rows for another run, which the caller then carries out and closes with
// all_started. pick is called with the lock held.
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
            // Left set, either flag would make stop_requested stop the row again before it
            // started.
            row.cancel = false;
            row.pause = false;
            row.state = FileState::waiting;
            row.reason = {};
            if (download_state* record = row.record.get()) {
                // A paused or cancelled file goes on from what it has.
                if (record->state != RecordState::paused && record->state != RecordState::cancelled)
                    record->downloaded_size = record->total_size = 0;
                record->state = RecordState::named;
                record->attempt = 1;
                record->reason = {};
                record->finished_ms = 0;
                record->slot_ = nullptr;
            }
        }
        // The run is counted and the batch reopened under the same lock as the rows, so no
        // transfer ending meanwhile can complete the batch in between. With nothing picked, no run
        // is counted and there is none to close.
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

namespace {

// Resolving, duplicate and unresolvable have no counterpart among the record states; they can only
// stand in a row without a record.
FileState shown_state(RecordState state)
{
    switch (state) {
    case RecordState::named:       // waiting for its slot
    case RecordState::giving_way:  // waiting for a slot again
        return FileState::waiting;
    case RecordState::running:
        return FileState::downloading;
    case RecordState::retrying:
        return FileState::retrying;
    case RecordState::paused:
        return FileState::paused;
    case RecordState::saved:
        return FileState::finished;
    case RecordState::up_to_date:
        return FileState::up_to_date;
    case RecordState::failed:
        return FileState::failed;
    case RecordState::cancelled:
        break;
    }
    return FileState::cancelled;
}

}  // namespace

// Needs the lock held. The record overrides what the row was added with; a row without one keeps
// the default sizes and attempt of FileRow.
FileRow BatchTable::view_of(const Row& row)
{
    FileRow shown;
    shown.page_link = row.page_link;
    shown.cleared = row.cleared;
    const download_state* record = row.record.get();
    shown.title = record ? record->title : row.title;
    shown.save_path = record ? record->save_path : row.save_path;
    shown.state = record ? shown_state(record->state) : row.state;
    shown.reason = record ? record->reason : row.reason;
    if (!record)
        return shown;
    shown.downloaded = record->downloaded_size;
    shown.total = record->total_size;
    shown.attempt = record->attempt;
    shown.finished_ms = record->finished_ms;
    return shown;
}

BatchSnapshot BatchTable::snapshot() const
{
    BatchSnapshot view;
    std::lock_guard lock(download_states_lock);
    // Stays true while a paused row keeps the batch from reporting.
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
    // After this, a position in the list is no longer the row's index in the table.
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
        // Must come before the check, which gives nothing while a run is open. Transfers that
        // ended during the run got no summary for that reason, so if all are over by now it is
        // made here; otherwise the last finish makes it.
        --runs_;
        summary = completion_check(last_save_path);
    }
    notify();
    return summary;
}

// Builds the bracketed note beside a failed link. Title T with reason R on attempt 3 gives
// （T：R，已重试 2 次）; a title alone gives （T）, and neither gives an empty string without brackets.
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
    // Counted before the early return, so the row's own figure is right even when no sums are
    // wanted.
    record.downloaded_size += size;
    // Summed over every row, so only for a display that shows the sums (not the command line's).
    if (superseded_ || (watch_.refresh != nullptr && !watch_.refresh->shown()))
        return std::nullopt;
    // Two files at 30 of 100 and 50 of 100 bytes give 80 of 200. Failed files had their sizes set
    // to zero, so they add to the finished count but not to the bytes.
    for (const Row& row : rows_) {
        if (const download_state* r = row.record.get()) {
            update.figures.downloaded += r->downloaded_size;
            update.figures.total += r->total_size;
            update.figures.finished += r->finished() ? 1 : 0;
            ++update.figures.records;
        }
    }
    if (update.figures.total == 0)
        return std::nullopt;
    // Taken under the lock, so that figures summed later always carry a later number.
    update.sequence = ++sequence_;
    return update;
}

// Both counts change under one lock, so a snapshot cannot pair a new downloaded size with an old
// total.
void BatchTable::reset_sizes(download_state& record, std::uint64_t downloaded, std::uint64_t total_size)
{
    std::lock_guard lock(download_states_lock);
    record.downloaded_size = downloaded;
    record.total_size = total_size;
}

void BatchTable::set_giving_way(download_state& record, bool giving_way)
{
    {
        std::lock_guard lock(download_states_lock);
        // Giving way is shown as waiting and is not finished, so the batch stays open while the
        // file queues for another slot.
        record.state = giving_way ? RecordState::giving_way : RecordState::running;
    }
    notify();
}

std::optional<BatchSummary> BatchTable::finish(download_state& record, const TransferOutcome& outcome)
{
    std::optional<BatchSummary> summary;
    Ends ends;
    {
        std::lock_guard lock(download_states_lock);
        const FileState before = view_of(rows_.at(record.row_)).state;
        // Writes the end and checks for completion in one step under the lock, so of several
        // transfers ending together only one gets the summary.
        summary = finish_locked(record, outcome);
        ended(record.row_, before, ends);
    }
    notify(ends);
    return summary;
}

std::optional<BatchSummary> BatchTable::finish_locked(download_state& record, const TransferOutcome& outcome)
{
    using End = TransferOutcome::End;
    record.attempt = outcome.attempts;
    const bool stopped = outcome.end == End::cancelled;
    // The transfer reports one cancelled end for both kinds of stop; without the row's cancel flag
    // it is taken as a pause.
    if (stopped && !rows_.at(record.row_).cancel) {
        // Paused: not finished; the batch waits for it to be continued or cancelled.
        record.state = RecordState::paused;
        return completion_check(record.save_path);
    }
    record.finished_ms = QDateTime::currentMSecsSinceEpoch();
    if (outcome.end == End::saved || outcome.end == End::up_to_date) {
        record.state = outcome.end == End::up_to_date ? RecordState::up_to_date : RecordState::saved;
        // The record's total may not have been set for a skipped file, so it comes from the
        // outcome, before it is copied to downloaded_size below.
        if (outcome.end == End::up_to_date)
            record.total_size = outcome.up_to_date_size;
        record.downloaded_size = record.total_size;
        return completion_check(record.save_path);
    }
    record.reason = outcome.reason;
    record.state = stopped ? RecordState::cancelled : RecordState::failed;
    // A cancelled file keeps what it has (its bytes stay on disk, to be continued).
    if (!stopped) {
        // Takes the failed file's bytes out of the batch's sums.
        record.downloaded_size = 0;
        record.total_size = 0;
    }
    return completion_check(record.save_path);
}

// Ends rows that no transfer will end. Running ones are left to their jobs and paused ones stay
// open. No summary is made here; the caller asks for it with all_started.
void BatchTable::fail_unstarted(const FailReason& reason)
{
    Ends ends;
    {
        std::lock_guard lock(download_states_lock);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            Row& row = rows_[i];
            const FileState before = view_of(row).state;
            // A row that never got its name receives a record now, because completion_check lists
            // failures from records only. Its page link stands in for the download address.
            if (!row.record && (row.state == FileState::waiting || row.state == FileState::resolving)) {
                row.record = std::make_shared<download_state>();
                row.record->table_ = this;
                row.record->row_ = i;
                row.record->download_url = row.page_link.toStdString();
                row.record->save_path = row.save_path;
                row.record->title = row.title;
            } else if (!row.record || row.record->state != RecordState::named) {
                continue;
            }
            // Named (or about to be), never started.
            row.record->state = RecordState::failed;
            row.record->reason = reason;
            ended(i, before, ends);
        }
    }
    notify(ends);
}

// From here on the batch gives no summary and no progress figures; restart_rows does not undo
// this.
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
            // Only a flag: the row keeps its place and still counts in the batch's sums, and
            // restart_rows makes it visible again.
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
    // Needs the lock held. A row without a record does not hold the batch open below, so runs_ has
    // to cover the links still being resolved.
    if (reported_ || superseded_ || runs_ > 0)
        return std::nullopt;
    BatchSummary summary;
    bool any = false;
    for (const Row& row : rows_) {
        const download_state* record = row.record.get();
        if (row.pause || (record && !record->finished()))
            return std::nullopt;
        // One record that was not refused is enough for a report. A saved, a failed and a
        // cancelled file give one failed link and a cancelled count of 1; refused files are not
        // listed as failed.
        any = any || (record && !record->refused());
        if (record && record->state == RecordState::failed && !record->refused()) {
            summary.failed_urls.push_back(record->download_url);
            summary.failed_notes.push_back(failure_note(*record));
        }
        summary.cancelled += view_of(row).state == FileState::cancelled ? 1 : 0;
    }
    // Set even when nothing is returned below, so the batch counts as over; later calls give no
    // second summary until restart_rows reopens it.
    reported_ = true;
    if (!any)
        return std::nullopt;
    summary.save_path = save_path;
    // Files below folders after the catalog lie in several; the batch's own holds them all.
    summary.folder = folder_;
    // A run that started nothing names the folder of the batch's files.
    for (std::size_t i = 0; summary.save_path.isEmpty() && i < rows_.size(); ++i)
        summary.save_path = path_of(rows_[i].record, rows_[i].save_path);
    return summary;
}

// The copies are cut off from the table, so they serve as plain data: methods that go through
// table_, such as user_stop, must not be called on them.
std::vector<download_state> BatchTable::records() const
{
    std::lock_guard lock(download_states_lock);
    std::vector<download_state> copy;
    for (const Row& row : rows_) {
        if (row.record) {
            copy.push_back(*row.record);
            copy.back().table_ = nullptr;
        }
    }
    return copy;
}

}  // namespace venquil::downloads
