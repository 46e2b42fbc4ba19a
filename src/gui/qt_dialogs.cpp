#include "gui/qt_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace venquil::gui {

void QtDialogs::information(const QString& title, const QString& text)
{
    QMessageBox::information(owner_, title, text);
}

void QtDialogs::warning(const QString& title, const QString& text)
{
    QMessageBox::warning(owner_, title, text);
}

void QtDialogs::error(const QString& title, const QString& text)
{
    QMessageBox::critical(owner_, title, text);
}

QString QtDialogs::choose_folder()
{
    return QFileDialog::getExistingDirectory(owner_);
}

QString QtDialogs::choose_save_path(const QString& initial_name, const QString& default_suffix,
                                    const QStringList& filters)
{
    QFileDialog dialog(owner_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(default_suffix.startsWith(QLatin1Char('.')) ? default_suffix.mid(1) : default_suffix);
    dialog.selectFile(initial_name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace venquil::gui
