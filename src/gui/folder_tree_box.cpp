/*
 * Keeps one setting in step in three places: the box's check mark, the stored entry and the
 * set_tree callback. The constructor restores the mark and reports it once; each later toggle runs
 * apply, which tells the callback first and then writes the entry.
 */
#include "gui/folder_tree_box.h"

#include <QSettings>

namespace venquil::gui {

namespace {

const QString kFolderTreeKey = QStringLiteral("downloads/folder_tree");

}  // namespace

FolderTreeBox::FolderTreeBox(QSettings* settings, std::function<void(bool)> set_tree, QWidget* parent)
    : QCheckBox(QStringLiteral("按目录分文件夹"), parent), settings_(settings), set_tree_(std::move(set_tree))
{
    setObjectName(QStringLiteral("folder_tree_box"));
    setToolTip(QStringLiteral("多个链接保存到选定的文件夹时，资源列表中的教材按目录分文件夹保存，"
                              "如 小学/数学/人教版/一年级/上册/教材名称.pdf；其余的直接保存在选定的文件夹中"));
    // Apart from 限速's unit, as the limits keep their groups apart.
    setContentsMargins(12, 0, 0, 0);
    // Without settings the box starts unchecked and lasts for this run only.
    setChecked(settings_ && settings_->value(kFolderTreeKey, false).toBool());
    if (set_tree_)
        set_tree_(isChecked());
    // Connected after the restored mark is set, so restoring neither reports twice nor writes the
    // entry back.
    connect(this, &QCheckBox::toggled, this, &FolderTreeBox::apply);
}

void FolderTreeBox::apply()
{
    if (set_tree_)
        set_tree_(isChecked());
    if (settings_)
        settings_->setValue(kFolderTreeKey, isChecked());
}

}  // namespace venquil::gui
