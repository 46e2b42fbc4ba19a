#pragma once

#include "downloads/progress_refresh.h"

#include <QString>
#include <QStringList>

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

// One transfer of a batch, as the progress display and the summary see it.
struct download_state {
    std::string download_url;
    QString save_path;
    std::uint64_t downloaded_size = 0;  // bytes written; total_size at a normal end, 0 after a failure
    std::uint64_t total_size = 0;       // Content-Length, 0 when absent and after a failure
    bool finished = false;
    bool failed = false;
};

// The table of one batch, in the order in which transfers registered.
struct DownloadTable {
    std::vector<std::shared_ptr<download_state>> records;
    // Transfers this batch started that have neither registered a record nor dropped out (401).
    int starting = 0;
    // The batch has started every transfer it is going to start.
    bool all_started = false;
    // The summary has been shown; a batch reports once.
    bool reported = false;
};

// Download batches and their transfers. Workers reach the window only through the UI seam;
// download_states_lock is never held while waiting for the UI thread.
class Downloader {
public:
    // Starts an operation on a new worker thread (core::thread_it in the program).
    using Spawn = std::function<void(std::function<void()>)>;

    Downloader(const service::Session& session, const service::Endpoints& endpoints, token::TokenStore& tokens,
               core::UiSeam& ui, core::Dialogs& dialogs, core::MainView& view, const std::string& os_name,
               Spawn spawn);
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // One batch: the links of the link box, where to save, one transfer per resolved link.
    // Runs on a worker of its own.
    void download();

    // One transfer of batch: fetches url with the access token and streams it to save_path.
    void download_file(const std::string& url, const QString& save_path, const std::shared_ptr<DownloadTable>& batch);

    // A copy of the current table's records (for tests).
    std::vector<download_state> records() const;
    const ProgressRefresh& progress() const { return refresh_; }

private:
    struct Summary {
        QString folder;
        QStringList failed_urls;
    };
    class Transfer;

    std::shared_ptr<download_state> register_record(const std::string& url, const QString& save_path,
                                                    std::uint64_t total_size, DownloadTable& batch);
    void add_chunk(download_state& record, std::size_t size);
    void finish_transfer(std::shared_ptr<download_state> record, bool ok, const std::string& url,
                         const QString& save_path, DownloadTable& batch);
    void drop_out(const QString& save_path, DownloadTable& batch);
    void finish_starting(const std::shared_ptr<DownloadTable>& batch, const QString& last_save_path);
    std::optional<Summary> completion_check(DownloadTable& table, const QString& save_path);
    void show_summary(const Summary& summary);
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

    mutable std::mutex download_states_lock;
    std::shared_ptr<DownloadTable> download_states;
    std::uint64_t refresh_sequence_ = 0;  // under download_states_lock
    ProgressRefresh refresh_;
};

}  // namespace venquil::downloads
