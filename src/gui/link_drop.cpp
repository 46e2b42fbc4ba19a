/*
 * Gathers the addresses, .txt contents or plain text of a drop into one text, a piece per line,
 * and has service::find_page_links pick the links out. A second step leaves out those the link box
 * already shows.
 */
#include "gui/link_drop.h"

#include "service/page_links.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QSet>
#include <QUrl>

namespace venquil::gui {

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
        QFile file(path);
        // The size check skips a large file without opening it; the bounded read keeps the limit
        // even if the file grows in between.
        if (file.size() <= kDroppedTextLimit && file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.read(kDroppedTextLimit)) + QLatin1Char('\n');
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
    // Lines are trimmed first, so spaces around a link in the box do not make it look new.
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
