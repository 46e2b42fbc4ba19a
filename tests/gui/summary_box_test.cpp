// The box that ends a batch, as QtDialogs shows it: its texts, 确定 as the answer to Return and
// Esc, and 打开文件夹 beside it opening the folder through the program's hook.
#include "gui/qt_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace venquil::gui {
namespace {

// summary() does not return until its box is answered, so the checks and the answer run from a
// timer inside the box's event loop.
TEST(SummaryBoxTest, OkIsTheDefaultAndOpenFolderOpensTheBatchsFolder)
{
    enum Answer { Return, Escape, ClickOk, ClickOpen };
    const struct {
        const char* name;
        bool warning;
        Answer answer;
        // Whether this answer should pass the folder to the hook.
        bool opens;
    } cases[] = {
        {"Return", false, Return, false},
        {"Esc", true, Escape, false},
        {"确定", false, ClickOk, false},
        {"打开文件夹", false, ClickOpen, true},
        {"打开文件夹 after a failure", true, ClickOpen, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList opened;
        QtDialogs dialogs;
        dialogs.open_folders_with([&](const QString& folder) {
            opened.push_back(folder);
            // True reports the folder as opened, so no second box follows.
            return true;
        });
        bool seen = false;
        // Must be armed before summary() is called; it fires once the box's loop runs, when the
        // box is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A failed assertion leaves only the lambda. seen is then still false, which the check
            // after summary() reports.
            ASSERT_NE(box, nullptr);
            seen = true;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("下载完成"));
            EXPECT_EQ(box->text(), QStringLiteral("文件已下载到：/books"));
            EXPECT_EQ(box->icon(), c.warning ? QMessageBox::Warning : QMessageBox::Information);
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            auto* open = box->findChild<QPushButton*>(QStringLiteral("open_folder_btn"));
            ASSERT_TRUE(ok != nullptr && open != nullptr);
            EXPECT_EQ(ok->text(), QStringLiteral("确定"));
            EXPECT_EQ(open->text(), QStringLiteral("打开文件夹"));
            EXPECT_EQ(box->defaultButton(), ok);
            EXPECT_EQ(box->escapeButton(), ok);
            EXPECT_EQ(box->buttons().size(), 2);
            switch (c.answer) {
            // The keys go to the box itself, so it has to find its default or escape button on its
            // own.
            case Return: QTest::keyClick(box, Qt::Key_Return); break;
            case Escape: QTest::keyClick(box, Qt::Key_Escape); break;
            case ClickOk: ok->click(); break;
            case ClickOpen: open->click(); break;
            }
        });
        dialogs.summary(QStringLiteral("下载完成"), QStringLiteral("文件已下载到：/books"), c.warning, QStringLiteral("/books"));
        EXPECT_TRUE(seen);
        // Opening must pass on /books exactly once; the other answers must pass on nothing.
        EXPECT_EQ(opened, c.opens ? QStringList{QStringLiteral("/books")} : QStringList{});
    }
}

// A folder the system has no program for is told in a box after the summary.
TEST(SummaryBoxTest, AFolderThatCannotBeOpenedIsTold)
{
    QtDialogs dialogs;
    dialogs.open_folders_with([](const QString&) { return false; });
    QString told;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Armed before the click that ends the summary. It runs when an event loop next turns,
        // which is inside the second box.
        QTimer::singleShot(0, [&] {
            auto* cannot = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(cannot, nullptr);
            told = cannot->windowTitle() + QLatin1Char('|') + cannot->text();
            // Ends the second box, without which summary() would not return.
            cannot->close();
        });
        box->findChild<QPushButton*>(QStringLiteral("open_folder_btn"))->click();
    });
    dialogs.summary(QStringLiteral("下载完成"), QStringLiteral("文件已下载到：/books"), false, QStringLiteral("/books"));
    // Title and text are joined with a bar, so one comparison covers both; the folder is shown
    // with the system's own separators.
    EXPECT_EQ(told, QStringLiteral("无法打开|无法打开：系统没有可以打开此文件夹的程序。\n") + QDir::toNativeSeparators(QStringLiteral("/books")));
}

}  // namespace
}  // namespace venquil::gui
