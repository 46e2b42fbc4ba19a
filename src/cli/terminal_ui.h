#pragma once

#include "core/dialogs.h"
#include "core/main_view.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace venquil::cli {

// The desktop program's questions, answered from the command line: the folder of -d, the path
// of -o (else the title's name in the folder). Boxes the per-file lines already say are left
// out; the rest goes to stderr. Called on the thread of the event loop, like the windows.
class TerminalDialogs final : public core::Dialogs {
public:
    TerminalDialogs(QString folder, QString save_path) : folder_(std::move(folder)), save_path_(std::move(save_path)) {}

    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    // The batch's closing box: each file's own line on stdout says the same.
    void summary(const QString&, const QString&, bool, const QString&) override {}
    // Nothing is asked on a terminal: the second answer.
    bool question(const QString&, const QString&, const QString&, const QString&) override { return false; }
    QString choose_folder() override { return folder_; }
    QString choose_save_path(const QString& initial_name, const QString& default_suffix,
                             const QStringList& filters) override;

    // The service refused the token (the window's 授权失败).
    bool token_refused() const { return token_refused_; }

private:
    const QString folder_;
    const QString save_path_;
    bool token_refused_ = false;
};

// The main window as the downloads see it: the link box holds the command's links; the
// progress display is the command's own, from the batch's rows.
class TerminalView final : public core::MainView {
public:
    explicit TerminalView(QStringList links) : links_(std::move(links)) {}
    // Called when the button would be enabled again: the batch has ended, or has no more
    // transfers to wait for. The command looks at the rows then rather than at its next tick.
    void on_enabled(std::function<void()> call) { on_enabled_ = std::move(call); }

    QString link_text() const override { return links_.join(QLatin1Char('\n')); }
    void set_download_enabled(bool enabled) override
    {
        if (enabled && on_enabled_)
            on_enabled_();
    }
    void set_progress(double, const QString&) override {}
    void open_token_window() override;

private:
    const QStringList links_;
    std::function<void()> on_enabled_;
    bool told_ = false;
};

}  // namespace venquil::cli
