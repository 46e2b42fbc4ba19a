#pragma once

#include "core/main_view.h"

#include <QWidget>

#include <functional>

class QFrame;
class QGridLayout;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace venquil::core {
class UiSeam;
}

namespace venquil::gui {

class LinkDropper;

// What the main window hands to the other subsystems while it is being built and used.
struct MainWindowHooks {
    // Fills dropdown_frame's grid with the selectors (built after the link box, before the buttons).
    std::function<void(QFrame* dropdown_frame, QGridLayout* grid)> build_selectors;
    // Makes the search field that sits under the selectors, a child of parent (built last).
    std::function<QWidget*(QWidget* parent)> build_search;
    // Makes the button that adds a whole level, put beside the search field (built before it).
    std::function<QWidget*(QWidget* parent)> build_level_button;
    std::function<void()> on_token_button;
    std::function<void()> on_download_button;
    std::function<void()> open_token_window;
    // Shows the download list; activate when the user asked for it (Ctrl+J, a click on the
    // progress display), not when a batch opens it.
    std::function<void(bool activate)> open_download_list;
    // The close-request handler; it returns only when the process could not be ended.
    std::function<void()> on_closing;
    // The seam through which the links of a drop come back from the worker that finds them;
    // null: they are found on the UI thread.
    core::UiSeam* ui = nullptr;
};

// The main window `root`. Widgets carry their names as object names so that tests and
// screen readers find them.
class MainWindow final : public QWidget, public core::MainView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    MainWindow(double scale, QString portal_host);

    // Builds the widgets in their fixed order; called once, after the fonts are set.
    void build(MainWindowHooks hooks);

    QString link_text() const override;
    void set_download_enabled(bool enabled) override;
    void set_progress(double percent, const QString& text) override;
    void open_token_window() override;
    bool token_window_open() const override;
    void open_download_list() override;

    // Appends a link at the end of the link box, after a line break unless the box is empty.
    void append_link(const QString& link);


protected:
    void closeEvent(QCloseEvent* event) override;
    // Text, addresses or a .txt file dropped on the window or the link box: their portal page
    // links are appended, one per line, those already in the box left out.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // A click on the progress bar or its label opens the download list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The steps of build, in this order. The upper area (title, description, link box) returns
    // the layout the band goes into.
    QVBoxLayout* build_upper_area(QVBoxLayout* window_layout);
    void build_selectors_row(QVBoxLayout* window_layout);
    // Token button, status label, progress bar, download button, and the Ctrl+J shortcut.
    void build_band(QVBoxLayout* container);
    // The level button and the search field, in the order they are tabbed to.
    QList<QWidget*> build_row_under_selectors(QVBoxLayout* window_layout);
    void build_link_box();
    // Link box, token button, download button, the selectors, then the row under them.
    void set_reading_tab_order(const QList<QWidget*>& under_selectors);

    // The widgets keep the names by which the program and its users know them; others find them
    // by these object names.
    QFrame* container_frame = nullptr;
    QLabel* title_label = nullptr;
    QLabel* description_label = nullptr;
    QPlainTextEdit* url_text = nullptr;
    QMenu* context_menu = nullptr;
    QFrame* dropdown_frame = nullptr;
    QPushButton* token_btn = nullptr;
    QPushButton* download_btn = nullptr;
    QProgressBar* download_progress_bar = nullptr;
    QLabel* progress_label = nullptr;
    LinkDropper* link_dropper_ = nullptr;

    double scale_;
    QString portal_host_;
    MainWindowHooks hooks_;
};

// The six lines of the description label.
QString description_text(const QString& portal_host);

}  // namespace venquil::gui
