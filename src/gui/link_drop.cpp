#include "gui/link_drop.h"

#include "platform/owned_file.h"
#include "service/page_links.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QSet>
#include <QUrl>

namespace venquil::gui {

namespace {

// A path as the platform's calls take it (UTF-8 on Windows).
std::string native_path(const QString& path)
{
#ifdef _WIN32
    return QDir::toNativeSeparators(path).toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

}  // namespace

QStringList dropped_page_links(const QMimeData& dropped, const QString& portal_host)
{
    QString text;
    for (const QUrl& url : dropped.urls()) {
        if (!url.isLocalFile()) {
            text += url.toString(QUrl::FullyEncoded) + QLatin1Char('\n');
            continue;
        }
        const QString path = url.toLocalFile();
        if (QFileInfo(path).suffix().compare(QStringLiteral("txt"), Qt::CaseInsensitive) != 0)
            continue;
        // Only a regular file, read without waiting: a FIFO at a .txt name would hold the UI
        // thread for ever, a device would feed it without end.
        const std::optional<std::string> bytes =
            platform::read_regular_file(native_path(path), kDroppedTextLimit + 1);
        if (bytes && bytes->size() <= kDroppedTextLimit)
            text += QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size())) + QLatin1Char('\n');
    }
    // A file's address is no link to the portal; a browser's text repeats its addresses.
    if (dropped.hasText() && !dropped.hasUrls())
        text += dropped.text();
    QStringList links;
    for (const std::string& link : service::find_page_links(text.toStdString(), portal_host.toStdString()))
        links.push_back(QString::fromStdString(link));
    return links;
}

QStringList links_not_in(const QString& box_text, const QStringList& links)
{
    QSet<QString> present;
    for (const QString& line : box_text.split(QLatin1Char('\n')))
        present.insert(line.trimmed());
    QStringList added;
    for (const QString& link : links) {
        if (!present.contains(link))
            added.push_back(link);
    }
    return added;
}

}  // namespace venquil::gui
