/*
 * Checks how download figures published on a worker thread reach the front on the UI thread. Each
 * publish carries a sequence number; the first queues one refresh, and later ones only replace the
 * figures until processEvents runs it. The worker is joined before events are processed, which
 * makes the counts of queued tasks and shown figures exact. The last test checks the text alone,
 * without threads.
 */
#include "download_fixture.h"
#include "downloads/progress_refresh.h"

namespace venquil::test {
namespace {

TEST(ProgressRefreshTest, QueuesOneRefreshAtATimeAndShowsTheNewestFigures)
{
    core::UiSeam ui;
    RecordingView view;
    ScriptedDialogs dialogs;
    gui::WindowFront front(dialogs, view, false);
    downloads::ProgressRefresh refresh(ui, front);

    // A worker publishes many chunks while the UI thread is busy elsewhere.
    std::thread worker([&] {
        for (std::uint64_t i = 1; i <= 5000; ++i)
            refresh.publish(i, {i * 1024, 5000 * 1024, 0, 1});
    });
    worker.join();
    EXPECT_EQ(refresh.tasks_queued(), 1u) << "one pending refresh serves every chunk";

    QCoreApplication::processEvents();
    ASSERT_EQ(view.progress.size(), 1u);
    // The last chunk published is 5000 * 1024 = 5120000 bytes, or 4.88 MB, which rounds to 4.9.
    EXPECT_EQ(view.progress[0].second, QStringLiteral("4.9 MB/4.9 MB (100.00%) 已下载 0/1"));
    EXPECT_DOUBLE_EQ(view.progress[0].first, 100.0);

    // Figures summed earlier but published later are not shown over newer ones.
    std::thread late([&] {
        // The higher number comes first, so 5999 must be dropped: 2048 of 4096 bytes gives 50.00%,
        // where the late figures would give 25.00%.
        refresh.publish(6000, {2048, 4096, 1, 2});
        refresh.publish(5999, {1024, 4096, 0, 2});
    });
    late.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(view.progress.size(), 2u);
    EXPECT_EQ(view.progress[1].second, QStringLiteral("2.0 KB/4.0 KB (50.00%) 已下载 1/2"));
    EXPECT_EQ(refresh.tasks_queued(), 2u);
}

// The command line shows no progress figures: no chunk wakes its thread for them.
TEST(ProgressRefreshTest, AFrontThatShowsNoProgressIsSentNothing)
{
    class Silent final : public downloads::BatchFront {
    public:
        QString choose_folder() override { return {}; }
        QString choose_save_path(const QString&) override { return {}; }
        void set_idle(bool) override {}
        void progress(const downloads::ProgressFigures&) override { ++shown; }
        // This answer is what keeps publish from queuing a task; shown then proves that progress
        // was not called either.
        bool shows_progress() const override { return false; }
        void unresolvable(const QStringList&) override {}
        void token_refused() override {}
        void batch_ended(const downloads::BatchSummary&) override {}
        int shown = 0;
    };
    core::UiSeam ui;
    Silent front;
    downloads::ProgressRefresh refresh(ui, front);

    std::thread worker([&] {
        for (std::uint64_t i = 1; i <= 100; ++i)
            refresh.publish(i, {i * 1024, 100 * 1024, 0, 1});
    });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(refresh.tasks_queued(), 0u);
    EXPECT_EQ(front.shown, 0);
}

TEST(ProgressRefreshTest, ProgressTextFollowsTheFigures)
{
    struct Case {
        downloads::ProgressFigures figures;
        const char* text;
    };
    // Units step at 1024: 3000 bytes read 2.9 KB, while 1000 stay in bytes. The percentage is not
    // capped.
    const Case cases[] = {
        {{1 << 20, 2 << 20, 0, 1}, "1.0 MB/2.0 MB (50.00%) 已下载 0/1"},
        {{3000, 1000, 2, 3}, "2.9 KB/1000.0 字节 (300.00%) 已下载 2/3"},  // sizeless records push it past 100
        {{1, 3, 0, 2}, "1.0 字节/3.0 字节 (33.33%) 已下载 0/2"},
        {{2, 3, 1, 2}, "2.0 字节/3.0 字节 (66.67%) 已下载 1/2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(downloads::progress_text(c.figures), QString::fromUtf8(c.text));
    }
}

}  // namespace
}  // namespace venquil::test
