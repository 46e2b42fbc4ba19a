/*
 * Checks that Qt's standard buttons and the program's file dialogs read Chinese once the Qt
 * translations are installed. The fixture installs the translator before each test, and the tests
 * then build dialogs without showing them and read the texts from their child widgets. The
 * translator and the default locale belong to the whole process, so the fixture puts both back
 * after each test.
 */
#include "gui/qt_dialogs.h"
#include "gui/translations.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace venquil::gui {
namespace {

// Qt's own texts in a window of the program, translations loaded as at start-up. The
// translator is removed again afterwards, so the other tests see what they always saw.
class TranslationsTest : public ::testing::Test {
protected:
    // The default locale is saved before the install, so that TearDown restores the one from
    // before the test. No parent is passed, which leaves the translator to the unique_ptr. A null
    // result is a fatal failure here, so the test body is skipped, but TearDown still runs.
    void SetUp() override
    {
        previous_locale_ = QLocale();
        translator_.reset(install_qt_translations(nullptr));
        ASSERT_NE(translator_, nullptr) << "qtbase_zh_CN.qm not found (package qt6-translations-l10n)";
    }
    void TearDown() override
    {
        // Destroying a QTranslator also removes it from the application, so no separate removal
        // call is needed.
        translator_.reset();
        QLocale::setDefault(previous_locale_);
    }

private:
    std::unique_ptr<QTranslator> translator_;
    QLocale previous_locale_;
};

// The search covers nested children too. Returning the whole list lets a failed check print every
// text it found.
QStringList label_texts(const QWidget& widget)
{
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

QStringList button_texts(const QWidget& widget)
{
    QStringList texts;
    for (const QAbstractButton* button : widget.findChildren<QAbstractButton*>())
        texts << button->text();
    return texts;
}

TEST_F(TranslationsTest, MessageBoxButtonsReadChinese)
{
    const struct {
        QMessageBox::StandardButton button;
        const char* text;
    } cases[] = {
        {QMessageBox::Ok, "确定"},
        {QMessageBox::Cancel, "取消"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("文本"), c.button);
        ASSERT_NE(box.button(c.button), nullptr);
        EXPECT_EQ(box.button(c.button)->text(), QString::fromUtf8(c.text));
    }
}

TEST_F(TranslationsTest, FileDialogsAreQtsOwnAndReadChinese)
{
    const std::unique_ptr<QFileDialog> folder(new_folder_dialog(nullptr));
    const std::unique_ptr<QFileDialog> save(
        new_save_dialog(nullptr, QStringLiteral("数学.pdf"), QStringLiteral(".pdf"), {QStringLiteral("PDF 文件 (*.pdf)")}));
    const struct {
        // The accept texts keep the ampersand that marks the shortcut key, because text() returns
        // it and the list is searched for whole entries.
        const char* name;
        QFileDialog* dialog;
        const char* title;
        const char* accept;
    } cases[] = {
        {"folder", folder.get(), "查找目录", "选择(&C)"},
        {"save", save.get(), "另存为", "保存(&S)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef Q_OS_WIN
        // The desktop's dialog would follow the system's language instead.
        EXPECT_TRUE(c.dialog->testOption(QFileDialog::DontUseNativeDialog));
#endif
        EXPECT_EQ(c.dialog->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_TRUE(label_texts(*c.dialog).contains(QStringLiteral("查找范围："))) << qPrintable(label_texts(*c.dialog).join('|'));
        const QStringList buttons = button_texts(*c.dialog);
        EXPECT_TRUE(buttons.contains(QString::fromUtf8(c.accept))) << qPrintable(buttons.join('|'));
        EXPECT_TRUE(buttons.contains(QStringLiteral("取消")));
    }
    // The suffix was passed as ".pdf" and reads back without its dot.
    EXPECT_EQ(save->defaultSuffix(), QStringLiteral("pdf"));
    EXPECT_EQ(save->nameFilters(), QStringList({QStringLiteral("PDF 文件 (*.pdf)")}));
    EXPECT_TRUE(folder->testOption(QFileDialog::ShowDirsOnly));
}

}  // namespace
}  // namespace venquil::gui
