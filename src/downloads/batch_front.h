#pragma once

#include "downloads/download_list.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace venquil::downloads {

struct BatchSummary;
struct ProgressFigures;

// How one file of a batch ended. A paused file is not over: continued, it ends again.
enum class FileOutcome {
    saved,         // the whole file is in place
    up_to_date,    // the file on disk was still the service's: skipped
    duplicate,     // its link names the book of an earlier line: left out
    failed,        // FileRow::reason says why
    unresolvable,  // its link named no book (FileRow::reason says why)
    refused,       // the service refused the token
    cancelled,     // the user stopped it
    paused,        // the user paused it: its temporary file waits to be continued
};

// The row's outcome, once it has ended or paused; nullopt while it is still to come.
std::optional<FileOutcome> outcome_of(const FileRow& row);

// One file's end as its batch tells it: its place among the batch's rows and the row as it ended.
struct FileEnd {
    FileOutcome outcome;
    std::size_t index;
    FileRow row;
};

// Whoever started the batches, as a batch asks and tells it: the window answers with its
// dialogs and shows what it is told in its own boxes and texts; venquil-cli answers from its
// options and prints its own lines. Every call comes on the front's own thread, through the
// UI seam, and may wait for the user.
class BatchFront {
public:
    virtual ~BatchFront() = default;
    // The folder a batch of several links (or of one kept in folders after the catalog) saves
    // into; empty when none was given: the batch ends before it starts.
    virtual QString choose_folder() = 0;
    // Where one link's book goes, file_name being the name offered; empty: the user cancelled.
    virtual QString choose_save_path(const QString& file_name) = 0;
    // Whether a new batch may start now (the window's 下载 button).
    virtual void set_idle(bool idle) = 0;
    // The batch's sums after a chunk.
    virtual void progress(const ProgressFigures& figures) = 0;
    // Whether progress() shows anything: a front that shows nothing is not woken for it.
    virtual bool shows_progress() const { return true; }
    // A batch has its files named (its list is worth seeing).
    virtual void batch_started() {}
    // Lines of the batch that named no book; each one's row says why.
    virtual void unresolvable(const QStringList& links) = 0;
    // The service refused the token. The files refused while a new one is being given wait for
    // it, as refused, until it is saved.
    virtual void token_refused() = 0;
    // A file ended (or paused): told once per end, as it ends.
    virtual void file_ended(const FileEnd&) {}
    // The batch has reported: every file it started has ended.
    virtual void batch_ended(const BatchSummary& summary) = 0;
};

}  // namespace venquil::downloads
