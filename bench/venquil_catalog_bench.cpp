// The catalog's paths, each one measured run as a process of its own, as venquil-bench's are.
// Apart from venquil-bench because the catalog load uses no widgets: a process that loads the
// widget libraries spends some 17 ms starting before its first line runs, the same whatever
// the catalog does, and that would be measured as if it were the load's.
//
//   venquil-catalog-bench catalog CA FILE_HOST [CACHE_FOLDER]   the start-up catalog load; with a
//                                                               folder, the documents are kept and
//                                                               revalidated there
//   venquil-catalog-bench search CA FILE_HOST QUERY   the loaded catalog's search index, QUERY typed
//                                                     key by key
//
// Prints key=value lines on stdout.

#include "catalog/catalog_search.h"
#include "catalog/document_cache.h"
#include "catalog/resource_helper.h"
#include "service/endpoints.h"
#include "net/http_session.h"

#include "command_line.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace venquil;

struct Context {
    service::Endpoints endpoints;
    net::SessionOptions options;
};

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
    if (args.size() > 1)
        return 2;
    const net::Session session(context.options);
    const catalog::DocumentCache cache(args.empty() ? QString() : QString::fromStdString(args[0]));
    // On a thread of its own, as the program loads it: its memory comes from a thread's heap.
    catalog::ResourceMap tree;
    std::exception_ptr failure;
    std::thread([&] {
        try {
            tree = catalog::resource_helper(session, context.endpoints, {}, &cache)
                       .fetch_resource_list();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure)
        std::rethrow_exception(failure);
    TreeCount count;
    count_nodes(tree, count);
    std::printf("books=%ld\ntags=%ld\nconnections=%ld\n", count.books, count.tags, session.connections_opened());
    // What the heap holds once the load is over: in use (the tree), and free but kept from the
    // operating system (the load's high-water mark beyond the tree).
    const struct mallinfo2 heap = mallinfo2();
    std::printf("heap_in_use_mib=%.1f\nheap_free_kept_mib=%.1f\n", static_cast<double>(heap.uordblks + heap.hblkhd) / (1 << 20),
                static_cast<double>(heap.fordblks) / (1 << 20));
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
// Every book's name in the tree, for the plain scan the index is compared with.
std::vector<QString> book_names(const catalog::ResourceMap& tree)
{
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
    return names;
}

// The plain scan: every name that holds typed, the first rows kept as a search list would.
std::size_t scan_names(const std::vector<QString>& names, const QString& typed)
{
    std::vector<std::size_t> first;
    std::size_t matches = 0;
    for (std::size_t b = 0; b < names.size(); ++b) {
        if (names[b].contains(typed, Qt::CaseInsensitive)) {
            ++matches;
            if (first.size() < catalog::CatalogSearch::kMaxRows)
                first.push_back(b);
        }
    }
    return matches;
}

int run_search(const Context& context, const std::vector<std::string>& args)
{
    if (args.size() != 1 || args[0].empty())
        return 2;
    const QString query = QString::fromStdString(args[0]);
    const net::Session session(context.options);
    const catalog::ResourceMap tree = catalog::resource_helper(session, context.endpoints).fetch_resource_list();

    const double heap_before = heap_mib();
    QElapsedTimer clock;
    clock.start();
    auto index = std::make_unique<catalog::CatalogSearch>(tree);
    const double build_ms = clock.nsecsElapsed() / 1e6;
    const double index_mib = heap_mib() - heap_before;

    const std::vector<QString> names = book_names(tree);

    // Several rounds of the same typing, each from an empty field.
    constexpr int kRounds = 5;
    std::vector<double> keystrokes;
    std::vector<double> keystrokes_cpu;
    std::vector<double> scans;
    std::size_t found = 0;
    std::size_t scanned = 0;
    QString suggestion;
    for (int round = 0; round < kRounds; ++round) {
        index->find(QString());
        for (qsizetype n = 1; n <= query.size(); ++n) {
            const QString typed = query.left(n);
            const double cpu_before = thread_cpu_ms();
            clock.restart();
            const catalog::SearchAnswer answer = index->find(typed);
            keystrokes.push_back(clock.nsecsElapsed() / 1e6);
            keystrokes_cpu.push_back(thread_cpu_ms() - cpu_before);
            found = answer.total;
            suggestion = answer.suggestion ? answer.suggestion->name : QString();

            clock.restart();
            scanned = scan_names(names, typed);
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
    // Each keystroke's CPU time in the last round, for finding the dear one.
    std::printf("key_cpu_last_round_ms=");
    for (std::size_t k = keystrokes_cpu.size() - static_cast<std::size_t>(query.size()); k < keystrokes_cpu.size(); ++k)
        std::printf("%.2f ", keystrokes_cpu[k]);
    std::printf("\n");
    std::printf("matches=%zu\nscan_matches=%zu\nsuggestion=%s\n", found, scanned, suggestion.toUtf8().constData());
    std::fflush(stdout);
    std::_Exit(0);
}

const bench::Commands<Context>& commands()
{
    static const bench::Commands<Context> table{
        {"catalog", run_catalog},
        {"search", run_search},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv)
{
    const QCoreApplication app(argc, argv);
    return bench::run_command_line("venquil-catalog-bench", argc, argv, commands(), Context{});
}
