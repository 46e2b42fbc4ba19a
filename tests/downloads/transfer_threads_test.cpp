// Where a batch's work runs: each file's transfer as a task of a few threads kept for every file,
// its body written on the network thread as it arrives, under the speed limit too, and a disk
// that stalls holds no lock that the list or its actions need.
#include "download_fixture.h"

#include <condition_variable>
#include <set>

namespace venquil::test {
namespace {

using downloads::FileRow;
using downloads::FileState;
using namespace std::chrono_literals;

class TransferThreadsTest : public DownloadTest {
protected:
    // Books whose files are served, each its own bytes; their page links, one per line.
    QString books(int count, std::size_t size)
    {
        QString links;
        for (int i = 0; i < count; ++i) {
            const std::string id = "t" + std::to_string(i);
            bodies.push_back(pdf_bytes(size, static_cast<unsigned>(i + 1)));
            serve_bytes("/files/" + id + ".pdf", bodies.back());
            links += book(id, "\"书" + std::to_string(i) + "\"", "/files/" + id + ".pdf") + "\n";
        }
        return links;
    }
    void expect_saved(int count)
    {
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(read_all(in_folder("书" + QString::number(i) + ".pdf")), QByteArray::fromStdString(bodies[static_cast<std::size_t>(i)]));
        }
    }

    std::vector<std::string> bodies;
};

// More files than the pool has threads run on the pool's threads, each reused file after file;
// none gets a thread of its own.
TEST_F(TransferThreadsTest, ABatchOfMoreFilesThanThePoolHasThreadsRunsOnThem)
{
    constexpr int kFiles = 24;
    constexpr std::size_t kPoolThreads = 3;
    Workers pool(kPoolThreads);
    std::mutex mutex;
    std::set<std::thread::id> ran_on;  // under mutex
    const auto recorded = [&, post = pool.tasks()](std::function<void()> task) {
        post([&, task = std::move(task)] {
            {
                std::lock_guard lock(mutex);
                ran_on.insert(std::this_thread::get_id());
            }
            task();
        });
    };
    {
        downloads::Downloader pooled(session, endpoints, tokens, ui, front, "Linux", workers.spawn(), recorded);
        view.links = books(kFiles, 40000);
        dialogs.folders.push_back(folder.path());
        workers.spawn()([&] { pooled.download(downloads::link_lines(view.links)); });
        workers_done();
        EXPECT_TRUE(wait_until([&] { return pool.running() == 0; }, 30000));
        QCoreApplication::processEvents();
        for (const FileRow& row : pooled.snapshot().rows)
            EXPECT_EQ(row.state, FileState::finished);
    }
    expect_saved(kFiles);
    EXPECT_LE(pool.pool_threads(), kPoolThreads);
    std::lock_guard lock(mutex);
    EXPECT_GE(ran_on.size(), 1u);
    EXPECT_LE(ran_on.size(), kPoolThreads) << "a transfer ran on a thread of its own";
}

// Bodies written where they arrive, on the network thread, land whole and in order while the
// speed limit pauses and resumes their transfers.
TEST_F(TransferThreadsTest, BodiesWrittenOnTheNetworkThreadLandWholeUnderTheLimit)
{
    constexpr int kFiles = 4;
    session.set_file_speed_limit(4 << 20);
    dialogs.folders.push_back(folder.path());
    run_batch(books(kFiles, 300000));
    session.set_file_speed_limit(0);

    for (const FileRow& row : downloader->snapshot().rows)
        EXPECT_EQ(row.state, FileState::finished);
    expect_saved(kFiles);
    EXPECT_EQ(dialogs.boxes_titled(QStringLiteral("下载完成")).size(), 1u);
}

// A disk that stops answering holds the network thread (every transfer waits with it), but no
// lock: the list's snapshot and a cancel go through meanwhile, and once the write returns, the
// cancelled file ends as cancelled and the other one is saved whole.
TEST_F(TransferThreadsTest, AStalledWriteHoldsNoLockTheListOrItsActionsNeed)
{
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool stalled = false;    // under gate_mutex
    bool answering = false;  // under gate_mutex
    {
        std::lock_guard lock(mutex);
        before_write = [&] {
            std::unique_lock gate(gate_mutex);
            stalled = true;
            gate_changed.notify_all();
            EXPECT_TRUE(gate_changed.wait_for(gate, 30s, [&] { return answering; }));
        };
    }
    view.links = books(2, 600000);
    dialogs.folders.push_back(folder.path());
    workers.spawn()([this] { downloader->download(downloads::link_lines(view.links)); });
    // The UI thread answers the batch's questions meanwhile, as the window's does.
    ASSERT_TRUE(wait_until(
        [&] {
            std::lock_guard gate(gate_mutex);
            return stalled;
        },
        30000));

    // The write waits: the list's refresh and its actions do not wait for it.
    const downloads::BatchSnapshot during = downloader->snapshot();
    ASSERT_EQ(during.rows.size(), 2u);
    downloader->cancel(during.batch, 1);
    EXPECT_TRUE(downloader->snapshot().running);

    {
        std::lock_guard gate(gate_mutex);
        answering = true;
    }
    gate_changed.notify_all();
    workers_done();
    QCoreApplication::processEvents();

    const std::vector<FileRow> rows = downloader->snapshot().rows;
    EXPECT_EQ(rows[0].state, FileState::finished);
    EXPECT_EQ(rows[1].state, FileState::cancelled);
    EXPECT_EQ(read_all(in_folder("书0.pdf")), QByteArray::fromStdString(bodies[0]));
    EXPECT_FALSE(QFile::exists(in_folder("书1.pdf")));
    EXPECT_EQ(dialogs.boxes_titled(QStringLiteral("下载完成")).size(), 1u);
}

}  // namespace
}  // namespace venquil::test
