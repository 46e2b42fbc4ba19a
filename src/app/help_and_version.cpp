/*
 * Compares only the first argument, exactly and case-sensitively, so an option placed later is
 * ignored.
 */
#include "app/help_and_version.h"

#include <cstring>

namespace venquil::app {

std::optional<int> answer_command_line(int argc, char** argv, std::FILE* out)
{
    // Without an argument argv[1] is null, which strcmp must not receive.
    if (argc < 2)
        return std::nullopt;
    // VENQUIL_VERSION must be a string literal, since adjacent literals are joined at compile
    // time.
    const char* const name_and_version = "venquil-downloader " VENQUIL_VERSION "\n";
    if (std::strcmp(argv[1], "--version") == 0) {
        std::fputs(name_and_version, out);
        return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(name_and_version, out);
        std::fputs("Venquil 资源下载工具：下载 Venquil 教育资源平台的教材 PDF。\n"
                   "\n"
                   "用法：venquil-downloader [--help | --version]\n"
                   "  --help     显示本说明后退出\n"
                   "  --version  显示版本后退出\n",
                   out);
        return 0;
    }
    return std::nullopt;
}

}  // namespace venquil::app
