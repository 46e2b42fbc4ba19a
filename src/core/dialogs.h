#pragma once

#include <QString>
#include <QStringList>

namespace venquil::core {

// Message boxes and file dialogs, called on the UI thread. The program shows real modal boxes;
// tests answer them from a script.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void information(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void error(const QString& title, const QString& text) = 0;
    // The box that ends a batch: an information box, or a warning when a file failed, whose
    // 确定 is the default that Return and Esc answer, and beside it 打开文件夹, which shows folder
    // in the file manager.
    virtual void summary(const QString& title, const QString& text, bool warning, const QString& folder) = 0;
    // A question with two answers, accept being the default button; true when it was chosen.
    virtual bool question(const QString& title, const QString& text, const QString& accept, const QString& reject) = 0;
    // The chosen folder, or an empty text when the dialog was cancelled.
    virtual QString choose_folder() = 0;
    // The chosen path, or an empty text when cancelled. filters: "PDF 文件 (*.pdf)", ...
    virtual QString choose_save_path(const QString& initial_name, const QString& default_suffix,
                                     const QStringList& filters) = 0;
};

}  // namespace venquil::core
