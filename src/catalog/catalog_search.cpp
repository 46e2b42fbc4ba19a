#include "catalog/catalog_search.h"

#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <bit>
#include <limits>

namespace venquil::catalog {

namespace {

constexpr std::uint32_t kNoPath = std::numeric_limits<std::uint32_t>::max();
// A term this long or longer may match with one character wrong.
constexpr qsizetype kNearLength = 3;

// How a part occurs in a book, best first: in its name at the start of a word, inside a word of
// its name, in its path at a word's start, inside a word of its path, with one character wrong,
// not at all.
enum Occurrence : std::uint8_t { kNameWord, kNameInside, kPathWord, kPathInside, kNear, kAbsent };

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

// kNameWord, kNameInside or kAbsent.
Occurrence occurrence(QStringView text, QStringView part)
{
    qsizetype at = text.indexOf(part);
    if (at < 0)
        return kAbsent;
    for (; at >= 0; at = text.indexOf(part, at + 1)) {
        if (starts_word(text, at))
            return kNameWord;
    }
    return kNameInside;
}

// Whether text holds part with at most one character different.
bool occurs_near(QStringView text, QStringView part)
{
    const qsizetype length = part.size();
    for (qsizetype at = 0; at + length <= text.size(); ++at) {
        int wrong = 0;
        for (qsizetype k = 0; k < length && wrong < 2; ++k)
            wrong += text[at + k] != part[k];
        if (wrong < 2)
            return true;
    }
    return false;
}

// Best first when sorted in ascending order: terms matched with a wrong character, path-only
// terms, terms only inside words, the name's length, catalog order.
std::uint64_t rank_key(unsigned near, unsigned path_only, unsigned inside, qsizetype length, std::uint32_t book)
{
    const auto capped = [](auto value) { return std::min<std::uint64_t>(value, 0xff); };
    return capped(near) << 56 | capped(path_only) << 48 | capped(inside) << 40 | capped(length) << 32 | book;
}

int digit_of(QChar c)
{
    static const QString digits = QStringLiteral("〇一二三四五六七八九");
    if (c == QChar(u'零'))
        return 0;
    return static_cast<int>(digits.indexOf(c));
}

// Chinese numerals in digits: 二 → 2, 十 → 10, 十二 → 12, 二十三 → 23, 二〇二四 → 2024.
QString with_digits(const QString& text)
{
    const QChar ten(u'十');
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const int here = digit_of(text[i]);
        const bool tens_next = i + 1 < text.size() && text[i + 1] == ten && here > 0;
        if (text[i] == ten || tens_next) {
            // [d]十[d]: the digit before counts the tens, the one after the units.
            const int tens = tens_next ? here : 1;
            i += tens_next ? 2 : 1;
            const int units = i < text.size() ? digit_of(text[i]) : -1;
            if (units > 0)
                ++i;
            out += QString::number(tens * 10 + std::max(units, 0));
            continue;
        }
        out += here >= 0 ? QChar(u'0' + here) : text[i];
        ++i;
    }
    return out;
}

// The ways a folded term may be written, the term itself first.
std::vector<QStringList> forms_of(const QString& term)
{
    static const QRegularExpression short_grade(QStringLiteral("^([1-9])([上下])$"));
    static const QRegularExpression long_grade(QStringLiteral("^([1-9])年级([上下])册?$"));
    static const QRegularExpression short_senior(QStringLiteral("^高([1-3])$"));
    static const QRegularExpression long_senior(QStringLiteral("^高中([1-3])年级$"));
    static const QRegularExpression numbered_volume(QStringLiteral("修第(\\d+)册"));
    static const QRegularExpression volume_number(QStringLiteral("修(\\d+)$"));

    std::vector<QStringList> forms{{term}};
    QRegularExpressionMatch m;
    if ((m = short_grade.match(term)).hasMatch())
        forms.push_back({m.captured(1) + QStringLiteral("年级"), m.captured(2) + QStringLiteral("册")});
    else if ((m = long_grade.match(term)).hasMatch())
        forms.push_back({m.captured(1) + m.captured(2)});
    else if ((m = short_senior.match(term)).hasMatch())
        forms.push_back({QStringLiteral("高中"), m.captured(1) + QStringLiteral("年级")});
    else if ((m = long_senior.match(term)).hasMatch())
        forms.push_back({QStringLiteral("高") + m.captured(1)});
    else if ((m = numbered_volume.match(term)).hasMatch())
        forms.push_back({QString(term).replace(m.capturedStart(), m.capturedLength(), QStringLiteral("修") + m.captured(1))});
    else if ((m = volume_number.match(term)).hasMatch())
        forms.push_back({QString(term).left(m.capturedStart()) + QStringLiteral("修第") + m.captured(1) + QStringLiteral("册")});
    return forms;
}

}  // namespace

QString CatalogSearch::fold(const QString& text)
{
    return with_digits(text.normalized(QString::NormalizationForm_KC).toCaseFolded());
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

bool CatalogSearch::narrows(const std::vector<Term>& terms) const
{
    if (last_terms_.isEmpty())
        return false;
    return std::all_of(last_terms_.begin(), last_terms_.end(), [&](const QString& before) {
        return std::any_of(terms.begin(), terms.end(), [&](const Term& now) {
            return std::all_of(now.forms.begin(), now.forms.end(), [&](const QStringList& form) {
                return std::any_of(form.begin(), form.end(), [&](const QString& part) { return part.contains(before); });
            });
        });
    });
}

std::vector<bool> CatalogSearch::paths_near(const std::vector<Term>& terms) const
{
    const std::size_t path_count = paths_.size();
    std::vector<bool> near_path(terms.size() * path_count);
    for (std::size_t t = 0; t < terms.size(); ++t) {
        const QString& typed = terms[t].forms.front().front();
        if (typed.size() < kNearLength)
            continue;
        for (std::size_t p = 0; p < path_count; ++p) {
            for (const QStringView name : QStringView(paths_[p].folded).tokenize(QLatin1Char('\n'))) {
                if (occurs_near(name, typed)) {
                    near_path[t * path_count + p] = true;
                    break;
                }
            }
        }
    }
    return near_path;
}

namespace {

// The order in which terms are tried: those that must match exactly first, so that a book that
// lacks one fails before any comparison with a character allowed wrong.
template <typename Term>
std::vector<std::size_t> exact_terms_first(const std::vector<Term>& terms)
{
    std::vector<std::size_t> order(terms.size());
    for (std::size_t t = 0; t < terms.size(); ++t)
        order[t] = t;
    std::stable_partition(order.begin(), order.end(),
                          [&](std::size_t t) { return terms[t].forms.front().front().size() < kNearLength; });
    return order;
}

}  // namespace

void CatalogSearch::scan(const std::vector<Term>& terms, const QStringList& parts, bool near)
{
    // Where each part occurs in each path, once per group of books rather than once per book.
    const std::size_t path_count = paths_.size();
    std::vector<Occurrence> in_path(static_cast<std::size_t>(parts.size()) * path_count);
    for (qsizetype t = 0; t < parts.size(); ++t) {
        for (std::size_t p = 0; p < path_count; ++p) {
            const Occurrence found = occurrence(paths_[p].folded, parts[t]);
            in_path[static_cast<std::size_t>(t) * path_count + p] = found == kAbsent ? kAbsent : Occurrence(found + kPathWord);
        }
    }
    const std::vector<bool> near_path = near ? paths_near(terms) : std::vector<bool>();

    const std::vector<std::size_t> order = exact_terms_first(terms);

    matches_.clear();
    keys_.clear();
    keys_sorted_ = false;
    const auto consider = [&](std::uint32_t number) {
        const Book& book = books_[number];
        unsigned counts[kAbsent] = {};
        for (const std::size_t t : order) {
            const Term& term = terms[t];
            Occurrence best = kAbsent;
            for (const std::vector<std::size_t>& form : term.parts) {
                Occurrence worst = kNameWord;
                for (const std::size_t part : form) {
                    Occurrence found = occurrence(book.folded_name, parts[static_cast<qsizetype>(part)]);
                    if (found == kAbsent)
                        found = in_path[part * path_count + book.path];
                    worst = std::max(worst, found);
                    if (worst == kAbsent)
                        break;
                }
                best = std::min(best, worst);
            }
            const QString& typed = term.forms.front().front();
            if (best == kAbsent && near && typed.size() >= kNearLength
                && (near_path[t * path_count + book.path] || occurs_near(book.folded_name, typed)))
                best = kNear;
            if (best == kAbsent)
                return;
            ++counts[best];
        }
        matches_.push_back(number);
        keys_.push_back(rank_key(counts[kNear], counts[kPathWord] + counts[kPathInside],
                                 counts[kNameInside] + counts[kPathInside], book.folded_name.size(), number));
    };
    if (!near && narrows(terms)) {
        for (const std::uint32_t number : last_matches_)
            consider(number);
    } else {
        for (std::uint32_t number = 0; number < books_.size(); ++number)
            consider(number);
    }
}

SearchAnswer CatalogSearch::find(const QString& query, std::size_t max_rows)
{
    SearchAnswer answer;
    const QStringList typed = fold(query).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    matches_.clear();
    keys_.clear();
    if (typed.isEmpty()) {
        last_terms_.clear();
        last_matches_.clear();
        return answer;
    }

    // Every part of every form, numbered, so that the path table is made once per part.
    std::vector<Term> terms;
    QStringList parts;
    for (const QString& term : typed) {
        Term made;
        made.forms = forms_of(term);
        for (const QStringList& form : made.forms) {
            made.parts.emplace_back();
            for (const QString& part : form) {
                qsizetype at = parts.indexOf(part);
                if (at < 0) {
                    at = parts.size();
                    parts << part;
                }
                made.parts.back().push_back(static_cast<std::size_t>(at));
            }
        }
        terms.push_back(std::move(made));
    }

    scan(terms, parts, false);
    last_terms_ = typed;
    last_matches_ = matches_;
    const bool may_be_near = std::any_of(typed.begin(), typed.end(), [](const QString& t) { return t.size() >= kNearLength; });
    const bool near = matches_.empty() && may_be_near;
    if (near)
        scan(terms, parts, true);
    if (matches_.empty()) {
        answer.suggestion = closest(terms);
        return answer;
    }

    answer.total = matches_.size();
    const auto shown = keys_.begin() + static_cast<std::ptrdiff_t>(std::min(max_rows, keys_.size()));
    std::partial_sort(keys_.begin(), shown, keys_.end());
    for (auto key = keys_.begin(); key != shown; ++key)
        answer.rows.push_back(row_of(static_cast<std::uint32_t>(*key & 0xffffffffu)));
    if (near && !answer.rows.empty())
        answer.read_as = read_as(query, static_cast<std::uint32_t>(answer.rows.front().book));
    return answer;
}

// Each word of the query that the book's texts hold only with one character wrong, replaced by
// those characters as the book writes them (compared folded, so 二 and 2 are alike).
QString CatalogSearch::read_as(const QString& query, std::uint32_t number) const
{
    const Book& book = books_[number];
    QStringList texts{QString::fromStdString(book.entry->node->display_name)};
    for (const ResourceMap::Entry* tag : paths_[book.path].tags)
        texts << QString::fromStdString(tag->node->display_name);
    QStringList words = query.normalized(QString::NormalizationForm_KC).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& word : words) {
        const QString term = fold(word);
        const bool exact = std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return fold(t).contains(term); });
        if (exact || term.size() < kNearLength)
            continue;
        bool found = false;
        for (const QString& text : texts) {
            // Folding may change a word's length (十 and 10): windows a little shorter and longer.
            for (qsizetype at = 0; at < text.size() && !found; ++at) {
                for (qsizetype length = std::max<qsizetype>(1, term.size() - 2); length <= term.size() + 2 && !found; ++length) {
                    if (at + length > text.size())
                        break;
                    const QString window = text.mid(at, length);
                    const QString folded = fold(window);
                    if (folded.size() == term.size() && occurs_near(folded, term)) {
                        word = window;
                        found = true;
                    }
                }
            }
            if (found)
                break;
        }
    }
    return words.join(QLatin1Char(' '));
}

std::vector<std::size_t> CatalogSearch::all_matches()
{
    if (!keys_sorted_)
        std::sort(keys_.begin(), keys_.end());
    keys_sorted_ = true;
    std::vector<std::size_t> all;
    all.reserve(keys_.size());
    for (const std::uint64_t key : keys_)
        all.push_back(static_cast<std::size_t>(key & 0xffffffffu));
    return all;
}

// The title that holds the most of the query's characters (each counted once, the first 64),
// in its name or its path; at least half of them. Shorter names first, then catalog order.
std::optional<SearchRow> CatalogSearch::closest(const std::vector<Term>& terms) const
{
    // Each wanted character's bit, by its UTF-16 unit: one look-up per character of a title.
    std::vector<std::uint8_t> bit_of(0x10000, 0);
    int wanted = 0;
    for (const Term& term : terms) {
        for (const QChar c : term.forms.front().front()) {
            if (bit_of[c.unicode()] == 0 && wanted < 64)
                bit_of[c.unicode()] = static_cast<std::uint8_t>(++wanted);
        }
    }
    const auto held_by = [&](const QString& text) {
        std::uint64_t held = 0;
        for (const QChar c : text) {
            if (const std::uint8_t bit = bit_of[c.unicode()])
                held |= std::uint64_t(1) << (bit - 1);
        }
        return held;
    };
    std::vector<std::uint64_t> in_path(paths_.size());
    for (std::size_t p = 0; p < paths_.size(); ++p)
        in_path[p] = held_by(paths_[p].folded);

    int best_score = (wanted + 1) / 2 - 1;
    std::optional<std::uint32_t> best;
    for (std::uint32_t number = 0; number < books_.size(); ++number) {
        const Book& book = books_[number];
        const int score = std::popcount(in_path[book.path] | held_by(book.folded_name));
        if (score > best_score || (score == best_score && best && book.folded_name.size() < books_[*best].folded_name.size())) {
            best_score = score;
            best = number;
        }
    }
    if (!best)
        return std::nullopt;
    return row_of(*best);
}

SearchRow CatalogSearch::row_of(std::uint32_t number) const
{
    const Book& book = books_[number];
    return {number, QString::fromStdString(book.entry->node->display_name), paths_[book.path].shown};
}

std::vector<const ResourceMap::Entry*> CatalogSearch::path_of(std::size_t book) const
{
    const Book& found = books_.at(book);
    std::vector<const ResourceMap::Entry*> path = paths_[found.path].tags;
    path.push_back(found.entry);
    return path;
}

}  // namespace venquil::catalog
