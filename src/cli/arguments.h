#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>

namespace venquil::cli {

// The exit statuses scripts may test.
enum ExitStatus : int {
    kAllWhole = 0,       // every file whole (or every command done)
    kFailed = 1,         // some file failed, or the input could not be used
    kUsage = 2,          // the command line cannot be read
    kTokenRefused = 3,   // the service refused the access token (401)
    kHungUp = 129,       // SIGHUP: the terminal went away
    kInterrupted = 130,  // Ctrl+C
    kTerminated = 143,   // SIGTERM
};

// A command line the program cannot read; message names the problem in one line.
struct UsageError {
    QString message;
};

// One command's arguments: the options given with their values, the flags given, and the
// other arguments in order.
struct Arguments {
    std::map<QString, QString> values;
    QSet<QString> flags;
    QStringList rest;

    QString value(const QString& option) const;
    bool has(const QString& option) const { return values.count(option) > 0 || flags.contains(option); }
};

// Reads args: with_value lists the options followed by a value ("-d"), flags those standing
// alone ("--links"); "--" ends the options and "-" alone is an argument. Throws UsageError for
// an unknown option or a missing value.
Arguments read_arguments(const QStringList& args, const QStringList& with_value, const QStringList& flags);

// A transfer rate as curl's --limit-rate and aria2c read it: bytes per second, or a number with
// K, M or G (either case) for 1024, 1024² or 1024³ bytes; a fraction is allowed with a unit
// ("1.5M"). 0 is no limit. nullopt for anything else.
std::optional<std::int64_t> read_rate(const QString& text);

// Writes text and a line break, as UTF-8 whatever the locale, to stdout (what scripts read) or
// to stderr (everything else). stdout that cannot be written ends the command (output_lost).
void print_out(const QString& text);
void print_err(const QString& text);

}  // namespace venquil::cli
