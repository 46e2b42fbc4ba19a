#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstddef>
#include <functional>

class QMimeData;

namespace venquil::core {
class UiSeam;
}

namespace venquil::gui {

// A .txt file dropped is read up to this size; a larger one is not a list of links, nor is
// anything but a regular file.
inline constexpr std::size_t kDroppedTextLimit = 4 * 1024 * 1024;

// What a drop holds, taken out of its data (which lives only as long as the event).
struct DroppedItems {
    QString text;  // a text dropped without addresses
    QList<QUrl> urls;
};
DroppedItems dropped_items(const QMimeData& dropped);

// The portal page links in what was dropped (text, a list of addresses, .txt files), in order,
// each once (service::find_page_links does the finding). Reads the files: worker work.
QStringList page_links_in(const DroppedItems& dropped, const QString& portal_host);
QStringList dropped_page_links(const QMimeData& dropped, const QString& portal_host);

// The links that are not yet a line of the link box's text.
QStringList links_not_in(const QString& box_text, const QStringList& links);

// Adds the page links of drops to the link box without holding the UI thread: they are found
// (and .txt files read) on a worker, and appended a slice per turn of the event loop, so that
// a drop of hundreds of thousands of links leaves the window responsive.
class LinkDropper final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkDropper)

public:
    // Links appended in one turn of the event loop.
    static constexpr qsizetype kLinksPerTurn = 5000;

    // box_text reads the link box; append adds lines at its end.
    LinkDropper(QString portal_host, std::function<QString()> box_text, std::function<void(const QString&)> append,
                QObject* parent);

    // ui null: the links are found at once, on the calling (UI) thread.
    void take(const QMimeData& dropped, core::UiSeam* ui);

signals:
    // Every link of the drops so far is in the box.
    void settled();

private:
    void found(const QStringList& links);
    void append_some();

    const QString portal_host_;
    const std::function<QString()> box_text_;
    const std::function<void(const QString&)> append_;
    QStringList pending_;  // found, not yet in the box
    int searching_ = 0;    // drops whose links are still being found
};

}  // namespace venquil::gui
