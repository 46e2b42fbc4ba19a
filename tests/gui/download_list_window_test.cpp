/*
 * Drives the download list through a fake batch control: a test writes a snapshot, refreshes the
 * window, and reads the table, the summary line and the buttons. Clicks come back as calls
 * recorded in the fake, as paths handed to the opener, or as scripted message boxes. The fake
 * changes nothing by itself, so a test must write the result of an action into the snapshot before
 * the next refresh can show it. Time is a member that the test moves, which makes speeds exact.
 * Two tests stand apart: one opens the list from a real main window, one runs real file dialogs
 * over a settings file.
 */
#include "gui/download_list_window.h"
#include "gui/main_window.h"
#include "gui/qt_dialogs.h"
#include "scripted_dialogs.h"
#include "widget_lookup.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace venquil::gui {
namespace {

using downloads::BatchSnapshot;
using downloads::FileRow;
using downloads::FileState;
using namespace std::chrono_literals;

// The downloads as the list sees them: a snapshot the test writes, and the actions it records.
class FakeControl final : public downloads::BatchControl {
public:
    // Counting the calls lets a test see how often the list polls. The method is const, hence the
    // mutable counter.
    BatchSnapshot snapshot() const override
    {
        ++snapshots;
        return batch;
    }
    // Records the batch number with the row's index in the batch, which is not the table row once
    // cleared rows are hidden.
    void cancel(std::uint64_t number, std::size_t row) override { cancelled.emplace_back(number, row); }
    void cancel_all(std::uint64_t number) override { cancelled_all.push_back(number); }
    void retry_failed(std::uint64_t number) override { retried.push_back(number); }
    void pause(std::uint64_t number, std::size_t row) override { paused.emplace_back(number, row); }
    void pause_all(std::uint64_t number) override { paused_all.push_back(number); }
    void continue_row(std::uint64_t number, std::size_t row) override { resumed.emplace_back(number, row); }
    void continue_all(std::uint64_t number) override { resumed_all.push_back(number); }
    // Keeps one element per call, so the outer size counts the clicks and the inner size the rows
    // sent with one click.
    void continue_earlier(const std::vector<FileRow>& rows) override { resumed_earlier.push_back(rows); }
    void clear_finished() override { ++clears; }

    BatchSnapshot batch;
    mutable int snapshots = 0;
    std::vector<std::pair<std::uint64_t, std::size_t>> cancelled;
    std::vector<std::uint64_t> cancelled_all;
    std::vector<std::uint64_t> retried;
    std::vector<std::pair<std::uint64_t, std::size_t>> paused;
    std::vector<std::uint64_t> paused_all;
    std::vector<std::pair<std::uint64_t, std::size_t>> resumed;
    std::vector<std::uint64_t> resumed_all;
    std::vector<std::vector<FileRow>> resumed_earlier;
    int clears = 0;
};

// Builds link and save path from the title, so every such row lies in /books and is told from the
// others by its title. The batch number keeps its default; a test that needs a second earlier
// batch sets it.
FileRow file(const char* title, FileState state, std::uint64_t downloaded = 0, std::uint64_t total = 0)
{
    FileRow row;
    row.title = QString::fromUtf8(title);
    row.page_link = QStringLiteral("https://portal.venquil.com/tchMaterial/detail?contentId=") + row.title;
    row.save_path = QStringLiteral("/books/") + row.title + QStringLiteral(".pdf");
    row.state = state;
    row.downloaded = downloaded;
    row.total = total;
    return row;
}

class DownloadListWindowTest : public ::testing::Test {
protected:
    // Builds batch 7, running, with one row for each of five states. The window is not refreshed
    // here, so a test can replace the rows before they are first laid out.
    void SetUp() override
    {
        FileRow retrying = file("英语", FileState::retrying, 0, 0);
        // The number shown in the state text: 重试中（第 2 次）.
        retrying.attempt = 2;
        FileRow failed = file("物理", FileState::failed);
        failed.reason = {downloads::Failure::status, 404};
        // Has neither title nor save path, as nothing is known of a link that could not be
        // resolved. The list must fall back on the link.
        FileRow unresolvable;
        unresolvable.page_link = QStringLiteral("not-a-link");
        unresolvable.state = FileState::unresolvable;
        control.batch.batch = 7;
        control.batch.running = true;
        control.batch.rows = {file("语文", FileState::finished, 1048576, 1048576),
                              file("数学", FileState::downloading, 0, 4 * 1048576), retrying, failed, unresolvable};
        // The list gets its opener and its clock as callbacks into the fixture, so no real program
        // is started and no real time is measured.
        window = std::make_unique<DownloadListWindow>(
            nullptr, control,
            [this](const QString& path) {
                opened.push_back(path);
                // False plays a desktop without a program for the path, which the list has to
                // report.
                return system_opens;
            },
            [this] { return now; }, &dialogs);
        table = test::named<QTableWidget>(*window, "file_table");
    }

    // QTableWidget::item() gives null for a cell that was not made yet, so the row must exist and
    // be laid out. Tests assert the row count first for this reason.
    QString cell(int row, int column) const { return table->item(row, column)->text(); }
    // The clock moves before the refresh, so the bytes in the snapshot are measured at the new
    // time. A changed byte count must be written before the call.
    void tick(std::chrono::milliseconds step)
    {
        now += step;
        window->refresh();
    }

    FakeControl control;
    DownloadListWindow::Clock::time_point now{};
    std::vector<QString> opened;
    bool system_opens = true;
    test::ScriptedDialogs dialogs;
    // Declared after the control, the dialogs and the values its callbacks use, so it is destroyed
    // before them.
    std::unique_ptr<DownloadListWindow> window;
    QTableWidget* table = nullptr;
};

// Rows 0 to 4 keep the order of SetUp's batch, so the expected states can be compared by index.
TEST_F(DownloadListWindowTest, RowsShowTitleFileSizeSpeedAndState)
{
    window->refresh();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("下载列表"));
    ASSERT_EQ(table->rowCount(), 5);
    const char* states[] = {"已完成", "下载中", "重试中（第 2 次）", "失败：服务器返回 404", "无法解析"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cell(i, 5), QString::fromUtf8(states[i])) << i;
    EXPECT_EQ(cell(0, 0), QStringLiteral("语文"));
    EXPECT_EQ(cell(0, 1), QStringLiteral("语文.pdf"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("1.0 MB/1.0 MB"));
    EXPECT_EQ(cell(4, 0), QStringLiteral("not-a-link")) << "an unresolvable link shows as itself";
    // The bar's value is in thousandths: 1000 for a whole file, and 250 further down for 1 MiB of
    // 4.
    EXPECT_EQ(table->item(0, 2)->data(DownloadListWindow::kBarRole).toInt(), 1000);
    EXPECT_EQ(table->item(0, 2)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("100%"));

    // One second later the second file has 1 MiB of its 4: speed and time left follow.
    control.batch.rows[1].downloaded = 1048576;
    // The first refresh saw 0 bytes and this one sees 1048576 a second later, which gives 1.0
    // MB/s.
    tick(1s);
    EXPECT_EQ(cell(1, 3), QStringLiteral("1.0 MB/4.0 MB"));
    EXPECT_EQ(cell(1, 4), QStringLiteral("1.0 MB/s"));
    EXPECT_EQ(table->item(1, 2)->data(DownloadListWindow::kBarRole).toInt(), 250);
    // The retrying file's size is unknown, so no time left is promised.
    EXPECT_EQ(test::named<QLabel>(*window, "batch_label")->text(), QStringLiteral("总速度：1.0 MB/s　剩余时间：未知　已完成 1/4　失败 1"));
    // With this file finished no size is unknown any more, so a time can be given: 2 MiB are left
    // at 1 MiB a second, which is 2 seconds.
    control.batch.rows[2] = file("英语", FileState::finished, 10, 10);
    control.batch.rows[1].downloaded = 2 * 1048576;
    tick(1s);
    EXPECT_EQ(test::named<QLabel>(*window, "batch_label")->text(),
              QStringLiteral("总速度：1.0 MB/s　剩余时间：2 秒　已完成 2/4　失败 1"));
}

// Checks which buttons each selection and batch state allow, and that a click names batch 7 and
// the selected row.
TEST_F(DownloadListWindowTest, ActionsGoToTheShownBatch)
{
    window->refresh();
    auto* cancel = test::named<QPushButton>(*window, "cancel_button");
    auto* cancel_all = test::named<QPushButton>(*window, "cancel_all_button");
    auto* retry = test::named<QPushButton>(*window, "retry_button");
    EXPECT_FALSE(cancel->isEnabled()) << "nothing selected";
    EXPECT_TRUE(cancel_all->isEnabled());
    EXPECT_FALSE(retry->isEnabled()) << "failed files are fetched again only after the batch";

    // Selecting alone must update the buttons; no refresh comes between.
    table->selectRow(0);
    EXPECT_FALSE(cancel->isEnabled()) << "a finished file cannot be cancelled";
    table->selectRow(1);
    ASSERT_TRUE(cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTest::mouseClick(cancel_all, Qt::LeftButton);
    // One entry proves that the click on the button for all files did not also go through the
    // single-row call.
    EXPECT_EQ(control.cancelled, (std::vector<std::pair<std::uint64_t, std::size_t>>{{7, 1}}));
    EXPECT_EQ(control.cancelled_all, std::vector<std::uint64_t>{7});

    // Row 1 is still selected, so both the copied link and the opened folder are its own.
    QTest::mouseClick(test::named<QPushButton>(*window, "copy_button"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), control.batch.rows[1].page_link);
    QTest::mouseClick(test::named<QPushButton>(*window, "folder_button"), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("/books")});

    // The fake did not cancel anything, so the result is written by hand: the batch has ended with
    // one cancelled and one failed row.
    control.batch.running = false;
    control.batch.rows[1] = file("数学", FileState::cancelled);
    window->refresh();
    ASSERT_TRUE(retry->isEnabled());
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(control.retried, std::vector<std::uint64_t>{7});
    EXPECT_FALSE(cancel_all->isEnabled()) << "nothing runs any more";
}

TEST_F(DownloadListWindowTest, NewBatchReplacesTheRowsAndTheListPullsOnlyOnItsTimer)
{
    window->refresh();
    // A new number marks another batch. Its single row must replace all five, not be merged into
    // them.
    control.batch.batch = 8;
    control.batch.rows = {file("化学", FileState::waiting)};
    window->refresh();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(cell(0, 0), QStringLiteral("化学"));
    EXPECT_EQ(cell(0, 5), QStringLiteral("等待中"));

    // Shown, the list reads the batch a few times a second, however fast the figures change.
    const int before = control.snapshots;
    window->open(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(1000);
    const int pulls = control.snapshots - before;
    EXPECT_GE(pulls, 2);
    // The elapsed second divided by the interval gives the even ticks. The 2 on top leaves room
    // for pulls at the edges of the wait.
    EXPECT_LE(pulls, 1000 / DownloadListWindow::kRefreshInterval.count() + 2);
    window->hide();
    const int hidden = control.snapshots;
    // Long enough for a timer that pulls at least twice a second to show itself if hiding had not
    // stopped it.
    QTest::qWait(600);
    EXPECT_EQ(control.snapshots, hidden) << "a hidden list does no work";
}

// Lays out a running batch above two earlier ones, then checks the buttons for each kind of row,
// first while the batch runs and then after its end.
TEST_F(DownloadListWindowTest, PauseContinueAndEarlierBatches)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FileRow kept = file("历史", FileState::finished, 10, 10);
    kept.save_path = dir.filePath(QStringLiteral("历史.pdf"));
    // Only creates the file. It stays empty although the row says 10 bytes, so what counts here is
    // that it exists.
    QFile made(kept.save_path);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    FileRow gone = file("地理", FileState::finished, 10, 10);
    // No file is made at this path. The row is finished like the one before and differs only in
    // that.
    gone.save_path = dir.filePath(QStringLiteral("地理.pdf"));
    FileRow earlier_paused = file("生物", FileState::paused, 3 * 1048576, 8 * 1048576);
    // The two rows above keep the default number, so this one forms a second earlier batch with a
    // heading of its own.
    earlier_paused.batch = 3;
    control.batch.rows = {file("语文", FileState::downloading, 1048576, 4 * 1048576),
                          file("数学", FileState::paused, 2 * 1048576, 4 * 1048576), file("英语", FileState::cancelled, 5, 9)};
    // The earlier rows are shared and constant: a test replaces the whole list and does not edit
    // it in place.
    control.batch.earlier = std::make_shared<const std::vector<FileRow>>(std::vector<FileRow>{kept, gone, earlier_paused});
    window->refresh();

    // Three current rows take 0 to 2, a heading 3, the two finished files 4 and 5, a second
    // heading 6, and the earlier paused file 7. The indexes below rest on this.
    ASSERT_EQ(table->rowCount(), 8) << "each earlier batch follows the current one's rows under its heading";
    EXPECT_EQ(cell(1, 5), QStringLiteral("已暂停"));
    EXPECT_EQ(cell(1, 3), QStringLiteral("2.0 MB/4.0 MB")) << "a paused file shows its bytes";
    EXPECT_EQ(cell(2, 3), QStringLiteral("5.0 字节/9.0 字节")) << "so does a cancelled one";
    EXPECT_EQ(cell(4, 5), QStringLiteral("已完成"));
    EXPECT_EQ(cell(5, 5), QStringLiteral("文件已不存在"));
    EXPECT_EQ(cell(7, 5), QStringLiteral("已暂停"));
    EXPECT_EQ(cell(3, 0), QDir::toNativeSeparators(dir.path())) << "the batch's folder (no file of it ended yet)";
    EXPECT_EQ(table->columnSpan(3, 0), DownloadListWindow::kColumns);
    EXPECT_EQ(cell(6, 0), QStringLiteral("/books"));
    EXPECT_FALSE(table->item(3, 0)->flags() & Qt::ItemIsSelectable) << "a heading is no row to act on";

    auto* pause = test::named<QPushButton>(*window, "pause_button");
    auto* resume = test::named<QPushButton>(*window, "resume_button");
    EXPECT_EQ(pause->text(), QStringLiteral("暂停"));
    EXPECT_EQ(resume->text(), QStringLiteral("继续"));
    EXPECT_EQ(test::named<QPushButton>(*window, "pause_all_button")->text(), QStringLiteral("全部暂停"));
    EXPECT_EQ(test::named<QPushButton>(*window, "resume_all_button")->text(), QStringLiteral("全部继续"));
    EXPECT_EQ(test::named<QPushButton>(*window, "clear_button")->text(), QStringLiteral("清除已完成"));
    EXPECT_EQ(test::named<QPushButton>(*window, "open_button")->text(), QStringLiteral("打开文件"));

    // Row by row: downloading can be paused; paused and cancelled can be continued; a finished
    // earlier file allows neither, nor does the earlier paused one while the batch runs.
    const struct {
        int row;
        bool pause;
        bool resume;
    } selections[] = {{0, true, false}, {1, false, true}, {2, false, true}, {4, false, false}, {7, false, false}};
    for (const auto& c : selections) {
        SCOPED_TRACE(c.row);
        table->selectRow(c.row);
        EXPECT_EQ(pause->isEnabled(), c.pause);
        EXPECT_EQ(resume->isEnabled(), c.resume) << "an earlier row waits until the current batch has ended";
    }
    // Each button needs its own row, as no state allows both. The fake leaves the states alone, so
    // row 0 stays downloading and row 1 paused after the clicks.
    table->selectRow(0);
    QTest::mouseClick(pause, Qt::LeftButton);
    table->selectRow(1);
    QTest::mouseClick(resume, Qt::LeftButton);
    QTest::mouseClick(test::named<QPushButton>(*window, "pause_all_button"), Qt::LeftButton);
    QTest::mouseClick(test::named<QPushButton>(*window, "resume_all_button"), Qt::LeftButton);
    EXPECT_EQ(control.paused, (std::vector<std::pair<std::uint64_t, std::size_t>>{{7, 0}}));
    EXPECT_EQ(control.resumed, (std::vector<std::pair<std::uint64_t, std::size_t>>{{7, 1}}));
    EXPECT_EQ(control.paused_all, std::vector<std::uint64_t>{7});
    EXPECT_EQ(control.resumed_all, std::vector<std::uint64_t>{7});

    // Once the batch has ended, the earlier paused file goes on (as a new batch).
    control.batch.running = false;
    window->refresh();
    table->selectRow(7);
    ASSERT_TRUE(resume->isEnabled());
    QTest::mouseClick(resume, Qt::LeftButton);
    // One call with one row: only the selected earlier file is sent, not the rest of the list.
    ASSERT_EQ(control.resumed_earlier.size(), 1u);
    ASSERT_EQ(control.resumed_earlier[0].size(), 1u);
    EXPECT_EQ(control.resumed_earlier[0][0].title, QStringLiteral("生物"));

    // A finished earlier file opens; one that is gone is not handed on.
    table->selectRow(4);
    QTest::mouseClick(test::named<QPushButton>(*window, "open_button"), Qt::LeftButton);
    table->selectRow(5);
    // Items are painted on the viewport, so the click goes there, at the middle of the row's first
    // cell. A double click is another way to open a file and must make the same check.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(5, 0)).center());
    // Holds both attempts: the existing file was handed on once, and the double click on the
    // missing one added nothing.
    EXPECT_EQ(opened, std::vector<QString>{kept.save_path});

    auto* clear = test::named<QPushButton>(*window, "clear_button");
    // No row of the current batch is finished, so it is the earlier finished rows that enable the
    // button.
    ASSERT_TRUE(clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(control.clears, 1);
}

// After 稍后 at the restart question no batch runs and the paused files are earlier rows: 继续
// and 全部继续 take them on, as one new batch; a current batch's stopped rows come first.
TEST_F(DownloadListWindowTest, PausedRowsOfAnEarlierRunContinueWhenNoBatchRuns)
{
    FileRow first = file("生物", FileState::paused, 3, 8);
    // Different batch numbers put the two rows under separate headings, so continuing all of them
    // has to reach across batches.
    first.batch = 3;
    FileRow second = file("历史", FileState::paused, 1, 9);
    second.batch = 2;
    control.batch.running = false;
    control.batch.rows.clear();
    control.batch.earlier = std::make_shared<const std::vector<FileRow>>(std::vector<FileRow>{first, second});
    window->refresh();

    auto* resume = test::named<QPushButton>(*window, "resume_button");
    auto* resume_all = test::named<QPushButton>(*window, "resume_all_button");
    ASSERT_TRUE(resume_all->isEnabled());
    // With no current rows the table is heading, 生物, heading, 历史, so row 3 is the second file.
    table->selectRow(3);
    ASSERT_TRUE(resume->isEnabled());
    QTest::mouseClick(resume, Qt::LeftButton);
    QTest::mouseClick(resume_all, Qt::LeftButton);
    // The first call comes from the button for the selected row, the second from the one for all
    // rows.
    ASSERT_EQ(control.resumed_earlier.size(), 2u);
    ASSERT_EQ(control.resumed_earlier[0].size(), 1u);
    EXPECT_EQ(control.resumed_earlier[0][0].title, QStringLiteral("历史"));
    ASSERT_EQ(control.resumed_earlier[1].size(), 2u) << "全部继续 takes every paused earlier row";
    // The current batch has no rows, so asking it to continue would do nothing for the earlier
    // ones.
    EXPECT_TRUE(control.resumed_all.empty());

    // A current batch that has ended with a cancelled row: that row goes on in its batch.
    control.batch.rows = {file("语文", FileState::cancelled, 5, 9)};
    window->refresh();
    QTest::mouseClick(resume_all, Qt::LeftButton);
    EXPECT_EQ(control.resumed_all, std::vector<std::uint64_t>{7});
    EXPECT_EQ(control.resumed_earlier.size(), 2u) << "a new batch would replace the one going on";

    // While a batch runs, earlier rows wait.
    control.batch.running = true;
    // The current row is only downloading and the earlier ones have to wait, so there is nothing
    // left that the button could continue.
    control.batch.rows = {file("语文", FileState::downloading, 5, 9)};
    window->refresh();
    EXPECT_FALSE(resume_all->isEnabled());
}

// 清除已完成 serves the current batch's finished rows too, whether the batch runs or has ended.
TEST_F(DownloadListWindowTest, ClearFinishedServesTheEndedBatchsRows)
{
    // SetUp's first row is finished and there are no earlier rows, so the button depends on the
    // current batch alone.
    window->refresh();
    auto* clear = test::named<QPushButton>(*window, "clear_button");
    EXPECT_TRUE(clear->isEnabled()) << "a running batch's finished rows go too";
    control.batch.running = false;
    window->refresh();
    ASSERT_TRUE(clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(control.clears, 1);
    // Does what the control would do after the click: the row stays in the batch and is only
    // marked, and the list leaves it out.
    control.batch.rows.front().cleared = true;
    window->refresh();
    EXPECT_EQ(table->rowCount(), 4);
    EXPECT_EQ(cell(0, 0), QStringLiteral("数学"));
    EXPECT_FALSE(clear->isEnabled()) << "no finished row is left";
}

// A running batch's cleared rows leave the list; the file still on its way behind them keeps
// its batch row for its actions, and the batch's line still counts every file.
TEST_F(DownloadListWindowTest, ClearedRowsOfARunningBatchLeaveTheListButKeepTheOthersPlaces)
{
    // An up-to-date file counts as finished, both for clearing and in the summary. That makes two
    // rows to hide in front of the one still running.
    control.batch.rows = {file("语文", FileState::finished, 9, 9), file("数学", FileState::up_to_date, 9, 9),
                          file("英语", FileState::downloading, 3, 9)};
    window->refresh();
    auto* clear = test::named<QPushButton>(*window, "clear_button");
    ASSERT_TRUE(clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton);
    ASSERT_EQ(control.clears, 1);
    control.batch.rows[0].cleared = true;
    control.batch.rows[1].cleared = true;
    window->refresh();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(cell(0, 0), QStringLiteral("英语"));
    EXPECT_FALSE(clear->isEnabled()) << "no finished row is shown";
    // The two hidden rows still count as done, so the line reads 2/3 and not 0/1.
    EXPECT_TRUE(test::named<QLabel>(*window, "batch_label")->text().endsWith(QStringLiteral("已完成 2/3")));

    using Actions = std::vector<std::pair<std::uint64_t, std::size_t>>;
    table->selectRow(0);
    QTest::mouseClick(test::named<QPushButton>(*window, "pause_button"), Qt::LeftButton);
    // Table row 0 stands for row 2 of the batch. Sending the table's index would pause the first,
    // already finished file.
    EXPECT_EQ(control.paused, (Actions{{7, 2}}));
    // Only the state changes. The selection has to survive the refreshes, since the clicks below
    // do not select the row again.
    control.batch.rows[2].state = FileState::paused;
    window->refresh();
    EXPECT_EQ(cell(0, 5), QStringLiteral("已暂停"));
    QTest::mouseClick(test::named<QPushButton>(*window, "resume_button"), Qt::LeftButton);
    EXPECT_EQ(control.resumed, (Actions{{7, 2}}));
    control.batch.rows[2].state = FileState::downloading;
    window->refresh();
    QTest::mouseClick(test::named<QPushButton>(*window, "cancel_button"), Qt::LeftButton);
    EXPECT_EQ(control.cancelled, (Actions{{7, 2}}));

    // The held file arrives: its row is finished and shown, and 清除已完成 serves it again.
    control.batch.rows[2].state = FileState::finished;
    window->refresh();
    EXPECT_TRUE(clear->isEnabled());
    // All three files count, though just one of them is on the list.
    EXPECT_TRUE(test::named<QLabel>(*window, "batch_label")->text().endsWith(QStringLiteral("已完成 3/3")));
}

// The selection stays on its files when the rows are laid out afresh, and the keyboard's
// current row is the selected one: a new batch's file in the same place is not selected.
TEST_F(DownloadListWindowTest, TheSelectionAndTheCurrentRowFollowTheFiles)
{
    window->refresh();
    table->selectRow(1);
    // Gives -1 when there is no current index. The selection and the current index are separate in
    // Qt, so both are checked.
    const auto current_row = [&] { return table->selectionModel()->currentIndex().row(); };
    ASSERT_EQ(current_row(), 1);

    // The batch grows (a file is added in front of the selected one's place): still its file.
    control.batch.rows.insert(control.batch.rows.begin(), file("化学", FileState::waiting));
    window->refresh();
    ASSERT_EQ(table->rowCount(), 6);
    const std::vector<int> kept{2};
    std::vector<int> selected;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        selected.push_back(index.row());
    EXPECT_EQ(selected, kept);
    EXPECT_EQ(current_row(), 2);
    QTest::mouseClick(test::named<QPushButton>(*window, "cancel_button"), Qt::LeftButton);
    // The action carries the file's new index in the batch, 2, which shows that selection and
    // action agree after the shift.
    EXPECT_EQ(control.cancelled, (std::vector<std::pair<std::uint64_t, std::size_t>>{{7, 2}}));

    // Ctrl+click takes the current row out of a selection of two: the current row follows the
    // one still selected.
    const auto click = [&](int row, Qt::KeyboardModifiers keys) {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, keys, table->visualItemRect(table->item(row, 0)).center());
    };
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The plain click leaves row 1 alone selected; Ctrl then adds row 3 and makes it current.
    click(1, Qt::NoModifier);
    click(3, Qt::ControlModifier);
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 2);
    ASSERT_EQ(current_row(), 3);
    // In Qt's own handling a Ctrl+click leaves the clicked row current even when it deselects it,
    // so the list has to move the current index itself.
    click(3, Qt::ControlModifier);
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(current_row(), 1) << "the keyboard's row is the one still selected";
    window->hide();

    // A new batch: other files in the same places, none chosen.
    control.batch.batch = 8;
    control.batch.rows = {file("历史", FileState::downloading, 1, 9), file("地理", FileState::downloading, 1, 9),
                          file("生物", FileState::downloading, 1, 9)};
    window->refresh();
    EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty());
    // The current index must go too, or the keyboard would start from a row of the new batch that
    // nobody chose.
    EXPECT_FALSE(table->selectionModel()->currentIndex().isValid());
    EXPECT_FALSE(test::named<QPushButton>(*window, "cancel_button")->isEnabled());
}

// Without a program for a file or a folder the system opens nothing: a box says so.
TEST_F(DownloadListWindowTest, AFileOrFolderTheSystemCannotOpenIsToldInABox)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FileRow kept = file("语文", FileState::finished, 10, 10);
    kept.save_path = dir.filePath(QStringLiteral("语文.pdf"));
    // The file must really exist: a finished row whose file is gone is not handed to the opener,
    // and no box about a missing program would come up.
    QFile made(kept.save_path);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    control.batch.rows = {kept};
    window->refresh();
    table->selectRow(0);

    // Each case names the button, what the opener answers, and the expected text, where null means
    // that no box may appear.
    const struct {
        const char* name;
        const char* button;
        bool opens;
        const char* text;
    } cases[] = {{"a file that opens", "open_button", true, nullptr},
                 {"a file without a viewer", "open_button", false, "无法打开：系统没有可以打开此文件的程序。\n"},
                 {"a folder without a file manager", "folder_button", false, "无法打开：系统没有可以打开此文件夹的程序。\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records are emptied for each case, so a size of 1 below belongs to this click
        // alone.
        dialogs.boxes.clear();
        opened.clear();
        system_opens = c.opens;
        QTest::mouseClick(test::named<QPushButton>(*window, c.button), Qt::LeftButton);
        // The opener is asked in every case. The box follows from its answer, not from a check
        // made beforehand.
        ASSERT_EQ(opened.size(), 1u);
        if (c.text == nullptr) {
            EXPECT_TRUE(dialogs.boxes.empty());
            continue;
        }
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("warning"));
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("无法打开"));
        // The path closes the message on a line of its own, written with the platform's
        // separators.
        EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8(c.text) + QDir::toNativeSeparators(opened[0]));
    }
}

// Cut texts keep what differs: titles and file names their end (a series shares the start),
// states their start; each is whole in its tooltip, and the row's first cell describes the row.
TEST_F(DownloadListWindowTest, CutTextsKeepWhatDiffersAndAreWholeInTooltips)
{
    FileRow long_name = file("义务教育教科书·数学 一年级 上册（练习）", FileState::failed);
    // A failure known from an earlier run brings its reason as text, and the list puts 失败： in
    // front of it.
    long_name.reason = {downloads::Failure::earlier, 0, QStringLiteral("服务器返回的内容不是 PDF 文件")};
    control.batch.rows = {long_name};
    window->refresh();

    EXPECT_EQ(DownloadListWindow::elide_mode(DownloadListWindow::kTitle), Qt::ElideLeft);
    EXPECT_EQ(DownloadListWindow::elide_mode(DownloadListWindow::kFile), Qt::ElideLeft);
    EXPECT_EQ(DownloadListWindow::elide_mode(DownloadListWindow::kState), Qt::ElideRight);
    // The column has to hold a common failure text whole, with 12 pixels to spare, so that it need
    // not be cut.
    EXPECT_GE(table->columnWidth(DownloadListWindow::kState),
              table->fontMetrics().horizontalAdvance(QStringLiteral("失败：服务器返回 404")) + 12);
    EXPECT_EQ(table->item(0, 1)->toolTip(), QStringLiteral("义务教育教科书·数学 一年级 上册（练习）.pdf"));
    EXPECT_EQ(table->item(0, 5)->toolTip(), QStringLiteral("失败：服务器返回的内容不是 PDF 文件"));
    // The parts are joined by Chinese commas, and cells without text, here size and speed, are
    // left out.
    EXPECT_EQ(table->item(0, 0)->data(Qt::AccessibleDescriptionRole).toString(),
              QStringLiteral("义务教育教科书·数学 一年级 上册（练习），义务教育教科书·数学 一年级 上册（练习）.pdf，"
                             "失败：服务器返回的内容不是 PDF 文件"));

    // A row that changes keeps its tooltip and description current.
    control.batch.rows[0] = file("义务教育教科书·数学 一年级 上册（练习）", FileState::downloading, 1048576, 4 * 1048576);
    window->refresh();
    EXPECT_EQ(table->item(0, 5)->toolTip(), QStringLiteral("下载中"));
    // The size has a value now and joins the description, just before the state.
    EXPECT_TRUE(table->item(0, 0)->data(Qt::AccessibleDescriptionRole).toString().endsWith(QStringLiteral("1.0 MB/4.0 MB，下载中")));
}

// An earlier file that is gone offers 重新下载: the same book to the same place, as a new batch
// once none runs.
TEST_F(DownloadListWindowTest, AGoneFileOffersToBeDownloadedAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FileRow kept = file("历史", FileState::finished, 10, 10);
    kept.save_path = dir.filePath(QStringLiteral("历史.pdf"));
    QFile made(kept.save_path);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    FileRow gone = file("地理", FileState::finished, 10, 10);
    gone.save_path = dir.filePath(QStringLiteral("地理.pdf"));
    // Only the rows go; the batch still counts as running, which the check on the missing file
    // below makes use of.
    control.batch.rows.clear();
    control.batch.earlier = std::make_shared<const std::vector<FileRow>>(std::vector<FileRow>{kept, gone});
    window->refresh();
    // Both files share one earlier batch: heading in row 0, the existing file in row 1, the
    // missing one in row 2.
    ASSERT_EQ(cell(2, 5), QStringLiteral("文件已不存在"));

    auto* again = test::named<QPushButton>(*window, "redownload_button");
    EXPECT_EQ(again->text(), QStringLiteral("重新下载"));
    table->selectRow(1);
    EXPECT_FALSE(again->isEnabled()) << "the file is still there";
    table->selectRow(2);
    EXPECT_FALSE(again->isEnabled()) << "a batch runs";
    control.batch.running = false;
    window->refresh();
    ASSERT_TRUE(again->isEnabled());
    QTest::mouseClick(again, Qt::LeftButton);
    // The request takes the same path as continuing earlier rows. Link and save path are what the
    // new download needs, so those are compared.
    ASSERT_EQ(control.resumed_earlier.size(), 1u);
    ASSERT_EQ(control.resumed_earlier[0].size(), 1u);
    EXPECT_EQ(control.resumed_earlier[0][0].save_path, gone.save_path);
    EXPECT_EQ(control.resumed_earlier[0][0].page_link, gone.page_link);
}

// A transfer that stops moving keeps its bytes, and its speed falls to nothing once the last
// seconds saw no byte, though none of its other cells changed.
TEST_F(DownloadListWindowTest, AStalledTransfersSpeedFallsAway)
{
    window->refresh();
    control.batch.rows[1].downloaded = 1048576;
    tick(1s);
    ASSERT_EQ(cell(1, 4), QStringLiteral("1.0 MB/s"));
    // Four more seconds pass with the same byte count, enough for the last growth to drop out of
    // the measured span.
    for (int i = 0; i < 4; ++i)
        tick(1s);
    EXPECT_EQ(cell(1, 3), QStringLiteral("1.0 MB/4.0 MB"));
    // The cell becomes empty and does not read zero, while the size cell keeps its figures.
    EXPECT_EQ(cell(1, 4), QString());
}

// Thousands of rows are laid out a few hundred per turn of the event loop, the first at once;
// rows that change meanwhile show their newest state whether they were laid out yet or not.
TEST_F(DownloadListWindowTest, ALargeBatchIsLaidOutInTurnsAndEveryRowEndsCurrent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two full turns and 50 rows more, so a single turn cannot lay out the batch and the earlier
    // rows come later still.
    const int current = 2 * DownloadListWindow::kRowsPerTurn + 50;
    control.batch.rows.assign(static_cast<std::size_t>(current), file("化学", FileState::waiting));
    // These rows share the default batch number and so stand under one heading.
    std::vector<FileRow> earlier(30, file("历史", FileState::paused, 5, 9));
    earlier.back() = file("地理", FileState::finished, 10, 10);
    earlier.back().save_path = dir.filePath(QStringLiteral("地理.pdf"));  // never written
    control.batch.earlier = std::make_shared<const std::vector<FileRow>>(earlier);
    window->refresh();
    // The current rows end at current - 1, the heading is row current, and the 30 earlier rows
    // follow up to current + 30. With row 0 that makes current + 31 rows.
    const int last = current + 30;
    ASSERT_EQ(table->rowCount(), current + 31);
    ASSERT_NE(table->item(DownloadListWindow::kRowsPerTurn - 1, 5), nullptr) << "the first rows at once";
    // The row count is complete from the start, so a missing item is the sign of a row not laid
    // out yet.
    EXPECT_EQ(table->item(DownloadListWindow::kRowsPerTurn, 5), nullptr) << "the rest on the next turns";

    // One row from the first turn and one from the last part of the batch, so the change meets a
    // row with items and one without.
    const int laid = 3;
    const int waiting = current - 1;
    control.batch.rows[laid] = file("数学", FileState::finished, 10, 10);
    control.batch.rows[waiting] = file("物理", FileState::failed);
    control.batch.rows[waiting].reason = {downloads::Failure::status, 404};
    window->refresh();
    // Read before any event is processed: a row that is already laid out must be updated by the
    // refresh itself.
    EXPECT_EQ(cell(laid, 5), QStringLiteral("已完成"));
    // Runs the event loop until the last row has its items. The limit of 100 turns keeps a layout
    // that stalls from hanging the test.
    for (int turn = 0; turn < 100 && table->item(last, 5) == nullptr; ++turn)
        QCoreApplication::processEvents();
    ASSERT_NE(table->item(last, 5), nullptr);
    EXPECT_EQ(cell(waiting, 0), QStringLiteral("物理"));
    EXPECT_EQ(cell(waiting, 5), QStringLiteral("失败：服务器返回 404"));
    EXPECT_EQ(cell(current + 1, 5), QStringLiteral("已暂停"));
    EXPECT_EQ(cell(current + 1, 3), QStringLiteral("5.0 字节/9.0 字节"));
    EXPECT_EQ(cell(last, 5), QStringLiteral("文件已不存在"));
    // A default brush means that no colour was set for the item.
    EXPECT_EQ(table->item(last, 0)->foreground(), QBrush())
        << "earlier rows read in the normal colours, under their heading";
    EXPECT_EQ(table->columnSpan(current, 0), DownloadListWindow::kColumns);
}

// A screen reader hears the fixed name and reads the figures as the description.
TEST_F(DownloadListWindowTest, TheSummaryLineIsNamedAndItsFiguresDescribeIt)
{
    window->refresh();
    auto* label = test::named<QLabel>(*window, "batch_label");
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(heard, nullptr);
    // The name must stay fixed while the figures change, or a screen reader would announce the
    // label as a different one each time.
    EXPECT_EQ(heard->text(QAccessible::Name), QStringLiteral("下载概况"));
    EXPECT_EQ(heard->text(QAccessible::Description), label->text());
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("总速度：")));
    control.batch.rows[1] = file("数学", FileState::finished, 4 * 1048576, 4 * 1048576);
    // The same accessible interface is asked again after the refresh, so its description has to be
    // read live from the label.
    window->refresh();
    EXPECT_EQ(heard->text(QAccessible::Name), QStringLiteral("下载概况"));
    EXPECT_EQ(heard->text(QAccessible::Description), label->text()) << "it follows the figures";
}

// On 1366x768 and 1024x768 the list opens inside the available area at its full width, over
// the main window if it must; 状态 stays in view and 教材 takes the spare width.
TEST_F(DownloadListWindowTest, SmallScreensKeepTheWholeListInView)
{
    // The main window sits at the left edge. To its right, 686 pixels are free on the 1366 wide
    // screen, 344 on the 1024 one and 1240 on the 1920 one; only the last is enough for the list.
    const QRect main(0, 0, 680, 640);
    // What the window's frame adds to its contents, in width and height. The placement includes
    // it, while resize() takes the size without it.
    const QSize frame(2, 30);
    const struct {
        QRect screen;
        bool beside;
    } cases[] = {{QRect(0, 0, 1366, 728), false}, {QRect(0, 0, 1024, 728), false}, {QRect(0, 0, 1920, 1040), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen.width());
        const QRect at = DownloadListWindow::placement(c.screen, main, frame);
        EXPECT_TRUE(c.screen.contains(at)) << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
        // The wanted width with its frame, cut to the screen's width where that is smaller.
        EXPECT_EQ(at.width(), std::min(DownloadListWindow::kWanted.width() + frame.width(), c.screen.width()));
        EXPECT_EQ(at.left() > main.right(), c.beside);

        // Gives the real window the size just computed, so the columns are checked at the width a
        // user of that screen would get.
        window->resize(at.size() - frame);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->refresh();
        const int shown = table->viewport()->width();
        // The right edge of the state column in viewport coordinates. Beyond the viewport's width
        // it could be seen only by scrolling.
        const int state_right = table->columnViewportPosition(DownloadListWindow::kState) + table->columnWidth(DownloadListWindow::kState);
        EXPECT_LE(state_right, shown) << "状态 is in view";
        // Spare width goes to the title, so it may not end up narrower than the file column.
        EXPECT_GE(table->columnWidth(DownloadListWindow::kTitle), table->columnWidth(DownloadListWindow::kFile));
        window->hide();
    }
    // Narrower still: the file name gives way first, 状态 stays.
    window->resize(720, 380);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_LT(table->columnWidth(DownloadListWindow::kFile), 260);
    EXPECT_LE(table->columnViewportPosition(DownloadListWindow::kState) + table->columnWidth(DownloadListWindow::kState),
              table->viewport()->width());
}

// The hook's argument tells who asked: the shortcut and the two clicks pass true, so the list
// takes the focus, while the program's own call passes false.
TEST(DownloadListShortcuts, CtrlJAndAClickOnTheProgressDisplayOpenTheList)
{
    MainWindow main(1.0, QStringLiteral("portal.venquil.com"));
    std::vector<bool> opens;
    MainWindowHooks hooks;
    hooks.open_download_list = [&](bool activate) { opens.push_back(activate); };
    main.build(std::move(hooks));
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QTest::keyClick(&main, Qt::Key_J, Qt::ControlModifier);
    QTest::mouseClick(test::named<QLabel>(main, "progress_label"), Qt::LeftButton);
    QTest::mouseClick(test::named<QProgressBar>(main, "download_progress_bar"), Qt::LeftButton);
    main.open_download_list();  // a batch starts
    // In the order of the calls: Ctrl+J, the label, the progress bar, and the call without an
    // argument.
    EXPECT_EQ(opens, (std::vector<bool>{true, true, true, false}));
}

// Files kept below folders after the catalog: 打开文件夹 shows a selected file's own folder, and
// with none selected the folder the batch saved into.
TEST_F(DownloadListWindowTest, OpenFolderShowsTheBatchsFolderOrTheSelectedFilesOwn)
{
    FileRow up = file("上册", FileState::finished, 10, 10);
    up.save_path = QStringLiteral("/books/小学/数学/上册/上册.pdf");
    FileRow down = file("下册", FileState::finished, 10, 10);
    down.save_path = QStringLiteral("/books/小学/数学/下册/下册.pdf");
    control.batch.batch = 9;
    control.batch.running = false;
    control.batch.rows = {up, down};
    // Lies above both files' own folders, so the two clicks give different answers.
    control.batch.folder = QStringLiteral("/books");
    window->refresh();
    auto* folder = test::named<QPushButton>(*window, "folder_button");
    // Nothing is selected yet, so this click asks for the batch's folder. The click after the
    // selection asks for the folder of 下册.
    QTest::mouseClick(folder, Qt::LeftButton);
    test::named<QTableWidget>(*window, "file_table")->selectRow(1);
    QTest::mouseClick(folder, Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("/books"), QStringLiteral("/books/小学/数学/下册")}));
}

// Answers the next file dialog with answer, after noting the folder it opened in.
void answer_file_dialog(QString* opened_in, const QString& answer)
{
    // Must be called before the dialog is opened, since that call blocks. The zero timer then
    // fires inside the dialog's own event loop, when the dialog is already there to be found.
    QTimer::singleShot(0, [opened_in, answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // ASSERT returns from this lambda only, so the pointer is not used, but the test itself
        // goes on.
        ASSERT_NE(dialog, nullptr);
        *opened_in = dialog->directory().absolutePath();
        dialog->selectFile(answer);
        // QFileDialog::accept() is protected, so it is invoked by name. Queued, it closes the
        // dialog only after this function has returned.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
}

// Two runs of the program are played by two sets of settings and dialogs over one file. The folder
// picker and the save dialog each keep a folder of their own.
TEST(RememberedFolders, DialogsOpenWhereTheUserLastChoseAcrossARestart)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString books = home.path() + QStringLiteral("/课本");
    const QString saves = home.path() + QStringLiteral("/存档");
    ASSERT_TRUE(QDir().mkpath(books) && QDir().mkpath(saves));
    const QString ini = home.path() + QStringLiteral("/settings.ini");
    QString opened_in;
    {
        // The inner scope ends the first run. QSettings writes its changes at the latest when
        // destroyed, so the second run reads them from the file.
        QSettings settings(ini, QSettings::IniFormat);
        QtDialogs dialogs;
        dialogs.remember_folders_in(&settings);
        answer_file_dialog(&opened_in, books);
        EXPECT_EQ(dialogs.choose_folder(), books);
        // The chosen file does not exist; it is its folder that has to be remembered, in 存档 and
        // not in 课本.
        answer_file_dialog(&opened_in, saves + QStringLiteral("/数学.pdf"));
        EXPECT_EQ(dialogs.choose_save_path(QStringLiteral("数学.pdf"), QStringLiteral(".pdf"), {}),
                  saves + QStringLiteral("/数学.pdf"));
    }
    // The next run.
    QSettings settings(ini, QSettings::IniFormat);
    QtDialogs dialogs;
    dialogs.remember_folders_in(&settings);
    answer_file_dialog(&opened_in, books);
    dialogs.choose_folder();
    // Each answer overwrites opened_in, so it is compared right after its own dialog. The picker
    // opens in 课本 although the last choice of the first run was in 存档.
    EXPECT_EQ(opened_in, books);
    answer_file_dialog(&opened_in, saves + QStringLiteral("/语文.pdf"));
    dialogs.choose_save_path(QStringLiteral("语文.pdf"), QStringLiteral(".pdf"), {});
    EXPECT_EQ(opened_in, saves);

    // A remembered folder that is gone is not offered.
    ASSERT_TRUE(QDir(books).removeRecursively());
    // The answer must be an existing folder for the dialog to accept it, so the other one is used
    // now.
    answer_file_dialog(&opened_in, saves);
    dialogs.choose_folder();
    // Only the removed folder is ruled out. Where the dialog opens instead is left open.
    EXPECT_NE(opened_in, books);
}

}  // namespace
}  // namespace venquil::gui
