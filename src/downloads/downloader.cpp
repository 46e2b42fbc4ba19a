#include "downloads/downloader.h"

#include "core/dialogs.h"
#include "core/main_view.h"
#include "core/ui_seam.h"
#include "downloads/file_names.h"
#include "downloads/part_file.h"
#include "downloads/retry_policy.h"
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
    OrderedResolutions(const service::Session& session, const service::Endpoints& endpoints, QStringList links,
                       int parallel)
        : links_(std::move(links)), results_(static_cast<std::size_t>(links_.size()))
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
    std::vector<std::thread> threads_;
};

}  // namespace

// What the next request of a transfer asks for, learnt from the index or from an earlier attempt.
struct Downloader::Offer {
    // Resume: the validator of the bytes in the temporary file (a strong ETag, or else the
    // Last-Modified date) and the whole file's size. Empty: the file cannot be resumed.
    std::string if_range;
    std::string etag;
    std::string last_modified;
    std::uint64_t total = 0;
    // The finished file on disk is as we wrote it: ask whether it is still current.
    bool conditional = false;
    std::uint64_t whole_size = 0;

    bool resumable() const { return !if_range.empty() && total > 0; }
};

// Receives one attempt's response: refuses what is not the file (or the rest of it), writes the
// body to the temporary file and keeps the transfer's record in the batch's table up to date
// after every chunk. The temporary file, the record and the offer outlive the attempt.
class Downloader::Transfer final : public service::StreamSink {
public:
    Transfer(Downloader& owner, BatchTable& batch, const std::string& url, const QString& save_path,
             const QString& title, PartFile& file, Offer& offer, std::shared_ptr<download_state>& record, int attempt)
        : file_(file),
          offer_(offer),
          record_(record),
          owner_(owner),
          batch_(batch),
          url_(url),
          save_path_(save_path),
          title_(title),
          attempt_(attempt)
    {
        if (offer_.resumable() && file_.is_open()) {
            const qint64 on_disk = file_.size();
            if (on_disk > 0 && static_cast<std::uint64_t>(on_disk) < offer_.total)
                from_ = static_cast<std::uint64_t>(on_disk);
        }
    }

    service::HeaderMap conditions() const
    {
        service::HeaderMap headers;
        if (from_ > 0) {
            headers["Range"] = "bytes=" + std::to_string(from_) + "-";
            headers["If-Range"] = offer_.if_range;
        } else if (offer_.conditional) {
            if (!offer_.etag.empty())
                headers["If-None-Match"] = offer_.etag;
            if (!offer_.last_modified.empty())
                headers["If-Modified-Since"] = offer_.last_modified;
        }
        return headers;
    }

    bool on_response(const service::Response& response) override
    {
        // The token path is only for a refusal by the origin the token went to; a 401 from any
        // other host is an ordinary failure.
        if (response.status == 401 && response.credentials_sent) {
            unauthorized = true;
            return false;
        }
        if (response.status == 304 && offer_.conditional && from_ == 0) {
            not_modified = true;
            return true;
        }
        retry_after = response.retry_after;
        if (response.status == 206 && from_ > 0)
            return accept_rest(response);
        if (response.status == 416 && from_ > 0) {
            // The server cannot serve the rest: start over.
            failure.bad_range = true;
            return start_over();
        }
        // Only a whole 200 answer is a file: an error page, a part of a file that was never
        // asked for (206) or a body whose end cannot be told for sure is refused before anything
        // is written.
        if (response.status != 200) {
            failure.status = response.status;
            return false;
        }
        if (!whole_body(response))
            return false;
        return accept_whole(response);
    }

    bool on_chunk(const char* data, std::size_t size) override
    {
        if (not_modified || owner_.stop_requested())
            return false;
        if (!file_.write(data, size)) {
            failure.local = file_.disk_full() ? LocalFailure::disk_full : LocalFailure::write_failed;
            return false;
        }
        written_ += size;
        if (const std::optional<ProgressUpdate> update = batch_.add_chunk(*record_, size))
            owner_.refresh_.publish(update->sequence, update->figures);
        return true;
    }

    // The body arrived and the temporary file holds the whole file.
    bool whole(const service::TransferResult& result) const
    {
        if (!result.complete || !accepted_)
            return false;
        return expected_ == 0 || static_cast<std::uint64_t>(file_.size()) == expected_;
    }

    // Bytes this attempt added to the temporary file.
    std::uint64_t written() const { return written_; }

    bool unauthorized = false;
    bool not_modified = false;
    std::string retry_after;
    AttemptFailure failure;

private:
    // Encoded bodies are refused rather than decoded: no encoding is asked for, and a
    // compressed body would make the announced length and the progress figures those of the
    // wire, not of the file. A body ended by the connection's close cannot be told from one
    // cut short: libcurl does not tell whether the TLS close_notify came.
    bool whole_body(const service::Response& response)
    {
        if (response.ambiguous_length || response.close_delimited
            || (!response.content_encoding.empty() && response.content_encoding != "identity")) {
            failure.refused = true;
            return false;
        }
        return true;
    }

    // A 206 is the rest of our file only when it starts where the temporary file ends and
    // belongs to a file of the size we know; anything else starts over.
    bool accept_rest(const service::Response& response)
    {
        const std::optional<ContentRange> range = parse_content_range(response.content_range);
        if (!range || range->first != from_ || range->total != offer_.total || range->last + 1 != offer_.total
            || !whole_body(response) || response.content_length != offer_.total - from_) {
            failure.bad_range = true;
            return start_over();
        }
        accepted_ = true;
        expected_ = offer_.total;
        if (!record_)
            record_ = batch_.register_record(url_, save_path_, offer_.total, title_, from_, attempt_);
        else if (record_->total_size != offer_.total)
            batch_.reset_sizes(*record_, from_, offer_.total);
        remember_partial();
        return true;
    }

    bool accept_whole(const service::Response& response)
    {
        const std::uint64_t length = response.content_length.value_or(0);
        if (file_.is_open()) {
            // A 200 to a range request, or after an attempt that cannot be resumed: the file
            // starts over, and its bytes leave the batch's figures.
            if (!file_.restart()) {
                failure.local = LocalFailure::write_failed;
                return false;
            }
        } else if (!file_.open()) {
            failure.local = LocalFailure::folder_unwritable;
            return false;
        }
        if (!record_)
            record_ = batch_.register_record(url_, save_path_, length, title_, 0, attempt_);
        else
            batch_.reset_sizes(*record_, 0, length);
        accepted_ = true;
        expected_ = length;

        // Only a file whose bytes can be named (a strong ETag, or else a date) and whose server
        // takes ranges can be resumed.
        offer_ = Offer();
        offer_.etag = response.etag;
        offer_.last_modified = response.last_modified;
        const bool ranges = response.accept_ranges != "none" && length > 0;
        if (ranges && is_strong_etag(response.etag))
            offer_.if_range = response.etag;
        else if (ranges && !response.last_modified.empty())
            offer_.if_range = response.last_modified;
        offer_.total = length;
        if (offer_.resumable())
            remember_partial();
        else
            owner_.index_.remove(save_path_);
        return true;
    }

    bool start_over()
    {
        from_ = 0;
        offer_.if_range.clear();
        if (file_.is_open())
            file_.restart();
        if (record_)
            batch_.reset_sizes(*record_, 0, record_->total_size);
        return false;
    }

    // Written now, not at the end: closing the program ends the process at once.
    void remember_partial()
    {
        ResumeEntry entry;
        entry.save_path = save_path_;
        entry.url = url_;
        entry.etag = offer_.etag;
        entry.last_modified = offer_.last_modified;
        entry.total_size = offer_.total;
        entry.part_path = file_.temporary_path();
        owner_.index_.put(std::move(entry));
    }

    PartFile& file_;
    Offer& offer_;
    std::shared_ptr<download_state>& record_;
    Downloader& owner_;
    BatchTable& batch_;
    const std::string& url_;
    const QString& save_path_;
    const QString& title_;
    const int attempt_;
    std::uint64_t from_ = 0;      // the Range asked for starts here (0: none)
    bool accepted_ = false;       // this attempt's answer is (the rest of) the file
    std::uint64_t expected_ = 0;  // the size the temporary file must reach; 0: unknown
    std::uint64_t written_ = 0;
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
      refresh_(ui, view)
{
}

void Downloader::set_button(bool enabled)
{
    ui_.run([&] { view_.set_download_enabled(enabled); });
}

void Downloader::download()
{
    set_button(false);
    auto batch = std::make_shared<BatchTable>(refresh_sequence_);
    {
        std::lock_guard lock(current_lock_);
        current_->replace();
        current_ = batch;
    }

    QStringList links;
    const QString text = ui_.call([&] { return view_.link_text(); });
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString link = line.trimmed();
        if (!link.isEmpty())
            links.push_back(link);
    }

    const bool folder_mode = links.size() > 1;
    QString folder;
    if (folder_mode) {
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

    // Everything the user sees follows the links' order, however the resolutions complete.
    OrderedResolutions resolutions(session_, endpoints_, links, kConcurrentResolutions);
    BatchFileNames names;
    QStringList failed_links;
    QString last_save_path;
    for (qsizetype i = 0; i < links.size(); ++i) {
        const service::ParsedLink parsed = resolutions.take(static_cast<std::size_t>(i));
        if (!parsed.file_url) {
            failed_links.push_back(links[i]);
            continue;
        }
        const QString title = parsed.title ? QString::fromStdString(*parsed.title) : QString();
        QString save_path;
        if (folder_mode) {
            save_path = join_folder(folder, names.take(title), windows_);
        } else {
            // A bare file name: a title holding a path must not choose the folder.
            const QString initial = file_name_for_title(title);
            save_path = ui_.call([&] {
                return dialogs_.choose_save_path(initial, QStringLiteral(".pdf"),
                                                 {QStringLiteral("PDF 文件 (*.pdf)"), QStringLiteral("所有文件 (*.*)")});
            });
            if (save_path.isEmpty()) {
                batch->all_started({});
                set_button(true);
                return;
            }
            if (windows_)
                save_path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        }
        batch->transfer_starting();
        last_save_path = save_path;
        spawn_([this, url = *parsed.file_url, save_path, batch, title] { download_file(url, save_path, batch, title); });
    }

    // Only now may the batch report: transfers that ended early have waited for this.
    show_summary(batch->all_started(last_save_path));

    if (!failed_links.isEmpty()) {
        ui_.run([&] {
            dialogs_.warning(QStringLiteral("警告"),
                             QStringLiteral("以下“行”无法解析：\n") + failed_links.join(QLatin1Char('\n')));
        });
        set_button(true);
    } else if (links.isEmpty()) {
        set_button(true);
    }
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

bool Downloader::pause(std::chrono::milliseconds delay) const
{
    if (options_.wait)
        return options_.wait(delay) && !stop_requested();
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!stop_requested()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
    }
    return false;
}

void Downloader::download_file(const std::string& url, const QString& save_path,
                               const std::shared_ptr<BatchTable>& batch, const QString& title)
{
    PartFile file(save_path);
    Offer offer = offer_from_index(url, save_path, file);
    std::shared_ptr<download_state> record;
    FailureReason why;
    int attempt = 1;
    int idle_failures = 0;  // failed attempts in a row that brought no bytes
    for (;; ++attempt) {
        Transfer transfer(*this, *batch, url, save_path, title, file, offer, record, attempt);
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
        if (!why.retry || attempt >= kMaxAttempts || stop_requested())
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
        const bool go_on = pause(*delay);
        batch->set_attempt(*record, attempt + 1, false);
        if (!go_on)
            break;
    }

    // A temporary file that a later run can resume is kept, with its index entry.
    if (offer.resumable() && file.is_open() && file.size() > 0) {
        ResumeEntry entry;
        entry.save_path = save_path;
        entry.url = url;
        entry.etag = offer.etag;
        entry.last_modified = offer.last_modified;
        entry.total_size = offer.total;
        entry.part_path = file.temporary_path();
        entry.bytes_on_disk = static_cast<std::uint64_t>(file.size());
        file.keep();
        index_.put(std::move(entry));
    } else {
        file.discard();
        if (!offer.conditional)
            index_.remove(save_path);
    }
    show_summary(batch->finish(record, TransferEnd{false, false, why.reason, attempt}, url, save_path, title));
}

void Downloader::show_summary(const std::optional<BatchSummary>& summary)
{
    if (!summary)
        return;
    ui_.run([&] { view_.set_progress(0.0, QStringLiteral("等待下载")); });
    set_button(true);
    const QString title = QStringLiteral("下载完成");
    const QString text = QStringLiteral("文件已下载到：") + folder_of(summary->save_path);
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
