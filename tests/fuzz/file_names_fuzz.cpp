// File-name making from fuzzed titles: every name fits, holds no separator, and the same
// title twice gives two names.
#include "downloads/file_names.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace venquil::downloads;
    const QString title = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Both calls go to one object, since the second name can be kept apart from the first only if
    // the names given out are remembered.
    BatchFileNames names;
    const QString first = names.take(title);
    const QString second = names.take(title);
    for (const QString& name : {first, second}) {
        if (name.toUtf8().size() > kMaxFileNameBytes || name.isEmpty())
            std::abort();
        for (const QChar c : name) {
            if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 32)
                std::abort();
        }
        if (!join_folder(QStringLiteral("C:\\"), name, true).startsWith(QStringLiteral("C:\\")))
            std::abort();
    }
    // Names that differ only in case count as the same, as they do on a case-insensitive file
    // system.
    if (first.compare(second, Qt::CaseInsensitive) == 0)
        std::abort();
    // The 40 counts UTF-8 bytes: of 20 three-byte characters, at most 13 (39 bytes) may remain.
    const QString cut = cut_utf8(title, 40);
    if (cut.toUtf8().size() > 40 || !title.startsWith(cut))
        std::abort();
    return 0;
}
