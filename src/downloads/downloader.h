#pragma once

#include "downloads/batch_table.h"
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
class Downloader {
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
                       const QString& title = {});

    // A copy of the current table's records (for tests).
    std::vector<download_state> records() const;

    // Links resolved at once: a batch waits one or two round trips per link, not per batch.
    static constexpr int kConcurrentResolutions = 8;

private:
    class Transfer;
    struct Offer;

    Offer offer_from_index(const std::string& url, const QString& save_path, PartFile& part) const;
    // The one check that ends a transfer between and during its attempts.
    bool stop_requested() const { return false; }
    bool pause(std::chrono::milliseconds delay) const;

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
    ProgressRefresh refresh_;
};

}  // namespace venquil::downloads
