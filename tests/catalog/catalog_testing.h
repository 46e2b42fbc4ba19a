#pragma once

#include "app/dialogs.h"
#include "catalog/resource_node.h"

#include <string>
#include <utility>
#include <vector>

namespace venquil::catalog::testing {

// The tree as one line: a tag is key:name, followed by {children} when it has a map;
// a book is [key:name]. A book that gained children shows them after its brackets.
inline std::string render(const resource_map& map)
{
    std::string out;
    for (const auto& entry : map) {
        if (!out.empty())
            out += ',';
        const resource_node& node = *entry.node;
        out += node.is_book() ? "[" + entry.key + ":" + node.display_name + "]"
                              : (node.fields.is_object() ? "[" + entry.key + ":" + node.display_name + "]"
                                                         : entry.key + ":" + node.display_name);
        if (node.has_children_field && node.children)
            out += "{" + render(*node.children) + "}";
    }
    return out;
}

// Records the message boxes instead of showing them.
class recording_dialogs final : public app::Dialogs {
public:
    void information(const QString& title, const QString& text) override { shown.emplace_back(title, text); }
    void warning(const QString& title, const QString& text) override { shown.emplace_back(title, text); }
    void error(const QString& title, const QString& text) override { shown.emplace_back(title, text); }
    QString choose_folder() override { return {}; }
    QString choose_save_path(const QString&, const QString&, const QStringList&) override { return {}; }

    std::vector<std::pair<QString, QString>> shown;
};

}  // namespace venquil::catalog::testing
