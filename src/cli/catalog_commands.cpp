#include "cli/catalog_commands.h"

#include "catalog/catalog_search.h"
#include "catalog/document_cache.h"
#include "catalog/level_books.h"
#include "catalog/resource_helper.h"
#include "catalog/selection_cascade.h"
#include "cli/arguments.h"
#include "cli/service_setup.h"

#include <optional>

namespace venquil::cli {

std::optional<catalog::ResourceMap> load_catalog(const ServiceSetup& setup)
{
    const net::Session session(setup.options);
    const catalog::DocumentCache cache(catalog::DocumentCache::default_folder());
    std::optional<catalog::ResourceMap> tree =
        catalog::try_load_resource_list(session, setup.endpoints, {}, &cache);
    if (!tree)
        print_err(QStringLiteral("%1：%2").arg(QString::fromUtf8(catalog::kCatalogFailureTitle),
                                              QString::fromUtf8(catalog::kCatalogFailureText)));
    return tree;
}

namespace {

// A book's page link, as the selectors add it to the link box; empty for a book without one.
QString page_link_of(const ServiceSetup& setup, const catalog::ResourceMap::Entry& book)
{
    try {
        return QString::fromStdString(setup.endpoints.page_link(catalog::resource_type_of(*book.node), book.key));
    } catch (const std::exception&) {
        return {};
    }
}

// The page links of the books under level that the window's 添加本级全部教材 adds, in its order;
// every top-level tag in turn for no level.
void print_level_links(const ServiceSetup& setup, const catalog::ResourceMap& tree, const catalog::CatalogPath& level)
{
    std::vector<catalog::CatalogPath> books;
    if (level.empty()) {
        for (const catalog::ResourceMap::Entry& top : tree) {
            std::vector<catalog::CatalogPath> under = catalog::books_under({&top}, catalog::kSelectorCount);
            books.insert(books.end(), std::make_move_iterator(under.begin()), std::make_move_iterator(under.end()));
        }
    } else {
        books = catalog::books_under(level, catalog::kSelectorCount);
    }
    for (const catalog::SelectionCascade::BookLink& book : catalog::book_links(books, setup.endpoints))
        print_out(QString::fromStdString(book.link));
}

}  // namespace

int run_catalog(const QStringList& args)
{
    const Arguments read = read_arguments(args, {}, {"--links"});
    const ServiceSetup setup = read_service_setup();
    const std::optional<catalog::ResourceMap> tree = load_catalog(setup);
    if (!tree)
        return kFailed;

    // The levels are walked by name, as the selectors walk them.
    const catalog::ResourceMap* level = &*tree;
    const catalog::ResourceMap::Entry* reached = nullptr;
    catalog::CatalogPath path;
    for (const QString& name : read.rest) {
        const catalog::ResourceMap::Entry* found = level ? level->find_by_display_name(name.toStdString()) : nullptr;
        if (!found) {
            print_err(QStringLiteral("资源列表中没有这一级：%1").arg(name));
            return kFailed;
        }
        reached = found;
        path.push_back(found);
        level = found->node->children.get();
    }

    if (read.has(QStringLiteral("--links"))) {
        // A book named at the end: its own link.
        if (reached && reached->node->is_book()) {
            const QString link = page_link_of(setup, *reached);
            if (!link.isEmpty())
                print_out(link);
        } else {
            print_level_links(setup, *tree, path);
        }
        return kAllWhole;
    }
    // A book reached at the end: its name and link. Otherwise the entries below, a book's with its link.
    if (reached && !reached->node->children) {
        print_out(QString::fromStdString(reached->node->display_name) + QLatin1Char('\t') + page_link_of(setup, *reached));
        return kAllWhole;
    }
    for (const catalog::ResourceMap::Entry& entry : *level) {
        QString line = QString::fromStdString(entry.node->display_name);
        if (entry.node->is_book())
            line += QLatin1Char('\t') + page_link_of(setup, entry);
        print_out(line);
    }
    return kAllWhole;
}

int run_search(const QStringList& args)
{
    const Arguments read = read_arguments(args, {}, {"--links", "--all"});
    if (read.rest.isEmpty())
        throw UsageError{QStringLiteral("缺少搜索词")};
    const ServiceSetup setup = read_service_setup();
    const std::optional<catalog::ResourceMap> tree = load_catalog(setup);
    if (!tree)
        return kFailed;

    catalog::CatalogSearch search(*tree);
    const QString query = read.rest.join(QLatin1Char(' '));
    const catalog::SearchAnswer answer =
        search.find(query, read.has(QStringLiteral("--all")) ? search.size() : catalog::CatalogSearch::kMaxRows);
    // As grep does: nothing found is status 1, told on stderr so that a pipe receives nothing.
    if (answer.rows.empty()) {
        print_err(QStringLiteral("没有找到“%1”").arg(query.simplified()));
        if (answer.suggestion)
            print_err(QStringLiteral("您是不是要找：") + answer.suggestion->name + QLatin1Char('\t') + answer.suggestion->path);
        return kFailed;
    }
    if (!answer.read_as.isEmpty())
        print_err(QStringLiteral("按“%1”显示的结果").arg(answer.read_as));
    for (const catalog::SearchRow& row : answer.rows) {
        const QString link = page_link_of(setup, *search.path_of(row.book).back());
        if (read.has(QStringLiteral("--links"))) {
            if (!link.isEmpty())
                print_out(link);
        } else {
            print_out(row.name + QLatin1Char('\t') + row.path + QLatin1Char('\t') + link);
        }
    }
    if (answer.total > answer.rows.size())
        print_err(QStringLiteral("共 %1 个结果，显示前 %2 个（--all 显示全部）").arg(answer.total).arg(answer.rows.size()));
    return kAllWhole;
}

}  // namespace venquil::cli
