#pragma once

#include "catalog/resource_node.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace venquil::catalog {

// One row of a search answer: a book of the index.
struct SearchRow {
    std::size_t book;  // the book's number in the index, for path_of
    QString name;      // its display name
    QString path;      // the display names of the tags above it, "小学 › 数学 › 人教版"
};

struct SearchAnswer {
    std::vector<SearchRow> rows;  // the best matches, at most kMaxRows
    std::size_t total = 0;        // every match, rows included
};

// Finds books by typed text over the whole catalog. Every white-space-separated term of the
// query must occur in the book's display name or in the names of the tags above it; case and
// full-width forms do not matter (NFKC and case folding). Best first: the fewest terms found
// only in the path, then the fewest found only inside a word, then the shortest name, then
// catalog order.
//
// The index refers into the catalog it was built from, which must outlive it unchanged (the
// program's catalog never changes after start-up). Building it only reads the catalog, so it
// may run on a worker while the UI thread reads the same catalog; find() keeps the previous
// answer's matches and belongs to one thread.
class CatalogSearch {
public:
    static constexpr std::size_t kMaxRows = 50;

    explicit CatalogSearch(const ResourceMap& resource_list);

    std::size_t size() const { return books_.size(); }

    // At most max_rows rows, best first (the command line asks for every match).
    SearchAnswer find(const QString& query, std::size_t max_rows = kMaxRows);

    // The entries from the top-level tag down to the book, the way the selectors walk to it.
    std::vector<const ResourceMap::Entry*> path_of(std::size_t book) const;

    // What matching compares: the text in NFKC with case folded.
    static QString fold(const QString& text);

private:
    // The tags above a group of books that share them.
    struct TagPath {
        std::vector<const ResourceMap::Entry*> tags;
        QString shown;
        QString folded;  // the folded names, one per line, so that no term spans two
    };
    struct Book {
        const ResourceMap::Entry* entry;
        std::uint32_t path;  // into paths_
        QString folded_name;
    };

    void add_level(const ResourceMap& level, std::vector<const ResourceMap::Entry*>& tags);
    // The candidates for terms: the previous matches when every previous term lies inside one
    // of the new terms (the new matches are then among them), otherwise every book.
    bool narrows(const QStringList& terms) const;

    std::vector<TagPath> paths_;
    std::vector<Book> books_;

    QStringList last_terms_;
    std::vector<std::uint32_t> last_matches_;  // in catalog order
    // Working space of find(), kept from one keystroke to the next so that a keystroke
    // allocates nothing.
    std::vector<std::uint32_t> matches_;
    std::vector<std::uint64_t> keys_;
};

}  // namespace venquil::catalog
