#include "gui/selectors_widget.h"

#include "gui/layout_metrics.h"

#include <QAction>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>

namespace venquil::gui {

namespace {

// The highlighted look, the same under the pointer or not, so the selectors stay blue; an amber
// frame marks the one with keyboard focus.
const char* const kHighlightedStyle =
    "QPushButton { background-color: #1e6fd9; color: white; border: 1px solid #1557ad;"
    " border-radius: 3px; padding: 4px 10px; }"
    "QPushButton:hover, QPushButton:pressed, QPushButton:open { background-color: #1e6fd9; }"
    // The style sheet hides the style's own focus frame; keyboard users still see where they are.
    // The thicker border is paid for by the padding, so the button keeps its size.
    "QPushButton:focus { border: 2px solid #ffb300; padding: 3px 9px; }";

// Labels are shown as written: a "&" is not a keyboard mnemonic here.
QString shown(const std::string& label)
{
    return QString::fromStdString(label).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

OptionMenuButton::OptionMenuButton(catalog::TextVariable& value, const std::vector<std::string>& initial_entries,
                                       QWidget* parent)
    : QPushButton(parent), value_(value), menu_(new QMenu(this))
{
    menu_->setTearOffEnabled(false);
    setMenu(menu_);
    setStyleSheet(QString::fromLatin1(kHighlightedStyle));
    for (const std::string& label : initial_entries)
        add_entry(label, true);
    value_.add_observer([this] { show_value(); });
    show_value();
}

void OptionMenuButton::replace_entries(const std::vector<std::string>& labels)
{
    menu_->clear();
    for (const std::string& label : labels)
        add_entry(label, false);
}

void OptionMenuButton::add_entry(const std::string& label, bool choice)
{
    QAction* action = menu_->addAction(shown(label));
    action->setData(QString::fromStdString(label));
    action->setCheckable(choice);
    if (choice)
        action->setChecked(label == value_.get());
    connect(action, &QAction::triggered, this, [this, label] { value_.set(label); });
}

void OptionMenuButton::set_level(std::size_t level)
{
    level_ = level;
    show_value();
}

void OptionMenuButton::show_value()
{
    setText(shown(value_.get()));
    if (level_ > 0) {
        // "---" reads as punctuation; a screen reader says that nothing is chosen.
        const QString value = value_.get() == "---" ? QStringLiteral("未选择") : QString::fromStdString(value_.get());
        setAccessibleName(QStringLiteral("第 %1 级：%2").arg(level_).arg(value));
    }
    // Choice entries mark the entry equal to the current value, whatever wrote it.
    const QString current = QString::fromStdString(value_.get());
    for (QAction* action : menu_->actions()) {
        if (action->isCheckable())
            action->setChecked(action->data().toString() == current);
    }
}

void build_selectors(catalog::SelectionCascade& cascade, QFrame* dropdown_frame, QGridLayout* grid, double scale)
{
    const int margin = gui::scaled_margin(15, scale);
    cascade.create_selectors([&](std::size_t i, const std::vector<std::string>& entries) {
        auto* selector = new OptionMenuButton(cascade.variables[i], entries, dropdown_frame);
        selector->setObjectName(QStringLiteral("drops_%1").arg(i));
        selector->setAccessibleDescription(QStringLiteral("选择器 %1").arg(i + 1));
        selector->set_level(i + 1);

        auto* cell = new QHBoxLayout;
        cell->setContentsMargins(margin, margin, margin, margin);
        cell->addWidget(selector, 0, Qt::AlignCenter);
        grid->addLayout(cell, static_cast<int>(i / 4), static_cast<int>(i % 4), Qt::AlignCenter);
        return selector;
    });
}

}  // namespace venquil::gui
