#pragma once

#include "downloads/batch_front.h"

namespace venquil::core {
class Dialogs;
class MainView;
}  // namespace venquil::core

namespace venquil::gui {

// The batches as the main window shows them: its folder and save dialogs, its 下载 button and
// progress display, and its boxes with their texts (提示, 警告, 授权失败 and the summary).
class WindowFront final : public downloads::BatchFront {
public:
    // windows: the summary names folders with "\".
    WindowFront(core::Dialogs& dialogs, core::MainView& view, bool windows)
        : dialogs_(dialogs), view_(view), windows_(windows)
    {
    }

    QString choose_folder() override;
    QString choose_save_path(const QString& file_name) override;
    void set_idle(bool idle) override;
    void progress(const downloads::ProgressFigures& figures) override;
    void batch_started() override;
    void unresolvable(const QStringList& links) override;
    // One question at a time: the error box, then the token window, unless one is open already.
    void token_refused() override;
    void batch_ended(const downloads::BatchSummary& summary) override;

private:
    core::Dialogs& dialogs_;
    core::MainView& view_;
    const bool windows_;
    bool asking_for_token_ = false;  // the refused token's box is open
};

}  // namespace venquil::gui
