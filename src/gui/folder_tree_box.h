#pragma once

#include <QCheckBox>

#include <functional>

class QSettings;

namespace venquil::gui {

// "按目录分文件夹" beside the download list's limits: whether the batches started from now on
// save each book the catalog places below folders after its place in the chosen folder. Off at
// first and kept in settings across restarts; handed to set_tree when built (the start of the
// program) and at every change.
class FolderTreeBox final : public QCheckBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FolderTreeBox)

public:
    FolderTreeBox(QSettings* settings, std::function<void(bool)> set_tree, QWidget* parent = nullptr);

private:
    void apply();

    QSettings* settings_;
    std::function<void(bool)> set_tree_;
};

}  // namespace venquil::gui
