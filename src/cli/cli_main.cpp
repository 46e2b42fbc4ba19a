/*
 * Turns the process's arguments into one command and its exit status. main blocks the stop
 * signals, sets up the Qt application, decodes the arguments and hands them to run_command, which
 * answers help and version itself and passes what follows the command's name to that command. A
 * command line that cannot be read comes back as a UsageError, which main turns into a line on
 * stderr and status 2.
 */
#include "cli/catalog_commands.h"
#include "cli/arguments.h"
#include "cli/download_command.h"
#include "cli/usage_text.h"
#include "cli/interrupt.h"
#include "cli/token_command.h"

#include <QCoreApplication>

#include <algorithm>
#include <vector>

namespace {

using namespace venquil::cli;

// The edits (a character added, dropped or changed) that turn a into b.
qsizetype edit_distance(const QString& a, const QString& b)
{
    // One row of the distance table is enough: before pass i, row[j] is the distance from the
    // first i - 1 characters of a to the first j of b. It starts as j, the additions an empty text
    // needs.
    std::vector<qsizetype> row(static_cast<std::size_t>(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[static_cast<std::size_t>(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const auto k = static_cast<std::size_t>(j);
            // Saved before the next line overwrites it, since it is the diagonal of the next
            // column. There, row[k] + 1 drops a character of a, row[k - 1] + 1 adds one of b, and
            // diagonal keeps or changes one.
            const qsizetype above = row[k];
            row[k] = std::min({row[k] + 1, row[k - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[static_cast<std::size_t>(b.size())];
}

// "未知命令 downlod，您是不是要输入：download" when a command is at most two edits away.
QString unknown_command(const QString& command, const QStringList& commands)
{
    QString message = QStringLiteral("未知命令 %1").arg(command);
    const auto nearest = std::min_element(commands.begin(), commands.end(), [&](const QString& x, const QString& y) {
        return edit_distance(command, x) < edit_distance(command, y);
    });
    // On a tie the command listed first wins. "serch" is one edit from "search" and gets the hint;
    // "xyz" is five from "token", its nearest, and gets none.
    if (nearest != commands.end() && edit_distance(command, *nearest) <= 2)
        message += QStringLiteral("，您是不是要输入：") + *nearest;
    return message;
}

int run_command(const QStringList& args)
{
    if (args.isEmpty())
        throw UsageError{QStringLiteral("缺少命令（download、search、catalog 或 token）")};
    const QString& command = args.front();
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        print_out(usage_text({}));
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
    // indexOf gives -1 for what is absent. In "catalog -- --help" the "--" comes first, so
    // "--help" goes on to the command as an ordinary argument.
    if (commands.contains(command) && help >= 0 && (options_end < 0 || help < options_end)) {
        print_out(usage_text(command));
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
    throw UsageError{unknown_command(command, commands)};
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to stay ahead of anything that may start a thread: one without the blocked mask could
    // take Ctrl+C by the default action, ending the process before the downloader's state is
    // flushed.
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
