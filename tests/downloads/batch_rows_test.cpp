/*
 * Runs whole batches through a downloader against the fixture's local server and checks what each
 * link's row, the folder and the summary box show at the end. Server handlers that hold their
 * answer pin a transfer or a link in mid-flight, so that cancel, pause and retry meet a known
 * state. Tests that act during a batch start it on a worker, poll snapshots until the wanted state
 * shows, act, release the handlers, and then wait for the workers and run the UI events before
 * checking. Later fixtures put in a downloader of their own, to make the start of transfers fail
 * or to record each file's end as it is told.
 */
#include "download_fixture.h"

#include <algorithm>
#include <condition_variable>

namespace venquil::test {
namespace {

using downloads::FileRow;
using downloads::FileState;

// The title by which the tests find a batch's summary; the number of boxes bearing it is the
// number of times a batch or a retry reported its end.
const QString kDone = QStringLiteral("下载完成");

// A file that sends its first piece and then holds the connection until released, as a slow
// server would; a transfer stopped by the user ends it early. The server's threads share the
// gate, so that one still waking after the test has ended finds it alive.
class HeldFiles {
public:
    // May serve several files at once: each request sends its own first piece, and all of them
    // then wait on the one gate.
    Handler handler()
    {
        // The handler captures a copy of the shared pointer and not this, so it stays valid on a
        // server thread after the HeldFiles object is gone.
        return [gate = gate_](const httplib::Request&, httplib::Response& response) {
            // The announced length is 1048576 bytes, far more than is ever sent, so the client
            // goes on expecting data. The provider is called first with offset 0 and then with
            // offset 200000, where it holds.
            response.set_content_provider(1 << 20, "application/pdf", [gate](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0) {
                    // Five bytes of signature and 199995 of filler make exactly 200000, the figure
                    // a test can wait for to know that the whole first piece has arrived.
                    const std::string part = "%PDF-" + std::string(200000 - 5, 'h');
                    sink.write(part.data(), part.size());
                    return true;
                }
                std::unique_lock lock(gate->mutex);
                // The time limit keeps a server thread from hanging for good if nothing releases
                // the gate. Released or timed out, the provider then returns false, so such a file
                // never comes whole.
                gate->released.wait_for(lock, std::chrono::seconds(10), [&] { return gate->release; });
                return false;
            });
        };
    }
    ~HeldFiles()
    {
        {
            // The flag is set under the mutex: otherwise a waiter that has just found it false but
            // is not yet asleep could miss the notification and sit out its ten seconds.
            std::lock_guard lock(gate_->mutex);
            gate_->release = true;
        }
        gate_->released.notify_all();
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// Holds an answer until opened; the server's threads share it, and it opens when the test ends.
class AnswerGate {
public:
    // One gate can hold any number of requests. Once it is open it stays open, so later requests
    // to the same handler are answered without a wait.
    Handler holding(std::string body, std::string type)
    {
        return [state = state_, body = std::move(body), type = std::move(type)](const httplib::Request&,
                                                                                 httplib::Response& response) {
            {
                std::unique_lock lock(state->mutex);
                // Counted and announced before the wait, so holds() can only see a request that
                // has already reached the server.
                ++state->waiting;
                state->changed.notify_all();
                // This wait has no time limit; it relies on open(), which the destructor calls as
                // well, so a test that leaves early on a failed assertion still lets the server
                // thread go.
                state->changed.wait(lock, [&] { return state->open; });
            }
            response.set_content(body, type);
        };
    }
    // Waits until a request is held (the UI thread's events run meanwhile).
    bool holds()
    {
        // The mutex is taken anew for each poll and not across the whole wait; held throughout, it
        // would keep the handler from ever counting its request.
        return wait_until([this] {
            std::lock_guard lock(state_->mutex);
            return state_->waiting > 0;
        });
    }
    // May be called more than once: the flag only goes from false to true, so the destructor's
    // call after a test's own changes nothing.
    void open()
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->open = true;
        }
        state_->changed.notify_all();
    }
    ~AnswerGate() { open(); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        // Requests that have arrived so far. It is never lowered, so holds() remains true after
        // the gate has opened.
        int waiting = 0;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class BatchRowsTest : public DownloadTest {
protected:
    // Each call takes a fresh copy, so checks that must agree with each other should use one
    // stored result. It reads the fixture's own downloader; a test that makes another one must ask
    // that one for its snapshot.
    std::vector<FileRow> rows() const { return downloader->snapshot().rows; }

    // The index is checked on each poll because the rows may not exist yet just after the batch
    // was started. Polling can miss a state that passes quickly, so wait for states that last or
    // that a held handler keeps in place.
    bool row_reaches(std::size_t index, FileState state)
    {
        return wait_until([&] {
            const std::vector<FileRow> now = rows();
            return index < now.size() && now[index].state == state;
        });
    }

    // Returns while the batch is still running, so the test can cancel or pause it. The worker
    // reads view.links itself, so leave that alone until the batch has taken its lines, and call
    // workers_done() before the final checks.
    void press_download(const QString& links)
    {
        view.links = links;
        workers.spawn()([this] { downloader->download(downloads::link_lines(view.links)); });
    }
};

TEST_F(BatchRowsTest, OneRowPerLinkInLinkOrderWithItsOutcome)
{
    const std::string bytes = pdf_bytes(300000, 1);
    serve_bytes("/files/ok.pdf", bytes);
    // This book resolves and fails only when its file is fetched, so its row below has a title and
    // a save path; the line that is no link has neither.
    serve_bytes("/files/missing.pdf", "<html>no</html>", 404);
    const QString ok = book("ok", R"("语文")", "/files/ok.pdf");
    const QString missing = book("missing", R"("数学")", "/files/missing.pdf");
    dialogs.folders.push_back(folder.path());

    run_batch(ok + "\nnot-a-link\n" + missing);

    const downloads::BatchSnapshot snapshot = downloader->snapshot();
    EXPECT_FALSE(snapshot.running);
    ASSERT_EQ(snapshot.rows.size(), 3u);
    // Three different outcomes in one batch, compared by position: a row keeps the place of its
    // line however early or late its file ends.
    const struct {
        QString link;
        QString title;
        QString file;
        FileState state;
        std::uint64_t downloaded;
    } expected[] = {
        {ok, QStringLiteral("语文"), in_folder("语文.pdf"), FileState::finished, bytes.size()},
        {QStringLiteral("not-a-link"), QString(), QString(), FileState::unresolvable, 0},
        {missing, QStringLiteral("数学"), in_folder("数学.pdf"), FileState::failed, 0},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(snapshot.rows[i].page_link, expected[i].link);
        EXPECT_EQ(snapshot.rows[i].title, expected[i].title);
        EXPECT_EQ(snapshot.rows[i].save_path, expected[i].file);
        EXPECT_EQ(snapshot.rows[i].state, expected[i].state);
        EXPECT_EQ(snapshot.rows[i].downloaded, expected[i].downloaded);
    }
    // Counts openings of the list, which must not grow with the number of links.
    EXPECT_EQ(view.download_lists, 1) << "the list opens once per batch";
}

TEST_F(BatchRowsTest, ALinkToABookAlreadyInTheBatchIsLeftOut)
{
    const std::string chinese = pdf_bytes(200000, 11);
    const std::string maths = pdf_bytes(210000, 12);
    serve_bytes("/files/a.pdf", chinese);
    serve_bytes("/files/b.pdf", maths);
    const QString a = book("a", R"("语文")", "/files/a.pdf");
    const QString b = book("b", R"("数学")", "/files/b.pdf");
    dialogs.folders.push_back(folder.path());
    // The same book with other parameters in another order, and inside chat text.
    const QString reordered = QStringLiteral("https://portal.venquil.com/tchMaterial/detail?catalogType=tchMaterial&contentId=a"
                                             "&subCatalog=tchMaterial&contentType=assets_document");
    // The link stands in the middle of a sentence and carries an extra parameter; the content id
    // alone has to show that it is book a again.
    const QString chat = QStringLiteral("老师：这本是 ") + a + QStringLiteral("&catalogType=tchMaterial 请下载");

    run_batch(QStringList{a, b, reordered, chat, b}.join(QLatin1Char('\n')));

    const std::vector<FileRow> now = rows();
    ASSERT_EQ(now.size(), 5u);
    const FileState expected[] = {FileState::finished, FileState::finished, FileState::duplicate, FileState::duplicate,
                                  FileState::duplicate};
    for (std::size_t i = 0; i < now.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(now[i].state, expected[i]);
    }
    EXPECT_EQ(downloads::state_text(now[2]), QStringLiteral("重复，已跳过"));
    EXPECT_EQ(folder_entries(), (QStringList{"数学.pdf", "语文.pdf"}));
    // Book a is named three times and b twice, yet each details document is asked for once: a
    // repeat is recognised from its link, before anything is fetched for it.
    EXPECT_EQ(requests_of("/zxx/ndrv2/resources/tch_material/details/a.json"), 1);
    EXPECT_EQ(requests_of("/zxx/ndrv2/resources/tch_material/details/b.json"), 1);
    // Left-out lines are no files of the batch: the summary counts two, and warns of nothing.
    const std::vector<Box> summaries = dialogs.boxes_titled(kDone);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].kind, "information");
    EXPECT_EQ(summaries[0].text, QStringLiteral("文件已下载到：") + folder.path());
    EXPECT_TRUE(dialogs.boxes_titled(QStringLiteral("警告")).empty());
}

TEST_F(BatchRowsTest, AnUnresolvableRowSaysWhy)
{
    const std::string details = "/zxx/ndrv2/resources/tch_material/details/";
    handle(details + "busy.json", [](const httplib::Request&, httplib::Response& response) {
        response.status = 502;
        response.set_content("<html>bad gateway</html>", "text/html");
    });
    // A well-formed answer with status 200 but no items. The row therefore quotes 200, as the
    // server itself reported no error.
    handle(details + "nopdf.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"title":"t","ti_items":[]})", "application/json");
    });
    const QString page = QStringLiteral("https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=");
    // One line for each way of not resolving: a page of another kind, an id for which this test
    // sets up no document, a server error, and a document without a pdf. Rows follow line order,
    // so row i is checked against case i.
    const struct {
        QString line;
        const char* row;
    } cases[] = {
        {QStringLiteral("https://portal.venquil.com/home"), "无法解析：不是教材页面"},
        {page + "gone", "无法解析：找不到这本教材"},
        {page + "busy", "无法解析：服务器返回 502"},
        {page + "nopdf", "无法解析：服务器返回 200"},
    };
    QStringList lines;
    for (const auto& c : cases)
        lines << c.line;
    dialogs.folders.push_back(folder.path());

    run_batch(lines.join(QLatin1Char('\n')));

    const std::vector<FileRow> now = rows();
    ASSERT_EQ(now.size(), std::size(cases));
    for (std::size_t i = 0; i < now.size(); ++i) {
        SCOPED_TRACE(cases[i].row);
        EXPECT_EQ(now[i].state, FileState::unresolvable);
        EXPECT_EQ(downloads::state_text(now[i]), QString::fromUtf8(cases[i].row));
    }
    // The warning keeps its text.
    const std::vector<Box> warnings = dialogs.boxes_titled(QStringLiteral("警告"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, QStringLiteral("以下“行”无法解析：\n") + lines.join(QLatin1Char('\n')));
}

TEST_F(BatchRowsTest, CancelOneLetsTheRestFinishWithOneSummary)
{
    HeldFiles held;
    handle("/files/held.pdf", held.handler());
    const std::string bytes = pdf_bytes(400000, 2);
    serve_bytes("/files/quick.pdf", bytes);
    const QString slow = book("held", R"("慢")", "/files/held.pdf");
    const QString quick = book("quick", R"("快")", "/files/quick.pdf");
    dialogs.folders.push_back(folder.path());
    // An older file already stands under the name of the book to be cancelled. Its unchanged
    // content at the end shows that a partial download does not reach the target.
    ASSERT_TRUE(write_file(in_folder("慢.pdf"), "OLD"));

    press_download(slow + "\n" + quick);
    // The quick file has to be finished first, so that the cancel can only concern the held one
    // and the summary has one of each.
    ASSERT_TRUE(row_reaches(1, FileState::finished));
    // 200000 is the whole first piece. From here the server is silent, and the transfer has no
    // incoming data to wake it when the cancel comes.
    ASSERT_TRUE(wait_until([&] { return rows()[0].downloaded >= 200000; }));
    const std::uint64_t batch = downloader->snapshot().batch;
    // The batch number goes with the row index, so that a late action cannot hit the same row of a
    // newer batch.
    downloader->cancel(batch, 0);
    // The held connection sends nothing more: the cancel is seen while it is idle.
    workers_done();
    QCoreApplication::processEvents();

    const std::vector<FileRow> now = rows();
    EXPECT_EQ(now[0].state, FileState::cancelled);
    EXPECT_EQ(now[1].state, FileState::finished);
    EXPECT_EQ(read_all(in_folder("快.pdf")), QByteArray::fromStdString(bytes));
    EXPECT_EQ(read_all(in_folder("慢.pdf")), QByteArray("OLD")) << "a cancelled file leaves the old one alone";
    const std::vector<Box> summaries = dialogs.boxes_titled(kDone);
    // One box for the whole batch: the cancel of a single row must not bring a summary of its own.
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].kind, "information") << "a cancelled file is not a failure";
    EXPECT_EQ(summaries[0].text, QStringLiteral("文件已下载到：") + folder.path() + QStringLiteral("\n已取消 1 个文件"));
    EXPECT_TRUE(view.download_enabled());
}

TEST_F(BatchRowsTest, CancelAllStopsRunningAndWaitingFiles)
{
    HeldFiles held;
    handle("/files/held.pdf", held.handler());
    QString links;
    // The three books share one file address but have different ids, so they count as three files
    // and not as duplicates.
    for (int i = 0; i < 3; ++i)
        links += book("h" + std::to_string(i), "\"书" + std::to_string(i) + "\"", "/files/held.pdf") + "\n";
    dialogs.folders.push_back(folder.path());

    press_download(links);
    // Every row must have received bytes before the cancel, so each one has a started transfer to
    // stop. This needs at least three transfers to be allowed at a time.
    ASSERT_TRUE(wait_until([&] {
        const std::vector<FileRow> now = rows();
        return now.size() == 3 && std::all_of(now.begin(), now.end(), [](const FileRow& r) { return r.downloaded > 0; });
    }));
    downloader->cancel_all(downloader->snapshot().batch);
    workers_done();
    QCoreApplication::processEvents();

    for (const FileRow& row : rows())
        EXPECT_EQ(row.state, FileState::cancelled) << row.title.toStdString();
    // An empty folder also means that the pieces already received, 200000 bytes for each book,
    // have left nothing behind.
    EXPECT_TRUE(folder_entries().isEmpty()) << qPrintable(folder_entries().join(", "));
    const std::vector<Box> summaries = dialogs.boxes_titled(kDone);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_TRUE(summaries[0].text.endsWith(QStringLiteral("已取消 3 个文件")));
    EXPECT_TRUE(view.download_enabled());
}

// A link that is slow to resolve holds back no file named before it: a freed slot goes to the
// next named file at once.
TEST_F(BatchRowsTest, AFileNamedBeforeASlowLinkTakesTheFreedSlot)
{
    // With a single slot the second file can start only after the first has given its slot back,
    // which makes the moment of the handover visible.
    downloader->set_concurrent_transfers(1);
    AnswerGate first_file;
    AnswerGate slow_details;
    const std::string bytes = pdf_bytes(100000, 21);
    handle("/files/first.pdf", first_file.holding(bytes, "application/pdf"));
    serve_bytes("/files/second.pdf", bytes);
    serve_bytes("/files/third.pdf", bytes);
    const QString first = book("first", R"("一")", "/files/first.pdf");
    const QString second = book("second", R"("二")", "/files/second.pdf");
    const QString third = book("third", R"("三")", "/files/third.pdf");
    const std::string document = R"({"title":"三","ti_items":[{"lc_ti_format":"pdf","ti_storages":[")"
        + server.url("/files/third.pdf") + R"("]}]})";
    // Set after book() has been called for the same id, so that this held answer is the one
    // served; the wait on slow_details below confirms it.
    handle("/zxx/ndrv2/resources/tch_material/details/third.json", slow_details.holding(document, "application/json"));
    dialogs.folders.push_back(folder.path());

    press_download(first + "\n" + second + "\n" + third);
    ASSERT_TRUE(first_file.holds()) << "the first file holds the only slot";
    // Both gates must be holding before the first is opened. Otherwise the third link might
    // already be resolved when the slot comes free, and the test would prove nothing.
    ASSERT_TRUE(slow_details.holds());
    first_file.open();

    EXPECT_TRUE(row_reaches(1, FileState::finished)) << "the second file went while the third link resolved";
    // The third row still resolving shows that the second file did not simply wait for the link to
    // be answered.
    EXPECT_EQ(rows()[2].state, FileState::resolving);
    // Must come before workers_done(): the held answer has no time limit of its own, and the batch
    // cannot end without it.
    slow_details.open();
    workers_done();
    EXPECT_TRUE(row_reaches(2, FileState::finished));
    EXPECT_EQ(read_all(in_folder("三.pdf")), QByteArray::fromStdString(bytes));
}

TEST_F(BatchRowsTest, ABigBatchTransfersAFewFilesAtATimeAndTheRestWait)
{
    HeldFiles held;
    handle("/files/held.pdf", held.handler());
    // Four more than the limit, so that exactly four files are left over whatever the limit is set
    // to.
    constexpr int files = downloads::Downloader::kConcurrentTransfers + 4;
    QString links;
    for (int i = 0; i < files; ++i)
        links += book("m" + std::to_string(i), "\"册" + std::to_string(i) + "\"", "/files/held.pdf") + "\n";
    dialogs.folders.push_back(folder.path());

    press_download(links);
    const auto count = [&](FileState state) {
        const std::vector<FileRow> now = rows();
        return std::count_if(now.begin(), now.end(), [&](const FileRow& r) { return r.state == state; });
    };
    // Waits for received bytes and not for a state, so all slots are known to be taken by
    // transfers that are really running.
    ASSERT_TRUE(wait_until([&] {
        const std::vector<FileRow> now = rows();
        return std::count_if(now.begin(), now.end(), [](const FileRow& r) { return r.downloaded > 0; })
            == downloads::Downloader::kConcurrentTransfers;
    }));
    // Past the limit nothing starts while the first files are held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count(FileState::downloading), downloads::Downloader::kConcurrentTransfers);
    // A file beyond the limit may have its link still resolving or may already be waiting for a
    // slot, so the two are added up: four waiting, or three waiting and one resolving, are equally
    // right.
    EXPECT_EQ(count(FileState::waiting) + count(FileState::resolving), 4);

    // Waiting files are cancelled as well as running ones, and the batch still ends.
    downloader->cancel_all(downloader->snapshot().batch);
    workers_done();
    QCoreApplication::processEvents();
    // All files count as cancelled, the held ones and the four that never got a slot alike.
    EXPECT_EQ(count(FileState::cancelled), files);
    ASSERT_EQ(dialogs.boxes_titled(kDone).size(), 1u);
    EXPECT_TRUE(dialogs.boxes_titled(kDone)[0].text.endsWith(QStringLiteral("已取消 %1 个文件").arg(files)));
    EXPECT_TRUE(view.download_enabled());
}

TEST_F(BatchRowsTest, RetryFetchesOnlyTheFailedBooksAgainWhereTheyWereMeantToGo)
{
    const std::string good = pdf_bytes(200000, 3);
    const std::string late = pdf_bytes(250000, 4);
    serve_bytes("/files/good.pdf", good);
    // Atomic because the handler runs on the server's threads.
    std::atomic<int> flaky_calls{0};
    handle("/files/flaky.pdf", [&](const httplib::Request&, httplib::Response& response) {
        // Not found at first (not worth another attempt within the batch), there later.
        if (flaky_calls++ == 0) {
            response.status = 404;
            response.set_content("missing", "text/plain");
        } else {
            // From the second request on the book is there, so a retry that asks for it succeeds.
            response.set_content(late, "application/pdf");
        }
    });
    // Same titles: the retried book must keep its own name, not take the first one's.
    const QString first = book("good", R"("同名")", "/files/good.pdf");
    // As the first book takes 同名.pdf, this one is given 同名 (2).pdf in the first batch, and the
    // retry has to write to that same name.
    const QString second = book("flaky", R"("同名")", "/files/flaky.pdf");
    dialogs.folders.push_back(folder.path());
    run_batch(first + "\n" + second);
    // Taken before the retry, as the base for the later counts: one successful retry adds exactly
    // one request, and everything after it must add none.
    const int failed_before = requests_of("/files/flaky.pdf");
    ASSERT_GE(failed_before, 1);
    ASSERT_EQ(rows().at(1).state, FileState::failed);
    const std::uint64_t batch = downloader->snapshot().batch;

    downloader->retry_failed(batch);
    workers_done();
    QCoreApplication::processEvents();

    // In place: the same batch and its rows, the failed one now whole, the other as it was.
    const downloads::BatchSnapshot retried = downloader->snapshot();
    EXPECT_EQ(retried.batch, batch);
    ASSERT_EQ(retried.rows.size(), 2u);
    EXPECT_EQ(retried.rows[0].page_link, first);
    EXPECT_EQ(retried.rows[0].state, FileState::finished);
    EXPECT_EQ(retried.rows[0].downloaded, good.size());
    EXPECT_EQ(retried.rows[1].page_link, second);
    EXPECT_EQ(retried.rows[1].state, FileState::finished);
    EXPECT_EQ(retried.rows[1].downloaded, late.size());
    EXPECT_EQ(requests_of("/files/good.pdf"), 1) << "the whole book is not fetched again";
    EXPECT_EQ(read_all(in_folder("同名.pdf")), QByteArray::fromStdString(good));
    EXPECT_EQ(read_all(in_folder("同名 (2).pdf")), QByteArray::fromStdString(late));
    EXPECT_EQ(dialogs.folder_questions, 1) << "the retry asks no question";
    // One summary from the batch and one from the retry, which reports its own end although it
    // stays in the same batch.
    EXPECT_EQ(dialogs.boxes_titled(kDone).size(), 2u);
    EXPECT_TRUE(view.download_enabled());

    // Nothing failed is left: a second retry does nothing.
    downloader->retry_failed(batch);
    workers_done();
    EXPECT_EQ(requests_of("/files/flaky.pdf"), failed_before + 1);

    // Actions for a batch that is no longer the current one do nothing.
    dialogs.folders.push_back(folder.path());
    run_batch(first);
    const std::uint64_t next = downloader->snapshot().batch;
    // The checks that follow mean something only if the new batch has a number of its own, so the
    // test stops here if it has not.
    ASSERT_NE(next, batch);
    downloader->retry_failed(batch);
    downloader->cancel_all(batch);
    workers_done();
    EXPECT_EQ(downloader->snapshot().batch, next);
    EXPECT_EQ(requests_of("/files/flaky.pdf"), failed_before + 1);
}

}  // namespace
}  // namespace venquil::test

namespace venquil::test {
namespace {

using downloads::FileRow;
using downloads::FileState;

// A downloader of the fixture's services whose transfers go to spawn instead of the pool.
class OwnSpawnTest : public BatchRowsTest {
protected:
    // Only the start of transfers is replaced; the batch's other work still goes to the fixture's
    // pool, so workers_done() waits for it. The result is separate from the fixture's downloader,
    // so use its own snapshot() and not rows().
    std::unique_ptr<downloads::Downloader> downloader_with(downloads::Downloader::Spawn spawn)
    {
        return std::make_unique<downloads::Downloader>(session, endpoints, tokens, ui, front, "Linux",
                                                       workers.spawn(), std::move(spawn));
    }
    // Books whose files are served; their page links, one per line.
    QString books(int count)
    {
        QString links;
        for (int i = 0; i < count; ++i) {
            const std::string id = "n" + std::to_string(i);
            serve_bytes("/files/" + id + ".pdf", "%PDF-" + id);
            // Each link ends with a newline, so the text has an empty last piece; it makes no row,
            // as three books give three rows below.
            links += book(id, "\"书" + std::to_string(i) + "\"", "/files/" + id + ".pdf") + "\n";
        }
        return links;
    }
};

// A slot belongs to the transfer it admits: a transfer that the spawn drops gives it back, and
// the batch goes on past the limit and ends.
TEST_F(OwnSpawnTest, ABatchWhoseSpawnNeverRunsItsTransfersStillEnds)
{
    // More files than slots is the point here. If a dropped transfer kept its slot, the first ones
    // would use up the limit, the last four would never be admitted and the batch would not end.
    constexpr int files = downloads::Downloader::kConcurrentTransfers + 4;
    std::atomic<int> dropped{0};
    // The function is destroyed when the lambda returns, without ever having been called, so its
    // destruction is the only sign that the transfer will not run.
    const auto dropping = downloader_with([&dropped](std::function<void()>) { ++dropped; });
    view.links = books(files);
    dialogs.folders.push_back(folder.path());

    workers.spawn()([&] { dropping->download(downloads::link_lines(view.links)); });
    workers_done();
    QCoreApplication::processEvents();

    // Equal to the number of files: the batch went on offering transfers after the first slots had
    // come back.
    EXPECT_EQ(dropped.load(), files);
    const downloads::BatchSnapshot after = dropping->snapshot();
    EXPECT_FALSE(after.running);
    for (const FileRow& row : after.rows) {
        EXPECT_EQ(row.state, FileState::failed);
        EXPECT_EQ(downloads::reason_text(row.reason), QStringLiteral("未能开始下载"));
    }
    const std::vector<Box> summaries = dialogs.boxes_titled(kDone);
    ASSERT_EQ(summaries.size(), 1u);
    // The reason stands in the summary once for each file, so none of them has dropped out of the
    // report.
    EXPECT_EQ(summaries[0].text.count(QStringLiteral("未能开始下载")), files);
    EXPECT_TRUE(view.download_enabled());
    EXPECT_EQ(requests_of("/files/n0.pdf"), 0);
}

// A dependency that throws on the batch's worker (here the spawn, as when no thread can be
// made): told on stderr, and the batch ends as a failure with its summary and the button back.
TEST_F(OwnSpawnTest, AnExceptionOnTheBatchWorkerEndsTheBatchAsAFailure)
{
    // Throws in the call that should start the transfer, on the batch's own worker, where no
    // transfer exists yet that could record the failure.
    const auto throwing = downloader_with([](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
    });
    const QString links = books(3);
    view.links = links;
    dialogs.folders.push_back(folder.path());

    // The capture has to begin before the worker starts and be read after workers_done(), or the
    // message could be missed.
    testing::internal::CaptureStderr();
    workers.spawn()([&] { throwing->download(downloads::link_lines(view.links)); });
    workers_done();
    QCoreApplication::processEvents();
    const std::string told = testing::internal::GetCapturedStderr();

    EXPECT_NE(told.find("a download batch failed: no thread"), std::string::npos) << told;
    const downloads::BatchSnapshot after = throwing->snapshot();
    EXPECT_FALSE(after.running) << "so that 重试失败项 can fetch them again";
    ASSERT_EQ(after.rows.size(), 3u);
    // Row 0 was being started when the exception came, so it has the reason of a transfer that did
    // not start. Rows 1 and 2 were never reached and take the reason of the batch's failure.
    EXPECT_EQ(downloads::reason_text(after.rows[0].reason), QStringLiteral("未能开始下载"));
    EXPECT_EQ(downloads::reason_text(after.rows[1].reason), QStringLiteral("程序出错"));
    EXPECT_EQ(downloads::reason_text(after.rows[2].reason), QStringLiteral("程序出错"));
    for (const FileRow& row : after.rows)
        EXPECT_TRUE(downloads::can_retry(row));
    const std::vector<Box> summaries = dialogs.boxes_titled(kDone);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].kind, "warning");
    // The third link is one that was never offered to the spawn; the summary still names it, with
    // its reason in full-width brackets.
    EXPECT_TRUE(summaries[0].text.contains(links.split('\n')[2] + QStringLiteral("（程序出错）"))) << qPrintable(summaries[0].text);
    EXPECT_TRUE(view.download_enabled());
}

// A batch in which no transfer started is over all the same: 重试失败项 fetches its
// unresolvable links again.
TEST_F(BatchRowsTest, RetryAfterABatchInWhichNothingStarted)
{
    // The first link's document is held until the second row is cancelled, and then missing.
    std::mutex gate_mutex;
    std::condition_variable gate;
    // Guarded by gate_mutex. It stays true after the first release, so the retry's request for the
    // same document is answered without a wait.
    bool release = false;
    // Chooses the document's answer: missing during the batch, present for the retry. The handler
    // reads it on a server thread, hence atomic.
    std::atomic<bool> there{false};
    const std::string document = R"({"title":"后来","ti_items":[{"lc_ti_format":"pdf","ti_storages":[")"
        + server.url("/files/later.pdf") + R"("]}]})";
    handle("/zxx/ndrv2/resources/tch_material/details/later.json", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(gate_mutex);
        gate.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        if (there) {
            response.set_content(document, "application/json");
        } else {
            response.status = 404;
            response.set_content("missing", "text/plain");
        }
    });
    serve_bytes("/files/later.pdf", "%PDF-later");
    const QString later = QStringLiteral(
        "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=later");
    const QString other = book("other", R"("别的")", "/files/other.pdf");
    dialogs.folders.push_back(folder.path());

    press_download(later + "\n" + other);
    ASSERT_TRUE(wait_until([&] { return rows().size() == 2; }));
    const std::uint64_t batch = downloader->snapshot().batch;
    // Done while the first link is still held: row 0 has no file address yet and row 1 is stopped
    // here, so the batch ends without a transfer.
    downloader->cancel(batch, 1);
    {
        std::lock_guard lock(gate_mutex);
        release = true;
    }
    gate.notify_all();
    workers_done();
    QCoreApplication::processEvents();
    ASSERT_EQ(rows()[0].state, FileState::unresolvable);
    ASSERT_EQ(rows()[1].state, FileState::cancelled);
    // The batch must count as over even though no transfer ended it; the retry below depends on
    // that.
    EXPECT_FALSE(downloader->snapshot().running);
    EXPECT_TRUE(view.download_enabled());

    // Switched before the retry, as the retry asks for the details document again and not only for
    // the file.
    there = true;
    downloader->retry_failed(batch);
    workers_done();
    QCoreApplication::processEvents();

    // In place: the unresolvable row is fetched in its row; the cancelled one stays cancelled.
    const downloads::BatchSnapshot retried = downloader->snapshot();
    EXPECT_EQ(retried.batch, batch);
    ASSERT_EQ(retried.rows.size(), 2u);
    EXPECT_EQ(retried.rows[0].state, FileState::finished);
    EXPECT_EQ(retried.rows[1].state, FileState::cancelled);
    EXPECT_EQ(read_all(in_folder("后来.pdf")), "%PDF-later");
}


// The window's front that also keeps each file's end as the batch tells it (on the UI thread).
class EndsFront final : public downloads::BatchFront {
public:
    // Keeps only a reference, so the window's front must outlive this object.
    explicit EndsFront(downloads::BatchFront& window) : window_(window) {}
    QString choose_folder() override { return window_.choose_folder(); }
    QString choose_save_path(const QString& name) override { return window_.choose_save_path(name); }
    void set_idle(bool idle) override { window_.set_idle(idle); }
    void progress(const downloads::ProgressFigures& figures) override { window_.progress(figures); }
    void unresolvable(const QStringList& links) override { window_.unresolvable(links); }
    void token_refused() override { window_.token_refused(); }
    void batch_ended(const downloads::BatchSummary& summary) override { window_.batch_ended(summary); }
    // The one call that is recorded here and not handed on to the window.
    void file_ended(const downloads::FileEnd& end) override { ends.emplace_back(end.index, end.outcome); }

    // In the order told, as pairs of row index and outcome. It has no lock: the ends arrive on the
    // UI thread, which is also the thread the tests read it from.
    std::vector<std::pair<std::size_t, downloads::FileOutcome>> ends;

private:
    downloads::BatchFront& window_;
};

// Replaces the fixture's downloader with one that reports to a recording front, while rows() and
// press_download() go on working because they use the same member.
class FileEndsTest : public BatchRowsTest {
protected:
    using Outcome = downloads::FileOutcome;
    using Ends = std::vector<std::pair<std::size_t, Outcome>>;

    FileEndsTest()
    {
        downloader.reset();
        downloads::TransferOptions options;
        options.resume_index = index_path();
        downloader = std::make_unique<downloads::Downloader>(session, endpoints, tokens, ui, told, "Linux",
                                                             workers.spawn(), workers.tasks(), std::move(options));
    }
    // The members of this class are destroyed before those of its base, so told would go while the
    // base's downloader still refers to it. The workers are therefore finished and the downloader
    // destroyed first, while told is alive.
    ~FileEndsTest() override
    {
        workers_done();
        downloader.reset();
    }
    // Counts ends and not files: a file that is paused and then cancelled adds two. The wait runs
    // the UI events that deliver them.
    bool told_ends(std::size_t count)
    {
        return wait_until([&] { return told.ends.size() >= count; });
    }

    // Initialised before the constructor's body runs, so it already exists when the new downloader
    // is given it.
    EndsFront told{front};
};

// Each file's end is told once, with its outcome, whatever the kind of end.
TEST_F(FileEndsTest, EveryKindOfEndIsToldOnce)
{
    // Whole with its validator, and up to date when asked with it.
    handle("/files/a.pdf", [](const httplib::Request& request, httplib::Response& response) {
        response.set_header("ETag", "\"a-1\"");
        // The first request brings no validator and gets the file with its ETag. In the second
        // batch the request carries that ETag and gets a 304 without a body.
        if (request.get_header_value("If-None-Match") == "\"a-1\"")
            response.status = 304;
        else
            response.set_content(pdf_bytes(5000, 3), "application/pdf");
    });
    serve_bytes("/files/b.pdf", "gone", 404);
    handle("/files/c.pdf", [](const httplib::Request&, httplib::Response& response) {
        response.status = 401;
        response.set_content("{\"code\":\"UNAUTHORIZED\"}", "application/json");
    });
    const QString saved = book("a", R"("甲")", "/files/a.pdf");
    const QString missing = book("b", R"("乙")", "/files/b.pdf");
    const QString refused = book("c", R"("丙")", "/files/c.pdf");
    const QString nothing = "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=none";
    dialogs.folders.push_back(folder.path());
    // The order of the lines gives the expected indices: 0 saved, 1 missing, 2 without a document,
    // 3 a repeat of 0, 4 refused with 401, which is an outcome apart from an ordinary failure.
    run_batch(QStringList{saved, missing, nothing, saved, refused}.join('\n'));
    QCoreApplication::processEvents();
    Ends ends = told.ends;
    // Files of one batch may end in any order, so the pairs are sorted by row index before the
    // comparison.
    std::sort(ends.begin(), ends.end());
    EXPECT_EQ(ends, (Ends{{0, Outcome::saved}, {1, Outcome::failed}, {2, Outcome::unresolvable},
                          {3, Outcome::duplicate}, {4, Outcome::refused}}));

    told.ends.clear();
    dialogs.folders.push_back(folder.path());
    run_batch(saved + "\n" + saved);
    QCoreApplication::processEvents();
    EXPECT_EQ(told.ends, (Ends{{1, Outcome::duplicate}, {0, Outcome::up_to_date}}));
}

// Ends are told as files end, not in row order; a paused file that is then cancelled ends twice.
TEST_F(FileEndsTest, EndsAreToldInTheOrderFilesEnd)
{
    AnswerGate first_file;
    HeldFiles held;
    handle("/files/first.pdf", first_file.holding(pdf_bytes(5000, 1), "application/pdf"));
    serve_bytes("/files/second.pdf", pdf_bytes(5000, 2));
    handle("/files/third.pdf", held.handler());
    const QString links = book("first", R"("一")", "/files/first.pdf") + "\n" + book("second", R"("二")", "/files/second.pdf")
        + "\n" + book("third", R"("三")", "/files/third.pdf");
    dialogs.folders.push_back(folder.path());
    press_download(links);
    ASSERT_TRUE(first_file.holds());
    // With the first file's answer held and the third file stuck after its first piece, only the
    // second can end, so the first recorded end has index 1.
    ASSERT_TRUE(told_ends(1));
    EXPECT_EQ(told.ends, (Ends{{1, Outcome::saved}}));

    // The pause must meet a running transfer; a file that is still resolving behaves differently,
    // as the next test shows.
    ASSERT_TRUE(row_reaches(2, FileState::downloading));
    const std::uint64_t batch = downloader->snapshot().batch;
    downloader->pause(batch, 2);
    // The paused end has to be told before the cancel is sent, so that the two are seen as
    // separate ends of row 2.
    ASSERT_TRUE(told_ends(2));
    downloader->cancel(batch, 2);
    ASSERT_TRUE(told_ends(3));
    // Opened last, so that row 0 ends after all the others although it was the first in the list.
    first_file.open();
    workers_done();
    QCoreApplication::processEvents();
    EXPECT_EQ(told.ends, (Ends{{1, Outcome::saved}, {2, Outcome::paused}, {2, Outcome::cancelled}, {0, Outcome::saved}}));
}

// A file paused and then cancelled while its link resolves has ended once, cancelled, and stays
// so once its link has named its book.
TEST_F(FileEndsTest, AFileCancelledWhileItResolvesEndsOnce)
{
    AnswerGate details;
    serve_bytes("/files/late.pdf", pdf_bytes(5000, 4));
    const std::string document = R"({"title":"迟","ti_items":[{"lc_ti_format":"pdf","ti_storages":[")"
        + server.url("/files/late.pdf") + R"("]}]})";
    handle("/zxx/ndrv2/resources/tch_material/details/late.json", details.holding(document, "application/json"));
    dialogs.folders.push_back(folder.path());
    // Both books point to the same file address, so the single request counted at the end shows
    // that the cancelled row fetched nothing.
    press_download("https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=late\n"
                   + book("other", R"("另")", "/files/late.pdf"));
    ASSERT_TRUE(details.holds());
    ASSERT_TRUE(row_reaches(0, FileState::resolving));
    const std::uint64_t batch = downloader->snapshot().batch;
    // Pause and cancel follow each other while the link is unanswered, with no wait between them.
    // Only the cancel may be told as this row's end.
    downloader->pause(batch, 0);
    downloader->cancel(batch, 0);
    ASSERT_TRUE(told_ends(1));
    // Opened only now, so that the link names its book when the row is already cancelled; that
    // late answer must neither revive the row nor tell a second end.
    details.open();
    workers_done();
    QCoreApplication::processEvents();
    Ends ends = told.ends;
    // The cancelled row and the saved one end independently of each other, so they are compared in
    // row order.
    std::sort(ends.begin(), ends.end());
    EXPECT_EQ(ends, (Ends{{0, Outcome::cancelled}, {1, Outcome::saved}}));
    EXPECT_EQ(rows()[0].state, FileState::cancelled);
    EXPECT_EQ(requests_of("/files/late.pdf"), 1) << "only the other file is fetched";
}
}  // namespace
}  // namespace venquil::test
