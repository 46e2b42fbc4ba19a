// Starts a child and a grandchild, prints their ids ("child grandchild"), then runs the main
// window's close handler, which has to end all three processes. Exit code 3: the handler returned.
//
// shutdown_helper transfer CA_FILE FILE_HOST PAGE_LINK SAVE_PATH RESUME_INDEX closes in the middle
// of a download: it first presses the download button for PAGE_LINK (details and file from
// FILE_HOST, trusting CA_FILE; the save dialog answers SAVE_PATH; the resume index kept in
// RESUME_INDEX) and closes as soon as the temporary file beside SAVE_PATH has received bytes.
// Exit code 4: it received none within fifteen seconds. With HISTORY after RESUME_INDEX, the
// download list's history is kept there too, and the close waits until it names SAVE_PATH.
#include "app/shutdown.h"
#include "core/task_pool.h"
#include "core/thread_it.h"
#include "core/ui_seam.h"
#include "gui/window_front.h"
#include "recording_view.h"
#include "downloads/downloader.h"
#include "downloads/history_store.h"
#include "event_wait.h"
#include "test_files.h"
#include "service/endpoints.h"
#include "net/http_session.h"
#include "token/token_store.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Waits to be ended; gives up after two minutes so that a failed test leaves nothing running.
[[noreturn]] void wait_to_be_ended()
{
    for (int second = 0; second < 120; ++second)
        sleep(1);
    _exit(0);
}

// Forks the child and the grandchild and prints their ids; false when that fails.
bool start_descendants()
{
    int ids[2];
    if (pipe(ids) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const pid_t grandchild = fork();
        if (grandchild == 0)
            wait_to_be_ended();
        if (write(ids[1], &grandchild, sizeof grandchild) != static_cast<ssize_t>(sizeof grandchild))
            _exit(2);
        wait_to_be_ended();
    }
    pid_t grandchild = -1;
    if (read(ids[0], &grandchild, sizeof grandchild) != static_cast<ssize_t>(sizeof grandchild) || grandchild <= 0)
        return false;
    std::printf("%d %d\n", static_cast<int>(child), static_cast<int>(grandchild));
    std::fflush(stdout);
    return true;
}

// The program's download path with a scripted user: one link, one save path, real workers.
int close_during_transfer(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    venquil::net::SessionOptions options;
    options.ca_file = argv[2];
    venquil::net::Session session(options);
    venquil::service::Endpoints endpoints;
    endpoints.file_host = argv[3];
    venquil::token::TokenStore tokens("Linux");
    venquil::core::UiSeam ui;
    venquil::test::ScriptedDialogs dialogs;
    venquil::test::RecordingView view;
    venquil::gui::WindowFront front(dialogs, view, false);
    view.links = QString::fromLocal8Bit(argv[4]);
    const QString save_path = QString::fromLocal8Bit(argv[5]);
    dialogs.save_paths.push_back(save_path);
    venquil::downloads::TransferOptions transfer_options;
    transfer_options.resume_index = QString::fromLocal8Bit(argv[6]);
    const QString history = argc > 7 ? QString::fromLocal8Bit(argv[7]) : QString();
    transfer_options.history = history;
    venquil::core::TaskPool transfer_pool(venquil::downloads::Downloader::kTransferThreads);
    venquil::downloads::Downloader downloader(
        session, endpoints, tokens, ui, front, "Linux",
        [](std::function<void()> work) { venquil::core::thread_it(std::move(work)); },
        [&transfer_pool](std::function<void()> task) { transfer_pool.post(std::move(task)); },
        std::move(transfer_options));

    venquil::core::thread_it([&downloader, &view] { downloader.download(venquil::downloads::link_lines(view.links)); });
    const QString part = save_path + ".part";
    // Mid-transfer: bytes on disk, and the index written by the state store once the answer came.
    // Workers still use everything above: leave without destroying it.
    const QString index = QString::fromLocal8Bit(argv[6]);
    const auto indexed = [&] { return venquil::test::read_all(index).contains(QFile::encodeName(save_path)); };
    const auto history_names_it = [&] {
        if (history.isEmpty())
            return true;
        const std::vector<venquil::downloads::FileRow> rows = venquil::downloads::HistoryStore(history).load();
        return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.save_path == save_path; });
    };
    if (!venquil::test::wait_until([&] { return QFileInfo(part).size() > 0 && indexed() && history_names_it(); }, 15000))
        _exit(4);
    venquil::app::on_closing();
    return 3;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool transfer = (argc == 7 || argc == 8) && std::strcmp(argv[1], "transfer") == 0;
    if (argc != 1 && !transfer)
        return 2;
    // Before any thread exists, so that the forks copy a single-threaded process.
    if (!start_descendants())
        return 2;
    if (transfer)
        return close_during_transfer(argc, argv);
    venquil::app::on_closing();
    return 3;
}
