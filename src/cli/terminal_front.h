#pragma once

#include "cli/progress_line.h"
#include "downloads/batch_front.h"

#include <QString>
#include <QTimer>

#include <functional>

namespace venquil::cli {

// The batch as the command shows it: the folder of -d, the path of -o (else the title's name
// in the folder), nothing asked. Each file's own line on stdout says how it ended, printed as
// the batch tells its end; what no line says goes to stderr. The event loop ends once every
// file of the command has ended. Called on the thread of the event loop.
class TerminalFront final : public downloads::BatchFront {
public:
    // files: the links of the command (each is one row of the batch).
    TerminalFront(QString folder, QString save_path, std::size_t files)
        : folder_(std::move(folder)), save_path_(std::move(save_path)), files_(files)
    {
    }
    // On a terminal (columns > 0), the progress line on stderr is drawn from rows every 100 ms,
    // as often as curl's moves, and once more at the end.
    void show_progress(std::function<std::vector<downloads::FileRow>()> rows, int columns);

    QString choose_folder() override { return folder_; }
    QString choose_save_path(const QString& file_name) override;
    void set_idle(bool) override {}
    void progress(const downloads::ProgressFigures&) override {}
    bool shows_progress() const override { return false; }
    void unresolvable(const QStringList&) override {}
    // Told once: every transfer of the batch meets the same refusal.
    void token_refused() override;
    void file_ended(const downloads::FileEnd& end) override;
    void batch_ended(const downloads::BatchSummary&) override {}

    // The exit status once every file has ended.
    int status() const;

private:
    void draw_progress(bool last);
    void clear_progress();

    const QString folder_;
    const QString save_path_;
    const std::size_t files_;
    std::size_t ended_ = 0;
    bool failed_ = false;
    bool token_refused_ = false;
    std::function<std::vector<downloads::FileRow>()> rows_;
    int columns_ = 0;
    ProgressLine progress_;
    QTimer timer_;
    bool shown_ = false;  // a progress line is on the terminal
};

}  // namespace venquil::cli
