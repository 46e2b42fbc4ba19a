// One measured run of one of the tool's own paths, as a process of its own so that bench/run
// takes wall time, CPU time and peak memory of it the same way as of curl and aria2c.
// It runs a real Qt event loop; message boxes and dialogs are answered by a script and the
// progress display is a recording stand-in, so the refresh path is the program's own.
//
//   venquil-bench resolve CA FILE_HOST LINKS_FILE
//   venquil-bench catalog CA FILE_HOST
//
// Prints key=value lines on stdout.

#include "service/endpoints.h"
#include "service/http_session.h"
#include "service/link_resolver.h"

#if __has_include("catalog/resource_helper.h")
#include "catalog/resource_helper.h"
#define VENQUIL_BENCH_CATALOG 1
#endif

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace venquil;

struct Context {
    service::Endpoints endpoints;
    service::SessionOptions options;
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

#ifdef VENQUIL_BENCH_CATALOG
struct TreeCount {
    long books = 0;
    long tags = 0;
};

void count_nodes(const catalog::resource_map& map, TreeCount& count)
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
    const catalog::resource_map tree = catalog::resource_helper(session, context.endpoints).fetch_resource_list();
    TreeCount count;
    count_nodes(tree, count);
    std::printf("books=%ld\ntags=%ld\nconnections=%ld\n", count.books, count.tags, session.connections_opened());
    // The program keeps its catalog until the process ends: taking the tree apart again is
    // no part of the load.
    std::fflush(stdout);
    std::_Exit(0);
}
#endif

using Command = std::function<int(const Context&, const std::vector<std::string>&)>;

const std::map<std::string, Command>& commands()
{
    static const std::map<std::string, Command> table{
        {"resolve", run_resolve},
#ifdef VENQUIL_BENCH_CATALOG
        {"catalog", run_catalog},
#endif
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
    context.endpoints.file_host = argv[3];
    return command->second(context, std::vector<std::string>(argv + 4, argv + argc));
}
