#pragma once

#include "core/dialogs.h"

class QWidget;

namespace venquil::gui {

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
