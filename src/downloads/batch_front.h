#pragma once

#include <QString>
#include <QStringList>

namespace venquil::downloads {

struct BatchSummary;
struct ProgressFigures;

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
    // The batch has reported: every file it started has ended.
    virtual void batch_ended(const BatchSummary& summary) = 0;
};

}  // namespace venquil::downloads
