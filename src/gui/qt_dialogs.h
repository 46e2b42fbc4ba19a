#pragma once

#include "core/dialogs.h"

#include <functional>

class QFileDialog;
class QSettings;
class QWidget;

namespace venquil::gui {

// The folder and save dialogs the program shows, not yet shown; the caller owns them. Outside
// Windows they are Qt's own dialogs, which follow the program's translations.
QFileDialog* new_folder_dialog(QWidget* owner);
QFileDialog* new_save_dialog(QWidget* owner, const QString& initial_name, const QString& default_suffix,
                             const QStringList& filters);

// The box's text when the system has no program to open path (a file, or a folder):
// "无法打开：系统没有可以打开此文件夹的程序。" and the path.
QString cannot_open_text(const QString& path, bool folder);

// Real modal message boxes and file dialogs, owned by the main window (or by no window
// before it exists).
class QtDialogs final : public core::Dialogs {
public:
    explicit QtDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    void set_owner(QWidget* owner) { owner_ = owner; }
    // The folder dialog opens in the folder chosen last, and the save dialog in the folder of
    // the file saved last, also after a restart: both are kept in settings.
    void remember_folders_in(QSettings* settings) { settings_ = settings; }
    // How the summary's 打开文件夹 shows a folder (the download list's hook; QDesktopServices).
    // open_path tells whether the system could show the folder; when it could not, a box says so.
    void open_folders_with(std::function<bool(const QString&)> open_path) { open_path_ = std::move(open_path); }

    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    void summary(const QString& title, const QString& text, bool warning, const QString& folder) override;
    bool question(const QString& title, const QString& text, const QString& accept, const QString& reject) override;
    QString choose_folder() override;
    QString choose_save_path(const QString& initial_name, const QString& default_suffix,
                             const QStringList& filters) override;

private:
    // The folder kept under key, when it still exists.
    QString remembered_folder(const QString& key) const;
    void remember_folder(const QString& key, const QString& folder);

    QWidget* owner_;
    QSettings* settings_ = nullptr;
    std::function<bool(const QString&)> open_path_;
};

}  // namespace venquil::gui
