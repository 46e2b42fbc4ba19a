#include "downloads/downloader.h"

#include "core/ui_seam.h"
#include "downloads/batch_front.h"

#include <QFileInfo>

#include <cstdio>
#include <exception>

namespace venquil::downloads {

namespace {

// The deepest folder that holds every one of paths; the first one's folder when they share
// none (two drives); empty for no path.
QString common_folder(const QStringList& paths)
{
    if (paths.isEmpty())
        return {};
    const QString first = QFileInfo(paths.front()).absolutePath();
    QStringList common = first.split(QLatin1Char('/'));
    for (const QString& path : paths) {
        const QStringList parts = QFileInfo(path).absolutePath().split(QLatin1Char('/'));
        qsizetype same = 0;
        while (same < common.size() && same < parts.size() && common[same] == parts[same])
            ++same;
        common = common.mid(0, same);
    }
    if (common.isEmpty())
        return first;
    // "/a" splits to {"", "a"} and "C:/a" to {"C:", "a"}: a root keeps its separator.
    return common.size() == 1 ? common.front() + QLatin1Char('/') : common.join(QLatin1Char('/'));
}

}  // namespace

QStringList link_lines(const QString& text)
{
    QStringList links;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString link = line.trimmed();
        if (!link.isEmpty())
            links.push_back(link);
    }
    return links;
}

Downloader::Downloader(const net::Session& session, const service::Endpoints& endpoints,
                       token::TokenStore& tokens, core::UiSeam& ui, BatchFront& front,
                       const std::string& os_name, Spawn spawn, Spawn transfers, TransferOptions options)
    : ui_(ui),
      front_(front),
      windows_(os_name == "Windows"),
      spawn_(std::move(spawn)),
      options_(std::move(options)),
      state_(options_.resume_index, options_.history,
             [this] {
                 std::shared_ptr<BatchTable> current;
                 {
                     std::lock_guard lock(current_lock_);
                     current = current_;
                 }
                 return current->history_rows();
             }),
      index_(state_.index()),
      history_(state_.history()),
      slots_(TransferSlots::create(kConcurrentTransfers)),
      transfer_(session, tokens, index_, options_, slots_.get()),
      current_(std::make_shared<BatchTable>(refresh_sequence_)),
      refresh_(ui, front),
      runner_(BatchServices{session, endpoints, ui, front, windows_, std::move(transfers), transfer_, slots_,
                            place_of_})
{
    // No batch has run yet: the empty table is over, so that the rows of earlier runs (paused
    // ones after 稍后) can go on at once.
    current_->all_started({});
    // Temporary files that an earlier run, closed mid-transfer, could never have resumed.
    index_.remove_abandoned_parts();
}

Downloader::~Downloader()
{
    state_.stop();
}

// The batch before goes to the history's earlier rows.
std::shared_ptr<BatchTable> Downloader::begin_batch()
{
    TableWatch watch{[this] { history_.changed(); },
                     [this](const FileEnd& end) { ui_.post([this, end] { front_.file_ended(end); }); }, &refresh_};
    auto batch = std::make_shared<BatchTable>(refresh_sequence_, history_.new_batch_id(), std::move(watch), folder_tree_);
    std::lock_guard lock(current_lock_);
    current_->mark_superseded();
    history_.add_batch(current_->history_rows());
    current_ = batch;
    ++current_number_;
    return batch;
}

// Numbers are compared with current_number_, which snapshot() reports, not with the history's
// batch id. The caller's shared pointer keeps the table valid after the lock is gone.
std::shared_ptr<BatchTable> Downloader::batch_numbered(std::uint64_t batch) const
{
    std::lock_guard lock(current_lock_);
    return batch == current_number_ ? current_ : nullptr;
}

void Downloader::download(const QStringList& links)
{
    runner_.set_button(false);
    const std::shared_ptr<BatchTable> batch = begin_batch();
    runner_.guarded(batch, [&] { ask_and_run(batch, links); });
}

void Downloader::ask_and_run(const std::shared_ptr<BatchTable>& batch, const QStringList& links)
{
    std::vector<BatchItem> items;
    for (const QString& link : links)
        items.push_back({link, {}, {}});

    QString folder;
    if (items.size() > 1 || (items.size() == 1 && one_link_in_tree_)) {
        folder = ui_.call([&] { return front_.choose_folder(); });
        if (windows_)
            folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (folder.isEmpty()) {
            batch->all_started({});
            runner_.set_button(true);
            return;
        }
    }
    runner_.run(batch, items, folder, {});
}

BatchSnapshot Downloader::snapshot() const
{
    std::lock_guard lock(current_lock_);
    BatchSnapshot view = current_->snapshot();
    view.batch = current_number_;
    view.earlier = history_.earlier();
    return view;
}

void Downloader::summary_later(std::optional<BatchSummary> summary)
{
    if (!summary)
        return;
    try {
        // Spawned, since a cancel may come from the UI thread and has to return at once. If that
        // fails, only the summary is lost: the cancel has already been made.
        spawn_([this, summary = std::move(summary)] { runner_.show_summary(summary); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "venquil-downloader: the summary could not be shown: %s\n", e.what());
    }
}

// Cancelling a paused file can end its batch.
void Downloader::cancel(std::uint64_t batch, std::size_t row)
{
    if (const auto table = batch_numbered(batch))
        summary_later(table->cancel(row));
}

void Downloader::cancel_all(std::uint64_t batch)
{
    if (const auto table = batch_numbered(batch))
        summary_later(table->cancel(std::nullopt));
}

void Downloader::pause(std::uint64_t batch, std::size_t row)
{
    if (const auto table = batch_numbered(batch))
        table->pause(row);
}

void Downloader::pause_all(std::uint64_t batch)
{
    if (const auto table = batch_numbered(batch))
        table->pause(std::nullopt);
}

void Downloader::continue_row(std::uint64_t batch, std::size_t row)
{
    if (const auto table = batch_numbered(batch))
        rerun(table, table->restart_rows([row](std::size_t i, const FileRow& r) { return i == row && can_continue(r); }));
}

void Downloader::continue_all(std::uint64_t batch)
{
    if (const auto table = batch_numbered(batch))
        rerun(table, table->restart_rows([](std::size_t, const FileRow& r) { return can_continue(r); }));
}

// In place: the failed rows start again in their rows, the others stay as they are.
void Downloader::retry_failed(std::uint64_t batch)
{
    const auto table = batch_numbered(batch);
    if (!table || table->snapshot().running)
        return;
    rerun(table, table->restart_rows([](std::size_t, const FileRow& r) { return can_retry(r); }));
}

void Downloader::token_saved()
{
    std::shared_ptr<BatchTable> table;
    {
        std::lock_guard lock(current_lock_);
        table = current_;
    }
    rerun(table, table->restart_rows([](std::size_t, const FileRow& r) {
        return r.state == FileState::failed && r.reason.kind == Failure::token_refused;
    }));
}

void Downloader::rerun(const std::shared_ptr<BatchTable>& batch, std::vector<std::size_t> rows)
{
    if (rows.empty())
        return;
    try {
        spawn_([this, batch, rows = std::move(rows)] {
            runner_.set_button(false);
            // The names the batch's other files use stay theirs.
            BatchFileNames names;
            for (const FileRow& row : batch->snapshot().rows) {
                if (!row.save_path.isEmpty())
                    names.reserve(path_below(batch->folder(), row.save_path, windows_));
            }
            runner_.guarded(batch, [&] { runner_.run_rows(batch, rows, batch->folder(), std::move(names)); });
        });
    } catch (const std::exception& e) {
        // The rows wait, as taken up again; the batch ends when they are run or cancelled.
        std::fprintf(stderr, "venquil-downloader: the rows could not start again: %s\n", e.what());
    }
}

void Downloader::continue_earlier(const std::vector<FileRow>& rows)
{
    continue_in_new_batch(history_.take(rows));
}

std::size_t Downloader::unfinished_count() const
{
    return history_.unfinished_count();
}

void Downloader::continue_unfinished()
{
    continue_in_new_batch(history_.take_unfinished());
}

void Downloader::continue_in_new_batch(std::vector<FileRow> rows)
{
    if (rows.empty())
        return;
    try {
        spawn_([this, rows = std::move(rows)] {
            runner_.set_button(false);
            std::vector<BatchItem> items;
            QStringList paths;
            for (const FileRow& row : rows) {
                // The path comes back from the download list's file, which anything may have written.
                items.push_back({row.page_link, row.save_path, row.title, !row.save_path.isEmpty()});
                if (!row.save_path.isEmpty())
                    paths.push_back(row.save_path);
            }
            // The folder that holds them all: files kept in folders after the catalog lie in
            // several below the one chosen.
            QString folder = common_folder(paths);
            if (windows_)
                folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
            const std::shared_ptr<BatchTable> batch = begin_batch();
                    runner_.guarded(batch, [&] { runner_.run(batch, items, folder, {}); });
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "venquil-downloader: the earlier files could not go on: %s\n", e.what());
    }
}

// The current batch's finished rows go too, also while it runs: they stay in its table marked
// cleared, so that every other row keeps its place and its transfer and actions stay its own.
void Downloader::clear_finished()
{
    history_.clear_finished();
    std::shared_ptr<BatchTable> table;
    {
        std::lock_guard lock(current_lock_);
        table = current_;
    }
    table->clear_finished();
}

std::vector<download_state> Downloader::records() const
{
    std::lock_guard lock(current_lock_);
    return current_->records();
}

}  // namespace venquil::downloads
