#include "downloads/downloader.h"

#include "core/dialogs.h"
#include "core/main_view.h"
#include "core/ui_seam.h"
#include "downloads/file_names.h"
#include "downloads/part_file.h"
#include "service/http_session.h"
#include "service/link_resolver.h"
#include "token/token_store.h"

#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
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

// Receives one response: refuses what is not a file, writes the body to a temporary file
// and keeps the transfer's record in the batch's table up to date after every chunk.
class Downloader::Transfer final : public service::StreamSink {
public:
    Transfer(BatchTable& batch, ProgressRefresh& refresh, const std::string& url, const QString& save_path,
             std::size_t row)
        : file(save_path), batch_(batch), refresh_(refresh), url_(url), save_path_(save_path), row_(row)
    {
    }

    bool on_response(const service::Response& response) override
    {
        // The token path is only for a refusal by the origin the token went to; a 401 from any
        // other host is an ordinary failure.
        if (response.status == 401 && response.credentials_sent) {
            unauthorized = true;
            return false;
        }
        // Only a whole 200 answer is a file: an error page, a part of a file that was never
        // asked for (206) or a body whose end cannot be told for sure is refused before anything
        // is written. Encoded bodies are refused rather than decoded: no encoding is asked for,
        // and a compressed body would make the announced length and the progress figures
        // those of the wire, not of the file.
        if (response.status != 200 || response.ambiguous_length)
            return false;
        if (!response.content_encoding.empty() && response.content_encoding != "identity")
            return false;
        // A body ended by the connection's close cannot be told from one cut short: libcurl
        // does not tell whether the TLS close_notify came.
        if (response.close_delimited)
            return false;
        record = batch_.register_record(url_, save_path_, response.content_length.value_or(0), row_);
        return file.open();
    }

    bool on_chunk(const char* data, std::size_t size) override
    {
        if (!keep_going() || !file.write(data, size))
            return false;
        if (const std::optional<ProgressUpdate> update = batch_.add_chunk(*record, size))
            refresh_.publish(update->sequence, update->figures);
        return true;
    }

    bool keep_going() override { return !batch_.cancel_requested(row_); }

    bool unauthorized = false;
    std::shared_ptr<download_state> record;  // set once the response is accepted
    PartFile file;

private:
    BatchTable& batch_;
    ProgressRefresh& refresh_;
    const std::string& url_;
    const QString& save_path_;
    const std::size_t row_;
};

Downloader::Downloader(const service::Session& session, const service::Endpoints& endpoints,
                       token::TokenStore& tokens, core::UiSeam& ui, core::Dialogs& dialogs, core::MainView& view,
                       const std::string& os_name, Spawn spawn)
    : session_(session),
      endpoints_(endpoints),
      tokens_(tokens),
      ui_(ui),
      dialogs_(dialogs),
      view_(view),
      windows_(os_name == "Windows"),
      spawn_(std::move(spawn)),
      current_(std::make_shared<BatchTable>(refresh_sequence_)),
      refresh_(ui, view)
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
        if (!take_transfer_slot([&] { return batch->cancel_requested(i); })) {
            batch->set_row_state(i, FileState::cancelled);
            continue;
        }
        batch->set_row_state(i, FileState::downloading);
        batch->transfer_starting();
        ++started;
        last_save_path = save_path;
        spawn_([this, url = *parsed.file_url, save_path, batch, i] {
            download_file(url, save_path, batch, i);
            free_transfer_slot();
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

bool Downloader::take_transfer_slot(const std::function<bool()>& stop)
{
    std::unique_lock lock(slots_lock_);
    // A cancel sets only a flag, so it is looked at a few times a second.
    while (transfers_running_ >= kConcurrentTransfers) {
        if (stop())
            return false;
        slot_freed_.wait_for(lock, std::chrono::milliseconds(200));
    }
    if (stop())
        return false;
    ++transfers_running_;
    return true;
}

void Downloader::free_transfer_slot()
{
    {
        std::lock_guard lock(slots_lock_);
        --transfers_running_;
    }
    slot_freed_.notify_one();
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

void Downloader::download_file(const std::string& url, const QString& save_path,
                               const std::shared_ptr<BatchTable>& batch, std::size_t row)
{
    Transfer transfer(*batch, refresh_, url, save_path, row);
    const service::TransferResult result = session_.stream(url, tokens_.headers(), transfer);

    if (transfer.unauthorized) {
        ui_.run([&] {
            dialogs_.error(QStringLiteral("授权失败"), QStringLiteral("access_token 可能已过期或无效，请重新设置后再试！"));
        });
        ui_.run([&] { view_.open_token_window(); });
        set_button(true);
        if (row != download_state::kNoRow)
            batch->set_row_failed(row, QStringLiteral("授权失败"));
        show_summary(batch->drop_out(save_path));
        return;
    }

    // A body shorter than its Content-Length, a broken or stalled connection, or a failed
    // write leaves result incomplete; only a whole body replaces the target.
    const bool ok = result.complete && transfer.record && transfer.file.commit();
    if (!ok)
        transfer.file.discard();
    // A file that came whole counts as done even when the cancel came too late to stop it.
    const bool cancelled = !ok && batch->cancel_requested(row);
    show_summary(batch->finish(transfer.record, ok, url, save_path, row, cancelled));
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
        for (const std::string& url : summary->failed_urls)
            failed.push_back(QString::fromStdString(url));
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
