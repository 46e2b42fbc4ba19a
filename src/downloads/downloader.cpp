#include "downloads/downloader.h"

#include "core/dialogs.h"
#include "core/main_view.h"
#include "core/ui_seam.h"

#include <QFileInfo>

#include <cstdio>
#include <exception>

namespace venquil::downloads {

Downloader::Downloader(const service::Session& session, const service::Endpoints& endpoints,
                       token::TokenStore& tokens, core::UiSeam& ui, core::Dialogs& dialogs, core::MainView& view,
                       const std::string& os_name, Spawn spawn, TransferOptions options)
    : ui_(ui),
      dialogs_(dialogs),
      view_(view),
      windows_(os_name == "Windows"),
      spawn_(std::move(spawn)),
      options_(std::move(options)),
      index_(options_.resume_index),
      transfer_(session, tokens, index_, options_),
      current_(std::make_shared<BatchTable>(refresh_sequence_)),
      refresh_(ui, view),
      slots_(TransferSlots::create(kConcurrentTransfers)),
      runner_(BatchServices{session, endpoints, ui, dialogs, view, windows_, spawn_, transfer_, slots_, refresh_})
{
    // Temporary files that an earlier run, closed mid-transfer, could never have resumed; on
    // the index's own thread.
    index_.remove_abandoned_parts();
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
    runner_.set_button(false);
    const std::shared_ptr<BatchTable> batch = begin_batch();
    runner_.guarded(batch, [&] { ask_and_run(batch); });
}

void Downloader::ask_and_run(const std::shared_ptr<BatchTable>& batch)
{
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
    try {
        spawn_([this, items = std::move(items), names, folder = table->folder()] {
            runner_.set_button(false);
            const std::shared_ptr<BatchTable> retried = begin_batch();
            runner_.guarded(retried, [&] { runner_.run(retried, items, folder, names); });
        });
    } catch (const std::exception& e) {
        // Nothing started; the list's button stays as it was.
        std::fprintf(stderr, "venquil-downloader: the retry could not start: %s\n", e.what());
    }
}

std::vector<download_state> Downloader::records() const
{
    std::lock_guard lock(current_lock_);
    return current_->records();
}

}  // namespace venquil::downloads
