/*
 * Turns the command line into one command and its exit status. main passes the arguments without
 * the program's name to run_command, which answers help and version itself and leaves the rest to
 * the command's own function. A UsageError thrown on the way ends in main as one line on stderr
 * and the usage status.
 */
#include "cli/catalog_commands.h"
#include "cli/command_line.h"
#include "cli/download_command.h"
#include "cli/help_text.h"
#include "cli/interrupt.h"
#include "cli/token_command.h"

#include <QCoreApplication>

namespace {

using namespace venquil::cli;

int run_command(const QStringList& args)
{
    if (args.isEmpty())
        throw UsageError{QStringLiteral("缺少命令（download、search、catalog 或 token）")};
    const QString& command = args.front();
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        print_out(help_text({}));
        return kAllWhole;
    }
    if (command == QLatin1String("--version")) {
        print_out(QString::fromUtf8(kVersionLine));
        return kAllWhole;
    }
    const QStringList rest = args.mid(1);
    // --help anywhere before "--" asks for the command's help, whatever else is given.
    const qsizetype options_end = rest.indexOf(QStringLiteral("--"));
    const qsizetype help = rest.indexOf(QStringLiteral("--help"));
    const QStringList commands = {"download", "search", "catalog", "token"};
    // After download, "-o --help" shows the help, while "-- --help" gives options_end 0 and help 1
    // and is passed on as an argument. An unknown command is still an error with --help.
    if (commands.contains(command) && help >= 0 && (options_end < 0 || help < options_end)) {
        print_out(help_text(command));
        return kAllWhole;
    }
    if (command == QLatin1String("download"))
        return run_download(rest);
    if (command == QLatin1String("search"))
        return run_search(rest);
    if (command == QLatin1String("catalog"))
        return run_catalog(rest);
    if (command == QLatin1String("token"))
        return run_token(rest);
    throw UsageError{QStringLiteral("未知命令 %1").arg(command)};
}

}  // namespace

int main(int argc, char** argv)
{
    // Comes before QCoreApplication, which may start threads: one with SIGINT unblocked could take
    // the signal, and the process would end without the registered action.
    catch_interrupt();

    QCoreApplication application(argc, argv);
    // The desktop program's name: its catalog cache is found under it.
    QCoreApplication::setApplicationName(QStringLiteral("venquil-downloader"));
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.push_back(QString::fromUtf8(argv[i]));
    try {
        return run_command(args);
    } catch (const UsageError& error) {
        print_err(QStringLiteral("venquil-cli：") + error.message + QStringLiteral("（venquil-cli --help 查看用法）"));
        return kUsage;
    }
}
