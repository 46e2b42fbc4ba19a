#pragma once

// The main window with its selectors, the level button and the search field, wired as start-up
// wires them, for the search and level tests.
#include "gui/level_button.h"
#include "gui/main_window.h"
#include "gui/search_box.h"
#include "gui/search_popup.h"
#include "gui/selectors_widget.h"
#include "catalog_testing.h"
#include "core/ui_seam.h"
#include "event_wait.h"
#include "scripted_dialogs.h"
#include "service/endpoints.h"
#include "widget_lookup.h"

#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace venquil::gui::test_window {

inline QString link(const char* id)
{
    return QStringLiteral("https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=%1"
                          "&catalogType=tchMaterial&subCatalog=tchMaterial")
        .arg(QLatin1String(id));
}

// Types text into widget: ASCII as key presses, anything else as an input method commits
// it, one character at a time.
inline void type(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, static_cast<char>(c.unicode()));
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(widget, &commit);
        }
    }
}

// The main window with its selectors and the search field, wired as start-up wires them; the
// index comes from a worker, as in the program.
class SearchWindow {
public:
    explicit SearchWindow(catalog::ResourceMap resource_list) : catalog_(std::move(resource_list))
    {
        window = std::make_unique<MainWindow>(1.0, QStringLiteral("portal.venquil.com"));
        MainWindowHooks hooks;
        hooks.build_selectors = [this](QFrame* frame, QGridLayout* grid) {
            cascade_ = std::make_unique<catalog::SelectionCascade>(catalog_, endpoints_, [this](const std::string& l) {
                window->append_link(QString::fromStdString(l));
            });
            build_selectors(*cascade_, frame, grid, 1.0);
        };
        const auto add = [this](const std::vector<catalog::CatalogPath>& books) {
            add_books(*cascade_, *window, dialogs, books);
        };
        hooks.build_level_button = [this, add](QWidget* parent) {
            level = new LevelButton(*cascade_, add, parent);
            return level;
        };
        hooks.build_search = [this, add](QWidget* parent) {
            box = new SearchBox([this](const auto& path) { cascade_->choose_path(path); }, add, parent);
            build_search_index(box, catalog_, ui_);
            return box;
        };
        window->build(std::move(hooks));
        window->show();
    }

    // Shown, and the index has arrived.
    bool ready() const
    {
        return QTest::qWaitForWindowExposed(window.get())
            && test::wait_until([this] { return box->placeholderText() != QStringLiteral("正在准备搜索…"); });
    }

    OptionMenuButton* drop(int i) const
    {
        return window->findChild<OptionMenuButton*>(QStringLiteral("drops_%1").arg(i));
    }
    // What the selectors show: every caption and every menu.
    QString selectors() const
    {
        QStringList shown;
        for (int i = 0; i < 8; ++i) {
            QStringList entries;
            for (QAction* action : drop(i)->entries_menu()->actions())
                entries << action->text();
            shown << drop(i)->text() + QStringLiteral(" [") + entries.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        return shown.join(QStringLiteral("; "));
    }
    // Chooses menu entries in order, as the user would.
    void click_through(const QStringList& labels)
    {
        for (int i = 0; i < labels.size(); ++i) {
            QAction* found = nullptr;
            for (QAction* action : drop(i)->entries_menu()->actions()) {
                if (action->text() == labels[i])
                    found = action;
            }
            ASSERT_NE(found, nullptr) << labels[i].toStdString();
            found->trigger();
        }
    }
    QString links() const { return test::named<QPlainTextEdit>(*window, "url_text")->toPlainText(); }
    QListWidget* list() const { return box->popup()->list(); }
    QStringList rows() const
    {
        QStringList names;
        for (int i = 0; i < list()->count(); ++i)
            names << list()->item(i)->text();
        return names;
    }

    test::ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
    SearchBox* box = nullptr;
    LevelButton* level = nullptr;

private:
    core::UiSeam ui_;
    service::Endpoints endpoints_;
    catalog::ResourceMap catalog_;
    std::unique_ptr<catalog::SelectionCascade> cascade_;
};

}  // namespace venquil::gui::test_window
