#pragma once

#include "core/dialogs.h"

class QFileDialog;
class QWidget;

namespace venquil::gui {

// The folder and save dialogs the program shows, not yet shown; the caller owns them. Outside
// Windows they are Qt's own dialogs, which follow the program's translations.
QFileDialog* new_folder_dialog(QWidget* owner);
QFileDialog* new_save_dialog(QWidget* owner, const QString& initial_name, const QString& default_suffix,
                             const QStringList& filters);

// Real modal message boxes and file dialogs, owned by the main window (or by no window
// before it exists).
class QtDialogs final : public core::Dialogs {
public:
    explicit QtDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    void set_owner(QWidget* owner) { owner_ = owner; }

    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    QString choose_folder() override;
    QString choose_save_path(const QString& initial_name, const QString& default_suffix,
                             const QStringList& filters) override;

private:
    QWidget* owner_;
};

}  // namespace venquil::gui
