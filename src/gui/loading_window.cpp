#include "gui/loading_window.h"

#include "catalog/catalog_load.h"
#include "catalog/resource_helper.h"
#include "core/ui_seam.h"
#include "downloads/format_bytes.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <optional>

namespace venquil::gui {

namespace {

QString bytes_text(std::uint64_t bytes)
{
    return QStringLiteral("已接收 ") + downloads::format_bytes(bytes);
}

}  // namespace

LoadingWindow::LoadingWindow(std::function<void()> on_close) : on_close_(std::move(on_close))
{
    setObjectName(QStringLiteral("loading_window"));
    // Not the main window's title: scripts and screen readers must not take one for the other.
    setWindowTitle(QStringLiteral("正在获取资源列表"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->setSpacing(10);

    auto* text = new QLabel(QStringLiteral("正在获取资源列表…"), this);
    text->setObjectName(QStringLiteral("loading_label"));
    layout->addWidget(text);

    // A busy bar: the catalog's size is not known before its documents have arrived.
    auto* bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("loading_bar"));
    bar->setAccessibleName(QStringLiteral("资源列表加载进度"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMinimumWidth(280);
    layout->addWidget(bar);

    bytes_label_ = new QLabel(bytes_text(0), this);
    bytes_label_->setObjectName(QStringLiteral("loading_bytes_label"));
    layout->addWidget(bytes_label_);
}

void LoadingWindow::show_bytes(std::uint64_t bytes)
{
    bytes_label_->setText(bytes_text(bytes));
}

void LoadingWindow::closeEvent(QCloseEvent* event)
{
    if (on_close_)
        on_close_();
    event->accept();
}

catalog::ResourceMap load_catalog_with_window(core::UiSeam& ui, catalog::CatalogLoad& load, core::Dialogs& dialogs,
                                              std::function<void()> on_close)
{
    // A load that has ended already (an unchanged catalog on a fast line) shows no window.
    if (!load.finished()) {
        LoadingWindow window(std::move(on_close));
        // The load tells the seam, in order: the byte counts first, its end last, so no task of
        // the load runs after the loop below has ended.
        QEventLoop loop;
        bool done = false;
        load.watch([&ui, &window](std::uint64_t bytes) { ui.post([&window, bytes] { window.show_bytes(bytes); }); },
                   [&ui, &loop, &done] {
                       ui.post([&loop, &done] {
                           done = true;
                           loop.quit();
                       });
                   });
        window.show();
        if (!done)
            loop.exec();
        window.hide();
    }
    std::optional<catalog::ResourceMap> result = load.take();
    if (!result) {
        catalog::warn_catalog_failure(dialogs);
        return {};
    }
    return std::move(*result);
}

}  // namespace venquil::gui
