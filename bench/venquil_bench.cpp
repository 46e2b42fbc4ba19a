// One measured run of one of the tool's own paths, as a process of its own so that bench/run
// takes wall time, CPU time and peak memory of it the same way as of curl and aria2c.
// It runs a real Qt event loop; message boxes and dialogs are answered by a script and the
// progress display is a recording stand-in, so the refresh path is the program's own.
//
//   venquil-bench resolve CA FILE_HOST LINKS_FILE
//   venquil-bench catalog CA FILE_HOST
//   venquil-bench search CA FILE_HOST QUERY            the loaded catalog's search index, QUERY typed key by key
//   venquil-bench transfer CA FILE_HOST LINK SAVE_PATH     one link, saved where the save dialog says
//   venquil-bench batch CA FILE_HOST FOLDER LINKS_FILE     several links in folder mode
//
// Prints key=value lines on stdout.

#include "service/endpoints.h"
#include "service/http_session.h"
#include "service/link_resolver.h"

#include "catalog/catalog_search.h"
#include "catalog/resource_helper.h"

#include "core/thread_it.h"
#include "core/ui_seam.h"
#include "downloads/downloader.h"
#include "token/token_store.h"

#include "recording_view.h"
#include "scripted_dialogs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace venquil;

struct Context {
    service::Endpoints endpoints;
    service::SessionOptions options;
    downloads::TransferOptions transfer;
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
    const service::Session session(context.options);
    int resolved = 0;
    for (const std::string& link : read_lines(args[0])) {
        if (service::parse(session, context.endpoints, link).file_url)
            ++resolved;
    }
    std::printf("resolved=%d\nconnections=%ld\n", resolved, session.connections_opened());
    return 0;
}

struct TreeCount {
    long books = 0;
    long tags = 0;
};

void count_nodes(const catalog::ResourceMap& map, TreeCount& count)
{
    for (const auto& entry : map) {
        if (entry.node->is_book())
            ++count.books;
        else
            ++count.tags;
        if (entry.node->children)
            count_nodes(*entry.node->children, count);
    }
}

// The start-up catalog load.
int run_catalog(const Context& context, const std::vector<std::string>& args)
{
    if (!args.empty())
        return 2;
    const service::Session session(context.options);
    const catalog::ResourceMap tree = catalog::resource_helper(session, context.endpoints).fetch_resource_list();
    TreeCount count;
    count_nodes(tree, count);
    std::printf("books=%ld\ntags=%ld\nconnections=%ld\n", count.books, count.tags, session.connections_opened());
    // The program keeps its catalog until the process ends: taking the tree apart again is
    // no part of the load.
    std::fflush(stdout);
    std::_Exit(0);
}

double heap_mib()
{
    return static_cast<double>(mallinfo2().uordblks) / (1 << 20);
}

// CPU time of the calling thread: unlike the wall time, not lengthened while other processes
// have the processor.
double thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The search over the loaded catalog: the index's build time and size, then QUERY typed one
// character at a time, each prefix answered by the index and, as the reference, by a plain
// scan of the display names for the whole prefix (case-insensitive, no folding, no ranking).
int run_search(const Context& context, const std::vector<std::string>& args)
{
    if (args.size() != 1 || args[0].empty())
        return 2;
    const QString query = QString::fromStdString(args[0]);
    const service::Session session(context.options);
    const catalog::ResourceMap tree = catalog::resource_helper(session, context.endpoints).fetch_resource_list();

    const double heap_before = heap_mib();
    QElapsedTimer clock;
    clock.start();
    auto index = std::make_unique<catalog::CatalogSearch>(tree);
    const double build_ms = clock.nsecsElapsed() / 1e6;
    const double index_mib = heap_mib() - heap_before;

    std::vector<QString> names;
    std::vector<const catalog::ResourceMap*> levels{&tree};
    while (!levels.empty()) {
        const catalog::ResourceMap* level = levels.back();
        levels.pop_back();
        for (const auto& entry : *level) {
            if (entry.node->is_book())
                names.push_back(QString::fromStdString(entry.node->display_name));
            else if (entry.node->children)
                levels.push_back(entry.node->children.get());
        }
    }

    // Several rounds of the same typing, each from an empty field.
    constexpr int kRounds = 5;
    std::vector<double> keystrokes;
    std::vector<double> keystrokes_cpu;
    std::vector<double> scans;
    std::size_t found = 0;
    std::size_t scanned = 0;
    for (int round = 0; round < kRounds; ++round) {
        index->find(QString());
        for (qsizetype n = 1; n <= query.size(); ++n) {
            const QString typed = query.left(n);
            const double cpu_before = thread_cpu_ms();
            clock.restart();
            found = index->find(typed).total;
            keystrokes.push_back(clock.nsecsElapsed() / 1e6);
            keystrokes_cpu.push_back(thread_cpu_ms() - cpu_before);

            clock.restart();
            std::vector<std::size_t> first;
            scanned = 0;
            for (std::size_t b = 0; b < names.size(); ++b) {
                if (names[b].contains(typed, Qt::CaseInsensitive)) {
                    ++scanned;
                    if (first.size() < catalog::CatalogSearch::kMaxRows)
                        first.push_back(b);
                }
            }
            scans.push_back(clock.nsecsElapsed() / 1e6);
        }
    }
    std::printf("books=%zu\nkeystrokes=%lld\nbuild_ms=%.2f\nindex_mib=%.2f\n", index->size(),
                static_cast<long long>(query.size()), build_ms, index_mib);
    std::printf("key_median_ms=%.3f\nkey_worst_ms=%.3f\nscan_median_ms=%.3f\nscan_worst_ms=%.3f\n", median_of(keystrokes),
                *std::max_element(keystrokes.begin(), keystrokes.end()), median_of(scans),
                *std::max_element(scans.begin(), scans.end()));
    std::printf("key_cpu_median_ms=%.3f\nkey_cpu_worst_ms=%.3f\n", median_of(keystrokes_cpu),
                *std::max_element(keystrokes_cpu.begin(), keystrokes_cpu.end()));
    std::printf("matches=%zu\nscan_matches=%zu\n", found, scanned);
    std::fflush(stdout);
    std::_Exit(0);
}

// How late a UI-thread timer fires at worst: the longest the event loop was kept from running.
class StallProbe {
public:
    static constexpr int kIntervalMs = 5;
    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kIntervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = clock_.nsecsElapsed() / 1e6;
            worst_ms = std::max(worst_ms, now - last_ms_ - kIntervalMs);
            last_ms_ = now;
        });
        clock_.start();
        timer_.start();
    }
    double worst_ms = 0;

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ms_ = 0;
};

struct BatchOutcome {
    bool summary = false;
    bool trouble = false;
    double stall_ms = 0;
    long refreshes = 0;
    QString text;
    double batch_ms = 0;  // from the button press to the summary
};

// Runs one download batch over the links on a worker, as the download button does.
BatchOutcome run_download(const Context& context, const QString& links, const QString& folder,
                          const QString& save_path)
{
    const service::Session session(context.options);
    token::TokenStore tokens("Linux");
    tokens.set_access_token("bench-token");
    core::UiSeam ui;
    // A user who answers the dialogs at once; the summary, or any warning, ends the event loop.
    test::ScriptedDialogs dialogs;
    dialogs.folders.push_back(folder);
    dialogs.save_paths.push_back(save_path);
    dialogs.on_box = [](const test::Box& box) {
        if (box.title == QStringLiteral("下载完成") || box.kind != QStringLiteral("information"))
            QCoreApplication::quit();
    };
    test::RecordingView view;
    view.links = links;
    view.keep_progress = false;
    downloads::Downloader downloader(session, context.endpoints, tokens, ui, dialogs, view, "Linux",
                                     [](std::function<void()> task) { core::thread_it(std::move(task)); },
                                     context.transfer);
    StallProbe probe;
    QElapsedTimer batch_clock;
    QTimer::singleShot(0, [&] {
        batch_clock.start();
        core::thread_it([&downloader] { downloader.download(); });
    });
    QCoreApplication::exec();
    const double batch_ms = batch_clock.nsecsElapsed() / 1e6;
    const bool summary = !dialogs.boxes_titled(QStringLiteral("下载完成")).empty();
    bool trouble = false;
    for (const test::Box& box : dialogs.boxes)
        trouble = trouble || box.kind != QStringLiteral("information");
    const QString last = dialogs.boxes.empty() ? QString() : dialogs.boxes.back().title + QStringLiteral(": ") + dialogs.boxes.back().text;
    return {summary, trouble, probe.worst_ms, view.refreshes, last, batch_ms};
}

void print_outcome(const BatchOutcome& outcome)
{
    std::printf("summary=%d\ntrouble=%d\nui_stall_ms=%.2f\nrefreshes=%ld\nlast_box=%s\n", outcome.summary,
                outcome.trouble, outcome.stall_ms, outcome.refreshes, outcome.text.simplified().toStdString().c_str());
    std::printf("batch_ms=%.2f\n", outcome.batch_ms);
}

// One file: the single-link batch, whose save dialog names the path.
int run_transfer(const Context& context, const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return 2;
    const QString path = QString::fromStdString(args[1]);
    const BatchOutcome outcome = run_download(context, QString::fromStdString(args[0]), QString(), path);
    print_outcome(outcome);
    std::printf("written=%lld\n", static_cast<long long>(QFileInfo(path).size()));
    return outcome.summary && !outcome.trouble ? 0 : 1;
}

// Many files at once: the batch in folder mode.
int run_batch(const Context& context, const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return 2;
    QString links;
    for (const std::string& link : read_lines(args[1]))
        links += QString::fromStdString(link) + QLatin1Char('\n');
    const QString folder = QString::fromStdString(args[0]);
    const BatchOutcome outcome = run_download(context, links, folder, QString());
    print_outcome(outcome);
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    std::printf("files=%lld\nfailed=%d\n", static_cast<long long>(files.size()), outcome.trouble ? 1 : 0);
    return outcome.summary && !outcome.trouble ? 0 : 1;
}

using Command = std::function<int(const Context&, const std::vector<std::string>&)>;

const std::map<std::string, Command>& commands()
{
    static const std::map<std::string, Command> table{
        {"resolve", run_resolve},
        {"catalog", run_catalog},
        {"search", run_search},
        {"transfer", run_transfer},
        {"batch", run_batch},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::string(argv[1]) == "commands") {
        for (const auto& [name, command] : commands())
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: venquil-bench COMMAND CA FILE_HOST ARGS...\n");
        return 2;
    }
    const auto command = commands().find(argv[1]);
    if (command == commands().end()) {
        std::fprintf(stderr, "unknown command %s\n", argv[1]);
        return 2;
    }
    Context context;
    context.options.ca_file = argv[2];
    // bench.py --http2: the batch over HTTP/2, to compare with the default.
    const char* http2 = std::getenv("VENQUIL_BENCH_HTTP2");
    context.options.http2 = http2 != nullptr && std::string(http2) == "1";
    context.endpoints.file_host = argv[3];
    // bench/resume_bench.py: the resume index the batches keep between runs.
    if (const char* index = std::getenv("VENQUIL_BENCH_RESUME_INDEX"))
        context.transfer.resume_index = QString::fromLocal8Bit(index);
    return command->second(context, std::vector<std::string>(argv + 4, argv + argc));
}
