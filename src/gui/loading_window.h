#pragma once

#include "catalog/resource_node.h"

#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;

namespace venquil::catalog {
class CatalogLoad;
class DocumentCache;
}
namespace venquil::core {
class Dialogs;
class UiSeam;
}  // namespace venquil::core
namespace venquil::net {
class Session;
}  // namespace venquil::net
namespace venquil::service {
struct Endpoints;
}  // namespace venquil::service

namespace venquil::gui {

// The small window shown while the catalog loads at start-up: what is happening and how many
// bytes have arrived, so that a slow line does not look like a program that never started.
class LoadingWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoadingWindow)

public:
    // on_close runs when the user closes the window (the program's close handler).
    explicit LoadingWindow(std::function<void()> on_close = {});

    void show_bytes(std::uint64_t bytes);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* bytes_label_;
    std::function<void()> on_close_;
};

// The start-up catalog load, started earlier (before the toolkit existed): the documents are
// fetched and placed on its thread while the UI thread goes on processing events, and the
// loading window shows only while the load has not ended. A failure then shows the warning
// (with no owner window) and gives an empty catalog.
catalog::ResourceMap load_catalog_with_window(core::UiSeam& ui, catalog::CatalogLoad& load, core::Dialogs& dialogs,
                                              std::function<void()> on_close = {});

}  // namespace venquil::gui
