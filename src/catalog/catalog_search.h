#pragma once

#include "catalog/resource_node.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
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
    // With no match at all: the book whose title comes closest to the query, if any does.
    std::optional<SearchRow> suggestion;
    // When the matches hold a term only with one character wrong: the query as the best match
    // writes it ("二年级" for "二年极"), the other terms as typed.
    QString read_as;
};

// Finds books by typed text over the whole catalog. Every white-space-separated term of the
// query must occur in the book's display name or in the names of the tags above it; case and
// full-width forms do not matter (NFKC and case folding), nor Chinese or Arabic numerals (二 and
// 2, 十 and 10). A term may also be written as people shorten grades and volumes: 二上 for
// 二年级上册 (and back), 高一 for 高中 一年级, 必修1 for 必修第一册 (and back). When nothing
// matches, a term of three or more characters may have one character wrong; such matches rank
// after the exact ones. When even that finds nothing, the answer names the closest title.
// Best first: the fewest terms matched with a wrong character, then the fewest found only in
// the path, then the fewest found only inside a word, then the shortest name, then catalog order.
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
    // Every match of the last find, best first (rows and the ones not shown alike).
    std::vector<std::size_t> all_matches();

    // The entries from the top-level tag down to the book, the way the selectors walk to it.
    std::vector<const ResourceMap::Entry*> path_of(std::size_t book) const;

    // What matching compares: the text in NFKC with case folded and Chinese numerals in digits.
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

    // A term of the query: the ways it may be written, each a list of parts that must all occur
    // (in the name, or each in one name of the path); the first is the term as typed.
    struct Term {
        std::vector<QStringList> forms;
        std::vector<std::vector<std::size_t>> parts;  // each form's parts, as numbers into part texts
    };

    void add_level(const ResourceMap& level, std::vector<const ResourceMap::Entry*>& tags);
    // The previous matches hold the new ones when every previous term lies inside a part of
    // each form of one new term.
    bool narrows(const std::vector<Term>& terms) const;
    // Ranks the books that match every term into matches_ and keys_; with near, a term of
    // three or more characters may also match with one character wrong.
    void scan(const std::vector<Term>& terms, const QStringList& parts, bool near);
    // Whether each term as typed occurs in each path with one character wrong, by term and then
    // path (a term shorter than three characters never does).
    std::vector<bool> paths_near(const std::vector<Term>& terms) const;
    std::optional<SearchRow> closest(const std::vector<Term>& terms) const;
    QString read_as(const QString& query, std::uint32_t number) const;
    SearchRow row_of(std::uint32_t number) const;

    std::vector<TagPath> paths_;
    std::vector<Book> books_;

    QStringList last_terms_;                   // as typed, of the last search without mistakes
    std::vector<std::uint32_t> last_matches_;  // its matches, in catalog order
    // Working space of find(), kept from one keystroke to the next so that a keystroke
    // allocates nothing.
    std::vector<std::uint32_t> matches_;
    std::vector<std::uint64_t> keys_;
    bool keys_sorted_ = false;
};

}  // namespace venquil::catalog
