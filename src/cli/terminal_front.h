#pragma once

#include "downloads/batch_front.h"

#include <QString>

#include <functional>

namespace venquil::cli {

// The batches as the command shows them: the folder of -d, the path of -o (else the title's
// name in the folder), nothing asked. Each file's own line on stdout says how it ended (the
// command prints them from the rows); what no line says goes to stderr. Called on the thread
// of the event loop.
class TerminalFront final : public downloads::BatchFront {
public:
    TerminalFront(QString folder, QString save_path) : folder_(std::move(folder)), save_path_(std::move(save_path)) {}
    // Called when a new batch could start: the batch has ended, or has no more transfers to
    // wait for. The command looks at the rows then rather than at its next tick.
    void on_idle(std::function<void()> call) { on_idle_ = std::move(call); }

    QString choose_folder() override { return folder_; }
    QString choose_save_path(const QString& file_name) override;
    void set_idle(bool idle) override
    {
        if (idle && on_idle_)
            on_idle_();
    }
    // The progress line comes from the rows (download_command).
    void progress(const downloads::ProgressFigures&) override {}
    bool shows_progress() const override { return false; }
    void unresolvable(const QStringList&) override {}
    // Told once: every transfer of the batch meets the same refusal.
    void token_refused() override;
    void batch_ended(const downloads::BatchSummary&) override {}

    // The service refused the token.
    bool token_refused_once() const { return token_refused_; }

private:
    const QString folder_;
    const QString save_path_;
    std::function<void()> on_idle_;
    bool token_refused_ = false;
};

}  // namespace venquil::cli
