#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>

class QMimeData;

namespace venquil::gui {

// A .txt file dropped is read up to this size; a larger one is not a list of links, nor is
// anything but a regular file.
inline constexpr std::size_t kDroppedTextLimit = 4 * 1024 * 1024;

// The portal page links in what was dropped (text, a list of addresses, .txt files), in order,
// each once (service::find_page_links does the finding).
QStringList dropped_page_links(const QMimeData& dropped, const QString& portal_host);

// The links that are not yet a line of the link box's text.
QStringList links_not_in(const QString& box_text, const QStringList& links);

}  // namespace venquil::gui
