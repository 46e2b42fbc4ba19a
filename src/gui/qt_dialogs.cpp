/*
 * Shows modal message boxes and file dialogs and hands the user's answer back to the caller. The
 * two factory functions build file dialogs without showing them; choose_folder and
 * choose_save_path take one, point it at a remembered folder, run it through ask and store where
 * the user went. The settings are optional: without them nothing is remembered and the dialogs
 * start wherever Qt puts them. An empty text means a cancelled choice throughout, so callers must
 * test for it.
 */
#include "gui/qt_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include <memory>

namespace venquil::gui {

namespace {

// Asks the user and gives the first chosen path, or an empty text when cancelled.
QString ask(QFileDialog& dialog)
{
    // exec blocks until the dialog closes. The list is tested as well because constFirst needs at
    // least one entry.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void use_qt_dialog_where_needed(QFileDialog& dialog)
{
#ifndef Q_OS_WIN
    // A desktop's own dialog (GTK, a portal) speaks the system's language, not the program's;
    // Qt's dialog reads Chinese with Qt's translations.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
#else
    Q_UNUSED(dialog);
#endif
}

}  // namespace

QFileDialog* new_folder_dialog(QWidget* owner)
{
    auto* dialog = new QFileDialog(owner);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    use_qt_dialog_where_needed(*dialog);
    return dialog;
}

QFileDialog* new_save_dialog(QWidget* owner, const QString& initial_name, const QString& default_suffix,
                             const QStringList& filters)
{
    auto* dialog = new QFileDialog(owner);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    use_qt_dialog_where_needed(*dialog);
    dialog->setNameFilters(filters);
    // Both spellings of a suffix are taken: ".txt" and "txt" each end up as "txt". Qt adds it when
    // the typed name has no suffix of its own.
    dialog->setDefaultSuffix(default_suffix.startsWith(QLatin1Char('.')) ? default_suffix.mid(1) : default_suffix);
    dialog->selectFile(initial_name);
    return dialog;
}

void QtDialogs::information(const QString& title, const QString& text)
{
    QMessageBox::information(owner_, title, text);
}

// True only when the accept button was clicked, which Return also does as it is the default. Esc
// or closing the box counts as the reject button, so the answer is then false.
bool QtDialogs::question(const QString& title, const QString& text, const QString& accept, const QString& reject)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner_);
    QPushButton* yes = box.addButton(accept, QMessageBox::AcceptRole);
    box.addButton(reject, QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.exec();
    return box.clickedButton() == yes;
}

void QtDialogs::warning(const QString& title, const QString& text)
{
    QMessageBox::warning(owner_, title, text);
}

void QtDialogs::error(const QString& title, const QString& text)
{
    QMessageBox::critical(owner_, title, text);
}

// The folder button closes the box like any other, so the folder is opened after exec has
// returned. With an empty folder the button stays visible but disabled, which leaves 确定 as the
// only answer.
void QtDialogs::summary(const QString& title, const QString& text, bool warning, const QString& folder)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, title, text, QMessageBox::Ok, owner_);
    box.setObjectName(QStringLiteral("summary_box"));
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    QPushButton* open = box.addButton(QStringLiteral("打开文件夹"), QMessageBox::ActionRole);
    open->setObjectName(QStringLiteral("open_folder_btn"));
    // 确定 stays the answer to Return and Esc; the folder only opens when asked for.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    open->setEnabled(!folder.isEmpty());
    box.exec();
    if (box.clickedButton() != open)
        return;
    // A hook set through open_folders_with takes precedence; the desktop's own handler is used
    // only when there is none.
    const bool opened = open_path_ ? open_path_(folder) : QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    if (!opened)
        QtDialogs::warning(QStringLiteral("无法打开"), cannot_open_text(folder, true));
}

QString cannot_open_text(const QString& path, bool folder)
{
    // arg fills the literal before the path is joined on, so a path that itself contains "%1" is
    // left as it is.
    return QStringLiteral("无法打开：系统没有可以打开此%1的程序。\n").arg(folder ? QStringLiteral("文件夹") : QStringLiteral("文件"))
           + QDir::toNativeSeparators(path);
}

QString QtDialogs::remembered_folder(const QString& key) const
{
    // A missing key and a folder deleted since the last run both give an empty text, and the
    // callers then leave the dialog's directory alone.
    const QString folder = settings_ ? settings_->value(key).toString() : QString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void QtDialogs::remember_folder(const QString& key, const QString& folder)
{
    // A cancelled dialog arrives here as an empty text and must not overwrite the folder kept
    // earlier.
    if (!settings_ || folder.isEmpty())
        return;
    settings_->setValue(key, folder);
    // Written out at once, so the choice does not depend on a later flush of the settings.
    settings_->sync();
}

QString QtDialogs::choose_folder()
{
    const QString key = QStringLiteral("dialogs/last_folder");
    // Deleted on return although it has an owner; otherwise each call would leave one more hidden
    // dialog on the window until that is destroyed.
    const std::unique_ptr<QFileDialog> dialog(new_folder_dialog(owner_));
    if (const QString folder = remembered_folder(key); !folder.isEmpty())
        dialog->setDirectory(folder);
    const QString answer = ask(*dialog);
    remember_folder(key, answer);
    return answer;
}

QString QtDialogs::choose_save_path(const QString& initial_name, const QString& default_suffix,
                                    const QStringList& filters)
{
    // A key of its own, so that saving a file does not move the place where choose_folder opens.
    const QString key = QStringLiteral("dialogs/last_save_folder");
    const std::unique_ptr<QFileDialog> dialog(new_save_dialog(owner_, initial_name, default_suffix, filters));
    if (const QString folder = remembered_folder(key); !folder.isEmpty()) {
        // The name is offered again inside the remembered folder.
        dialog->setDirectory(folder);
        dialog->selectFile(initial_name);
    }
    const QString answer = ask(*dialog);
    if (!answer.isEmpty())
        remember_folder(key, QFileInfo(answer).absolutePath());
    return answer;
}

}  // namespace venquil::gui
