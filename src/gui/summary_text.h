#pragma once

#include <QString>

namespace venquil::downloads {
struct BatchSummary;
}  // namespace venquil::downloads
namespace venquil::gui {

using downloads::BatchSummary;

// The box that ends a batch: where its files went, how many the user stopped, and which
// addresses failed and why.
struct SummaryBox {
    bool warning = false;  // a file failed
    QString title;
    QString text;
};
SummaryBox summary_box(const BatchSummary& summary, bool windows);

// The folder a summary names: the batch's folder, or the one that holds its last file.
QString summary_folder(const BatchSummary& summary, bool windows);

// The folder that holds path ("/book.pdf" and "C:\book.pdf" keep the root's separator); empty
// for a bare name. windows: "\" separates too.
QString folder_of(const QString& path, bool windows);

}  // namespace venquil::gui
