#include "downloads/downloader.h"

#include "core/dialogs.h"
#include "core/main_view.h"
#include "core/ui_seam.h"
#include "downloads/file_names.h"
#include "downloads/part_file.h"
#include "downloads/retry_policy.h"
#include "downloads/transfer.h"
#include "service/http_session.h"
#include "service/link_resolver.h"
#include "token/token_store.h"

#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <random>
#include <thread>

namespace venquil::downloads {


namespace {

// Resolves a batch's links a few at a time on threads of its own, and hands the results out
// in the links' order, each as soon as it and all before it are there.
class OrderedResolutions {
public:
    // on_start(index) is called on a resolution thread as each link's page starts being read.
    OrderedResolutions(const service::Session& session, const service::Endpoints& endpoints, QStringList links,
                       int parallel, std::function<void(std::size_t)> on_start)
        : links_(std::move(links)), results_(static_cast<std::size_t>(links_.size())), on_start_(std::move(on_start))
    {
        const int threads = std::min<int>(parallel, static_cast<int>(links_.size()));
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, &session, &endpoints] {
                for (;;) {
                    std::size_t index = 0;
                    {
                        std::lock_guard lock(mutex_);
                        if (next_ >= results_.size() || cancelled_)
                            return;
                        index = next_++;
                    }
                    on_start_(index);
                    service::ParsedLink parsed = service::parse(session, endpoints, links_[index].toStdString());
                    std::lock_guard lock(mutex_);
                    results_[index] = std::move(parsed);
                    arrived_.notify_all();
                }
            });
        }
    }
    // Stops taking further links and waits for those under way.
    ~OrderedResolutions()
    {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        for (std::thread& t : threads_)
            t.join();
    }
    OrderedResolutions(const OrderedResolutions&) = delete;
    OrderedResolutions& operator=(const OrderedResolutions&) = delete;

    service::ParsedLink take(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return results_[index].has_value(); });
        return std::move(*results_[index]);
    }

private:
    const QStringList links_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::optional<service::ParsedLink>> results_;  // under mutex_
    std::size_t next_ = 0;                                     // under mutex_
    bool cancelled_ = false;                                   // under mutex_
    const std::function<void(std::size_t)> on_start_;
    std::vector<std::thread> threads_;
};

}  // namespace

// The transfers running at once, of every batch.
class TransferSlots {
public:
    explicit TransferSlots(int count) : slots_(count) {}

    // Waits for a free slot; false when stop() says the file is no longer wanted. A cancel sets
    // only a flag, so stop() is looked at a few times a second.
    bool take(const std::function<bool()>& stop)
    {
        std::unique_lock lock(mutex_);
        while (running_ >= slots_) {
            if (stop())
                return false;
            freed_.wait_for(lock, std::chrono::milliseconds(200));
        }
        if (stop())
            return false;
        ++running_;
        return true;
    }
    void give_back()
    {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        freed_.notify_one();
    }

private:
    const int slots_;
    std::mutex mutex_;
    std::condition_variable freed_;
    int running_ = 0;  // under mutex_
};

Downloader::Downloader(const service::Session& session, const service::Endpoints& endpoints,
                       token::TokenStore& tokens, core::UiSeam& ui, core::Dialogs& dialogs, core::MainView& view,
                       const std::string& os_name, Spawn spawn, TransferOptions options)
    : session_(session),
      endpoints_(endpoints),
      tokens_(tokens),
      ui_(ui),
      dialogs_(dialogs),
      view_(view),
      windows_(os_name == "Windows"),
      spawn_(std::move(spawn)),
      options_(std::move(options)),
      index_(options_.resume_index),
      current_(std::make_shared<BatchTable>(refresh_sequence_)),
      refresh_(ui, view),
      slots_(std::make_shared<TransferSlots>(kConcurrentTransfers))
{
}

void Downloader::set_button(bool enabled)
{
    ui_.run([&] { view_.set_download_enabled(enabled); });
}

std::shared_ptr<BatchTable> Downloader::begin_batch()
{
    auto batch = std::make_shared<BatchTable>(refresh_sequence_);
    std::lock_guard lock(current_lock_);
    current_->replace();
    current_ = batch;
    ++current_number_;
    return batch;
}

std::shared_ptr<BatchTable> Downloader::batch_numbered(std::uint64_t batch) const
{
    std::lock_guard lock(current_lock_);
    return batch == current_number_ ? current_ : nullptr;
}

void Downloader::download()
{
    set_button(false);
    const std::shared_ptr<BatchTable> batch = begin_batch();

    std::vector<BatchItem> items;
    const QString text = ui_.call([&] { return view_.link_text(); });
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString link = line.trimmed();
        if (!link.isEmpty())
            items.push_back({link, {}});
    }

    QString folder;
    if (items.size() > 1) {
        ui_.run([&] {
            dialogs_.information(QStringLiteral("提示"),
                                 QStringLiteral("您选择了多个链接，将在选定的文件夹中使用教材名称作为文件名进行下载。"));
        });
        folder = ui_.call([&] { return dialogs_.choose_folder(); });
        if (windows_)
            folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (folder.isEmpty()) {
            batch->all_started({});
            set_button(true);
            return;
        }
    }
    run_batch(batch, items, folder, {});
}

void Downloader::run_batch(const std::shared_ptr<BatchTable>& batch, const std::vector<BatchItem>& items,
                           const QString& folder, BatchFileNames names)
{
    const bool folder_mode = !folder.isEmpty();
    QStringList links;
    for (const BatchItem& item : items) {
        batch->add_row(item.page_link);
        links.push_back(item.page_link);
    }
    batch->set_folder(folder);
    // The list opens once the batch's questions are answered: at once for a folder, after the
    // save dialog for a single file.
    bool list_open = false;
    const auto open_list = [&] {
        if (!list_open)
            ui_.run([&] { view_.open_download_list(); });
        list_open = true;
    };
    if (folder_mode)
        open_list();

    // Everything the user sees follows the links' order, however the resolutions complete.
    OrderedResolutions resolutions(session_, endpoints_, links, kConcurrentResolutions, [&batch](std::size_t row) {
        if (!batch->cancel_requested(row))
            batch->set_row_state(row, FileState::resolving);
    });
    QStringList failed_links;
    QString last_save_path;
    int started = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (batch->cancel_requested(i)) {
            batch->set_row_state(i, FileState::cancelled);
            continue;
        }
        const service::ParsedLink parsed = resolutions.take(i);
        if (!parsed.file_url) {
            batch->set_row_state(i, FileState::unresolvable);
            failed_links.push_back(items[i].page_link);
            continue;
        }
        const QString title = parsed.title ? QString::fromStdString(*parsed.title) : QString();
        QString save_path = items[i].save_path;
        if (!save_path.isEmpty()) {
            // Fetched again where the earlier batch saved it, so that its partial file goes on.
        } else if (folder_mode) {
            save_path = join_folder(folder, names.take(title), windows_);
        } else {
            // A bare file name: a title holding a path must not choose the folder.
            const QString initial = file_name_for_title(title);
            save_path = ui_.call([&] {
                return dialogs_.choose_save_path(initial, QStringLiteral(".pdf"),
                                                 {QStringLiteral("PDF 文件 (*.pdf)"), QStringLiteral("所有文件 (*.*)")});
            });
            if (save_path.isEmpty()) {
                batch->set_row_state(i, FileState::cancelled);
                batch->all_started({});
                set_button(true);
                return;
            }
            if (windows_)
                save_path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        }
        batch->set_row_file(i, title, save_path);
        open_list();
        // The row stays waiting until a slot is free; a cancel meanwhile is its end.
        if (!slots_->take([&] { return batch->cancel_requested(i); })) {
            batch->set_row_state(i, FileState::cancelled);
            continue;
        }
        batch->set_row_state(i, FileState::downloading);
        batch->transfer_starting();
        ++started;
        last_save_path = save_path;
        spawn_([this, transfer_slots = slots_, url = *parsed.file_url, save_path, batch, title, i] {
            download_file(url, save_path, batch, title, i);
            transfer_slots->give_back();
        });
    }

    // Only now may the batch report: transfers that ended early have waited for this.
    show_summary(batch->all_started(last_save_path));

    if (!failed_links.isEmpty()) {
        open_list();
        ui_.run([&] {
            dialogs_.warning(QStringLiteral("警告"),
                             QStringLiteral("以下“行”无法解析：\n") + failed_links.join(QLatin1Char('\n')));
        });
        set_button(true);
    } else if (started == 0) {
        // Nothing to wait for: no link, or every one cancelled before it started.
        set_button(true);
    }
}

BatchSnapshot Downloader::snapshot() const
{
    std::lock_guard lock(current_lock_);
    BatchSnapshot view = current_->snapshot();
    view.batch = current_number_;
    return view;
}

void Downloader::cancel(std::uint64_t batch, std::size_t row)
{
    if (const auto table = batch_numbered(batch))
        table->cancel(row);
}

void Downloader::cancel_all(std::uint64_t batch)
{
    if (const auto table = batch_numbered(batch))
        table->cancel_all();
}

void Downloader::retry_failed(std::uint64_t batch)
{
    const auto table = batch_numbered(batch);
    if (!table)
        return;
    const BatchSnapshot view = table->snapshot();
    if (view.running)
        return;
    std::vector<BatchItem> items;
    BatchFileNames names;
    for (const FileRow& row : view.rows) {
        if (can_retry(row))
            items.push_back({row.page_link, row.save_path});
        // The books saved beside them keep their names.
        if (!row.save_path.isEmpty())
            names.reserve(QFileInfo(row.save_path).fileName());
    }
    if (items.empty())
        return;
    spawn_([this, items = std::move(items), names, folder = table->folder()] {
        set_button(false);
        run_batch(begin_batch(), items, folder, names);
    });
}

Downloader::Offer Downloader::offer_from_index(const std::string& url, const QString& save_path, PartFile& part) const
{
    Offer offer;
    const std::optional<ResumeEntry> entry = index_.find(save_path, url);
    if (!entry)
        return offer;
    if (entry->complete) {
        // Only a file that is still exactly as we wrote it may be kept on a 304.
        const QFileInfo file(save_path);
        if (file.isFile() && static_cast<std::uint64_t>(file.size()) == entry->total_size
            && file.lastModified().toMSecsSinceEpoch() == entry->modified_ms) {
            offer.conditional = true;
            offer.whole_size = entry->total_size;
            offer.etag = entry->etag;
            offer.last_modified = entry->last_modified;
        }
        return offer;
    }
    // A temporary file is trusted only at a size the entry allows: no more than the file, and
    // what was recorded when the transfer ended, if it ended.
    const qint64 size = QFileInfo(entry->part_path).size();
    const bool fits = size > 0 && static_cast<std::uint64_t>(size) <= entry->total_size
        && (entry->bytes_on_disk == 0 || entry->bytes_on_disk == static_cast<std::uint64_t>(size));
    if (!fits || !part.adopt(entry->part_path))
        return offer;
    offer.etag = entry->etag;
    offer.last_modified = entry->last_modified;
    offer.if_range = is_strong_etag(entry->etag) ? entry->etag : entry->last_modified;
    offer.total = entry->total_size;
    return offer;
}

bool Downloader::pause(std::chrono::milliseconds delay, const std::function<bool()>& stop) const
{
    if (options_.wait)
        return options_.wait(delay) && !stop();
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!stop()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
    }
    return false;
}

void Downloader::download_file(const std::string& url, const QString& save_path,
                               const std::shared_ptr<BatchTable>& batch, const QString& title, std::size_t row)
{
    // The one check that ends a transfer between and during its attempts: the user cancelled it.
    const std::function<bool()> stop = [&batch, row] { return batch->cancel_requested(row); };
    PartFile file(save_path);
    Offer offer = offer_from_index(url, save_path, file);
    std::shared_ptr<download_state> record;
    FailureReason why;
    int attempt = 1;
    int idle_failures = 0;  // failed attempts in a row that brought no bytes
    for (;; ++attempt) {
        Transfer transfer(*this, *batch, url, save_path, title, file, offer, record, attempt, stop);
        const service::TransferResult result = session_.stream(url, tokens_.headers(), transfer, transfer.conditions());

        if (transfer.unauthorized) {
            ui_.run([&] {
                dialogs_.error(QStringLiteral("授权失败"), QStringLiteral("access_token 可能已过期或无效，请重新设置后再试！"));
            });
            ui_.run([&] { view_.open_token_window(); });
            set_button(true);
            // An earlier attempt may have registered the transfer: it then ends as failed.
            if (record)
                show_summary(batch->finish(record, TransferEnd{false, false, QStringLiteral("授权失败"), attempt}, url,
                                           save_path, title));
            else
                show_summary(batch->drop_out(save_path));
            return;
        }
        if (transfer.not_modified && result.complete) {
            // The file on disk is the current one: a finished transfer of its size.
            if (!record)
                record = batch->register_record(url, save_path, offer.whole_size, title, 0, attempt);
            show_summary(batch->finish(record, TransferEnd{true, true, {}, attempt}, url, save_path, title));
            return;
        }
        // A body shorter than its Content-Length, a broken or stalled connection, or a failed
        // write leaves the attempt incomplete; only a whole file replaces the target.
        if (transfer.whole(result)) {
            if (file.commit()) {
                const QFileInfo written(save_path);
                if (!offer.etag.empty() || !offer.last_modified.empty()) {
                    ResumeEntry entry;
                    entry.save_path = save_path;
                    entry.url = url;
                    entry.etag = offer.etag;
                    entry.last_modified = offer.last_modified;
                    entry.total_size = static_cast<std::uint64_t>(written.size());
                    entry.complete = true;
                    entry.modified_ms = written.lastModified().toMSecsSinceEpoch();
                    index_.put(std::move(entry));
                } else {
                    index_.remove(save_path);
                }
                show_summary(batch->finish(record, TransferEnd{true, false, {}, attempt}, url, save_path, title));
                return;
            }
            transfer.failure.local = LocalFailure::write_failed;
        }

        AttemptFailure failure = transfer.failure;
        failure.network = result.failure;
        failure.responded = result.responded;
        why = classify(failure);
        if (!why.retry || attempt >= kMaxAttempts || stop())
            break;
        // An attempt that moved a resumable file on by a chunk or more shows the server serving:
        // the next one follows at once and the backoff starts afresh. Failures that bring
        // nothing wait ever longer.
        std::optional<std::chrono::milliseconds> delay = std::chrono::milliseconds(0);
        if (transfer.written() >= service::kChunkSize && offer.resumable()) {
            idle_failures = 0;
        } else {
            thread_local std::mt19937 random(std::random_device{}());
            delay = retry_delay(++idle_failures, parse_retry_after(transfer.retry_after, std::chrono::system_clock::now()),
                                std::uniform_real_distribution<double>(0.0, 1.0)(random));
        }
        if (!delay)
            break;
        // Registered now if no answer came yet, so that the table shows it waiting.
        if (!record)
            record = batch->register_record(url, save_path, 0, title, 0, attempt);
        batch->set_attempt(*record, attempt + 1, true);
        const bool go_on = pause(*delay, stop);
        batch->set_attempt(*record, attempt + 1, false);
        if (!go_on)
            break;
    }

    // A temporary file that a later run can resume is kept, with its index entry.
    if (offer.resumable() && file.is_open() && file.size() > 0) {
        ResumeEntry entry = offer.partial_entry(save_path, url, file);
        entry.bytes_on_disk = static_cast<std::uint64_t>(file.size());
        file.keep();
        index_.put(std::move(entry));
    } else {
        file.discard();
        if (!offer.conditional)
            index_.remove(save_path);
    }
    // A file that came whole counts as done even when the cancel came too late to stop it.
    TransferEnd end{false, false, why.reason, attempt};
    end.cancelled = stop();
    show_summary(batch->finish(record, end, url, save_path, title));
}

void Downloader::show_summary(const std::optional<BatchSummary>& summary)
{
    if (!summary)
        return;
    ui_.run([&] { view_.set_progress(0.0, QStringLiteral("等待下载")); });
    set_button(true);
    const QString title = QStringLiteral("下载完成");
    QString text = QStringLiteral("文件已下载到：") + folder_of(summary->save_path);
    if (summary->cancelled > 0)
        text += QStringLiteral("\n已取消 %1 个文件").arg(summary->cancelled);
    if (summary->failed_urls.empty()) {
        ui_.run([&] { dialogs_.information(title, text); });
    } else {
        QStringList failed;
        for (std::size_t i = 0; i < summary->failed_urls.size(); ++i)
            failed.push_back(QString::fromStdString(summary->failed_urls[i]) + summary->failed_notes[i]);
        ui_.run([&] {
            dialogs_.warning(title, text + QStringLiteral("\n以下链接下载失败：\n") + failed.join(QLatin1Char('\n')));
        });
    }
}

QString Downloader::folder_of(const QString& path) const
{
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (windows_)
        cut = std::max(cut, path.lastIndexOf(QLatin1Char('\\')));
    if (cut < 0)
        return {};
    const QString folder = path.left(cut);
    // "/book.pdf" and "C:\book.pdf" lie in a root, which keeps its separator.
    if (folder.isEmpty() || (windows_ && folder.endsWith(QLatin1Char(':'))))
        return path.left(cut + 1);
    return folder;
}

std::vector<download_state> Downloader::records() const
{
    std::lock_guard lock(current_lock_);
    return current_->records();
}

}  // namespace venquil::downloads
