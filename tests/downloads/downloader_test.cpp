/*
 * End-to-end tests run whole download batches against local servers, with scripted dialogs and a
 * recording view in place of the real windows. A test registers documents and file bodies, queues
 * the answers its dialogs will give, runs the batch, then checks the files on disk, the boxes, the
 * progress texts and the downloader's records. Dialogs, view, server and folder belong to the
 * fixture and keep their contents between batches, so tests that loop over cases reset what they
 * count. Answers must be queued before the batch starts, since an empty queue acts as a cancelled
 * dialog.
 */
#include "download_fixture.h"
#include "raw_tls_server.h"
#include "downloads/format_bytes.h"
#include "downloads/retry_policy.h"

#include <QRegularExpression>

#include <chrono>
#include <condition_variable>

namespace venquil::test {
namespace {

// Title of the closing summary box. The tests find the summary by this title, whether it reports
// success (kind information) or failures (kind warning).
const QString kDone = QStringLiteral("下载完成");
// Captures in order: amount done and its unit, total and its unit, percentage, files finished,
// files counted. In "195.3 KB/195.3 KB (100.00%) 已下载 0/1" capture 5 is 100.00, capture 6 is 0 and
// capture 7 is 1. The anchors make stray text before or after the figures fail the match.
const QRegularExpression kProgressText(
    QStringLiteral(R"(^(\d+\.\d) (字节|KB|MB) ?/(\d+\.\d) (字节|KB|MB) \((\d+\.\d\d)%\) 已下载 (\d+)/(\d+)$)"));

// A size text of the progress line ("12.5 MB") as a number of bytes, to the shown precision.
double shown_bytes(const QString& number, const QString& unit)
{
    // A unit other than MB or KB counts as plain bytes, which is enough because the pattern admits
    // only three units. "12.5 MB" gives 12.5 * 1048576 = 13107200.
    const double factor = unit == QStringLiteral("MB") ? 1024.0 * 1024.0 : unit == QStringLiteral("KB") ? 1024.0 : 1.0;
    return number.toDouble() * factor;
}

// The progress shown during a batch: every text well formed, and the bytes done, the bytes in
// all and the files finished never going back.
void expect_sane_progress(const RecordingView& view, int records)
{
    // A failed ASSERT leaves only this helper, not the test that called it. That is why callers
    // check the size of view.progress again before they index its last but one entry.
    ASSERT_FALSE(view.progress.empty());
    // The last entry is the reset to the idle text, which follows the real figures once a batch
    // has shown any.
    EXPECT_EQ(view.progress.back(), std::make_pair(0.0, QStringLiteral("等待下载")));
    double done = 0, total = 0;
    int finished = 0;
    // The reset is left out, as it neither matches the pattern nor keeps the figures from falling.
    // Writing i + 1 < size rather than i < size - 1 avoids unsigned wrap-around on an empty list.
    for (std::size_t i = 0; i + 1 < view.progress.size(); ++i) {
        const auto& [percent, text] = view.progress[i];
        SCOPED_TRACE(text.toStdString());
        const QRegularExpressionMatch match = kProgressText.match(text);
        ASSERT_TRUE(match.hasMatch());
        // The number given to the view and the one in the text are compared as two-decimal
        // strings, so rounding in the text cannot cause a mismatch.
        EXPECT_EQ(QString::number(percent, 'f', 2), match.captured(5));
        EXPECT_LE(match.captured(6).toInt(), records);
        EXPECT_LE(match.captured(7).toInt(), records);

        const double now_done = shown_bytes(match.captured(1), match.captured(2));
        const double now_total = shown_bytes(match.captured(3), match.captured(4));
        // Equal values are fine, since several chunks can round to the same text. Converting to
        // bytes first keeps a change of unit from looking like a step back: 1023.9 KB followed by
        // 1.0 MB is a rise from 1048473.6 to 1048576.
        EXPECT_GE(now_done, done);
        // The total may grow during a batch, because the size of a file joins it only when known,
        // but it must not shrink.
        EXPECT_GE(now_total, total);
        EXPECT_GE(match.captured(6).toInt(), finished);
        done = now_done;
        total = now_total;
        finished = match.captured(6).toInt();
    }
}

// Covers the path of several links: one folder is asked for and the titles become the file names.
// It also fixes the order in which boxes appear, the hint about the folder coming first.
TEST_F(DownloadTest, TwoFileBatchEndToEnd)
{
    const std::string first = pdf_bytes(300 * 1024, 1);
    const std::string second = pdf_bytes(1024 * 1024 + 17, 2);
    const QString a = book("a", R"("语文 一年级")", "/files/a.pdf");
    // The slash in this title cannot stay in a file name; it becomes an underscore, giving
    // 数学_二年级.pdf below.
    const QString b = book("b", R"("数学/二年级")", "/files/b.pdf");
    serve_bytes("/files/a.pdf", first);
    serve_bytes("/files/b.pdf", second);
    dialogs.folders.push_back(folder.path());

    // Blank lines and surrounding white space are dropped; the unresolvable middle line is named.
    run_batch("  " + a + "  \n\n   \n not-a-link \n\t" + b + "\n");

    EXPECT_EQ(read_all(in_folder("语文 一年级.pdf")), QByteArray::fromStdString(first));
    EXPECT_EQ(read_all(in_folder("数学_二年级.pdf")), QByteArray::fromStdString(second));
    EXPECT_EQ(folder_entries().size(), 2) << qPrintable(folder_entries().join(", "));

    // Stops the test here if boxes are missing, because boxes[0] is read next. The exact count of
    // three (hint, warning, summary) is checked further down, after their texts.
    ASSERT_GE(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("提示"));
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("您选择了多个链接，将在选定的文件夹中使用教材名称作为文件名进行下载。"));
    const std::vector<Box> warnings = dialogs.boxes_titled(QStringLiteral("警告"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, QStringLiteral("以下“行”无法解析：\nnot-a-link"));
    const std::vector<Box> summaries = dialogs.boxes_titled(kDone);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].kind, "information");
    EXPECT_EQ(summaries[0].text, QStringLiteral("文件已下载到：") + folder.path());
    // Its 打开文件夹 opens the folder it names.
    EXPECT_EQ(dialogs.summary_folders, std::vector<QString>{folder.path()});
    EXPECT_EQ(dialogs.boxes.size(), 3u);

    expect_sane_progress(view, 2);
    // The display ends on the figures of the last chunk, both files whole.
    ASSERT_GE(view.progress.size(), 2u);
    // The sizes are 307200 and 1048593 bytes, together 1355793, which is about 1.3 MB in the
    // one-decimal form of the display.
    const QString whole = downloads::format_bytes(first.size() + second.size());
    // The last entry is the reset, so the final figures are the one before it. The comparison
    // stops before the file count, because at the last chunk the other file may or may not have
    // been counted as finished.
    EXPECT_TRUE(view.progress[view.progress.size() - 2].second.startsWith(whole + "/" + whole + " (100.00%) 已下载 "))
        << qPrintable(view.progress[view.progress.size() - 2].second);
    // The first recorded change must disable the button and the last must enable it again; changes
    // in between are not restricted here.
    ASSERT_FALSE(view.button.empty());
    EXPECT_FALSE(view.button.front());
    EXPECT_TRUE(view.button.back());
    EXPECT_FALSE(view.off_ui_thread || dialogs.off_ui_thread) << "widgets and boxes only on the UI thread";

    const std::vector<downloads::download_state> records = downloader->records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.state, downloads::RecordState::saved);
        EXPECT_EQ(record.downloaded_size, record.total_size);
    }
}

// With a single link the user picks the target file in a save dialog instead of a folder. The
// cases check which name that dialog offers for different titles, and that the chosen path, not
// the offered name, receives the bytes.
TEST_F(DownloadTest, SingleFileModeAsksWhereToSave)
{
    struct Case {
        const char* name;
        // Raw JSON text, quotes included, so that a case can also pass null for a title that is
        // not a string.
        std::string title_json;
        QString initial_name;
    };
    // Each slash becomes an underscore and .pdf is appended even after another suffix, so
    // "/tmp/x/run.desktop" is offered as "_tmp_x_run.desktop.pdf" and cannot lead out of the
    // folder. An empty or null title falls back to download.pdf.
    const Case cases[] = {
        {"title offered as a bare file name", R"("数学/一年级")", QStringLiteral("数学_一年级.pdf")},
        {"title holding a path", R"("/tmp/x/run.desktop")", QStringLiteral("_tmp_x_run.desktop.pdf")},
        {"empty title", R"("")", QStringLiteral("download.pdf")},
        {"no title", "null", QStringLiteral("download.pdf")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The running number gives each case its own document, file address and target, so a file
        // saved by an earlier case cannot satisfy a later one.
        const std::string bytes = pdf_bytes(200000, ++n);
        const std::string file = "/files/single" + std::to_string(n) + ".pdf";
        const QString link = book("s" + std::to_string(n), c.title_json, file);
        serve_bytes(file, bytes);
        const QString target = in_folder("chosen" + QString::number(n) + ".pdf");
        dialogs.save_paths.push_back(target);
        // The checks below expect exactly one box and one save question per case, so what the
        // previous case recorded is dropped. folder_questions is not reset because it must stay 0
        // through all cases.
        dialogs.boxes.clear();
        dialogs.save_questions.clear();
        view.progress.clear();

        run_batch(link);

        ASSERT_EQ(dialogs.save_questions.size(), 1u);
        EXPECT_EQ(dialogs.save_questions[0].initial_name, c.initial_name);
        EXPECT_EQ(dialogs.save_questions[0].suffix, ".pdf");
        EXPECT_EQ(dialogs.save_questions[0].filters, QStringList({"PDF 文件 (*.pdf)", "所有文件 (*.*)"}));
        EXPECT_EQ(dialogs.folder_questions, 0);
        EXPECT_EQ(read_all(target), QByteArray::fromStdString(bytes));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, kDone);
        // The summary names the folder that holds the file, not the file itself.
        EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("文件已下载到：") + folder.path());
        expect_sane_progress(view, 1);
        // One file: the count stays 0/1 until the reset.
        ASSERT_GE(view.progress.size(), 2u);
        // 200000 / 1024 = 195.3125, shown as 195.3 KB.
        EXPECT_EQ(view.progress[view.progress.size() - 2].second,
                  "195.3 KB/195.3 KB (100.00%) 已下载 0/1");
    }
}

// Batches that the user cancels, or that hold nothing to download, must not request a file, show
// progress or leave anything in the folder. The button still has to come back.
TEST_F(DownloadTest, CancelledOrEmptyBatchesEndQuietly)
{
    const QString a = book("a", R"("A")", "/files/a.pdf");
    const QString b = book("b", R"("B")", "/files/b.pdf");
    // Both files are really served, so a transfer started by mistake would succeed and show up in
    // the request counts and in the folder.
    serve_bytes("/files/a.pdf", "%PDF-");
    serve_bytes("/files/b.pdf", "%PDF-");
    struct Case {
        const char* name;
        QString links;
        QStringList box_titles;
        int folder_questions;
        int save_questions;
        int documents_fetched;
    };
    // The two cancellations differ in what was fetched before them. The folder is asked for before
    // any details document is read, hence 0, while the save dialog needs the title for its offered
    // name, hence 1. A lone bad link gives the warning without the hint for several links.
    const Case cases[] = {
        {"folder dialog cancelled", a + "\n" + b, {"提示"}, 1, 0, 0},
        {"save dialog cancelled", a, {}, 0, 1, 1},
        {"empty link box", "", {}, 0, 0, 0},
        {"only white space", "  \n\t\n ", {}, 0, 0, 0},
        {"one unresolvable link", "no link here", {"警告"}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object clears the recorded boxes and counts and also leaves the answer queues
        // empty, which is what makes the dialogs of the first two cases count as cancelled.
        dialogs = ScriptedDialogs();
        view.button.clear();
        view.progress.clear();
        {
            // The list of requests is guarded by the fixture's mutex, so it is cleared under the
            // lock.
            std::lock_guard lock(mutex);
            requested.clear();
        }

        run_batch(c.links);

        QStringList titles;
        for (const Box& box : dialogs.boxes)
            titles.push_back(box.title);
        EXPECT_EQ(titles, c.box_titles);
        EXPECT_EQ(dialogs.folder_questions, c.folder_questions);
        EXPECT_EQ(static_cast<int>(dialogs.save_questions.size()), c.save_questions);
        EXPECT_EQ(requests_of("/zxx/ndrv2/resources/tch_material/details/a.json")
                      + requests_of("/zxx/ndrv2/resources/tch_material/details/b.json"),
                  c.documents_fetched);
        EXPECT_EQ(requests_of("/files/a.pdf") + requests_of("/files/b.pdf"), 0);
        // Exactly one disable and one enable, in that order, even when the link box is empty.
        EXPECT_EQ(view.button, std::vector<bool>({false, true}));
        // Without a transfer not even the reset to the idle text is shown.
        EXPECT_TRUE(view.progress.empty());
    }
    EXPECT_TRUE(folder_entries().isEmpty());
}

// The first refused file gives the error box and then the token window; files refused while
// the box or a token window is open add neither, and wait as 授权失败 for the token.
TEST_F(DownloadTest, ARefusedTokenAsksOnceWhileItsBoxOrWindowIsOpen)
{
    struct Case {
        const char* name;
        int refused;
        int served;
        bool window_stays_open;  // else it is closed at once, and the box stays open instead
    };
    // The first and third cases hold the rule during different phases: while the token window is
    // open, and while the error box before it is still open. The second shows that a refusal does
    // not stop the other file from being saved.
    const Case cases[] = {{"every transfer refused, the window open", 3, 0, true},
                          {"one refused, one served", 1, 1, true},
                          {"every transfer refused, the box open until the others ended", 3, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs = ScriptedDialogs();
        dialogs.folders.push_back(folder.path());
        // The view is not part of the dialogs, so its counters need their own reset for each case.
        view.token_windows = 0;
        view.token_windows_stay_open = c.window_stays_open;
        view.button.clear();
        QStringList links;
        for (int i = 0; i < c.refused + c.served; ++i) {
            // Two case names begin with "eve", so the last letter keeps their files apart: the
            // first case uses eve0w, eve1w and eve2w, the third eve0b, eve1b and eve2b.
            const std::string id = std::string(c.name).substr(0, 3) + std::to_string(i) + (c.window_stays_open ? "w" : "b");
            const std::string path = "/files/" + id + ".pdf";
            links.push_back(book(id, "\"" + id + "\"", path));
            if (i < c.refused) {
                handle(path, [](const httplib::Request&, httplib::Response& response) {
                    response.status = 401;
                    response.set_content("{\"code\":\"UNAUTHORIZED\"}", "application/json");
                });
            } else {
                serve_bytes(path, "%PDF-" + id);
            }
        }
        // While the first box is open, the other refused files end (without the rule, their
        // boxes open over it and end the wait).
        bool in_box = false;
        dialogs.on_box = [&](const Box& box) {
            // Only the first error box of the third case holds its caller. A box that opens during
            // the wait returns at once through in_box, so the hook cannot nest a second wait.
            if (c.window_stays_open || in_box || box.title != QStringLiteral("授权失败"))
                return;
            in_box = true;
            // With three refused files the wait ends when two records are marked refused, or as
            // soon as a second error box exists. The second condition lets a broken rule fail the
            // count below instead of running into the time limit.
            wait_until([&] {
                const std::vector<downloads::download_state> now = downloader->records();
                return std::count_if(now.begin(), now.end(), [](const auto& r) { return r.refused(); }) == c.refused - 1
                    || dialogs.boxes_titled(QStringLiteral("授权失败")).size() > 1;
            });
            in_box = false;
        };

        // The file saved by the second case is still in the folder when the third runs, so the
        // check below uses the difference and not the absolute number.
        const auto files_before = folder_entries().size();
        run_batch(links.join("\n"));
        // The hook refers to in_box and c, which end with this round of the loop, so it must be
        // removed before they do.
        dialogs.on_box = nullptr;

        const std::vector<Box> errors = dialogs.boxes_titled(QStringLiteral("授权失败"));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].kind, "error");
        EXPECT_EQ(errors[0].text, QStringLiteral("access_token 可能已过期或无效，请重新设置后再试！"));
        EXPECT_EQ(view.token_windows, 1);
        const std::vector<Box> summaries = dialogs.boxes_titled(kDone);
        // A batch in which every file was refused ends without a summary; one saved file is enough
        // to bring it.
        EXPECT_EQ(static_cast<int>(summaries.size()), c.served > 0 ? 1 : 0);
        for (const Box& box : summaries)
            EXPECT_EQ(box.kind, "information") << "a refused transfer is not named";
        EXPECT_TRUE(view.button.back());
        // Every named file is a record from its naming on; the refused ones are marked so.
        const std::vector<downloads::download_state> records = downloader->records();
        EXPECT_EQ(static_cast<int>(records.size()), c.refused + c.served);
        EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.refused(); }), c.refused);
        EXPECT_EQ(folder_entries().size() - files_before, c.served);
    }
}

// Once the window was closed without a token, the next refused file asks again.
TEST_F(DownloadTest, ARefusedTokenAsksAgainOnceTheWindowIsClosed)
{
    handle("/files/r.pdf", [](const httplib::Request&, httplib::Response& response) {
        response.status = 401;
        response.set_content("{}", "application/json");
    });
    // Each round is a batch of its own with one link, hence one save path per round. The dialogs
    // are not reset in between, so the counts below add up both rounds.
    for (int i = 0; i < 2; ++i) {
        dialogs.save_paths.push_back(in_folder("r.pdf"));
        run_batch(book("r", R"("r")", "/files/r.pdf"));
    }
    EXPECT_EQ(dialogs.boxes_titled(QStringLiteral("授权失败")).size(), 2u);
    EXPECT_EQ(view.token_windows, 2);
}

// Serves a body that breaks off: the response promises more than it sends (or, chunked,
// never ends), then the connection is dropped.
Handler broken_body(bool chunked)
{
    return [chunked](const httplib::Request&, httplib::Response& response) {
        auto provider = [](size_t offset, httplib::DataSink& sink) {
            // The first call sends 5 + 50000 = 50005 bytes. The call for the rest returns false,
            // which makes httplib drop the connection, so the client has 50005 of the promised
            // 200000 bytes or a chunked body without its end.
            if (offset > 0)
                return false;
            const std::string part = "%PDF-" + std::string(50000, 'x');
            sink.write(part.data(), part.size());
            return true;
        };
        // httplib passes the remaining length to the provider only when the length is known, so
        // the shared lambda needs a wrapper for each form. It is captured by value because the
        // provider runs after the handler has returned.
        if (chunked)
            response.set_chunked_content_provider("application/pdf", [provider](size_t offset, httplib::DataSink& sink) {
                return provider(offset, sink);
            });
        else
            response.set_content_provider(200000, "application/pdf", [provider](size_t offset, size_t, httplib::DataSink& sink) {
                return provider(offset, sink);
            });
    };
}

// Goes through the ways a transfer can fail and checks that a file already at the target survives,
// that nothing else stays in the folder, and that the summary names the address with the reason
// and the retries.
TEST_F(DownloadTest, FailedTransfersSaveNothingAndKeepWhatWasThere)
{
    struct Case {
        const char* name;
        Handler handler;  // null: the file address points at a port nobody listens on
        QString note;     // after the address in the summary: the book, the reason, the retries
        int requests;     // of the file address: one, or one per attempt
    };
    // A 404 is final: one request and no retry note. A 500, an incomplete body and a refused
    // connection are tried again, so 4 retries after the first attempt make 5 requests. The 0 of
    // the last case is not compared with a request count; it only selects the expected attempt
    // number.
    const Case cases[] = {
        {"404 error page",
         [](const httplib::Request&, httplib::Response& response) {
             response.status = 404;
             response.set_content("<html>not found</html>", "text/html");
         },
         "（f1：服务器返回 404）", 1},
        {"500 error page",
         [](const httplib::Request&, httplib::Response& response) {
             response.status = 500;
             response.set_content("<html>oops</html>", "text/html");
         },
         "（f2：服务器返回 500，已重试 4 次）", 5},
        {"body shorter than its Content-Length", broken_body(false), "（f3：文件不完整，已重试 4 次）", 5},
        {"connection dropped in a chunked body", broken_body(true), "（f4：文件不完整，已重试 4 次）", 5},
        {"refused connection", nullptr, "（x：无法连接服务器，已重试 4 次）", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "f" + std::to_string(++n);
        std::string file_path = "/files/" + id + ".pdf";
        const QString link = book(id, "\"" + id + "\"", file_path);
        std::string file_url = server.url(file_path);
        if (c.handler) {
            handle(file_path, c.handler);
        } else {
            // The details document names a dead address instead.
            file_url = "https://127.0.0.1:" + std::to_string(unused_port()) + "/dead.pdf";
            // The title here is x, so the note of this case names x although its id and target
            // file are f5.
            const std::string document = R"({"title":"x","ti_items":[{"lc_ti_format":"pdf","ti_storages":[")"
                + file_url + R"("]}]})";
            handle("/zxx/ndrv2/resources/tch_material/details/" + id + ".json",
                   [document](const httplib::Request&, httplib::Response& response) {
                       response.set_content(document, "application/json");
                   });
        }
        const QString target = in_folder(QString::fromStdString(id) + ".pdf");
        // The old content makes a target that was truncated, replaced or removed by the failed
        // transfer visible.
        ASSERT_TRUE(write_file(target, "OLD CONTENT"));
        dialogs = ScriptedDialogs();
        dialogs.save_paths.push_back(target);
        view.button.clear();

        run_batch(link);

        EXPECT_EQ(read_all(target), QByteArray("OLD CONTENT"));
        EXPECT_EQ(folder_entries(), QStringList(QString::fromStdString(id) + ".pdf")) << "no temporary file left";
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, "warning");
        EXPECT_EQ(dialogs.boxes[0].title, kDone);
        EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("文件已下载到：") + folder.path() + "\n以下链接下载失败：\n"
                                             + QString::fromStdString(file_url) + c.note);
        if (c.handler) {
            EXPECT_EQ(requests_of(file_path), c.requests);
        }
        EXPECT_TRUE(view.button.back());
        const std::vector<downloads::download_state> records = downloader->records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].state, downloads::RecordState::failed);
        // A failed record gives up its figures: the broken bodies deliver up to 50005 bytes, yet
        // both sizes end at 0.
        EXPECT_EQ(records[0].downloaded_size, 0u);
        EXPECT_EQ(records[0].total_size, 0u);
        // Holds the number of the last attempt, so it stays 1 where nothing was retried.
        EXPECT_EQ(records[0].attempt, c.requests == 1 ? 1 : downloads::kMaxAttempts);
        // Removed so that the next case again finds only its own target in the folder listing.
        QFile::remove(target);
    }
}

// Looks at the disk in the middle of a transfer, when new bytes may exist only in a separate
// temporary file, and again after the transfer has failed.
TEST_F(DownloadTest, InterruptedTransferLeavesOnlyItsTemporaryFile)
{
    // The server sends part of the body, then holds the connection until the test lets go.
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool release = false;
    handle("/files/slow.pdf", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(1 << 20, "application/pdf", [&](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) {
                // The marker takes 5 bytes and the filler 299995, so exactly 300000 of the
                // promised 1048576 bytes arrive before the server holds back.
                const std::string part = "%PDF-" + std::string(300000 - 5, 'n');
                sink.write(part.data(), part.size());
                return true;
            }
            std::unique_lock lock(gate_mutex);
            // The time limit frees the server's thread even if the test never opens the gate. Once
            // release is true it stays so, and later attempts break off without waiting.
            gate.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
            return false;
        });
    });
    const QString link = book("slow", R"("slow")", "/files/slow.pdf");
    const QString target = in_folder("slow.pdf");
    ASSERT_TRUE(write_file(target, "OLD CONTENT"));
    ASSERT_TRUE(write_file(target + ".part", "STALE PART OF AN EARLIER RUN"));
    dialogs.save_paths.push_back(target);
    view.links = link;
    // Started on a worker instead of through run_batch, because the checks below have to run while
    // the transfer is still held.
    workers.spawn()([this] { downloader->download(downloads::link_lines(view.links)); });

    // Mid-transfer, as if the process ended now: the target is as it was.
    const QString part = target + ".2.part";
    ASSERT_TRUE(wait_until([&] { return QFileInfo(part).size() >= 300000; }));
    EXPECT_EQ(read_all(target), QByteArray("OLD CONTENT"));
    EXPECT_EQ(QFileInfo(part).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions())
        << "the unfinished file is private";
    {
        // The flag is set under the lock; otherwise the handler could test it, miss the
        // notification and sleep until its time limit.
        std::lock_guard lock(gate_mutex);
        release = true;
    }
    gate.notify_all();
    // The batch must be over before the checks, and before the gate variables that the handler
    // refers to go out of scope.
    workers_done();

    EXPECT_EQ(read_all(target), QByteArray("OLD CONTENT"));
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_EQ(read_all(target + ".part"), QByteArray("STALE PART OF AN EARLIER RUN")) << "not ours to remove";
    EXPECT_EQ(dialogs.boxes_titled(kDone).size(), 1u);
}

// The counterpart of the failed transfers: once the body is complete, the old file at the chosen
// path is replaced.
TEST_F(DownloadTest, CompleteDownloadReplacesAnExistingFile)
{
    const std::string bytes = pdf_bytes(500000, 9);
    serve_bytes("/files/new.pdf", bytes);
    const QString link = book("new", R"("new")", "/files/new.pdf");
    const QString target = in_folder("new.pdf");
    ASSERT_TRUE(write_file(target, "OLD CONTENT"));
    ASSERT_TRUE(write_file(target + ".part", "STALE"));
    dialogs.save_paths.push_back(target);

    run_batch(link);

    EXPECT_EQ(read_all(target), QByteArray::fromStdString(bytes));
    // The stale .part file stays and no second temporary file remains, so the transfer used a name
    // of its own and then gave it up.
    EXPECT_EQ(folder_entries(), QStringList({"new.pdf", "new.pdf.part"}));
    EXPECT_EQ(dialogs.boxes_titled(kDone).at(0).kind, "information");
}

// A chunked answer does not announce its size, so no percentage can be computed. The file must
// still be saved whole, and only the reset reaches the display.
TEST_F(DownloadTest, WithoutContentLengthTheDisplayWaitsForTheEnd)
{
    const std::string bytes = pdf_bytes(400000, 4);
    handle("/files/chunked.pdf", [bytes](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/pdf", [bytes](size_t offset, httplib::DataSink& sink) {
            // 400000 bytes go out as six pieces of 64000 and a last one of 16000. The call to
            // done() after the last piece sends the end mark of the chunked body; without it the
            // client would see a body that broke off.
            const size_t piece = std::min<size_t>(64000, bytes.size() - offset);
            sink.write(bytes.data() + offset, piece);
            if (offset + piece == bytes.size())
                sink.done();
            return true;
        });
    });
    const QString link = book("chunked", R"("chunked")", "/files/chunked.pdf");
    dialogs.save_paths.push_back(in_folder("chunked.pdf"));

    run_batch(link);

    EXPECT_EQ(read_all(in_folder("chunked.pdf")), QByteArray::fromStdString(bytes));
    EXPECT_EQ(view.progress, (std::vector<std::pair<double, QString>>{{0.0, QStringLiteral("等待下载")}}));
    const std::vector<downloads::download_state> records = downloader->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, downloads::RecordState::saved);
    // The record is saved with both sizes at 0, so a size of 0 does not by itself mean failure;
    // the state has to be read.
    EXPECT_EQ(records[0].downloaded_size, 0u);
    EXPECT_EQ(records[0].total_size, 0u);
}

// A failure on the disk side is reported like one of the network: the batch runs to its end, one
// warning summary lists both addresses, and the button comes back.
TEST_F(DownloadTest, UnwritableFolderFailsEveryTransfer)
{
    serve_bytes("/files/a.pdf", "%PDF-A");
    serve_bytes("/files/b.pdf", "%PDF-B");
    const QString links = book("a", R"("A")", "/files/a.pdf") + "\n" + book("b", R"("B")", "/files/b.pdf");
    // A folder that is a plain file: nothing can be created in it, even by root.
    const QString not_a_folder = in_folder("plain-file");
    ASSERT_TRUE(write_file(not_a_folder, "x"));
    dialogs.folders.push_back(not_a_folder);

    run_batch(links);

    const std::vector<Box> summaries = dialogs.boxes_titled(kDone);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].kind, "warning");
    EXPECT_TRUE(summaries[0].text.startsWith(QStringLiteral("文件已下载到：") + not_a_folder + "\n以下链接下载失败：\n"));
    EXPECT_TRUE(summaries[0].text.contains(QString::fromStdString(server.url("/files/a.pdf"))));
    EXPECT_TRUE(summaries[0].text.contains(QString::fromStdString(server.url("/files/b.pdf"))));
    EXPECT_TRUE(view.button.back());
}

// Names are compared without regard to case, because Book.pdf and book.pdf are one file on some
// file systems. Each file keeps its own spelling and takes the next number: Book, book, Book
// become Book.pdf, book (2).pdf and Book (3).pdf.
TEST_F(DownloadTest, SameTitlesGoToFilesOfTheirOwn)
{
    QStringList links;
    for (int i = 0; i < 3; ++i) {
        const std::string id = "dup" + std::to_string(i);
        serve_bytes("/files/" + id + ".pdf", "%PDF-" + id);
        links.push_back(book(id, i == 1 ? R"("book")" : R"("Book")", "/files/" + id + ".pdf"));
    }
    dialogs.folders.push_back(folder.path());

    run_batch(links.join("\n"));

    EXPECT_EQ(read_all(in_folder("Book.pdf")), "%PDF-dup0");
    EXPECT_EQ(read_all(in_folder("book (2).pdf")), "%PDF-dup1");
    EXPECT_EQ(read_all(in_folder("Book (3).pdf")), "%PDF-dup2");
    EXPECT_EQ(dialogs.boxes_titled(kDone).size(), 1u);
}

TEST_F(DownloadTest, OneSummaryAfterTheLastLinkEvenWhenEarlyTransfersEndFirst)
{
    // The first file arrives at once; the second link is resolved only once that file is whole in
    // its folder (a gate), so the early transfer has ended before the last link is known.
    serve_bytes("/files/fast.pdf", "%PDF-FAST");
    serve_bytes("/files/late.pdf", "%PDF-LATE");
    const QString fast = book("fast", R"("fast")", "/files/fast.pdf");
    // Document and link are written by hand because the answer has to wait for the first file.
    const std::string late_document = R"({"title":"late","ti_items":[{"lc_ti_format":"pdf","ti_storages":[")"
        + server.url("/files/late.pdf") + R"("]}]})";
    const QString fast_path = in_folder("fast.pdf");
    handle("/zxx/ndrv2/resources/tch_material/details/late.json",
           [late_document, fast_path](const httplib::Request&, httplib::Response& response) {
               test::wait_until([&fast_path] { return QFileInfo::exists(fast_path); });
               response.set_content(late_document, "application/json");
           });
    const QString late = QStringLiteral(
        "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=late");
    dialogs.folders.push_back(folder.path());
    // Starts as false, so the check below also fails if no summary appears.
    bool late_there_at_summary = false;
    // The folder is inspected at the moment the summary opens. Looking after the batch would not
    // tell whether the box came too early, as late.pdf would be there by then either way.
    dialogs.on_box = [&](const Box& box) {
        if (box.title == kDone)
            late_there_at_summary = QFileInfo::exists(in_folder("late.pdf"));
    };

    run_batch(fast + "\n" + late);

    EXPECT_EQ(dialogs.boxes_titled(kDone).size(), 1u);
    EXPECT_TRUE(late_there_at_summary);
    EXPECT_EQ(downloader->records().size(), 2u);
}

// Sixteen files of 1 MB each put load on the shared progress figures. Any lost or doubled chunk
// would show in the final total of 16.0 MB or as a step back on the way.
TEST_F(DownloadTest, ManyConcurrentTransfersEndOnExactFigures)
{
    constexpr int kFiles = 16;
    QStringList links;
    std::vector<std::string> bodies;
    for (int i = 0; i < kFiles; ++i) {
        const std::string id = "many" + std::to_string(i);
        bodies.push_back(pdf_bytes(1 << 20, 100 + i));
        serve_bytes("/files/" + id + ".pdf", bodies.back());
        links.push_back(book(id, "\"" + id + "\"", "/files/" + id + ".pdf"));
    }
    dialogs.folders.push_back(folder.path());

    run_batch(links.join("\n"));

    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(read_all(in_folder(QStringLiteral("many%1.pdf").arg(i))), QByteArray::fromStdString(bodies[i]));
    EXPECT_EQ(dialogs.boxes_titled(kDone).size(), 1u);
    // Bytes shown never go back, although many threads publish at once.
    expect_sane_progress(view, kFiles);
    ASSERT_GE(view.progress.size(), 2u);
    const QString last = view.progress[view.progress.size() - 2].second;
    EXPECT_TRUE(last.startsWith("16.0 MB/16.0 MB (100.00%) 已下载 ")) << qPrintable(last);
    EXPECT_FALSE(view.off_ui_thread || dialogs.off_ui_thread);
}

TEST_F(DownloadTest, LinksResolveAFewAtATimeButEverythingShownKeepsTheirOrder)
{
    // The details documents come from a server of their own, each after a while; the first one
    // last, so that later links resolve before it. Links 2 and 4 have no document.
    RawTlsServer documents;
    // Only the details documents move to the separate server; the storage addresses inside them
    // still point to the fixture's server. Its connection count therefore measures link resolution
    // alone.
    endpoints.file_host = documents.host();
    constexpr int kLinks = 12;
    QStringList links;
    for (int i = 0; i < kLinks; ++i) {
        const std::string id = "o" + std::to_string(i);
        links.push_back(QString::fromStdString(
            "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=" + id));
        if (i == 2 || i == 4)
            continue;
        // Links 0, 1 and 3 share a title apart from case, so the numbers in their file names
        // reveal the order in which names were given out. The other titles are unique.
        const std::string title = i == 0 || i == 1 ? "Book" : i == 3 ? "book" : id;
        const std::string document = R"({"title":")" + title + R"(","ti_items":[{"lc_ti_format":"pdf","ti_storages":[")"
            + server.url("/files/" + id + ".pdf") + R"("]}]})";
        serve_bytes("/files/" + id + ".pdf", "%PDF-" + id);
        // Nothing, a pause, then the whole answer.
        documents.answer("/zxx/ndrv2/resources/tch_material/details/" + id + ".json",
                         {{"", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(document.size()) + "\r\n\r\n" + document},
                          std::chrono::milliseconds(i == 0 ? 1500 : 600),
                          RawTlsServer::Ending::keep_alive});
    }
    dialogs.folders.push_back(folder.path());

    run_batch(links.join("\n"));

    // The answer for o1 comes after 600 ms and the one for o0 after 1500 ms, yet o0 gets the plain
    // name. Naming by arrival would have given Book.pdf to o1.
    EXPECT_EQ(read_all(in_folder("Book.pdf")), "%PDF-o0");
    EXPECT_EQ(read_all(in_folder("Book (2).pdf")), "%PDF-o1");
    EXPECT_EQ(read_all(in_folder("book (3).pdf")), "%PDF-o3");
    const std::vector<Box> warnings = dialogs.boxes_titled(QStringLiteral("警告"));
    ASSERT_EQ(warnings.size(), 1u);
    // The unresolved lines appear in the order of the input, link 2 before link 4, whichever
    // lookup ended first.
    EXPECT_EQ(warnings[0].text, QStringLiteral("以下“行”无法解析：\n") + links[2] + "\n" + links[4]);
    EXPECT_EQ(dialogs.boxes_titled(kDone).size(), 1u);
    // Twelve links less the two without a document leave ten records.
    EXPECT_EQ(downloader->records().size(), static_cast<std::size_t>(kLinks - 2));
    // One request per link, so the two unanswered lookups are not repeated.
    EXPECT_EQ(documents.requests().size(), static_cast<std::size_t>(kLinks));
    EXPECT_GE(documents.most_connections(), 2);
    // Resolved side by side (more than one connection open at once), never more than the limit.
    EXPECT_LE(documents.most_connections(), downloads::Downloader::kConcurrentResolutions);
}

}  // namespace
}  // namespace venquil::test
