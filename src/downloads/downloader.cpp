#include "downloads/downloader.h"

#include "core/dialogs.h"
#include "core/main_view.h"
#include "core/ui_seam.h"
#include "downloads/file_names.h"
#include "downloads/part_file.h"
#include "service/http_session.h"
#include "service/link_resolver.h"
#include "token/token_store.h"

#include <algorithm>

namespace venquil::downloads {


// Receives one response: refuses what is not a file, writes the body to a temporary file
// and keeps the transfer's record up to date after every chunk.
class Downloader::Transfer final : public service::StreamSink {
public:
    Transfer(Downloader& owner, const std::string& url, const QString& save_path, DownloadTable& batch)
        : file(save_path), owner_(owner), url_(url), save_path_(save_path), batch_(batch)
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
        record = owner_.register_record(url_, save_path_, response.content_length.value_or(0), batch_);
        return file.open();
    }

    bool on_chunk(const char* data, std::size_t size) override
    {
        if (!file.write(data, size))
            return false;
        owner_.add_chunk(*record, size);
        return true;
    }

    bool unauthorized = false;
    std::shared_ptr<download_state> record;  // set once the response is accepted
    PartFile file;

private:
    Downloader& owner_;
    const std::string& url_;
    const QString& save_path_;
    DownloadTable& batch_;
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
      download_states(std::make_shared<DownloadTable>()),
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
    std::shared_ptr<DownloadTable> batch = std::make_shared<DownloadTable>();
    {
        std::lock_guard lock(download_states_lock);
        download_states = batch;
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
            finish_starting(batch, {});
            set_button(true);
            return;
        }
    }

    BatchFileNames names;
    QStringList failed_links;
    QString last_save_path;
    for (const QString& link : links) {
        const service::ParsedLink parsed = service::parse(session_, endpoints_, link.toStdString());
        if (!parsed.file_url) {
            failed_links.push_back(link);
            continue;
        }
        const QString title = parsed.title ? QString::fromStdString(*parsed.title) : QString();
        QString save_path;
        if (folder_mode) {
            save_path = join_folder(folder, names.take(title), windows_);
        } else {
            const QString initial = title.isEmpty() ? QStringLiteral("download") : title;
            save_path = ui_.call([&] {
                return dialogs_.choose_save_path(initial, QStringLiteral(".pdf"),
                                                 {QStringLiteral("PDF 文件 (*.pdf)"), QStringLiteral("所有文件 (*.*)")});
            });
            if (save_path.isEmpty()) {
                finish_starting(batch, {});
                set_button(true);
                return;
            }
            if (windows_)
                save_path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        }
        {
            std::lock_guard lock(download_states_lock);
            ++batch->starting;
        }
        last_save_path = save_path;
        spawn_([this, url = *parsed.file_url, save_path, batch] { download_file(url, save_path, batch); });
    }

    // Only now may the batch report: transfers that ended early have waited for this.
    finish_starting(batch, last_save_path);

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

void Downloader::download_file(const std::string& url, const QString& save_path,
                               const std::shared_ptr<DownloadTable>& batch)
{
    Transfer transfer(*this, url, save_path, *batch);
    const service::TransferResult result = session_.stream(url, tokens_.headers(), transfer);

    if (transfer.unauthorized) {
        ui_.run([&] {
            dialogs_.error(QStringLiteral("授权失败"), QStringLiteral("access_token 可能已过期或无效，请重新设置后再试！"));
        });
        ui_.run([&] { view_.open_token_window(); });
        set_button(true);
        drop_out(save_path, *batch);
        return;
    }

    // A body shorter than its Content-Length, a broken or stalled connection, or a failed
    // write leaves result incomplete; only a whole body replaces the target.
    const bool ok = result.complete && transfer.record && transfer.file.commit();
    if (!ok)
        transfer.file.discard();
    finish_transfer(transfer.record, ok, url, save_path, *batch);
}

std::shared_ptr<download_state> Downloader::register_record(const std::string& url, const QString& save_path,
                                                            std::uint64_t total_size, DownloadTable& batch)
{
    auto record = std::make_shared<download_state>();
    record->download_url = url;
    record->save_path = save_path;
    record->total_size = total_size;
    std::lock_guard lock(download_states_lock);
    --batch.starting;
    download_states->records.push_back(record);
    return record;
}

void Downloader::add_chunk(download_state& record, std::size_t size)
{
    ProgressFigures figures;
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(download_states_lock);
        record.downloaded_size += size;
        for (const auto& r : download_states->records) {
            figures.downloaded += r->downloaded_size;
            figures.total += r->total_size;
            figures.finished += r->finished ? 1 : 0;
        }
        figures.records = download_states->records.size();
        sequence = ++refresh_sequence_;
    }
    if (figures.total > 0)
        refresh_.publish(sequence, figures);
}

void Downloader::finish_transfer(std::shared_ptr<download_state> record, bool ok, const std::string& url,
                                 const QString& save_path, DownloadTable& batch)
{
    std::optional<Summary> summary;
    {
        std::lock_guard lock(download_states_lock);
        if (!record) {
            // Failed before it had a file to write: it is still a transfer of the batch, and the
            // summary names it.
            record = std::make_shared<download_state>();
            record->download_url = url;
            record->save_path = save_path;
            --batch.starting;
            download_states->records.push_back(record);
        }
        record->finished = true;
        if (ok) {
            record->downloaded_size = record->total_size;
        } else {
            record->failed = true;
            record->downloaded_size = 0;
            record->total_size = 0;
        }
        summary = completion_check(*download_states, save_path);
    }
    if (summary)
        show_summary(*summary);
}

void Downloader::drop_out(const QString& save_path, DownloadTable& batch)
{
    std::optional<Summary> summary;
    {
        std::lock_guard lock(download_states_lock);
        --batch.starting;
        summary = completion_check(*download_states, save_path);
    }
    if (summary)
        show_summary(*summary);
}

void Downloader::finish_starting(const std::shared_ptr<DownloadTable>& batch, const QString& last_save_path)
{
    std::optional<Summary> summary;
    {
        std::lock_guard lock(download_states_lock);
        batch->all_started = true;
        if (batch == download_states)
            summary = completion_check(*batch, last_save_path);
    }
    if (summary)
        show_summary(*summary);
}

// Called under download_states_lock. A batch reports once, after it has started all its
// transfers and every one of them has ended; a batch without any record reports nothing.
std::optional<Downloader::Summary> Downloader::completion_check(DownloadTable& table, const QString& save_path)
{
    if (table.reported || !table.all_started || table.starting > 0 || table.records.empty())
        return std::nullopt;
    Summary summary;
    for (const auto& record : table.records) {
        if (!record->finished)
            return std::nullopt;
        if (record->failed)
            summary.failed_urls.push_back(QString::fromStdString(record->download_url));
    }
    table.reported = true;
    summary.folder = folder_of(save_path);
    return summary;
}

void Downloader::show_summary(const Summary& summary)
{
    ui_.run([&] { view_.set_progress(0.0, QStringLiteral("等待下载")); });
    set_button(true);
    const QString title = QStringLiteral("下载完成");
    const QString text = QStringLiteral("文件已下载到：") + summary.folder;
    if (summary.failed_urls.isEmpty()) {
        ui_.run([&] { dialogs_.information(title, text); });
    } else {
        ui_.run([&] {
            dialogs_.warning(title, text + QStringLiteral("\n以下链接下载失败：\n") + summary.failed_urls.join(QLatin1Char('\n')));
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
    std::lock_guard lock(download_states_lock);
    std::vector<download_state> copy;
    for (const auto& record : download_states->records)
        copy.push_back(*record);
    return copy;
}

}  // namespace venquil::downloads
