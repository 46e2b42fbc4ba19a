#pragma once

#include "downloads/batch_table.h"
#include "downloads/download_list.h"
#include "downloads/file_names.h"
#include "downloads/progress_refresh.h"
#include "downloads/resume_index.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace venquil::core {
class Dialogs;
class MainView;
class UiSeam;
}  // namespace venquil::core
namespace venquil::service {
class Session;
struct Endpoints;
}  // namespace venquil::service
namespace venquil::token {
class TokenStore;
}

namespace venquil::downloads {

class PartFile;

struct TransferOptions {
    // The resume index (see ResumeIndex); empty: nothing is kept between runs.
    QString resume_index;
    // Waits before another attempt; false: the transfer is to stop. Empty: sleeps. Tests pass
    // one that does not.
    std::function<bool(std::chrono::milliseconds)> wait;
};

// Download batches and their transfers. Workers reach the window only through the UI seam;
// no lock is held while waiting for the UI thread.
class TransferSlots;

class Downloader final : public BatchControl {
public:
    // Starts an operation on a new worker thread (core::thread_it in the program).
    using Spawn = std::function<void(std::function<void()>)>;

    Downloader(const service::Session& session, const service::Endpoints& endpoints, token::TokenStore& tokens,
               core::UiSeam& ui, core::Dialogs& dialogs, core::MainView& view, const std::string& os_name,
               Spawn spawn, TransferOptions options = {});
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // One batch: the links of the link box, where to save, one transfer per resolved link.
    // Runs on a worker of its own.
    void download();

    // One transfer of batch: fetches url with the access token and streams it to save_path,
    // trying again and resuming where that may help. title is the book's, for the summary.
    void download_file(const std::string& url, const QString& save_path, const std::shared_ptr<BatchTable>& batch,
                       const QString& title = {}, std::size_t row = kNoRow);

    // The download list's view and actions on the current batch; calls for a batch that is no
    // longer the current one do nothing.
    BatchSnapshot snapshot() const override;
    void cancel(std::uint64_t batch, std::size_t row) override;
    void cancel_all(std::uint64_t batch) override;
    void retry_failed(std::uint64_t batch) override;

    // A copy of the current table's records (for tests).
    std::vector<download_state> records() const;

    // Links resolved at once: a batch waits one or two round trips per link, not per batch.
    static constexpr int kConcurrentResolutions = 8;
    // Files transferred at once; the rest of a batch waits its turn. Enough to fill a fast line
    // over HTTP/1.1, few enough that a second batch finds the first one's connections warm and
    // that a server is not asked for hundreds of connections by one user.
    static constexpr int kConcurrentTransfers = 16;
    // download_file without a row of the download list.
    static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

private:
    class Transfer;
    struct Offer;

    Offer offer_from_index(const std::string& url, const QString& save_path, PartFile& part) const;
    // Waits before another attempt; false when stop() ends the transfer first.
    bool pause(std::chrono::milliseconds delay, const std::function<bool()>& stop) const;

    // One link of a batch; save_path is known when the batch fetches a file again.
    struct BatchItem {
        QString page_link;
        QString save_path;
    };
    // Makes a new batch the current one; the one before reports nothing more.
    std::shared_ptr<BatchTable> begin_batch();
    // Resolves items in order and starts a transfer for each book. folder is empty for a single
    // file; names holds the file names the folder's earlier batch already used.
    void run_batch(const std::shared_ptr<BatchTable>& batch, const std::vector<BatchItem>& items,
                   const QString& folder, BatchFileNames names);
    // The current batch when its number is batch.
    std::shared_ptr<BatchTable> batch_numbered(std::uint64_t batch) const;

    void show_summary(const std::optional<BatchSummary>& summary);
    void set_button(bool enabled);
    QString folder_of(const QString& path) const;

    const service::Session& session_;
    const service::Endpoints& endpoints_;
    token::TokenStore& tokens_;
    core::UiSeam& ui_;
    core::Dialogs& dialogs_;
    core::MainView& view_;
    const bool windows_;
    Spawn spawn_;
    TransferOptions options_;
    ResumeIndex index_;

    std::atomic<std::uint64_t> refresh_sequence_{0};
    mutable std::mutex current_lock_;
    std::shared_ptr<BatchTable> current_;  // under current_lock_
    std::uint64_t current_number_ = 0;     // under current_lock_
    ProgressRefresh refresh_;
    // Shared with the transfer workers, which let their slot go as their very last step, after
    // the summary: by then the Downloader itself may be gone (a test or a benchmark ends).
    const std::shared_ptr<TransferSlots> slots_;
};

}  // namespace venquil::downloads
