#pragma once

#include <QString>

namespace venquil::core {

// The main window as workers need it. Every call happens on the UI thread (through UiSeam).
class MainView {
public:
    virtual ~MainView() = default;
    // The link box's whole text.
    virtual QString link_text() const = 0;
    virtual void set_download_enabled(bool enabled) = 0;
    // Sets the progress bar (0 to 100, not clamped by the caller) and the status label.
    virtual void set_progress(double percent, const QString& text) = 0;
    virtual void open_token_window() = 0;
    // Whether a token window is open: a refused token then asks for no other.
    virtual bool token_window_open() const { return false; }
    // Shows the list of the batch's files (a batch has started); does not take the focus.
    virtual void open_download_list() {}
};

}  // namespace venquil::core
