#pragma once

#include "downloads/download_list.h"

#include <QSet>
#include <QSize>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class QHBoxLayout;
class QTimer;

namespace venquil::core {
class Dialogs;
}

namespace venquil::gui {

// The download list "下载列表": one row per file of the current batch with its title, file
// name, size done / total, a bar, its speed and its state, then the rows of earlier batches
// (newest first), and the actions on them.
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
    // The size the list asks for; less than this beside the main window, and it goes elsewhere.
    static constexpr QSize kWanted{1000, 380};
    static constexpr int kSmallestBelow = 240;
    // Rows laid out in one turn of the event loop; more wait for the next turns.
    static constexpr int kRowsPerTurn = 200;

    // Where the list opens (its frame): beside the owner's frame main when the screen's available
    // area has room for it, else below it, else in the area's lower right corner; always inside
    // the area. frame: what the window's frame adds to its size.
    static QRect placement(const QRect& screen, const QRect& main, QSize frame, QSize wanted = kWanted);

    // owner: the main window (the list stays above it and closes with it). open_path shows a
    // folder or a file in the system's file manager and tells whether the system could; clock
    // gives the refresh times; dialogs, when given, says when a file or folder cannot be opened.
    DownloadListWindow(QWidget* owner, downloads::BatchControl& control,
                       std::function<bool(const QString&)> open_path = {}, std::function<Clock::time_point()> clock = {},
                       core::Dialogs* dialogs = nullptr);

    // Shows the list; only a user's request (Ctrl+J, a click) takes the focus.
    void open(bool activate);
    // Reads the batch and updates the rows (the timer calls it while the list is shown).
    void refresh();
    // Puts the program's transfer limits (a TransferLimitsBar) on the right of the batch's line.
    void place_limits(QWidget* limits);

    // Refreshes so far (for the tests).
    long refreshes() const { return refreshes_; }

    enum Column { kTitle, kFile, kBar, kSize, kSpeed, kState, kColumns };
    // Where a column's text is cut when it does not fit.
    static Qt::TextElideMode elide_mode(int column);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The constructor's steps, in this order.
    void set_up_table();
    // The buttons' names, then the label, the table and the two button rows under each other.
    void lay_out();
    void build_row_menu();
    // The buttons' and the table's signals, then the refresh timer.
    void connect_actions();

    void place_beside_owner();
    void fit_columns();
    void rebuild();
    void fill_rows();
    std::array<QString, kColumns> cell_texts(int index, const downloads::FileRow& row) const;
    void add_row(int index, const downloads::FileRow& row);
    void lay_out_rows();
    void add_headings();
    // The table's row of the row at index (current batch first, then earlier ones), -1 for a
    // cleared one: earlier batches' rows sit under their headings.
    int table_row(int index) const;
    void update_row(int index, const downloads::FileRow& row);
    void set_text(int index, int column, const QString& text);
    void describe(int index);
    void update_buttons();
    // The row shown at table index (of the current batch or an earlier one); null past the end.
    const downloads::FileRow* row_at(int index) const;
    bool earlier_row(int index) const { return index >= static_cast<int>(shown_.rows.size()); }
    std::vector<int> selected_rows() const;
    // What names the file of row index across layouts: its batch, link and path.
    QString file_key(int index) const;
    QSet<QString> selected_files() const;
    void select_files(const QSet<QString>& keys);
    void keep_current_selected();
    const downloads::FileRow* first_selected() const;
    void show_row_menu(const QPoint& at);

    void pause_selected();
    void continue_selected();
    void cancel_selected();
    void pause_all();
    void continue_all();
    void cancel_all();
    void retry_failed();
    void clear_finished();
    void open_folder();
    void open_file();
    // Fetches again, to the same paths, the selected earlier files that are gone.
    void redownload_selected();
    bool gone_file(int index) const;
    void copy_link();
    // Hands path to the system; folder: it names a folder, else a file.
    void open_in_system(const QString& path, bool folder);

    downloads::BatchControl& control_;
    std::function<bool(const QString&)> open_path_;
    core::Dialogs* dialogs_;
    std::function<Clock::time_point()> clock_;
    downloads::TransferRates rates_;
    downloads::BatchSnapshot shown_;
    // Earlier rows whose file is gone, found when they were last laid out.
    std::vector<bool> gone_;
    // The row shown in each table row (-1: a heading), the table row of each current row (-1:
    // cleared) and of each earlier row, and each heading's table row with the earlier row it
    // stands above.
    std::vector<int> entry_at_row_;
    std::vector<int> current_rows_;
    std::vector<int> earlier_rows_;
    std::vector<std::pair<int, std::size_t>> heading_rows_;
    // Rows (from the top) whose items are in the table; the others are being filled.
    int filled_ = 0;
    bool fill_queued_ = false;
    bool have_batch_ = false;
    bool placed_ = false;
    long refreshes_ = 0;

    QHBoxLayout* top_row_ = nullptr;
    QLabel* batch_label_;
    QTableWidget* table_;
    QPushButton* pause_button_;
    QPushButton* continue_button_;
    QPushButton* cancel_button_;
    QPushButton* pause_all_button_;
    QPushButton* continue_all_button_;
    QPushButton* cancel_all_button_;
    QPushButton* retry_button_;
    QPushButton* clear_button_;
    QPushButton* open_button_;
    QPushButton* redownload_button_;
    QPushButton* folder_button_;
    QPushButton* copy_button_;
    QMenu* row_menu_;
    QAction* menu_pause_;
    QAction* menu_continue_;
    QAction* menu_cancel_;
    QAction* menu_open_;
    QAction* menu_redownload_;
    QAction* menu_folder_;
    QTimer* timer_;
};

}  // namespace venquil::gui
