// Pause and continue, counts that agree, refused files after a new token, and the history, with
// real workers against the ranged file server.
#include "download_fixture.h"
#include "ranged_file.h"
#include "raw_tls_server.h"

#include "downloads/history_store.h"
#include "downloads/resume_index.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <condition_variable>

namespace venquil::test {
namespace {

using downloads::FileRow;
using downloads::FileState;
using namespace std::chrono_literals;

// Title of the box that closes a batch, so the number of boxes with it tells how many times a
// batch has ended.
const QString kDone = QStringLiteral("下载完成");
// 2097929 bytes. The tests here expect one .part file that grows from the start and one open-ended
// Range on continuing, so the size has to stay below the one from which files are fetched in
// parts.
constexpr std::uint64_t kSize = (std::uint64_t{2} << 20) + 777;

class PauseResumeTest : public DownloadTest {
protected:
    // The file is a local of the test and has to live until its last request is answered.
    QString ranged_book(const std::string& id, const std::string& title, RangedFile& file)
    {
        raw.respond("/files/" + id + ".pdf", file.responder());
        return book_at(id, "\"" + title + "\"", {raw.url("/files/" + id + ".pdf")});
    }

    std::vector<FileRow> rows() const { return downloader->snapshot().rows; }
    bool row_reaches(std::size_t index, FileState state, int timeout_ms = 15000)
    {
        // The row may not exist yet, so the index is checked on each look. The state must match
        // exactly, and one that is merely passed through can be gone before it is seen, so wait
        // for states that last.
        return wait_until(
            [&] {
                const std::vector<FileRow> now = rows();
                return index < now.size() && now[index].state == state;
            },
            timeout_ms);
    }
    void press_download(const QString& links)
    {
        // Returns while the download is still running. The worker reads view.links itself, so
        // leave the links alone until the batch has started, and wait for a row before acting on
        // it.
        view.links = links;
        workers.spawn()([this] { downloader->download(downloads::link_lines(view.links)); });
    }

    RawTlsServer raw;
};

// A cut answer held open: the transfer has a quarter of the file and waits for more.
RangedFile::Fault held_at_quarter()
{
    RangedFile::Fault fault;
    // Rounded down: 2097929 / 4 is 524482 bytes. The tests use the same expression, so the counts
    // on screen, the .part file and the Range agree to the byte.
    fault.cut_at = kSize / 4;
    // Longer than the 15 s row_reaches waits by default, so the cut answer does not end by itself
    // while a test still waits for the pause.
    fault.hold = 20s;
    return fault;
}

TEST_F(PauseResumeTest, APausedFileHoldsItsBatchAndContinuesWithARange)
{
    // A pause can close the connection while the server is still writing, and SIGPIPE would end
    // the test process.
    signal(SIGPIPE, SIG_IGN);
    RangedFile held(pdf_bytes(kSize, 21));
    held.add_fault(held_at_quarter());
    RangedFile plain(pdf_bytes(300000, 22));
    const QString first = ranged_book("held", "语文", held);
    const QString second = ranged_book("plain", "数学", plain);
    // Several links ask for a folder, while a single link asks for a save path, so the answer
    // pushed has to suit the number of links.
    dialogs.folders.push_back(folder.path());
    press_download(first + "\n" + second);

    // Paused once a quarter is on disk; the other file finishes meanwhile.
    ASSERT_TRUE(wait_until([&] { return rows().size() == 2 && rows()[0].downloaded >= kSize / 4; }));
    const std::uint64_t batch = downloader->snapshot().batch;
    downloader->pause(batch, 0);
    ASSERT_TRUE(row_reaches(0, FileState::paused));
    ASSERT_TRUE(row_reaches(1, FileState::finished));
    // Returns although a file is paused, so a paused file keeps no worker busy. What holds the
    // batch open is its state, checked below.
    workers_done();
    const FileRow paused = rows()[0];
    EXPECT_EQ(downloads::state_text(paused), QStringLiteral("已暂停"));
    EXPECT_EQ(paused.downloaded, kSize / 4) << "its bytes stay on screen";
    EXPECT_EQ(paused.total, kSize);
    const QString target = in_folder("语文.pdf");
    EXPECT_EQ(QFileInfo(target + ".part").size(), static_cast<qint64>(kSize / 4));
    // ResumeIndex reads the file on disk, so what is pending has to be written before it is
    // opened.
    downloader->flush_state();
    EXPECT_TRUE(downloads::ResumeIndex(index_path()).find(target, raw.url("/files/held.pdf")).has_value());
    EXPECT_TRUE(dialogs.boxes_titled(kDone).empty()) << "a paused file holds the batch open";
    EXPECT_TRUE(downloader->snapshot().running);

    downloader->continue_row(batch, 0);
    workers_done();
    EXPECT_EQ(read_all(target), QByteArray::fromStdString(held.body()));
    const std::vector<std::string> requests = held.requests();
    // The first request was cut at the quarter and the second fetched the rest, so continuing
    // sends no extra request to look at the file first.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(RangedFile::header(requests.back(), "Range"), "bytes=" + std::to_string(kSize / 4) + "-");
    EXPECT_EQ(RangedFile::header(requests.back(), "If-Range"), "\"v1\"");
    // 524482 bytes before the pause and 1573447 after it make 2097929. A download started over
    // would bring the sum above kSize.
    EXPECT_EQ(held.body_bytes_sent(), kSize) << "only the missing bytes came the second time";
    EXPECT_EQ(dialogs.boxes_titled(kDone).size(), 1u);
    EXPECT_EQ(rows()[0].state, FileState::finished);
    EXPECT_EQ(plain.requests().size(), 1u) << "the other file is not fetched again";
}

TEST_F(PauseResumeTest, CancellingAllEndsAPausedBatchAndACancelledFileCanBeContinued)
{
    signal(SIGPIPE, SIG_IGN);
    RangedFile held(pdf_bytes(kSize, 23));
    held.add_fault(held_at_quarter());
    const QString link = ranged_book("held", "英语", held);
    const QString target = in_folder("英语.pdf");
    dialogs.save_paths.push_back(target);
    press_download(link);
    ASSERT_TRUE(wait_until([&] { return !rows().empty() && rows()[0].downloaded >= kSize / 4; }));
    const std::uint64_t batch = downloader->snapshot().batch;
    downloader->pause_all(batch);
    ASSERT_TRUE(row_reaches(0, FileState::paused));
    // The paused state has settled and no worker is left, so the summary that follows can come
    // from cancelling alone.
    workers_done();
    EXPECT_TRUE(dialogs.boxes_titled(kDone).empty());

    // No transfer is running that could notice the cancel and finish the batch, so the call itself
    // has to bring the end.
    downloader->cancel_all(batch);
    workers_done();
    ASSERT_EQ(dialogs.boxes_titled(kDone).size(), 1u) << "全部取消 still ends the batch";
    EXPECT_NE(dialogs.boxes_titled(kDone)[0].text.indexOf(QStringLiteral("已取消 1 个文件")), -1);
    const FileRow cancelled = rows()[0];
    EXPECT_EQ(cancelled.state, FileState::cancelled);
    EXPECT_EQ(cancelled.downloaded, kSize / 4) << "a cancelled file keeps its size and bytes";
    EXPECT_EQ(cancelled.total, kSize);
    EXPECT_TRUE(view.download_enabled());

    // The batch has ended by now, yet its number and row index still name the file. The bytes kept
    // at the cancel are used again, as the Range below shows.
    downloader->continue_row(batch, 0);
    workers_done();
    EXPECT_EQ(read_all(target), QByteArray::fromStdString(held.body()));
    EXPECT_EQ(RangedFile::header(held.requests().back(), "Range"), "bytes=" + std::to_string(kSize / 4) + "-");
    EXPECT_EQ(dialogs.boxes_titled(kDone).size(), 2u) << "the continued file ends with a summary of its own";
}

// Files held at the server until the test lets them go.
class Gate {
public:
    void wait()
    {
        // Returns once open, at once if it already was, or after 20 s. The result is dropped, so
        // after a timeout the handler answers anyway and the server is not stuck.
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, 20s, [this] { return open_; });
    }
    void open()
    {
        {
            // The flag is changed under the mutex so that no waiter misses it, and the lock is
            // gone before the waiters wake. Opening twice does no harm, which the guard in the
            // test below relies on.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Every resolved file counts from its naming on, waiting ones too: both windows show the same
// N from the first refresh, however many files wait for one of the 16 slots.
TEST_F(PauseResumeTest, BothWindowsCountEveryNamedFileFromTheFirstRefresh)
{
    // With 16 slots, 24 of the 40 files have to wait. The count shown must include them, and the
    // static_assert keeps the test meaningful if the number of slots grows.
    constexpr int kFiles = 40;
    static_assert(kFiles > downloads::Downloader::kConcurrentTransfers);
    // Shared with the handlers, which the server may keep after the test body has returned.
    auto gate = std::make_shared<Gate>();
    QStringList links;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = "/files/n" + std::to_string(i) + ".pdf";
        links.push_back(book("n" + std::to_string(i), "\"书 " + std::to_string(i) + "\"", path));
        handle(path, [gate, i](const httplib::Request&, httplib::Response& response) {
            gate->wait();
            response.set_content(pdf_bytes(150000, static_cast<unsigned>(i)), "application/pdf");
        });
    }
    dialogs.folders.push_back(folder.path());
    Gate* raw_gate = gate.get();
    // Opens the gate on every way out, also when an ASSERT returns early; otherwise the held
    // requests would sit out their 20 s. The plain pointer is good because the shared one is
    // declared earlier and so destroyed later.
    struct Open {
        Gate* gate;
        ~Open() { gate->open(); }
    } open_at_end{raw_gate};
    press_download(links.join("\n"));
    // All are named while the first sixteen wait at the server.
    ASSERT_TRUE(wait_until([&] {
        // A row has its save path once it is named, so this waits for the naming of all 40 while
        // no file has arrived.
        const std::vector<FileRow> now = rows();
        return now.size() == kFiles && std::all_of(now.begin(), now.end(), [](const FileRow& r) { return !r.save_path.isEmpty(); });
    }));
    EXPECT_EQ(downloader->records().size(), static_cast<std::size_t>(kFiles));
    downloads::TransferRates rates;
    EXPECT_TRUE(downloads::batch_line(rows(), rates).endsWith(QStringLiteral("已完成 0/40")));
    gate->open();
    workers_done();
    // Delivers what the workers posted to this thread, so view.progress holds the last updates
    // before it is checked.
    QCoreApplication::processEvents();

    ASSERT_FALSE(view.progress.empty());
    // Anchored at the end, so the second number is the total of the batch. A total that grew with
    // the files started would show 16 or so at first instead of 40.
    const QRegularExpression count(QStringLiteral("已下载 (\\d+)/(\\d+)$"));
    for (const auto& [percent, text] : view.progress) {
        if (text == QStringLiteral("等待下载"))
            continue;
        const QRegularExpressionMatch m = count.match(text);
        ASSERT_TRUE(m.hasMatch()) << text.toStdString();
        EXPECT_EQ(m.captured(2).toInt(), kFiles) << text.toStdString();
    }
    EXPECT_EQ(downloads::batch_line(rows(), rates), QStringLiteral("已完成 40/40"));
    EXPECT_EQ(dialogs.boxes_titled(kDone).size(), 1u);
}

// A 401 fails its files as 授权失败; the token saved in the window starts exactly those again.
TEST_F(PauseResumeTest, ASavedTokenStartsTheRefusedFilesAgain)
{
    // Atomic because the handlers read and count on the server's threads while the test thread
    // sets and checks.
    std::atomic<bool> accepted{false};
    std::atomic<int> refused_requests{0};
    // Builds a handler with its own copy of the bytes; the flag and the counter are shared by
    // reference between the handlers. A request needs both the open flag and the new token to be
    // served.
    const auto guarded = [&](std::string bytes) {
        return [&, bytes = std::move(bytes)](const httplib::Request& request, httplib::Response& response) {
            if (!accepted || request.get_header_value("X-ND-AUTH").find("fresh") == std::string::npos) {
                ++refused_requests;
                response.status = 401;
                response.set_content("{}", "application/json");
                return;
            }
            response.set_content(bytes, "application/pdf");
        };
    };
    const std::string a = pdf_bytes(120000, 31);
    const std::string b = pdf_bytes(130000, 32);
    const std::string c = pdf_bytes(140000, 33);
    handle("/files/a.pdf", guarded(a));
    serve_bytes("/files/b.pdf", b);
    handle("/files/c.pdf", guarded(c));
    const QString links = book("a", R"("甲")", "/files/a.pdf") + "\n" + book("b", R"("乙")", "/files/b.pdf") + "\n"
        + book("c", R"("丙")", "/files/c.pdf");
    dialogs.folders.push_back(folder.path());
    run_batch(links);
    // One refusal each for a and c: a 401 is not tried again with the same token.
    ASSERT_EQ(refused_requests.load(), 2);
    std::vector<FileRow> before = rows();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(downloads::state_text(before[0]), QStringLiteral("失败：授权失败"));
    EXPECT_EQ(before[1].state, FileState::finished);
    EXPECT_EQ(downloads::state_text(before[2]), QStringLiteral("失败：授权失败"));
    ASSERT_EQ(dialogs.boxes_titled(kDone).size(), 1u);
    EXPECT_EQ(dialogs.boxes_titled(kDone)[0].kind, QStringLiteral("information")) << "a refused file is not named";

    // Token and server are ready before token_saved, because that call starts the refused files
    // and they would otherwise be refused again.
    tokens.set_access_token("fresh-token");
    accepted = true;
    downloader->token_saved();
    workers_done();
    const std::vector<FileRow> after = rows();
    EXPECT_EQ(after[0].state, FileState::finished);
    EXPECT_EQ(after[2].state, FileState::finished);
    EXPECT_EQ(read_all(in_folder("甲.pdf")), QByteArray::fromStdString(a));
    EXPECT_EQ(read_all(in_folder("丙.pdf")), QByteArray::fromStdString(c));
    EXPECT_EQ(requests_of("/files/b.pdf"), 1) << "the file that was served is not fetched again";
    ASSERT_EQ(dialogs.boxes_titled(kDone).size(), 2u) << "the files started again end with a summary";
    EXPECT_EQ(dialogs.boxes_titled(kDone)[1].kind, QStringLiteral("information"));

    // Nothing is refused any more: another save starts nothing.
    downloader->token_saved();
    workers_done();
    // One refused request and one served. A third would mean that the second save started a
    // finished file again.
    EXPECT_EQ(requests_of("/files/a.pdf"), 2);
}

// The list outlives the program: the next run shows the earlier rows, newest batch first, and
// counts the unfinished ones.
TEST_F(PauseResumeTest, TheNextRunShowsTheEarlierBatchesNewestFirst)
{
    serve_bytes("/files/one.pdf", pdf_bytes(100000, 41));
    serve_bytes("/files/two.pdf", "<html>gone</html>", 404);
    const QString one = book("one", R"("一")", "/files/one.pdf");
    const QString two = book("two", R"("二")", "/files/two.pdf");
    dialogs.folders.push_back(folder.path());
    run_batch(one + "\n" + two);
    dialogs.save_paths.push_back(in_folder("again.pdf"));
    run_batch(one);
    // Both batches have to be over before the downloader is closed, so that the history holds
    // their final states.
    workers_done();

    downloader.reset();  // a closing program saves what is pending
    start_program();
    const downloads::BatchSnapshot view_after = downloader->snapshot();
    // Rows of an earlier run are kept apart from the current batch, which is empty until something
    // is downloaded.
    EXPECT_TRUE(view_after.rows.empty());
    const std::vector<FileRow>& earlier = *view_after.earlier;
    // One row from the second batch, then two from the first. Batches are turned round, but inside
    // a batch the order of the links stays: finished 一 before failed 二.
    ASSERT_EQ(earlier.size(), 3u);
    EXPECT_EQ(earlier[0].save_path, in_folder("again.pdf")) << "newest batch first";
    EXPECT_GT(earlier[0].batch, earlier[1].batch);
    EXPECT_EQ(earlier[1].state, FileState::finished);
    EXPECT_EQ(earlier[1].title, QStringLiteral("一"));
    EXPECT_GT(earlier[1].finished_ms, 0);
    EXPECT_EQ(earlier[2].state, FileState::failed);
    // A failed file is at its end and does not count as unfinished, although clear_finished leaves
    // its row in the list.
    EXPECT_EQ(downloader->unfinished_count(), 0u);

    downloader->clear_finished();
    ASSERT_EQ(downloader->snapshot().earlier->size(), 1u);
    EXPECT_EQ(downloader->snapshot().earlier->front().state, FileState::failed);
    EXPECT_TRUE(QFileInfo::exists(in_folder("一.pdf"))) << "clearing keeps the files";
}

// 清除已完成 takes the current batch's finished rows out too once it has ended; the rest keep
// working in their places, and the next run's list no longer holds the cleared rows.
TEST_F(PauseResumeTest, ClearingFinishedRowsTakesTheEndedBatchsOwnToo)
{
    serve_bytes("/files/one.pdf", pdf_bytes(100000, 51));
    std::atomic<bool> found{false};
    // Despite the name, these are the bytes that two.pdf serves once found is set.
    const std::string three = pdf_bytes(90000, 53);
    handle("/files/two.pdf", [&](const httplib::Request&, httplib::Response& response) {
        if (found)
            response.set_content(three, "application/pdf");
        else
            response.status = 503;
    });
    serve_bytes("/files/three.pdf", pdf_bytes(80000, 52));
    dialogs.folders.push_back(folder.path());
    run_batch(book("one", R"("一")", "/files/one.pdf") + "\n" + book("two", R"("二")", "/files/two.pdf") + "\n"
              + book("three", R"("三")", "/files/three.pdf"));
    const downloads::BatchSnapshot ended = downloader->snapshot();
    ASSERT_EQ(ended.rows.size(), 3u);
    // A failed file does not hold the batch open as a paused one does, so the finished rows here
    // belong to an ended batch.
    ASSERT_FALSE(ended.running);
    ASSERT_EQ(ended.rows[1].state, FileState::failed);

    downloader->clear_finished();
    const downloads::BatchSnapshot cleared = downloader->snapshot();
    // Actions address a row by batch number and index, so cleared rows are marked, not removed;
    // taking out row 0 would make index 1 name another file.
    ASSERT_EQ(cleared.rows.size(), 3u) << "the rows keep their places";
    EXPECT_TRUE(cleared.rows[0].cleared);
    EXPECT_FALSE(cleared.rows[1].cleared);
    EXPECT_TRUE(cleared.rows[2].cleared);
    EXPECT_EQ(cleared.batch, ended.batch);
    EXPECT_TRUE(QFileInfo::exists(in_folder("一.pdf"))) << "clearing keeps the files";

    // Set before the retry, which would otherwise meet the 503 again.
    found = true;
    downloader->retry_failed(cleared.batch);
    workers_done();
    ASSERT_EQ(rows().size(), 3u);
    EXPECT_EQ(rows()[1].state, FileState::finished);
    EXPECT_FALSE(rows()[1].cleared) << "a row that finishes after a clearing is shown";
    EXPECT_EQ(read_all(in_folder("二.pdf")), QByteArray::fromStdString(three));
    EXPECT_EQ(requests_of("/files/one.pdf"), 1) << "the cleared rows are not fetched again";

    downloader.reset();
    start_program();
    // The second file alone is left: it finished after the clearing, so it went into the history
    // unmarked.
    ASSERT_EQ(downloader->snapshot().earlier->size(), 1u) << "the cleared rows stay gone";
    EXPECT_EQ(downloader->snapshot().earlier->front().title, QStringLiteral("二"));
}

// 清除已完成 while the batch runs: its finished rows leave the list at once, the held file behind
// them keeps its own row for pause, cancel and continue, and the batch's counts still hold every
// file.
TEST_F(PauseResumeTest, ClearingFinishedRowsOfARunningBatchKeepsTheHeldFileItsRow)
{
    signal(SIGPIPE, SIG_IGN);
    serve_bytes("/files/one.pdf", pdf_bytes(100000, 71));
    serve_bytes("/files/two.pdf", pdf_bytes(90000, 72));
    RangedFile held(pdf_bytes(kSize, 73));
    held.add_fault(held_at_quarter());
    const QString third = ranged_book("held", "三", held);
    dialogs.folders.push_back(folder.path());
    press_download(book("one", R"("一")", "/files/one.pdf") + "\n" + book("two", R"("二")", "/files/two.pdf") + "\n"
                   + third);
    ASSERT_TRUE(row_reaches(0, FileState::finished));
    ASSERT_TRUE(row_reaches(1, FileState::finished));
    // The two finished rows and the quarter of the held file have to be there before clearing, so
    // that the call meets both kinds of row in a running batch.
    ASSERT_TRUE(wait_until([&] { return rows().size() == 3 && rows()[2].downloaded >= kSize / 4; }));
    const downloads::BatchSnapshot before = downloader->snapshot();
    ASSERT_TRUE(before.running);

    downloader->clear_finished();
    const downloads::BatchSnapshot cleared = downloader->snapshot();
    ASSERT_EQ(cleared.rows.size(), 3u) << "the rows keep their places";
    EXPECT_TRUE(cleared.rows[0].cleared);
    EXPECT_TRUE(cleared.rows[1].cleared);
    EXPECT_FALSE(cleared.rows[2].cleared) << "a file still on its way stays";
    EXPECT_EQ(cleared.batch, before.batch) << "actions keep their batch";
    EXPECT_TRUE(cleared.running);
    const downloads::TransferRates still;
    // Two finished of three, with the finished ones already cleared: the count goes over the
    // hidden rows too.
    EXPECT_NE(downloads::batch_line(cleared.rows, still).indexOf(QStringLiteral("已完成 2/3")), -1)
        << "cleared files still count";

    const QString target = in_folder("三.pdf");
    // Still index 2 although two rows ahead of it are cleared. The .part size below shows that the
    // right file was paused.
    downloader->pause(cleared.batch, 2);
    ASSERT_TRUE(row_reaches(2, FileState::paused));
    workers_done();
    EXPECT_EQ(QFileInfo(target + ".part").size(), static_cast<qint64>(kSize / 4)) << "the held file was paused";
    downloader->cancel(cleared.batch, 2);
    ASSERT_TRUE(row_reaches(2, FileState::cancelled));
    workers_done();
    // Cancelling the last open file ends the batch, so the summary comes now and not when the
    // finished rows were cleared.
    ASSERT_EQ(dialogs.boxes_titled(kDone).size(), 1u);
    EXPECT_NE(dialogs.boxes_titled(kDone)[0].text.indexOf(QStringLiteral("已取消 1 个文件")), -1);
    downloader->continue_row(cleared.batch, 2);
    workers_done();
    EXPECT_EQ(read_all(target), QByteArray::fromStdString(held.body()));
    const std::vector<std::string> requests = held.requests();
    // Clearing, pausing and cancelling sent no request of their own: one was cut at the quarter
    // and one brought the rest.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(RangedFile::header(requests.back(), "Range"), "bytes=" + std::to_string(kSize / 4) + "-");
    const std::vector<FileRow> after = rows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].state, FileState::finished);
    EXPECT_TRUE(after[0].cleared && after[1].cleared && !after[2].cleared);
    EXPECT_NE(downloads::batch_line(after, still).indexOf(QStringLiteral("已完成 3/3")), -1);
    // The main window's display ends on the last chunk's figures, with every file and byte.
    const auto last = std::find_if(view.progress.rbegin(), view.progress.rend(),
                                   [](const auto& shown) { return shown.second.contains(QStringLiteral("已下载 ")); });
    ASSERT_NE(last, view.progress.rend());
    EXPECT_TRUE(last->second.contains(QStringLiteral("(100.00%)")) && last->second.endsWith(QStringLiteral("/3")))
        << qPrintable(last->second);

    downloader.reset();
    start_program();
    // Copied, because the snapshot is a temporary and a reference into it could dangle after this
    // statement.
    const std::vector<FileRow> earlier = *downloader->snapshot().earlier;
    ASSERT_EQ(earlier.size(), 1u) << "the history keeps no cleared row";
    EXPECT_EQ(earlier[0].title, QStringLiteral("三"));
}

// 重新下载 of an earlier file that is gone: the same book comes again to the same place.
TEST_F(PauseResumeTest, AGoneEarlierFileComesAgainToItsPlace)
{
    const std::string body = pdf_bytes(70000, 61);
    serve_bytes("/files/gone.pdf", body);
    dialogs.save_paths.push_back(in_folder("gone.pdf"));
    run_batch(book("gone", R"("去")", "/files/gone.pdf"));
    ASSERT_EQ(read_all(in_folder("gone.pdf")), QByteArray::fromStdString(body));

    downloader.reset();
    start_program();
    // Removed after the restart, so the history still lists the file as it was saved while the
    // disk no longer has it.
    ASSERT_TRUE(QFile::remove(in_folder("gone.pdf")));
    const std::vector<FileRow> earlier = *downloader->snapshot().earlier;
    ASSERT_EQ(earlier.size(), 1u);
    downloader->continue_earlier(earlier);
    workers_done();
    EXPECT_EQ(read_all(in_folder("gone.pdf")), QByteArray::fromStdString(body));
    // One request from the first run and one from now: the file is fetched again, not taken as
    // finished because its row says so.
    EXPECT_EQ(requests_of("/files/gone.pdf"), 2);
    // The dialogs live on across the restart, so this one question is the first run's.
    EXPECT_EQ(dialogs.save_questions.size(), 1u) << "it goes to the path it had";
    // The file comes back as a row of the current batch, which was empty after the restart.
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].state, FileState::finished);
}

}  // namespace
}  // namespace venquil::test
