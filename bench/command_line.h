#pragma once

// The command line of the benchmark programs: COMMAND CA FILE_HOST ARGS..., one measured run of
// one command, or "commands" to list the commands a program has.

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace venquil::bench {

template <typename Context>
using Commands = std::map<std::string, std::function<int(const Context&, const std::vector<std::string>&)>>;

// Runs the command that argv names with context, its CA file and file host set from argv;
// 2 for a command line it cannot read.
template <typename Context>
int run_command_line(const char* program, int argc, char** argv, const Commands<Context>& commands, Context context)
{
    if (argc == 2 && std::string(argv[1]) == "commands") {
        for (const auto& [name, command] : commands)
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s COMMAND CA FILE_HOST ARGS...\n", program);
        return 2;
    }
    const auto command = commands.find(argv[1]);
    if (command == commands.end()) {
        std::fprintf(stderr, "unknown command %s\n", argv[1]);
        return 2;
    }
    context.options.ca_file = argv[2];
    context.endpoints.file_host = argv[3];
    return command->second(context, std::vector<std::string>(argv + 4, argv + argc));
}

}  // namespace venquil::bench
