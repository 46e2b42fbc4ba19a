// One measured run of one of the tool's own paths, as a process of its own so that bench/run
// takes wall time, CPU time and peak memory of it the same way as of curl and aria2c.
// It runs a real Qt event loop; message boxes and dialogs are answered by a script and the
// progress display is a recording stand-in, so the refresh path is the program's own.
//
//   venquil-bench resolve CA FILE_HOST LINKS_FILE
//   venquil-bench transfer CA FILE_HOST LINK SAVE_PATH     one link, saved where the save dialog says
//   venquil-bench batch CA FILE_HOST FOLDER LINKS_FILE     several links in folder mode
//   venquil-bench batch-twice CA FILE_HOST FOLDER1 FOLDER2 LINKS_FILE   the same batch twice on one session
//   venquil-bench resolve-batch CA FILE_HOST FOLDER LINKS_FILE   a batch's resolution alone, no transfer
//
// Prints key=value lines on stdout.

#include "service/endpoints.h"
#include "net/http_session.h"
#include "service/link_resolver.h"

#include "core/task_pool.h"
#include "core/thread_it.h"
#include "core/ui_seam.h"
#include "downloads/downloader.h"
#include "gui/download_list_window.h"
#include "gui/window_front.h"
#include "token/token_store.h"

#include "command_line.h"
#include "recording_view.h"
#include "scripted_dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace venquil;

struct Context {
    service::Endpoints endpoints;
    net::SessionOptions options;
    downloads::TransferOptions transfer;
    bool with_list = false;
};

std::vector<std::string> read_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// The links one after another, as the batch resolves them, on one session.
int run_resolve(const Context& context, const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return 2;
    const net::Session session(context.options);
    int resolved = 0;
    for (const std::string& link : read_lines(args[0])) {
        if (service::parse(session, context.endpoints, link).file_url)
            ++resolved;
    }
    std::printf("resolved=%d\nconnections=%ld\n", resolved, session.connections_opened());
    return 0;
}

// How late a UI-thread timer fires: every firing's lateness is kept, for the worst and the
// median of how long the event loop was kept from running.
class StallProbe {
public:
    static constexpr int kIntervalMs = 5;
    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kIntervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = clock_.nsecsElapsed() / 1e6;
            late_ms_.push_back(std::max(0.0, now - last_ms_ - kIntervalMs));
            last_ms_ = now;
        });
        clock_.start();
        timer_.start();
    }
    double worst_ms() const { return late_ms_.empty() ? 0 : *std::max_element(late_ms_.begin(), late_ms_.end()); }
    double median_ms() const
    {
        if (late_ms_.empty())
            return 0;
        std::vector<double> sorted = late_ms_;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        return *middle;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ms_ = 0;
    std::vector<double> late_ms_;
};

// Threads of this process now, as the kernel counts them.
long process_threads()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::strtol(line.c_str() + 8, nullptr, 10);
    }
    return 0;
}

void raise_to(std::atomic<long>& peak, long value)
{
    long seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
}

// The transfer workers that a batch starts, counted as they start and end.
struct WorkerCount {
    std::atomic<long> started{0};
    std::atomic<long> live{0};
    std::atomic<long> live_peak{0};
    // The process's threads, read as each worker starts: the count only grows when a thread
    // starts, and the batch's threads are its workers.
    std::atomic<long> threads_peak{0};

    // Workers are never joined; waiting for the last to end keeps the batch's objects alive
    // for as long as a worker may use them.
    void wait_for_workers() const
    {
        for (int i = 0; i < 10000 && live.load() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Runs each transfer as a task of one pool for the whole run, as the program's transfer pool.
downloads::Downloader::Spawn counting_spawn(WorkerCount& count)
{
    static core::TaskPool pool(downloads::Downloader::kTransferThreads);
    return [&count](std::function<void()> task) {
        ++count.live;
        pool.post([&count, task = std::move(task)] {
            ++count.started;
            raise_to(count.live_peak, count.live.load());
            raise_to(count.threads_peak, process_threads());
            struct Ended {
                WorkerCount& count;
                ~Ended() { --count.live; }
            } ended{count};
            task();
        });
    };
}

struct BatchOutcome {
    bool summary = false;
    bool trouble = false;
    double stall_ms = 0;
    double stall_median_ms = 0;
    long refreshes = 0;
    QString text;
    double seconds = 0;
};

// The download list, open and painted once.
std::unique_ptr<gui::DownloadListWindow> shown_list(downloads::Downloader& downloader)
{
    auto list = std::make_unique<gui::DownloadListWindow>(nullptr, downloader);
    list->open(false);
    // Its first paint loads the fonts, which the program's main window has done long before
    // a batch: that is start-up work, not the list's work during a batch.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents();
    return list;
}

// Whether the batch showed a box other than its summary. A batch whose transfers are only
// counted (until_returned) ends with a summary that names every one of them as not started:
// only links that could not be resolved are trouble.
bool troubled(const test::ScriptedDialogs& dialogs, bool until_returned)
{
    bool trouble = false;
    for (const test::Box& box : dialogs.boxes) {
        const bool not_started = until_returned && box.title == QStringLiteral("下载完成");
        trouble = trouble || (box.kind != QStringLiteral("information") && !not_started);
    }
    return trouble;
}

// Runs one download batch over the links on a worker, as the download button does, and waits
// for its summary (or any warning), or with until_returned only until download() returns.
BatchOutcome run_download(const net::Session& session, const Context& context, const QString& links,
                          const QString& folder, const QString& save_path,
                          const downloads::Downloader::Spawn& spawn, bool until_returned = false)
{
    token::TokenStore tokens("Linux");
    tokens.set_access_token("bench-token");
    core::UiSeam ui;
    // A user who answers the dialogs at once.
    test::ScriptedDialogs dialogs;
    dialogs.folders.push_back(folder);
    dialogs.save_paths.push_back(save_path);
    if (!until_returned) {
        dialogs.on_box = [](const test::Box& box) {
            if (box.title == QStringLiteral("下载完成") || box.kind != QStringLiteral("information"))
                QCoreApplication::quit();
        };
    }
    test::RecordingView view;
    view.links = links;
    view.keep_progress = false;
    gui::WindowFront front(dialogs, view, false);
    downloads::Downloader downloader(session, context.endpoints, tokens, ui, front, "Linux",
                                     [](std::function<void()> work) { core::thread_it(std::move(work)); }, spawn,
                                     context.transfer);
    // VENQUIL_BENCH_LIST=1: the download list is shown through the batch, as the program shows
    // it, so that its refreshes are part of the UI thread's work measured below.
    const std::unique_ptr<gui::DownloadListWindow> list = context.with_list ? shown_list(downloader) : nullptr;
    StallProbe probe;
    QElapsedTimer clock;
    clock.start();
    std::atomic<bool> returned{false};
    QTimer::singleShot(0, [&] {
        core::thread_it([&downloader, &returned, until_returned, links = downloads::link_lines(links)] {
            downloader.download(links);
            returned = true;
            if (until_returned) {
                QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                          Qt::QueuedConnection);
            }
        });
    });
    QCoreApplication::exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    // The summary can come from a transfer before download() is back, and download() may still
    // hand the UI thread a task: the downloader must outlive it, and its tasks must run.
    for (int i = 0; i < 10000 && !returned; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool summary = !dialogs.boxes_titled(QStringLiteral("下载完成")).empty();
    const bool trouble = troubled(dialogs, until_returned);
    const QString last = dialogs.boxes.empty() ? QString()
                                               : dialogs.boxes.back().title + QStringLiteral(": ") + dialogs.boxes.back().text;
    long retried = 0;
    for (const downloads::download_state& record : downloader.records())
        retried += record.attempt > 1 ? 1 : 0;
    std::printf("retried=%ld\n", retried);
    std::printf("history_write_ms=%.2f\n", static_cast<double>(downloader.history_write_time().count()) / 1e6);
    return {summary, trouble, probe.worst_ms(), probe.median_ms(), view.refreshes, last, seconds};
}

void print_outcome(const BatchOutcome& outcome)
{
    std::printf("summary=%d\ntrouble=%d\nui_stall_ms=%.2f\nui_stall_median_ms=%.2f\nrefreshes=%ld\nseconds=%.4f\n",
                outcome.summary, outcome.trouble, outcome.stall_ms, outcome.stall_median_ms, outcome.refreshes,
                outcome.seconds);
    std::printf("last_box=%s\nbatch_ms=%.2f\n", outcome.text.simplified().toStdString().c_str(),
                outcome.seconds * 1000.0);
}

void print_workers(const WorkerCount& count)
{
    std::printf("workers=%ld\nworkers_peak=%ld\nthreads_peak=%ld\n", count.started.load(), count.live_peak.load(),
                count.threads_peak.load());
}

QString links_text(const std::string& path)
{
    QString links;
    for (const std::string& link : read_lines(path))
        links += QString::fromStdString(link) + QLatin1Char('\n');
    return links;
}

long pdf_files(const QString& folder)
{
    return static_cast<long>(QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files).size());
}

// One file: the single-link batch, whose save dialog names the path.
int run_transfer(const Context& context, const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return 2;
    const QString path = QString::fromStdString(args[1]);
    const net::Session session(context.options);
    WorkerCount count;
    const BatchOutcome outcome =
        run_download(session, context, QString::fromStdString(args[0]), QString(), path, counting_spawn(count));
    count.wait_for_workers();
    print_outcome(outcome);
    std::printf("written=%lld\n", static_cast<long long>(QFileInfo(path).size()));
    return outcome.summary && !outcome.trouble ? 0 : 1;
}

// Many files at once: the batch in folder mode.
int run_batch(const Context& context, const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return 2;
    const QString folder = QString::fromStdString(args[0]);
    const net::Session session(context.options);
    WorkerCount count;
    const BatchOutcome outcome =
        run_download(session, context, links_text(args[1]), folder, QString(), counting_spawn(count));
    count.wait_for_workers();
    print_outcome(outcome);
    print_workers(count);
    std::printf("connections=%ld\nfiles=%ld\nfailed=%d\n", session.connections_opened(), pdf_files(folder),
                outcome.trouble ? 1 : 0);
    return outcome.summary && !outcome.trouble ? 0 : 1;
}

// The same batch twice, the second right after the first's summary, on one session: the
// second should find the first one's connections still open.
int run_batch_twice(const Context& context, const std::vector<std::string>& args)
{
    if (args.size() != 3)
        return 2;
    const QString links = links_text(args[2]);
    const net::Session session(context.options);
    bool ok = true;
    long connections = 0;
    for (int round = 1; round <= 2; ++round) {
        const QString folder = QString::fromStdString(args[static_cast<std::size_t>(round - 1)]);
        WorkerCount count;
        const BatchOutcome outcome =
            run_download(session, context, links, folder, QString(), counting_spawn(count));
        count.wait_for_workers();
        const long opened = session.connections_opened() - connections;
        connections = session.connections_opened();
        ok = ok && outcome.summary && !outcome.trouble;
        std::printf("batch%d_seconds=%.4f\nbatch%d_files=%ld\n", round, outcome.seconds, round, pdf_files(folder));
        std::printf("batch%d_connections=%ld\nbatch%d_workers_peak=%ld\n", round, opened, round,
                    count.live_peak.load());
        if (!outcome.summary || outcome.trouble)
            std::printf("batch%d_last_box=%s\n", round, outcome.text.simplified().toStdString().c_str());
    }
    std::printf("failed=%d\n", ok ? 0 : 1);
    return ok ? 0 : 1;
}

// A batch's resolution alone: download() in folder mode, its links resolved as the program
// resolves them, each transfer counted as it is handed over but not started (a transfer that is
// never run gives its slot back, so that the batch goes on past the transfer limit).
int run_resolve_batch(const Context& context, const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return 2;
    const net::Session session(context.options);
    std::atomic<long> handed{0};
    const downloads::Downloader::Spawn count_only = [&handed](const std::function<void()>&) { ++handed; };
    const BatchOutcome outcome = run_download(session, context, links_text(args[1]), QString::fromStdString(args[0]),
                                              QString(), count_only, true);
    print_outcome(outcome);
    std::printf("resolved=%ld\nconnections=%ld\n", handed.load(), session.connections_opened());
    return outcome.trouble ? 1 : 0;
}

const bench::Commands<Context>& commands()
{
    static const bench::Commands<Context> table{
        {"resolve", run_resolve},
        {"transfer", run_transfer},
        {"batch", run_batch},
        {"batch-twice", run_batch_twice},
        {"resolve-batch", run_resolve_batch},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv)
{
    // The download list needs the widgets' application; without it the plain core one.
    const char* list = std::getenv("VENQUIL_BENCH_LIST");
    const bool with_list = list != nullptr && std::string(list) == "1";
    const std::unique_ptr<QCoreApplication> app = with_list ? std::make_unique<QApplication>(argc, argv)
                                                            : std::make_unique<QCoreApplication>(argc, argv);
    Context context;
    context.with_list = with_list;
    // bench.py --http2: the batch over HTTP/2, to compare with the default.
    const char* http2 = std::getenv("VENQUIL_BENCH_HTTP2");
    context.options.http2 = http2 != nullptr && std::string(http2) == "1";
    // bench/resume_bench.py: the resume index the batches keep between runs.
    if (const char* index = std::getenv("VENQUIL_BENCH_RESUME_INDEX"))
        context.transfer.resume_index = QString::fromLocal8Bit(index);
    // The download list's history, kept as the program keeps it: its writes are timed.
    if (const char* history = std::getenv("VENQUIL_BENCH_HISTORY"))
        context.transfer.history = QString::fromLocal8Bit(history);
    return bench::run_command_line("venquil-bench", argc, argv, commands(), std::move(context));
}
