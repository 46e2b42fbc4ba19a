#include "catalog/catalog_search.h"

#include <QStringView>

#include <algorithm>
#include <limits>

namespace venquil::catalog {

namespace {

constexpr std::uint32_t kNoPath = std::numeric_limits<std::uint32_t>::max();

// How a term occurs in a text: not at all, only inside words, or at the start of one.
enum Occurrence : std::uint8_t { kAbsent, kInside, kWordStart };

// A word starts at the beginning, after anything but a letter or digit, and where digits
// meet letters or Chinese characters meet other letters ("第2版", "数学Plus").
bool starts_word(QStringView text, qsizetype at)
{
    if (at == 0)
        return true;
    const QChar before = text[at - 1];
    const QChar here = text[at];
    if (!before.isLetterOrNumber())
        return true;
    if (before.isDigit() != here.isDigit())
        return true;
    return (before.script() == QChar::Script_Han) != (here.script() == QChar::Script_Han);
}

Occurrence occurrence(QStringView text, QStringView term)
{
    qsizetype at = text.indexOf(term);
    if (at < 0)
        return kAbsent;
    for (; at >= 0; at = text.indexOf(term, at + 1)) {
        if (starts_word(text, at))
            return kWordStart;
    }
    return kInside;
}

// Best first when sorted in ascending order: path-only terms, terms only inside words, the
// name's length, catalog order.
std::uint64_t rank_key(unsigned path_only, unsigned inside, qsizetype length, std::uint32_t book)
{
    const auto capped = [](auto value, std::uint64_t most) { return std::min<std::uint64_t>(value, most); };
    return capped(path_only, 0xff) << 56 | capped(inside, 0xff) << 48 | capped(length, 0xffff) << 32 | book;
}

}  // namespace

QString CatalogSearch::fold(const QString& text)
{
    return text.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

CatalogSearch::CatalogSearch(const ResourceMap& resource_list)
{
    std::vector<const ResourceMap::Entry*> tags;
    add_level(resource_list, tags);
    last_matches_.reserve(books_.size());
    matches_.reserve(books_.size());
    keys_.reserve(books_.size());
}

void CatalogSearch::add_level(const ResourceMap& level, std::vector<const ResourceMap::Entry*>& tags)
{
    std::uint32_t path = kNoPath;  // made when the level holds its first book
    for (const ResourceMap::Entry& entry : level) {
        const resource_node& node = *entry.node;
        if (!node.is_book()) {
            if (node.children) {
                tags.push_back(&entry);
                add_level(*node.children, tags);
                tags.pop_back();
            }
            continue;
        }
        // The top level holds tags only; a book there would have no place in the selectors.
        if (tags.empty())
            continue;
        if (path == kNoPath) {
            TagPath made;
            made.tags = tags;
            QStringList shown;
            QStringList folded;
            for (const ResourceMap::Entry* tag : tags) {
                shown << QString::fromStdString(tag->node->display_name);
                folded << fold(shown.back());
            }
            made.shown = shown.join(QStringLiteral(" › "));
            made.folded = folded.join(QLatin1Char('\n'));
            path = static_cast<std::uint32_t>(paths_.size());
            paths_.push_back(std::move(made));
        }
        books_.push_back({&entry, path, fold(QString::fromStdString(node.display_name))});
    }
}

bool CatalogSearch::narrows(const QStringList& terms) const
{
    if (last_terms_.isEmpty())
        return false;
    return std::all_of(last_terms_.begin(), last_terms_.end(), [&](const QString& before) {
        return std::any_of(terms.begin(), terms.end(), [&](const QString& now) { return now.contains(before); });
    });
}

SearchAnswer CatalogSearch::find(const QString& query, std::size_t max_rows)
{
    SearchAnswer answer;
    const QStringList terms = fold(query).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (terms.isEmpty()) {
        last_terms_.clear();
        last_matches_.clear();
        return answer;
    }

    // Where each term occurs in each path, once per group of books rather than once per book.
    const std::size_t path_count = paths_.size();
    std::vector<Occurrence> in_path(static_cast<std::size_t>(terms.size()) * path_count);
    for (qsizetype t = 0; t < terms.size(); ++t) {
        for (std::size_t p = 0; p < path_count; ++p)
            in_path[static_cast<std::size_t>(t) * path_count + p] = occurrence(paths_[p].folded, terms[t]);
    }

    std::vector<std::uint32_t>& matches = matches_;
    std::vector<std::uint64_t>& keys = keys_;
    matches.clear();
    keys.clear();
    const auto consider = [&](std::uint32_t number) {
        const Book& book = books_[number];
        unsigned path_only = 0;
        unsigned inside = 0;
        for (qsizetype t = 0; t < terms.size(); ++t) {
            Occurrence found = occurrence(book.folded_name, terms[t]);
            if (found == kAbsent) {
                found = in_path[static_cast<std::size_t>(t) * path_count + book.path];
                if (found == kAbsent)
                    return;
                ++path_only;
            }
            if (found == kInside)
                ++inside;
        }
        matches.push_back(number);
        keys.push_back(rank_key(path_only, inside, book.folded_name.size(), number));
    };
    if (narrows(terms)) {
        for (const std::uint32_t number : last_matches_)
            consider(number);
    } else {
        for (std::uint32_t number = 0; number < books_.size(); ++number)
            consider(number);
    }

    answer.total = matches.size();
    const auto shown = keys.begin() + static_cast<std::ptrdiff_t>(std::min(max_rows, keys.size()));
    std::partial_sort(keys.begin(), shown, keys.end());
    for (auto key = keys.begin(); key != shown; ++key) {
        const auto number = static_cast<std::uint32_t>(*key & 0xffffffffu);
        const Book& book = books_[number];
        answer.rows.push_back({number, QString::fromStdString(book.entry->node->display_name), paths_[book.path].shown});
    }
    last_terms_ = terms;
    last_matches_.swap(matches);
    return answer;
}

std::vector<const ResourceMap::Entry*> CatalogSearch::path_of(std::size_t book) const
{
    const Book& found = books_.at(book);
    std::vector<const ResourceMap::Entry*> path = paths_[found.path].tags;
    path.push_back(found.entry);
    return path;
}

}  // namespace venquil::catalog
