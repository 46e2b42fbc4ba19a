/*
 * Adds every book under the chosen level at once. LevelButton watches the cascade's variables,
 * shows the current count and, when pressed, hands the books to its callback. add_books takes such
 * a list, drops the links the box already holds, asks if many remain, and gives the rest to the
 * cascade.
 */
#include "gui/level_button.h"

#include "core/dialogs.h"
#include "core/main_view.h"

#include <QPointer>
#include <QSet>
#include <QStringList>

namespace venquil::gui {

namespace {

const char* const kTitle = "添加本级全部教材";

std::vector<catalog::CatalogPath> chosen_level_books(const catalog::SelectionCascade& cascade)
{
    const catalog::CatalogPath level = cascade.chosen_path();
    return catalog::books_under(level, catalog::kSelectorCount);
}

}  // namespace

void add_books(catalog::SelectionCascade& cascade, const core::MainView& view, core::Dialogs& dialogs,
               const std::vector<catalog::CatalogPath>& books)
{
    // Lines are trimmed before comparing, so a link with spaces around it in the box still counts
    // as present.
    QSet<QString> present;
    for (const QString& line : view.link_text().split(QLatin1Char('\n')))
        present.insert(line.trimmed());
    std::vector<catalog::SelectionCascade::BookLink> added;
    std::size_t there = 0;
    for (catalog::SelectionCascade::BookLink& book : cascade.page_links(books)) {
        if (present.contains(QString::fromStdString(book.link)))
            ++there;
        else
            added.push_back(std::move(book));
    }
    // Only new links count towards the limit: 150 books with 60 already present leave 90 and no
    // question, and exactly 100 pass too. A refusal returns before the cascade is touched, so
    // nothing is added in part.
    if (added.size() > kAddWithoutAsking && !dialogs.question(QStringLiteral("提示"), adding_question(added.size(), there),
                                                              QStringLiteral("确定"), QStringLiteral("取消")))
        return;
    cascade.choose_books(added);
}

QString adding_question(std::size_t added, std::size_t already_there)
{
    const QString there = already_there > 0 ? QStringLiteral("（另有 %1 本已在列表中）").arg(already_there) : QString();
    return QStringLiteral("将添加 %1 本教材的链接%2，是否继续？").arg(added).arg(there);
}

LevelButton::LevelButton(catalog::SelectionCascade& cascade, AddBooks add, QWidget* parent)
    : QPushButton(parent), cascade_(cascade), add_(std::move(add))
{
    setObjectName(QStringLiteral("add_level_btn"));
    // A choice writes several selectors one after another; the books are counted once, after.
    for (catalog::TextVariable& value : cascade_.variables) {
        // The observer is held by the cascade's variable, not by the button, hence the QPointer: a
        // write after the button is gone does nothing. The flag folds a run of writes into one
        // queued refresh.
        value.add_observer([button = QPointer<LevelButton>(this)] {
            if (!button || button->refresh_queued_)
                return;
            button->refresh_queued_ = true;
            QMetaObject::invokeMethod(button, &LevelButton::refresh, Qt::QueuedConnection);
        });
    }
    connect(this, &QPushButton::clicked, this, [this] {
        // The books are gathered again at the press, not kept from the last count.
        if (add_)
            add_(chosen_level_books(cascade_));
    });
    refresh();
}

void LevelButton::refresh()
{
    // Cleared before counting, so a write from here on queues a new refresh.
    refresh_queued_ = false;
    const std::size_t count = chosen_level_books(cascade_).size();
    const QString text = count > 0 ? QStringLiteral("%1（%2 本）").arg(QString::fromUtf8(kTitle)).arg(count)
                                   : QString::fromUtf8(kTitle);
    setText(text);
    setAccessibleName(text);
    setEnabled(count > 0);
}

}  // namespace venquil::gui
