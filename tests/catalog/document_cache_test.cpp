#include "catalog/document_cache.h"

#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace venquil::catalog {
namespace {

// The damage test swaps part_100 for part_999 inside the stored file, so the address has to keep
// that text or the case would change nothing.
const std::string kUrl = "https://s.example/zxx/ndrs/resources/tch_material/part_100.json";

class DocumentCacheTest : public ::testing::Test {
protected:
    // Gives an empty path unless there is exactly one file, so a store that left a second file
    // behind would also fail the caller's assertion.
    QString only_file() const
    {
        const QStringList files = QDir(folder.path()).entryList(QDir::Files);
        return files.size() == 1 ? folder.filePath(files.front()) : QString();
    }

    // Declared before cache, because members are initialised in this order and cache takes its
    // path from folder.
    QTemporaryDir folder;
    DocumentCache cache{folder.path()};
};

TEST_F(DocumentCacheTest, KeepsAndReplacesACopyWithItsValidators)
{
    EXPECT_EQ(cache.find(kUrl), std::nullopt);

    cache.store(kUrl, {"[1,2,3]", "\"v1\"", ""});
    auto found = cache.find(kUrl);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->body, "[1,2,3]");
    EXPECT_EQ(found->etag, "\"v1\"");
    EXPECT_EQ(found->last_modified, "");

    const std::string body = test::random_bytes(1 << 20, 7);  // any bytes, a newline included
    cache.store(kUrl, {body, "", "Wed, 16 Dec 2026 08:00:00 GMT"});
    found = cache.find(kUrl);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->body, body);
    EXPECT_EQ(found->etag, "");
    EXPECT_EQ(found->last_modified, "Wed, 16 Dec 2026 08:00:00 GMT");
    // The query counts as part of the address, so a copy kept for one is no answer for the other.
    EXPECT_EQ(cache.find(kUrl + "?other"), std::nullopt);

    // Without a validator the copy could never be confirmed: the old one goes, none is kept.
    cache.store(kUrl, {"[]", "", ""});
    EXPECT_EQ(cache.find(kUrl), std::nullopt);
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(DocumentCacheTest, ACopyThatDoesNotMatchItsRecordIsDiscarded)
{
    struct Case {
        const char* name;
        std::function<QByteArray(QByteArray)> damage;
    };
    const Case cases[] = {
        {"body cut short", [](QByteArray b) { return b.left(b.size() - 3); }},
        {"body grown", [](QByteArray b) { return b + "extra"; }},
        {"record line torn", [](QByteArray b) { return b.left(10); }},
        {"no record line", [](QByteArray) { return QByteArray("just bytes"); }},
        {"a line before the record longer than any record",
         [](QByteArray b) { return QByteArray(100 << 10, ' ') + b; }},
        {"empty file", [](QByteArray) { return QByteArray(); }},
        {"record of another address", [](QByteArray b) { return b.replace("part_100", "part_999"); }},
        {"a size beyond any integer",
         [](QByteArray b) { return b.replace(QByteArray("\"size\":"), QByteArray("\"size\":8888000000000000000000")); }},
        {"a size that is not a whole number", [](QByteArray b) { return b.replace(QByteArray("\"size\":"), QByteArray("\"size\":-0.5e1")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache.store(kUrl, {"[{\"id\":\"b1\"}]", "\"v1\"", ""});
        const QString path = only_file();
        ASSERT_FALSE(path.isEmpty());
        const QByteArray damaged = c.damage(test::read_all(path));
        ASSERT_TRUE(test::write_file(path, damaged));

        EXPECT_EQ(cache.find(kUrl), std::nullopt);
        EXPECT_FALSE(QFile::exists(path));
    }
}

// The check of a kept copy is its record and its size: one of the right size is read as it is
// (the load then needs the service's 304 and a copy that parses), and a copy replaced since its
// validators were read is not the one the service was asked about.
TEST_F(DocumentCacheTest, ACopyIsReadWhenItsRecordItsSizeAndItsValidatorsHold)
{
    cache.store(kUrl, "[{\"id\":\"b1\"}]", "\"v1\"", "");
    const std::optional<CachedDocument> asked = cache.validators(kUrl);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->etag, "\"v1\"");
    EXPECT_EQ(asked->body, "") << "only the record line is read";

    // A buffer that held a longer document before: read over, its size the copy's.
    std::string body(100, 'z');
    ASSERT_TRUE(cache.read(kUrl, *asked, body));
    EXPECT_EQ(body, "[{\"id\":\"b1\"}]");

    const QString path = only_file();
    QByteArray bytes = test::read_all(path);
    bytes[bytes.size() - 3] = 'X';
    ASSERT_TRUE(test::write_file(path, bytes));
    ASSERT_TRUE(cache.read(kUrl, *asked, body));
    EXPECT_EQ(body, "[{\"id\":\"b1X}]") << "a copy of its recorded size is taken as it is";

    cache.store(kUrl, "[]", "\"v2\"", "");
    EXPECT_FALSE(cache.read(kUrl, *asked, body)) << "replaced since it was asked about";
    EXPECT_FALSE(cache.read(kUrl, {"", "\"v2\"", "Tue, 01 Dec 2026 08:00:00 GMT"}, body));
    EXPECT_TRUE(cache.read(kUrl, {"", "\"v2\"", ""}, body));
    EXPECT_EQ(body, "[]");
}

TEST_F(DocumentCacheTest, AFolderThatCannotBeWrittenOnlyCostsTheCache)
{
    // A file where the folder should be: nothing can be created under it, whoever runs the test.
    const QString blocked = folder.filePath(QStringLiteral("not-a-folder"));
    ASSERT_TRUE(test::write_file(blocked, "x"));
    for (const QString& where : {blocked + QStringLiteral("/catalog"), QString()}) {
        SCOPED_TRACE(where.toStdString());
        const DocumentCache unusable(where);
        // None of the three calls may throw, as an exception would fail the test; the store that
        // could not be done shows only as a miss in find.
        unusable.store(kUrl, {"[]", "\"v1\"", ""});
        EXPECT_EQ(unusable.find(kUrl), std::nullopt);
        unusable.remove(kUrl);
    }
}

}  // namespace
}  // namespace venquil::catalog
