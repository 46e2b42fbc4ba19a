#include "core/state_file.h"
#include "downloads/batch_table.h"
#include "downloads/resume_index.h"

#include "test_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

namespace venquil::downloads {
namespace {

// An unfinished download with 1000 bytes expected and its part beside the target; tests overwrite
// the fields they are about.
ResumeEntry partial(const QString& save_path, const std::string& url)
{
    ResumeEntry e;
    e.save_path = save_path;
    e.url = url;
    e.etag = "\"e\"";
    e.total_size = 1000;
    e.part_path = save_path + ".part";
    return e;
}

TEST(ResumeIndexTest, KeepsOneEntryPerSavePathAcrossInstancesAndWritesAPrivateFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("state/venquil-downloader/resume-index.json");
    const std::string url = "https://files.example/a.pdf";
    {
        // The index ends with this block, so entries still waiting in memory are written before
        // the file is examined.
        ResumeIndex index(path);
        index.put(partial("/books/a.pdf", url));
        ResumeEntry done = partial("/books/b.pdf", "https://files.example/b.pdf");
        done.complete = true;
        done.modified_ms = 1735718400123;
        index.put(done);
        // A later entry of the same save path replaces the earlier one.
        ResumeEntry again = partial("/books/a.pdf", url);
        again.bytes_on_disk = 400;
        index.put(again);
    }
    ASSERT_TRUE(QFileInfo::exists(path)) << "the folder is made";
    // Masks out the read bits of group and others; both must be clear.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // Hidden files are listed too, or a leftover whose name starts with a dot would go unseen.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList("resume-index.json"))
        << "nothing half written beside it";

    const ResumeIndex reread(path);
    const std::optional<ResumeEntry> a = reread.find("/books/a.pdf", url);
    ASSERT_TRUE(a.has_value());
    EXPECT_FALSE(a->complete);
    EXPECT_EQ(a->bytes_on_disk, 400u);
    EXPECT_EQ(a->part_path, "/books/a.pdf.part");
    EXPECT_EQ(a->etag, "\"e\"");
    const std::optional<ResumeEntry> b = reread.find("/books/b.pdf", "https://files.example/b.pdf");
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(b->complete);
    EXPECT_EQ(b->modified_ms, 1735718400123);
    // Another book saved to the same path is not this entry's.
    EXPECT_FALSE(reread.find("/books/a.pdf", "https://files.example/other.pdf").has_value());

    // Each temporary ends with its statement, so the removal is in the file before the next
    // instance reads it.
    ResumeIndex(path).remove("/books/a.pdf");
    EXPECT_FALSE(ResumeIndex(path).find("/books/a.pdf", url).has_value());
    EXPECT_TRUE(ResumeIndex(path).find("/books/b.pdf", "https://files.example/b.pdf").has_value());

    // Without a file nothing is kept, and nothing fails.
    ResumeIndex none{QString()};
    none.put(partial("/books/a.pdf", url));
    EXPECT_FALSE(none.find("/books/a.pdf", url).has_value());
}

TEST(ResumeIndexTest, StaysSmall)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("resume-index.json");
    ResumeIndex index(path);
    // Five entries too many, so numbers 0 to 4 are dropped: 4 is the last to go and 5 the oldest
    // kept.
    for (std::size_t i = 0; i < ResumeIndex::kMaxEntries + 5; ++i)
        index.put(partial(QStringLiteral("/books/%1.pdf").arg(i), "https://files.example/" + std::to_string(i)));
    EXPECT_FALSE(index.find("/books/4.pdf", "https://files.example/4").has_value()) << "the oldest go first";
    EXPECT_TRUE(index.find("/books/5.pdf", "https://files.example/5").has_value());
    EXPECT_LT(QFileInfo(path).size(), 400 * static_cast<qint64>(ResumeIndex::kMaxEntries));
}

// Writes entries as another run would, and gives the file the modification time when.
void write_as_another_run(const QString& path, const std::vector<ResumeEntry>& entries, const QDateTime& when)
{
    ASSERT_TRUE(test::write_file(path, QByteArray::fromStdString(resume_entries_text(entries))));
    QFile file(path);
    // Setting the time needs an open file, and it comes after the writing, which would move the
    // time again. ReadWrite opens without truncating.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

std::optional<std::string> etag_of(const ResumeIndex& index, const QString& save_path)
{
    // Rebuilds the URL from the base name, so a.pdf is looked up under the address ending in /a;
    // entries need that form to be found.
    const std::optional<ResumeEntry> e = index.find(save_path, "https://files.example/" + QFileInfo(save_path).baseName().toStdString());
    return e ? std::optional<std::string>(e->etag) : std::nullopt;
}

// The file is read when it changed, not at every look-up: what this run put is seen from
// memory, what another run wrote once the file's time or size tells it changed, and a write
// merges both.
TEST(ResumeIndexTest, TheFileIsReadAgainOnlyWhenAnotherRunChangedIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("resume-index.json");
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1735718400);
    const auto entry = [](const char* name, const char* etag) {
        ResumeEntry e = partial(QStringLiteral("/books/%1.pdf").arg(name), std::string("https://files.example/") + name);
        e.etag = etag;
        return e;
    };
    write_as_another_run(path, {entry("a", "\"1\"")}, first);
    ResumeIndex index(path);
    EXPECT_EQ(etag_of(index, "/books/a.pdf"), "\"1\"");

    // The same size and time: taken for the file already read.
    write_as_another_run(path, {entry("a", "\"2\"")}, first);
    EXPECT_EQ(etag_of(index, "/books/a.pdf"), "\"1\"") << "read once, not at every look-up";
    write_as_another_run(path, {entry("a", "\"2\"")}, first.addSecs(1));
    EXPECT_EQ(etag_of(index, "/books/a.pdf"), "\"2\"") << "a newer file is read again";

    // This run's entry is seen while it waits to be written and after, without a read.
    index.put(entry("b", "\"b\""));
    EXPECT_EQ(etag_of(index, "/books/b.pdf"), "\"b\"");
    index.save();
    EXPECT_EQ(etag_of(index, "/books/b.pdf"), "\"b\"");
    EXPECT_EQ(etag_of(ResumeIndex(path), "/books/a.pdf"), "\"2\"") << "the write kept the other run's entry";

    // Another run adds an entry after this run's write; the next write merges it.
    std::vector<ResumeEntry> theirs = read_resume_entries(test::read_all(path).toStdString());
    theirs.push_back(entry("c", "\"c\""));
    write_as_another_run(path, theirs, first.addSecs(2));
    EXPECT_EQ(etag_of(index, "/books/c.pdf"), "\"c\"");
    index.put(entry("d", "\"d\""));
    index.save();
    const ResumeIndex later(path);
    for (const char* name : {"a", "b", "c", "d"})
        EXPECT_TRUE(etag_of(later, QStringLiteral("/books/%1.pdf").arg(name)).has_value()) << name;
}

TEST(ResumeIndexTest, AQueryThatOnlySignsTheAddressIsLeftOutOfTheKey)
{
    struct Case {
        const char* url;
        const char* key;
    };
    // In the cases where the query only signs, the whole query goes. A parameter such as id that
    // selects the file keeps the query, and then the signature stays as well: id=42&sign=ab is
    // left whole.
    const Case cases[] = {
        {"https://r1.example/edu/a.pdf", "https://r1.example/edu/a.pdf"},
        {"https://r1.example/edu/a.pdf?auth_key=1700000000-0-0-abcdef", "https://r1.example/edu/a.pdf"},
        {"https://r1.example/edu/a.pdf?e=1700000000&token=xyz", "https://r1.example/edu/a.pdf"},
        {"https://r1.example/a.pdf?X-Amz-Signature=ab&X-Amz-Expires=300", "https://r1.example/a.pdf"},
        {"https://r1.example/get?id=42", "https://r1.example/get?id=42"},
        {"https://r1.example/get?id=42&sign=ab", "https://r1.example/get?id=42&sign=ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(resume_key(c.url), c.key);
    }
    // Entries are found under their key, however the address was signed this time.
    QTemporaryDir dir;
    ResumeIndex index(dir.filePath("resume-index.json"));
    // Both addresses reduce to the same key, so the new auth_key does not hide the entry.
    index.put(partial("/books/a.pdf", "https://r1.example/edu/a.pdf?auth_key=1-0-0-aaa"));
    EXPECT_TRUE(index.find("/books/a.pdf", "https://r1.example/edu/a.pdf?auth_key=2-0-0-bbb").has_value());
}

TEST(ResumeIndexTest, TheDefaultLocationIsTheUsersStateFolder)
{
    const QString path = default_resume_index_path();
    EXPECT_TRUE(path.endsWith("/venquil-downloader/resume-index.json")) << qPrintable(path);
#if !defined(_WIN32) && !defined(__APPLE__)
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset or relative XDG_STATE_HOME falls back to .local/state in the home folder.
    const QString base = QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + "/.local/state";
    EXPECT_EQ(path, base + "/venquil-downloader/resume-index.json");
#endif
}

TEST(FailureNoteTest, NamesTheBookTheReasonAndTheRetries)
{
    struct Case {
        const char* name;
        QString title;
        FailReason reason;
        int attempt;
        QString note;
    };
    const Case cases[] = {
        {"retried", "语文", {Failure::connection_lost}, 5, "（语文：连接中断，已重试 4 次）"},
        {"not retried", "语文", {Failure::status, 404}, 1, "（语文：服务器返回 404）"},
        {"no title", "", {Failure::connection_lost}, 2, "（连接中断，已重试 1 次）"},
        {"no reason", "语文", {}, 1, "（语文）"},
        {"nothing known", "", {}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        download_state record;
        record.title = c.title;
        record.reason = c.reason;
        record.attempt = c.attempt;
        EXPECT_EQ(failure_note(record), c.note);
    }
}

// A link at the index's path (placed there by someone else) is replaced by the index; the file
// it pointed to stays as it was.
TEST(ResumeIndexTest, ALinkAtTheIndexIsReplacedNotWrittenThrough)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString document = dir.filePath("my-document.txt");
    const QByteArray mine = "A DOCUMENT OF THE USER'S\n";
    ASSERT_TRUE(test::write_file(document, mine));
    struct Case {
        const char* name;
        bool symbolic;
    };
    for (const Case c : {Case{"symbolic link", true}, Case{"hard link", false}}) {
        SCOPED_TRACE(c.name);
        // The flag prints as 1 or 0, so each round has an index path of its own and the second
        // does not meet the first one's file.
        const QString path = dir.filePath(QStringLiteral("resume-index-%1.json").arg(c.symbolic));
        if (c.symbolic)
            ASSERT_TRUE(QFile::link(document, path));
        else
            ASSERT_EQ(::link(QFile::encodeName(document).constData(), QFile::encodeName(path).constData()), 0);
        {
            ResumeIndex index(path);
            index.put(partial("/books/a.pdf", "https://files.example/a.pdf"));
        }
        // The hard link shares its data with the document, so a write in place would change it; it
        // is kept when a new file takes the name instead.
        EXPECT_EQ(test::read_all(document), mine);
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_TRUE(ResumeIndex(path).find("/books/a.pdf", "https://files.example/a.pdf").has_value());
    }
}

// A temporary file that can never be resumed is named while it is written; the next start
// removes it, and only a name of its own target's.
TEST(ResumeIndexTest, AbandonedTemporaryFilesAreRemovedAtTheNextStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("resume-index.json");
    const QString target = dir.filePath("book.pdf");
    const QString other = dir.filePath("notes.txt");
    ASSERT_TRUE(test::write_file(target + ".2.part", "half"));
    ASSERT_TRUE(test::write_file(other, "not ours"));
    {
        ResumeIndex index(path);
        ResumeEntry ours;
        ours.save_path = target;
        mark_abandoned_part(ours, target + ".2.part");
        index.put(ours);
        ResumeEntry foreign = ours;
        foreign.save_path = dir.filePath("else.pdf");
        mark_abandoned_part(foreign, other);
        index.put(foreign);
        EXPECT_FALSE(index.find(target, "").has_value()) << "nobody's to resume";
    }
    EXPECT_TRUE(QFileInfo::exists(target + ".2.part")) << "nothing is removed before the next start";
    {
        ResumeIndex next(path);
        next.remove_abandoned_parts();
    }
    EXPECT_FALSE(QFileInfo::exists(target + ".2.part"));
    EXPECT_EQ(test::read_all(other), "not ours") << "a file the entry has no claim on stays";
    EXPECT_EQ(read_resume_entries(test::read_all(path).toStdString()).size(), 0u);
}

// An abandoned entry planted in the index (or one whose file has since become another) removes
// only the temporary file the program made: its name, its device and number, one link, the
// user's, changed no earlier than it was made, no larger than the whole file.
TEST(ResumeIndexTest, APlantedAbandonedEntryRemovesNoFileOfAnyoneElse)
{
    const struct {
        const char* name;
        std::function<void(ResumeEntry&, const QString& part)> change;  // after the file was marked
        bool removed;
    } cases[] = {
        {"the program's own file", [](ResumeEntry&, const QString&) {}, true},
        {"an entry that names the file but says nothing of it (a browser's download)",
         [](ResumeEntry& e, const QString&) {
             e.part_device = 0;
             e.part_number = 0;
             e.modified_ms = 0;
         },
         false},
        {"another file put in its place since",
         [](ResumeEntry&, const QString& part) {
             ASSERT_TRUE(test::write_file(part + ".new", "someone else's"));
             ASSERT_EQ(::rename(QFile::encodeName(part + ".new").constData(), QFile::encodeName(part).constData()), 0);
         },
         false},
        {"a second link to it", [](ResumeEntry&, const QString& part) {
             ASSERT_EQ(::link(QFile::encodeName(part).constData(), QFile::encodeName(part + ".kept").constData()), 0);
         },
         false},
        {"older than the entry says it was made", [](ResumeEntry& e, const QString&) { e.modified_ms += 60000; }, false},
        {"larger than the whole file", [](ResumeEntry& e, const QString&) { e.total_size = 3; }, false},
        {"a name of another target's", [](ResumeEntry& e, const QString&) { e.save_path += ".other"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("resume-index.json");
        const QString target = dir.filePath("movie.mkv");
        const QString part = target + ".part";
        ASSERT_TRUE(test::write_file(part, "half a film"));
        ResumeEntry entry;
        entry.save_path = target;
        mark_abandoned_part(entry, part);
        c.change(entry, part);
        EXPECT_EQ(is_abandoned_part(entry), c.removed);
        ASSERT_TRUE(core::write_state_file(path, {resume_entries_text({entry})}));
        {
            ResumeIndex next(path);
            next.remove_abandoned_parts();
        }
        EXPECT_EQ(QFileInfo::exists(part), !c.removed);
        EXPECT_EQ(read_resume_entries(test::read_all(path).toStdString()).size(), 0u) << "the entry goes either way";
    }
}

}  // namespace
// The ranges of a file in parts, as the index keeps them: an index written before parts reads
// as before, and ranges are trusted only as pairs within the file's size, merged.
TEST(ResumeIndexTest, WrittenRangesAreReadOnlyWithinTheFileAndMerged)
{
    const std::string partial = R"("save_path":"/d/a.pdf","url":"https://h/a.pdf","etag":"\"v1\"",)"
                                R"("last_modified":"","total_size":100,"state":"partial","part_path":"/d/a.pdf.part")";
    struct Case {
        const char* name;
        std::string ranges;  // the entry's "ranges" member; empty: none
        bool read;
        bool in_parts;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> written;
    };
    using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    const Case cases[] = {
        {"an entry of an earlier version", "", true, false, {}},
        {"nothing written yet", R"([])", true, true, {}},
        {"sorted and apart", R"([[0,10],[20,30]])", true, true, Ranges{{0, 10}, {20, 30}}},
        {"overlapping and touching, out of order", R"([[20,30],[5,12],[0,10],[30,40]])", true, true,
         Ranges{{0, 12}, {20, 40}}},
        {"beyond the file's size", R"([[90,1000],[5000,6000]])", true, true, Ranges{{90, 100}}},
        {"reversed and empty", R"([[10,5],[7,7]])", true, true, {}},
        {"not pairs", R"([[1,2,3]])", false, false, {}},
        {"negative", R"([[-1,5]])", false, false, {}},
        {"text", R"("all")", false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = R"({"format":1,"entries":[{)" + partial
            + (c.ranges.empty() ? "" : R"(,"ranges":)" + c.ranges) + "}]}";
        const std::vector<ResumeEntry> entries = read_resume_entries(text);
        ASSERT_EQ(entries.size(), c.read ? 1u : 0u);
        if (!c.read)
            continue;
        EXPECT_EQ(entries[0].in_parts, c.in_parts);
        EXPECT_EQ(entries[0].written, c.written);
        // Written back and read again, it is the same.
        EXPECT_EQ(read_resume_entries(resume_entries_text(entries)), entries);
    }
}

}  // namespace venquil::downloads
