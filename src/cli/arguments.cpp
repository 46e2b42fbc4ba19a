#include "cli/arguments.h"

#include "cli/interrupt.h"

#include <cstdio>

namespace venquil::cli {

QString Arguments::value(const QString& option) const
{
    const auto found = values.find(option);
    return found == values.end() ? QString() : found->second;
}

Arguments read_arguments(const QStringList& args, const QStringList& with_value, const QStringList& flags)
{
    Arguments read;
    bool options_end = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (options_end || arg == QLatin1String("-") || !arg.startsWith(QLatin1Char('-'))) {
            read.rest.push_back(arg);
        } else if (arg == QLatin1String("--")) {
            options_end = true;
        } else if (with_value.contains(arg)) {
            if (i + 1 >= args.size())
                throw UsageError{QStringLiteral("选项 %1 缺少参数").arg(arg)};
            read.values[arg] = args[++i];
        } else if (flags.contains(arg)) {
            read.flags.insert(arg);
        } else {
            throw UsageError{QStringLiteral("未知选项 %1").arg(arg)};
        }
    }
    return read;
}

std::optional<std::int64_t> read_rate(const QString& text)
{
    QString number = text.trimmed();
    double unit = 1.0;
    if (!number.isEmpty()) {
        const QChar last = number.back().toUpper();
        const qsizetype power = QStringLiteral("KMG").indexOf(last);
        if (power >= 0) {
            unit = static_cast<double>(std::int64_t{1} << (10 * (power + 1)));
            number.chop(1);
        }
    }
    // Digits and at most one point: no sign, no exponent, no space before the unit.
    bool point = false;
    for (const QChar c : number) {
        if (c == QLatin1Char('.') && !point && unit > 1.0)
            point = true;
        else if (!c.isDigit() || c.unicode() > 0x7f)
            return std::nullopt;
    }
    bool ok = false;
    const double value = number.toDouble(&ok) * unit;
    // Beyond a pebibyte a second is no limit a line could reach: a typo.
    if (!ok || number == QLatin1String(".") || value > static_cast<double>(std::int64_t{1} << 50))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

namespace {

// False when the text did not reach the stream.
bool print_to(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    const bool written = std::fwrite(bytes.constData(), 1, size, stream) == size;
    return std::fflush(stream) == 0 && written;
}

}  // namespace

void print_out(const QString& text)
{
    // A reader that has gone (head -1) reads nothing more: the command ends, its state kept.
    if (!print_to(stdout, text))
        output_lost();
}

void print_err(const QString& text)
{
    print_to(stderr, text);
}

}  // namespace venquil::cli
