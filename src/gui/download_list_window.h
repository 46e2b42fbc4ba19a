#pragma once

#include "downloads/download_list.h"

#include <QSize>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>

class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class QTimer;

namespace venquil::gui {

// The download list "下载列表": one row per file of the current batch with its title, file
// name, size done / total, a bar, its speed and its state, and the actions on them.
//
// It pulls a snapshot of the batch a few times a second while it is shown, so that it adds no
// work per chunk to the UI thread and never queues a refresh; speeds are averaged over the
// last few snapshots.
class DownloadListWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadListWindow)

public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kRefreshInterval{250};
    // The bar column's items hold the bar's value (0 to 1000) under this role.
    static constexpr int kBarRole = Qt::UserRole + 1;
    // Less than this beside the main window, and the list goes elsewhere.
    static constexpr QSize kSmallest{560, 240};

    // owner: the main window (the list stays above it and closes with it). open_path shows a
    // folder or a file in the system's file manager; clock gives the refresh times.
    DownloadListWindow(QWidget* owner, downloads::BatchControl& control,
                       std::function<void(const QString&)> open_path = {}, std::function<Clock::time_point()> clock = {});

    // Shows the list; only a user's request (Ctrl+J, a click) takes the focus.
    void open(bool activate);
    // Reads the batch and updates the rows (the timer calls it while the list is shown).
    void refresh();

    // Refreshes so far (for the tests).
    long refreshes() const { return refreshes_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    enum Column { kTitle, kFile, kBar, kSize, kSpeed, kState, kColumns };
    void place_beside_owner();
    void rebuild(const downloads::BatchSnapshot& snapshot);
    void update_row(int index, const downloads::FileRow& row);
    void set_text(int index, int column, const QString& text);
    void update_buttons();
    int selected_row() const;
    void show_row_menu(const QPoint& at);

    void cancel_selected();
    void cancel_all();
    void retry_failed();
    void open_folder();
    void open_file();
    void copy_link();

    downloads::BatchControl& control_;
    std::function<void(const QString&)> open_path_;
    std::function<Clock::time_point()> clock_;
    downloads::TransferRates rates_;
    downloads::BatchSnapshot shown_;
    bool have_batch_ = false;
    bool placed_ = false;
    long refreshes_ = 0;

    QLabel* batch_label_;
    QTableWidget* table_;
    QPushButton* cancel_button_;
    QPushButton* cancel_all_button_;
    QPushButton* retry_button_;
    QPushButton* folder_button_;
    QPushButton* copy_button_;
    QMenu* row_menu_;
    QTimer* timer_;
};

}  // namespace venquil::gui
