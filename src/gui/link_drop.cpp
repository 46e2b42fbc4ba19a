#include "gui/link_drop.h"

#include "core/thread_it.h"
#include "core/ui_seam.h"
#include "platform/owned_file.h"
#include "service/page_links.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <algorithm>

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

DroppedItems dropped_items(const QMimeData& dropped)
{
    DroppedItems items;
    items.urls = dropped.urls();
    // A file's address is no link to the portal; a browser's text repeats its addresses.
    if (dropped.hasText() && !dropped.hasUrls())
        items.text = dropped.text();
    return items;
}

QStringList page_links_in(const DroppedItems& dropped, const QString& portal_host)
{
    QString text;
    for (const QUrl& url : dropped.urls) {
        if (!url.isLocalFile()) {
            text += url.toString(QUrl::FullyEncoded) + QLatin1Char('\n');
            continue;
        }
        const QString path = url.toLocalFile();
        if (QFileInfo(path).suffix().compare(QStringLiteral("txt"), Qt::CaseInsensitive) != 0)
            continue;
        // Only a regular file, read without waiting: a FIFO at a .txt name would hold the
        // reader for ever, a device would feed it without end.
        const std::optional<std::string> bytes = platform::read_regular_file(native_path(path), kDroppedTextLimit + 1);
        if (bytes && bytes->size() <= kDroppedTextLimit)
            text += QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size())) + QLatin1Char('\n');
    }
    text += dropped.text;
    QStringList links;
    for (const std::string& link : service::find_page_links(text.toStdString(), portal_host.toStdString()))
        links.push_back(QString::fromStdString(link));
    return links;
}

QStringList dropped_page_links(const QMimeData& dropped, const QString& portal_host)
{
    return page_links_in(dropped_items(dropped), portal_host);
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


LinkDropper::LinkDropper(QString portal_host, std::function<QString()> box_text,
                         std::function<void(const QString&)> append, QObject* parent)
    : QObject(parent), portal_host_(std::move(portal_host)), box_text_(std::move(box_text)), append_(std::move(append))
{
}

void LinkDropper::take(const QMimeData& dropped, core::UiSeam* ui)
{
    DroppedItems items = dropped_items(dropped);
    if (!ui) {
        found(page_links_in(items, portal_host_));
        return;
    }
    ++searching_;
    core::thread_it([ui, self = QPointer<LinkDropper>(this), items = std::move(items), host = portal_host_] {
        QStringList links = page_links_in(items, host);
        ui->post([self, links = std::move(links)] {
            if (self) {
                --self->searching_;
                self->found(links);
            }
        });
    });
}

void LinkDropper::found(const QStringList& links)
{
    // Those in the box, or on their way there from an earlier drop, are left out.
    pending_ += links_not_in(box_text_() + QLatin1Char('\n') + pending_.join(QLatin1Char('\n')), links);
    append_some();
}

void LinkDropper::append_some()
{
    if (!pending_.isEmpty()) {
        const qsizetype count = std::min(kLinksPerTurn, pending_.size());
        append_(pending_.mid(0, count).join(QLatin1Char('\n')));
        pending_.remove(0, count);
        if (!pending_.isEmpty()) {
            // The rest in later turns: the window paints and answers in between.
            QTimer::singleShot(0, this, &LinkDropper::append_some);
            return;
        }
    }
    if (searching_ == 0)
        emit settled();
}

}  // namespace venquil::gui
