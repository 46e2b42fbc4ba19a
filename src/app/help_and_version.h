#pragma once

#include <cstdio>
#include <optional>

namespace venquil::app {

// --help and --version print the program's name and version to out and give the exit status
// (0); they need no display, as packaging scripts call them on build machines. For any other
// command line the result is empty and the program starts as usual.
std::optional<int> answer_command_line(int argc, char** argv, std::FILE* out);

}  // namespace venquil::app
