#pragma once

#include "downloads/batch_table.h"
#include "downloads/file_names.h"
#include "downloads/file_transfer.h"
#include "downloads/transfer_slots.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace venquil::core {
class UiSeam;
}  // namespace venquil::core
namespace venquil::net {
class Session;
}  // namespace venquil::net
namespace venquil::service {
struct Endpoints;
struct ParsedLink;
}  // namespace venquil::service

namespace venquil::downloads {

class BatchFront;

// One link of a batch; save_path is known when the batch fetches a file again.
struct BatchItem {
    QString page_link;
    QString save_path;
    QString title;  // known when an earlier row goes on
    bool stored_path = false;  // save_path was read back from the download list's file
};

// What a batch runs with: the service, the front that started it (reached through the UI
// seam), the workers and the slots.
struct BatchServices {
    const net::Session& session;
    const service::Endpoints& endpoints;
    core::UiSeam& ui;
    BatchFront& front;
    bool windows = false;
    // Runs a file's transfer as a task: on the program's transfer pool (core::TaskPool), so
    // that no file starts a thread of its own.
    std::function<void(std::function<void()>)> spawn;
    const FileTransfer& transfer;
    std::shared_ptr<TransferSlots> transfer_slots;
    // Where the catalog places a book, for a batch that saves in folders after the catalog;
    // empty: nowhere.
    const BookPlaceOf& place_of;
};

// Runs batches: resolves their links a few at a time, asks in the links' order where each book
// goes, admits a transfer per book as slots allow, and ends each transfer in one place, which
// shows the batch's one summary when it is the last. Runs on the batch's worker.
class BatchRunner {
public:
    explicit BatchRunner(BatchServices services);

    // Links resolved at once: a batch waits one or two round trips per link, not per batch.
    static constexpr int kConcurrentResolutions = 16;

    // Runs work (a batch's questions and run()) for batch; an exception that escapes it is told
    // on stderr and ends the batch as a failure, its unstarted files failed.
    void guarded(const std::shared_ptr<BatchTable>& batch, const std::function<void()>& work);

    // Resolves items in order and starts a transfer for each book. folder is empty for a single
    // file (its save dialog is asked); names holds the file names the folder's earlier batch
    // already used. Returns once every transfer has started.
    void run(const std::shared_ptr<BatchTable>& batch, const std::vector<BatchItem>& items, const QString& folder,
             BatchFileNames names);
    // The same for rows the batch holds already (taken up again): each is resolved, named (it
    // counts from then on, waiting or not) and started once a slot is free, in row order.
    void run_rows(const std::shared_ptr<BatchTable>& batch, const std::vector<std::size_t>& rows,
                  const QString& folder, BatchFileNames names);

    void set_button(bool enabled);
    void show_summary(const std::optional<BatchSummary>& summary);

private:
    struct Job;
    struct Run;

    // Where the book of row goes: the folder's next name (below the folders of its place in the
    // catalog, for a batch that keeps the catalog's order), the earlier batch's path, or the
    // save dialog's answer; nullopt when the user cancelled the dialog.
    std::optional<QString> save_path_for(Run& run, std::size_t k, const QString& title);
    // The k-th link's resolution: its file named and queued for a slot, or its row told why it
    // names no book. False when the user cancelled the save dialog, which ends the batch's naming.
    bool name_resolved(Run& run, std::size_t k, const service::ParsedLink& parsed);
    // Starts the named files in order while slots are free; with wait, until each has started
    // or been stopped, or until says to stop waiting.
    void start_named(Run& run, bool wait, const std::function<bool()>& until = {});
    void start_transfer(Run& run, std::shared_ptr<download_state> named, TransferSlots::Slot slot);
    // The one place a transfer ends, however it ends.
    void end_transfer(Job& job, const TransferOutcome& outcome);
    // The batch has started what it will start: the summary, if it is due, and the links that
    // named no book.
    void all_started(Run& run);
    void open_list(Run& run);

    BatchServices services_;
};

}  // namespace venquil::downloads
