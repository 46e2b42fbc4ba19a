#include "downloads/batch_runner.h"

#include "core/ordered_pool.h"
#include "core/ui_seam.h"
#include "downloads/batch_front.h"
#include "service/link_resolver.h"

#include <QStringList>

#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <set>
#include <string>
#include <utility>

namespace venquil::downloads {

namespace {

// An exception that escaped a worker, told once, with what was running.
void tell_failure(const char* what_ran, const std::exception_ptr& failure)
{
    QString what = QStringLiteral("unknown exception");
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        what = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    std::fprintf(stderr, "venquil-downloader: %s failed: %s\n", what_ran, what.toLocal8Bit().constData());
}

const FailReason kProgramFault{Failure::program_fault};

// Why a line did not resolve.
FailReason unresolvable_reason(const service::ParsedLink& parsed)
{
    using service::ResolveFailure;
    switch (parsed.failure) {
    case ResolveFailure::not_a_book_page:
        return {Failure::not_a_book_page};
    case ResolveFailure::not_found:
        return {Failure::book_not_found};
    case ResolveFailure::no_answer:
        return {Failure::no_answer};
    case ResolveFailure::status:
    case ResolveFailure::no_file:
        return {Failure::status, parsed.status};
    case ResolveFailure::none:
        break;
    }
    return {};
}

// The rows whose link names the same book (contentType and contentId) as an earlier row's.
std::vector<bool> repeated_books(const QStringList& links)
{
    std::vector<bool> repeated(static_cast<std::size_t>(links.size()), false);
    std::set<std::pair<std::string, std::string>> seen;
    for (qsizetype k = 0; k < links.size(); ++k) {
        if (const auto query = service::read_link_query(links[k].toStdString()))
            repeated[static_cast<std::size_t>(k)] = !seen.emplace(query->content_type, query->content_id).second;
    }
    return repeated;
}

}  // namespace

// One transfer as handed to a worker. It owns its slot; a job that is destroyed without having
// run (a spawn that did not run it, or threw) still ends its transfer, as one that failed.
struct BatchRunner::Job {
    Job(BatchRunner& owner, std::shared_ptr<BatchTable> table, std::shared_ptr<download_state> file,
        TransferSlots::Slot admitted)
        : runner(owner), batch(std::move(table)), record(std::move(file)), slot(std::move(admitted))
    {
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    BatchRunner& runner;
    const std::shared_ptr<BatchTable> batch;       // keeps the record's table
    const std::shared_ptr<download_state> record;  // the row's, made when it was named
    TransferSlots::Slot slot;
    bool ended = false;

    void run()
    {
        download_state& report = *record;
        report.watch(slot);
        TransferOutcome outcome;
        try {
            // The folders of a book's place in the catalog, made as it starts (again). A path read
            // back from the download list's file makes none: it goes on only where its folder is.
            const FailReason in_the_way = report.stored_path()
                ? FailReason()
                : make_folders_below(batch->folder(), report.save_path, runner.services_.windows);
            if (!in_the_way.empty())
                outcome = {TransferOutcome::End::failed, in_the_way, 1};
            else
                outcome = runner.services_.transfer.run(report.urls, report.save_path, report);
            // A lower 同时下载 took the slot back: the file stopped keeping its bytes, waits for
            // a slot ahead of files not begun, and goes on from there.
            while (outcome.end == TransferOutcome::End::cancelled && slot.revoked() && !report.user_stop()) {
                batch->set_giving_way(report, true);
                slot.release();
                std::optional<TransferSlots::Slot> again =
                    runner.services_.transfer_slots->take([&report] { return report.user_stop(); }, true);
                batch->set_giving_way(report, false);
                if (!again)
                    break;
                slot = std::move(*again);
                outcome = runner.services_.transfer.run(report.urls, report.save_path, report);
            }
        } catch (...) {
            tell_failure("a file transfer", std::current_exception());
            outcome = {TransferOutcome::End::failed, kProgramFault, 1};
        }
        runner.end_transfer(*this, outcome);
    }
    ~Job()
    {
        if (ended)
            return;
        try {
            runner.end_transfer(*this, {TransferOutcome::End::failed, {Failure::not_started}, 1});
        } catch (...) {
            tell_failure("the end of a transfer that never ran", std::current_exception());
        }
    }
};

// What one run of a batch keeps while it goes through its links.
struct BatchRunner::Run {
    Run(std::shared_ptr<BatchTable> table, QString into, BatchFileNames taken)
        : batch(std::move(table)), folder(std::move(into)), names(std::move(taken))
    {
    }

    std::shared_ptr<BatchTable> batch;
    std::vector<std::size_t> rows;
    QStringList links;
    std::vector<QString> paths;  // a row's save path, empty until named
    std::deque<std::shared_ptr<download_state>> named;  // named files waiting for a slot, in row order
    QString folder;
    BatchFileNames names;
    bool tree = false;  // books the catalog places go below folders after their place
    bool list_open = false;
    QStringList failed_links;
    QString last_save_path;
    int started = 0;
};

BatchRunner::BatchRunner(BatchServices services) : services_(std::move(services)) {}

void BatchRunner::set_button(bool enabled)
{
    services_.ui.run([&] { services_.front.set_idle(enabled); });
}

void BatchRunner::guarded(const std::shared_ptr<BatchTable>& batch, const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        tell_failure("a download batch", std::current_exception());
        batch->fail_unstarted(kProgramFault);
        // The summary names the folder of the files the batch meant to save.
        QString where = batch->folder().isEmpty() ? QString() : join_folder(batch->folder(), {}, services_.windows);
        for (const FileRow& row : batch->snapshot().rows) {
            if (!row.save_path.isEmpty())
                where = row.save_path;
        }
        const std::optional<BatchSummary> summary = batch->all_started(where);
        if (summary)
            show_summary(summary);
        else if (!batch->snapshot().running)
            set_button(true);
    }
}

// The list opens once the batch's questions are answered: at once for a folder, after the
// save dialog for a single file.
void BatchRunner::open_list(Run& run)
{
    if (!run.list_open)
        services_.ui.run([&] { services_.front.batch_started(); });
    run.list_open = true;
}

void BatchRunner::run(const std::shared_ptr<BatchTable>& batch, const std::vector<BatchItem>& items,
                      const QString& folder, BatchFileNames names)
{
    std::vector<std::size_t> rows;
    for (const BatchItem& item : items) {
        rows.push_back(batch->add_row(item.page_link, item.title, item.save_path, item.stored_path));
        if (!item.save_path.isEmpty())
            names.reserve(path_below(folder, item.save_path, services_.windows));
    }
    batch->set_folder(folder);
    run_rows(batch, rows, folder, std::move(names));
}

void BatchRunner::run_rows(const std::shared_ptr<BatchTable>& batch, const std::vector<std::size_t>& rows,
                           const QString& folder, BatchFileNames names)
{
    Run run(batch, folder, std::move(names));
    run.tree = !folder.isEmpty() && batch->folder_tree() && services_.place_of;
    run.rows = rows;
    for (const std::size_t row : rows) {
        auto [link, path] = batch->row_file(row);
        run.links.push_back(link);
        run.paths.push_back(path);
    }
    if (!folder.isEmpty())
        open_list(run);

    // One file per book: a line naming the book of an earlier one is left out, unresolved.
    const std::vector<bool> repeated = repeated_books(run.links);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (repeated[k])
            batch->set_row_state(rows[k], FileState::duplicate);
    }
    // Everything the user sees follows the links' order, however the resolutions complete.
    std::vector<std::optional<service::ParsedLink>> parsed(rows.size());
    // Set once work(k) has ended; parsed[k] is read only after the pool's wait_for(k).
    const std::unique_ptr<std::atomic<bool>[]> resolved(new std::atomic<bool>[rows.size()]{});
    core::OrderedPool resolutions(rows.size(), kConcurrentResolutions, [&](std::size_t k) {
        if (repeated[k])
            return;
        if (!batch->stop_requested(rows[k]))
            batch->set_row_state(rows[k], FileState::resolving);
        try {
            parsed[k] = service::parse(services_.session, services_.endpoints, run.links[static_cast<qsizetype>(k)].toStdString());
        } catch (...) {
            resolved[k] = true;  // wait_for(k) throws it
            throw;
        }
        resolved[k] = true;
    });
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::size_t row = rows[k];
        if (repeated[k])
            continue;
        if (batch->stop_requested(row)) {
            batch->stopped_unstarted(row);
            continue;
        }
        // While the link resolves, the files named before it take the slots that free up.
        start_named(run, true, [&resolved, k] { return resolved[k].load(); });
        resolutions.wait_for(k);
        if (!name_resolved(run, k, *parsed[k]))
            break;
    }
    start_named(run, true);
    all_started(run);
}

bool BatchRunner::name_resolved(Run& run, std::size_t k, const service::ParsedLink& parsed)
{
    const std::size_t row = run.rows[k];
    if (!parsed.file_url) {
        run.batch->set_row_state(row, FileState::unresolvable, unresolvable_reason(parsed));
        run.failed_links.push_back(run.links[static_cast<qsizetype>(k)]);
        return true;
    }
    const QString title = parsed.title ? QString::fromStdString(*parsed.title) : QString();
    const std::optional<QString> save_path = save_path_for(run, k, title);
    if (!save_path) {
        run.batch->set_row_state(row, FileState::cancelled);
        return false;
    }
    std::vector<std::string> urls = parsed.file_urls;
    if (urls.empty() || urls.front() != *parsed.file_url)
        urls.insert(urls.begin(), *parsed.file_url);
    // Named, it counts in both windows at once, waiting for its slot or not.
    run.named.push_back(run.batch->name_row(row, std::move(urls), title, *save_path));
    open_list(run);
    start_named(run, false);
    return true;
}

void BatchRunner::start_named(Run& run, bool wait, const std::function<bool()>& until)
{
    while (!run.named.empty()) {
        const std::size_t row = run.named.front()->row();
        const std::function<bool()> stop = [&run, row] { return run.batch->stop_requested(row); };
        std::optional<TransferSlots::Slot> slot;
        if (!stop()) {
            slot = wait ? services_.transfer_slots->take([&] { return stop() || (until && until()); })
                        : services_.transfer_slots->try_take();
            // No slot yet (or until came first): naming goes on, and the next name tries again.
            if (!slot && !stop())
                return;
        }
        std::shared_ptr<download_state> next = std::move(run.named.front());
        run.named.pop_front();
        if (!slot) {
            run.batch->stopped_unstarted(row);
            continue;
        }
        start_transfer(run, std::move(next), std::move(*slot));
    }
}

std::optional<QString> BatchRunner::save_path_for(Run& run, std::size_t k, const QString& title)
{
    // Fetched again where it was saved before, so that its partial file goes on.
    if (!run.paths[k].isEmpty())
        return run.paths[k];
    if (!run.folder.isEmpty()) {
        QStringList subfolders;
        if (run.tree) {
            for (const std::string& level : services_.place_of(run.links[static_cast<qsizetype>(k)]))
                subfolders.push_back(folder_name_for(QString::fromStdString(level)));
        }
        const QString name = run.names.take(title, subfolders);
        return join_folder(join_folders(run.folder, subfolders, services_.windows), name, services_.windows);
    }
    // A bare file name: a title holding a path must not choose the folder.
    const QString initial = file_name_for_title(title);
    QString save_path = services_.ui.call([&] { return services_.front.choose_save_path(initial); });
    if (save_path.isEmpty())
        return std::nullopt;
    if (services_.windows)
        save_path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return save_path;
}

void BatchRunner::start_transfer(Run& run, std::shared_ptr<download_state> named, TransferSlots::Slot slot)
{
    run.batch->start_row(named->row());
    ++run.started;
    run.last_save_path = named->save_path;
    auto job = std::make_shared<Job>(*this, run.batch, std::move(named), std::move(slot));
    services_.spawn([job] { job->run(); });
}

void BatchRunner::end_transfer(Job& job, const TransferOutcome& outcome)
{
    job.ended = true;
    if (outcome.end == TransferOutcome::End::unauthorized) {
        services_.ui.run([&] { services_.front.token_refused(); });
        set_button(true);
    }
    show_summary(job.batch->finish(*job.record, outcome));
    // Last: the batch worker may be waiting for it.
    job.slot.release();
}

void BatchRunner::all_started(Run& run)
{
    // Only now may the batch report: transfers that ended early have waited for this.
    show_summary(run.batch->all_started(run.last_save_path));
    if (!run.failed_links.isEmpty()) {
        open_list(run);
        services_.ui.run([&] { services_.front.unresolvable(run.failed_links); });
        set_button(true);
    } else if (run.started == 0) {
        // Nothing to wait for: no link, or every one cancelled before it started.
        set_button(true);
    }
}

void BatchRunner::show_summary(const std::optional<BatchSummary>& summary)
{
    if (!summary)
        return;
    set_button(true);
    services_.ui.run([&] { services_.front.batch_ended(*summary); });
}

}  // namespace venquil::downloads
