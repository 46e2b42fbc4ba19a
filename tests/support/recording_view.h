#pragma once

#include "core/main_view.h"
#include "scripted_dialogs.h"

#include <QString>

#include <functional>

#include <utility>
#include <vector>

namespace venquil::test {

// The main window as the workers see it (link box, download button, progress display, token
// window), recording every change and whether one came from another thread than the UI thread.
class RecordingView final : public core::MainView {
public:
    QString link_text() const override
    {
        const_cast<RecordingView*>(this)->check_thread();
        return links;
    }
    void set_download_enabled(bool enabled) override
    {
        check_thread();
        button.push_back(enabled);
    }
    void set_progress(double percent, const QString& text) override
    {
        check_thread();
        ++refreshes;
        if (keep_progress)
            progress.push_back({percent, text});
        else
            progress.assign(1, {percent, text});
        if (on_progress)
            on_progress();
    }
    void open_token_window() override
    {
        check_thread();
        ++token_windows;
    }
    // The windows opened stay open when token_windows_stay_open; else they are closed at once.
    bool token_window_open() const override { return token_windows_stay_open && token_windows > 0; }
    void open_download_list() override
    {
        check_thread();
        ++download_lists;
    }

    // The download button's state after the last change (disabled before any).
    bool download_enabled() const { return !button.empty() && button.back(); }

    QString links;
    std::vector<bool> button;
    // Every refresh of the progress display in order, or only the last one when keep_progress is
    // off (a benchmark's long batch must not measure the recording).
    std::vector<std::pair<double, QString>> progress;
    bool keep_progress = true;
    std::function<void()> on_progress;  // after each refresh, on the UI thread
    long refreshes = 0;
    int token_windows = 0;
    bool token_windows_stay_open = false;
    int download_lists = 0;
    bool off_ui_thread = false;

private:
    void check_thread() { off_ui_thread = off_ui_thread || !on_ui_thread(); }
};

}  // namespace venquil::test
