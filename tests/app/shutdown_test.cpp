// The close handler for real: a helper process starts a child and a grandchild and runs it;
// all three must end by the termination signal, and a download it was running must leave the
// file it was about to replace untouched.
#include "download_fixture.h"
#include "app/startup.h"
#include "downloads/history_store.h"
#include "downloads/resume_index.h"
#include "ranged_file.h"
#include "raw_tls_server.h"
#include "stub_server.h"
#include "test_pki.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace venquil::app {
namespace {

using namespace std::chrono_literals;

// How pid ended: its wait status, or nullopt when it has not ended within timeout (it is then
// killed, so that nothing outlives the test).
std::optional<int> wait_for_end(pid_t pid, std::chrono::seconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid)
            return status;
        if (result < 0)
            break;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// The first line the helper writes, waiting at most ten seconds for it.
std::string read_line(int fd)
{
    std::string line;
    char c = 0;
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, 10000) > 0 && read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// Runs the helper with args and waits for it, then for the child and grandchild it reports,
// to end; each must have been ended by the termination signal. The helper gets helper_timeout.
void run_helper_and_expect_all_ended(std::vector<std::string> args, std::chrono::seconds helper_timeout)
{
    // The helper's descendants, orphaned when their parents end, are re-parented to us, so
    // waitpid tells how each of them ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), SHUTDOWN_HELPER);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t helper = 0;
    ASSERT_EQ(posix_spawn(&helper, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    int child = 0;
    int grandchild = 0;
    const std::string line = read_line(out[0]);
    close(out[0]);
    const bool reported = std::sscanf(line.c_str(), "%d %d", &child, &grandchild) == 2;

    const std::optional<int> helper_status = wait_for_end(helper, helper_timeout);
    ASSERT_TRUE(reported) << "helper wrote: " << line;
    const std::optional<int> child_status = wait_for_end(child);
    const std::optional<int> grandchild_status = wait_for_end(grandchild);

    const struct {
        const char* name;
        std::optional<int> status;
        std::chrono::seconds waited;
    } processes[] = {{"own process", helper_status, helper_timeout},
                     {"child", child_status, 10s},
                     {"grandchild", grandchild_status, 10s}};
    for (const auto& p : processes) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(p.status.has_value()) << "still running after " << p.waited.count() << " seconds";
        EXPECT_TRUE(WIFSIGNALED(*p.status) && WTERMSIG(*p.status) == SIGTERM)
            << "exit code " << (WIFEXITED(*p.status) ? WEXITSTATUS(*p.status) : -1);
    }
}

TEST(ShutdownTest, ClosingEndsTheOwnProcessAndEveryDescendant)
{
    run_helper_and_expect_all_ended({}, 10s);
}

TEST(ShutdownTest, ClosingMidTransferKeepsTheTargetAndLeavesTheTemporaryFile)
{
    // The server writes to the helper's connection after the helper has gone: that write must
    // fail, not end this process.
    signal(SIGPIPE, SIG_IGN);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath("book.pdf");
    const QByteArray old_content("THE BOOK AS IT WAS BEFORE THIS DOWNLOAD\n");
    ASSERT_TRUE(test::write_file(target, old_content));

    // Eight MiB announced; the first 300000 bytes at once, then a trickle that keeps the
    // transfer alive but could never finish it in time.
    const std::string body = test::pdf_bytes(std::size_t{8} << 20, 6);
    constexpr std::size_t kFirstPart = 300000;
    constexpr std::size_t kTrickle = 1024;
    std::atomic<bool> released{false};
    test::StubServer server;
    const auto serving_ends = std::chrono::steady_clock::now() + 20s;
    server.server().Get("/files/book.pdf", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            body.size(), "application/pdf", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0)
                    return sink.write(body.data(), kFirstPart);
                std::this_thread::sleep_for(100ms);
                if (released || std::chrono::steady_clock::now() > serving_ends || offset + kTrickle >= body.size())
                    return false;
                return sink.write(body.data() + offset, kTrickle);
            });
    });
    server.server().Get("/zxx/ndrv2/resources/tch_material/details/book.json",
                        [&](const httplib::Request&, httplib::Response& response) {
                            response.set_content(R"({"title":"book","ti_items":[{"lc_ti_format":"pdf","ti_storages":[")"
                                                     + server.url("/files/book.pdf") + R"("]}]})",
                                                 "application/json");
                        });
    server.start();
    // Lets the handler go before the server is stopped, however the test ends.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } release{released};

    const std::string link =
        "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=book";
    run_helper_and_expect_all_ended({"transfer", test::TestPki::shared().ca_file(), server.host(), link,
                                     QFile::encodeName(target).toStdString(),
                                     QFile::encodeName(folder.filePath("state/resume-index.json")).toStdString()},
                                    20s);

    EXPECT_EQ(test::read_all(target), old_content) << "the file the download was to replace has changed";
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"book.pdf", "book.pdf.part"}));
    // Without a validator the file cannot be resumed, and the index has nothing to say about it.
    EXPECT_FALSE(downloads::ResumeIndex(folder.filePath("state/resume-index.json"))
                     .find(target, server.url("/files/book.pdf"))
                     .has_value());
    const QByteArray part = test::read_all(target + ".part");
    EXPECT_GT(part.size(), 0);
    EXPECT_LT(static_cast<std::size_t>(part.size()), body.size());
    EXPECT_TRUE(body.compare(0, static_cast<std::size_t>(part.size()), part.constData(),
                             static_cast<std::size_t>(part.size()))
                == 0)
        << "the temporary file does not hold the start of the body";

    // The next run's start removes the temporary file that could never be resumed.
    {
        const net::Session session(test::test_session_options());
        const service::Endpoints endpoints;
        token::TokenStore tokens("Linux");
        core::UiSeam ui;
        test::ScriptedDialogs dialogs;
        test::RecordingView view;
        gui::WindowFront front(dialogs, view, false);
        downloads::TransferOptions options;
        options.resume_index = folder.filePath("state/resume-index.json");
        const downloads::Downloader next_run(session, endpoints, tokens, ui, front, "Linux",
                                             [](std::function<void()>) {}, [](std::function<void()>) {}, options);
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), QStringList({"book.pdf"}));
    EXPECT_EQ(test::read_all(target), old_content);
}

// The program closed mid-transfer, then the same batch in the next run: what reached the disk
// before the close is kept, and only the rest is fetched.
class ResumeAfterCloseTest : public test::DownloadTest {
protected:
    static constexpr std::uint64_t kSize = std::uint64_t{4} << 20;
    static constexpr const char* kLink =
        "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=book";

    // The book "book" whose file's first answer stops at a quarter and then holds the connection
    // open: the close comes in the middle of the transfer. Returns the file's address.
    std::string serve_held_book(test::RangedFile& file)
    {
        test::RangedFile::Fault hold;
        hold.cut_at = kSize / 4;
        hold.hold = 3s;
        file.add_fault(hold);
        raw.respond("/files/book.pdf", file.responder());
        const std::string file_url = raw.url("/files/book.pdf");
        handle("/zxx/ndrv2/resources/tch_material/details/book.json",
               [file_url](const httplib::Request&, httplib::Response& response) {
                   response.set_content(R"({"title":"book","ti_items":[{"lc_ti_format":"pdf","ti_storages":[")"
                                            + file_url + R"("]}]})",
                                        "application/json");
               });
        return file_url;
    }

    test::RawTlsServer raw;
};

TEST_F(ResumeAfterCloseTest, TheNextRunFetchesOnlyWhatWasMissing)
{
    signal(SIGPIPE, SIG_IGN);
    test::RangedFile file(test::pdf_bytes(kSize, 8));
    const std::string file_url = serve_held_book(file);
    const std::string link = kLink;
    const QString target = in_folder("book.pdf");

    run_helper_and_expect_all_ended({"transfer", test::TestPki::shared().ca_file(), server.host(), link,
                                     QFile::encodeName(target).toStdString(), QFile::encodeName(index_path()).toStdString()},
                                    20s);

    const qint64 kept = QFileInfo(target + ".part").size();
    ASSERT_GT(kept, 0);
    ASSERT_LE(kept, static_cast<qint64>(kSize / 4));
    const std::optional<downloads::ResumeEntry> entry = downloads::ResumeIndex(index_path()).find(target, file_url);
    ASSERT_TRUE(entry.has_value()) << "the entry was written while the file arrived";
    EXPECT_EQ(entry->total_size, kSize);

    const std::uint64_t sent_before = file.body_bytes_sent();
    dialogs.save_paths.push_back(target);
    run_batch(QString::fromStdString(link));

    EXPECT_EQ(test::read_all(target), QByteArray::fromStdString(file.body()));
    const std::vector<std::string> requests = file.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(test::RangedFile::header(requests.back(), "Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(test::RangedFile::header(requests.back(), "If-Range"), "\"v1\"");
    EXPECT_EQ(file.body_bytes_sent() - sent_before, kSize - static_cast<std::uint64_t>(kept));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList("book.pdf"));
    EXPECT_EQ(dialogs.boxes_titled(QStringLiteral("下载完成")).size(), 1u);
}

// The close mid-transfer, then the next start: the question counts the unfinished file and
// 继续下载 continues it to the same path, fetching only what was missing, with one summary.
TEST_F(ResumeAfterCloseTest, TheRestartQuestionContinuesWhatTheCloseLeft)
{
    signal(SIGPIPE, SIG_IGN);
    test::RangedFile file(test::pdf_bytes(kSize, 9));
    const std::string file_url = serve_held_book(file);
    const std::string link = kLink;
    const QString target = in_folder("book.pdf");
    const QString history = state.filePath(QStringLiteral("download-history.json"));

    run_helper_and_expect_all_ended({"transfer", test::TestPki::shared().ca_file(), server.host(), link,
                                     QFile::encodeName(target).toStdString(), QFile::encodeName(index_path()).toStdString(),
                                     QFile::encodeName(history).toStdString()},
                                    20s);
    const qint64 kept = QFileInfo(target + ".part").size();
    ASSERT_GT(kept, 0);

    // The next start.
    downloader.reset();
    start_program();
    EXPECT_EQ(downloader->unfinished_count(), 1u);
    ASSERT_EQ(downloader->snapshot().earlier->size(), 1u);
    EXPECT_EQ(downloader->snapshot().earlier->front().state, downloads::FileState::paused);
    const std::uint64_t sent_before = file.body_bytes_sent();
    dialogs.answers.push_back(true);
    offer_to_continue(dialogs, *downloader);
    workers_done();
    QCoreApplication::processEvents();

    ASSERT_EQ(dialogs.boxes_titled(QStringLiteral("继续下载")).size(), 1u);
    EXPECT_EQ(dialogs.boxes_titled(QStringLiteral("继续下载"))[0].text,
              QStringLiteral("上次有 1 个文件尚未下载完成，是否继续下载？"));
    EXPECT_EQ(dialogs.questions.back(), std::make_pair(QStringLiteral("继续下载"), QStringLiteral("稍后")));
    EXPECT_EQ(test::read_all(target), QByteArray::fromStdString(file.body()));
    EXPECT_EQ(test::RangedFile::header(file.requests().back(), "Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(file.body_bytes_sent() - sent_before, kSize - static_cast<std::uint64_t>(kept));
    EXPECT_EQ(dialogs.save_questions.size(), 0u) << "it goes to the path it had";
    EXPECT_EQ(dialogs.boxes_titled(QStringLiteral("下载完成")).size(), 1u);
    EXPECT_EQ(downloader->unfinished_count(), 0u);
    EXPECT_EQ(downloader->snapshot().rows.size(), 1u);

    // Nothing left: the next start asks nothing.
    downloader.reset();
    start_program();
    offer_to_continue(dialogs, *downloader);
    EXPECT_EQ(dialogs.boxes_titled(QStringLiteral("继续下载")).size(), 1u);
}

// 稍后, then 继续 in the list: no batch holds the earlier paused file back, and it goes on to
// its path with a Range, as the question's 继续下载 would have.
TEST_F(ResumeAfterCloseTest, AfterLaterTheListContinuesThePausedFile)
{
    signal(SIGPIPE, SIG_IGN);
    test::RangedFile file(test::pdf_bytes(kSize, 10));
    serve_held_book(file);
    const QString target = in_folder("book.pdf");
    const QString history = state.filePath(QStringLiteral("download-history.json"));
    run_helper_and_expect_all_ended({"transfer", test::TestPki::shared().ca_file(), server.host(), kLink,
                                     QFile::encodeName(target).toStdString(), QFile::encodeName(index_path()).toStdString(),
                                     QFile::encodeName(history).toStdString()},
                                    20s);
    const qint64 kept = QFileInfo(target + ".part").size();
    ASSERT_GT(kept, 0);

    downloader.reset();
    start_program();
    dialogs.answers.push_back(false);
    offer_to_continue(dialogs, *downloader);
    const downloads::BatchSnapshot later = downloader->snapshot();
    EXPECT_FALSE(later.running) << "no batch has run in this program";
    ASSERT_EQ(later.earlier->size(), 1u);
    ASSERT_EQ(later.earlier->front().state, downloads::FileState::paused);

    const std::uint64_t sent_before = file.body_bytes_sent();
    downloader->continue_earlier(*later.earlier);
    workers_done();
    QCoreApplication::processEvents();
    EXPECT_EQ(test::read_all(target), QByteArray::fromStdString(file.body()));
    EXPECT_EQ(test::RangedFile::header(file.requests().back(), "Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(file.body_bytes_sent() - sent_before, kSize - static_cast<std::uint64_t>(kept));
    EXPECT_EQ(dialogs.save_questions.size(), 0u) << "it goes to the path it had";
    EXPECT_EQ(downloader->unfinished_count(), 0u);
    EXPECT_TRUE(downloader->snapshot().earlier->empty()) << "the row went on in the new batch";
}

// 稍后 leaves the files in the list as paused; nothing is fetched.
TEST_F(ResumeAfterCloseTest, LaterLeavesThemPausedInTheList)
{
    downloads::FileRow row;
    row.page_link = QStringLiteral("https://portal.venquil.com/tchMaterial/detail?contentId=x");
    row.save_path = in_folder("x.pdf");
    row.state = downloads::FileState::downloading;
    row.batch = 5;
    ASSERT_TRUE(downloads::HistoryStore(state.filePath(QStringLiteral("download-history.json"))).save({row, row}));
    downloader.reset();
    start_program();
    dialogs.answers.push_back(false);
    offer_to_continue(dialogs, *downloader);
    workers_done();
    ASSERT_EQ(dialogs.boxes_titled(QStringLiteral("继续下载")).size(), 1u);
    EXPECT_EQ(dialogs.boxes_titled(QStringLiteral("继续下载"))[0].text,
              QStringLiteral("上次有 2 个文件尚未下载完成，是否继续下载？"));
    EXPECT_TRUE(downloader->snapshot().rows.empty());
    ASSERT_EQ(downloader->snapshot().earlier->size(), 2u);
    EXPECT_EQ(downloader->snapshot().earlier->front().state, downloads::FileState::paused);
    EXPECT_EQ(requests_of("/zxx/ndrv2/resources/tch_material/details/x.json"), 0);
}

}  // namespace
}  // namespace venquil::app
