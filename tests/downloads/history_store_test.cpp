/*
 * Checks that the download list saved by HistoryStore comes back unchanged, that a damaged file
 * still yields the rows that can be read, and that the list is held to kMaxRows. The tests build
 * rows with row(), save them in a temporary folder and read them with another HistoryStore on the
 * same path, so what comes back has gone through the file and not through an object's memory.
 * history_text and parse_history turn rows into text and back without a file.
 */
#include "downloads/history_store.h"

#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace venquil::downloads {
namespace {

// The link, title, path and size follow from n, so rows can be told apart by their link. The
// finish time grows with n, which makes the lower number the older of two finished rows, and is 0
// for unfinished states. The 500 bytes done are the bound the damaged-file test checks against.
FileRow row(int n, FileState state, std::uint64_t batch = 1)
{
    FileRow r;
    r.page_link = QStringLiteral("https://portal.example/detail?contentId=%1").arg(n);
    r.title = QStringLiteral("义务教育教科书 数学 %1").arg(n);
    r.save_path = QStringLiteral("/书/数学 %1.pdf").arg(n);
    r.total = 1000 + static_cast<std::uint64_t>(n);
    r.downloaded = 500;
    r.state = state;
    r.batch = batch;
    r.finished_ms = unfinished(state) ? 0 : 1735718400000 + n;
    return r;
}

void expect_same(const FileRow& a, const FileRow& b)
{
    EXPECT_EQ(a.page_link, b.page_link);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.save_path, b.save_path);
    EXPECT_EQ(a.total, b.total);
    EXPECT_EQ(a.downloaded, b.downloaded);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(reason_text(a.reason), reason_text(b.reason));
    EXPECT_EQ(a.batch, b.batch);
    EXPECT_EQ(a.finished_ms, b.finished_ms);
}

TEST(HistoryStoreTest, KeepsEveryFieldOfEveryStateInAPrivateFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Neither folder exists yet, so save has to make both.
    const QString path = dir.filePath("state/venquil-downloader/download-history.json");
    const std::vector<FileState> states = {FileState::waiting,  FileState::resolving, FileState::downloading,
                                           FileState::retrying, FileState::paused,    FileState::finished,
                                           FileState::up_to_date, FileState::failed,  FileState::cancelled,
                                           FileState::unresolvable};
    std::vector<FileRow> rows;
    for (std::size_t i = 0; i < states.size(); ++i)
        rows.push_back(row(static_cast<int>(i), states[i], 7 + i / 4));
    // Index 7 is the failed state and index 9 the unresolvable one, which here has neither title
    // nor path. These numbers must move with the list above.
    rows[7].reason = {Failure::token_refused};
    rows[9].save_path.clear();
    rows[9].title.clear();

    ASSERT_TRUE(HistoryStore(path).save(rows));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList("download-history.json"))
        << "nothing half written beside it";

    const std::vector<FileRow> read = HistoryStore(path).load();
    ASSERT_EQ(read.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(read[i], rows[i]);
    }
    EXPECT_TRUE(HistoryStore(QString()).load().empty());
    EXPECT_FALSE(HistoryStore(QString()).save(rows));
}

TEST(HistoryStoreTest, ADamagedFileCostsOnlyWhatCannotBeRead)
{
    const std::string good = history_text({row(1, FileState::finished), row(2, FileState::paused)});
    struct Case {
        const char* name;
        std::string text;
        std::size_t rows;
    };
    // Damage to the JSON as a whole, a different format number or a missing list costs every row.
    // Damage inside one row costs that row alone, as with the 7 beside a good entry. A row needs a
    // link and a known state, but a bad size doesn't drop it.
    const std::vector<Case> cases = {
        {"whole", good, 2},
        {"empty", "", 0},
        {"cut short", good.substr(0, good.size() / 2), 0},
        {"not JSON", "\x89PNG\r\n", 0},
        {"another format", R"({"format": 2, "rows": []})", 0},
        {"no rows", R"({"format": 1})", 0},
        {"rows not a list", R"({"format": 1, "rows": {"a": 1}})", 0},
        {"a row of the wrong kind beside a good one",
         R"({"format": 1, "rows": [7, {"page_link": "https://p/1", "state": "finished"}]})", 1},
        {"an unknown state", R"({"format": 1, "rows": [{"page_link": "https://p/1", "state": "exploded"}]})", 0},
        {"no link", R"({"format": 1, "rows": [{"state": "finished"}]})", 0},
        {"sizes of the wrong type read as unknown",
         R"({"format": 1, "rows": [{"page_link": "https://p/1", "state": "paused", "size": -4, "bytes_done": "x"}]})", 1},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("download-history.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::write_file(path, QByteArray::fromStdString(c.text)));
        const std::vector<FileRow> read = HistoryStore(path).load();
        ASSERT_EQ(read.size(), c.rows);
        for (const FileRow& r : read) {
            EXPECT_FALSE(r.page_link.isEmpty());
            // Good rows have 500 bytes done, and the row whose bytes_done is a string must not
            // come out with some larger number.
            EXPECT_LE(r.downloaded, 500u);
        }
    }
    // A missing file is an empty history.
    EXPECT_TRUE(HistoryStore(dir.filePath("none.json")).load().empty());
    // A damaged file is replaced by the next save.
    ASSERT_TRUE(test::write_file(path, "{{{"));
    ASSERT_TRUE(HistoryStore(path).save({row(3, FileState::failed)}));
    EXPECT_EQ(HistoryStore(path).load().size(), 1u);
}

TEST(HistoryStoreTest, KeepsAThousandRowsDroppingTheOldestFinishedFirst)
{
    std::vector<FileRow> rows;
    // The oldest batch's files are still to come: they outlive finished rows of later batches.
    for (int i = 0; i < 3; ++i)
        rows.push_back(row(i, FileState::paused, 1));
    rows.push_back(row(3, FileState::failed, 2));
    // With the three paused rows and the failed one this makes 1004, four over the cap. Batches
    // run from 2 for row 4 to 12 for row 1003, and finish times rise too, so rows 4 to 7 are the
    // oldest by either measure.
    for (int i = 4; i < 1004; ++i)
        rows.push_back(row(i, FileState::finished, 2 + static_cast<std::uint64_t>(i / 100)));

    QTemporaryDir dir;
    const QString path = dir.filePath("download-history.json");
    ASSERT_TRUE(HistoryStore(path).save(rows));
    const std::vector<FileRow> read = HistoryStore(path).load();
    ASSERT_EQ(read.size(), HistoryStore::kMaxRows);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(read[static_cast<std::size_t>(i)].page_link, rows[static_cast<std::size_t>(i)].page_link)
            << "unfinished and failed rows stay, in their order";
    // Rows 4..7 were the oldest finished: the four dropped.
    EXPECT_EQ(read[4].page_link, rows[8].page_link);
    EXPECT_EQ(read.back().page_link, rows.back().page_link);

    // Only unfinished rows: the oldest batch's go.
    std::vector<FileRow> waiting;
    for (int i = 0; i < 1002; ++i)
        waiting.push_back(row(i, FileState::waiting, i < 2 ? 1 : 2));
    // 1002 rows are two over the cap. The two of batch 1 stand at the front, so row 2 becomes the
    // first.
    cap_history(waiting);
    ASSERT_EQ(waiting.size(), HistoryStore::kMaxRows);
    EXPECT_EQ(waiting.front().page_link, row(2, FileState::waiting).page_link);

    // A file written by hand with more rows is read capped.
    EXPECT_EQ(parse_history(history_text(rows)).size(), HistoryStore::kMaxRows);
}

TEST(HistoryStoreTest, NeverWritesThroughALinkAtItsPath)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("elsewhere.txt");
    ASSERT_TRUE(test::write_file(target, "not yours"));
    const QString path = dir.filePath("download-history.json");
    ASSERT_TRUE(QFile::link(target, path));

    // Opening the path for writing would follow the link and overwrite its target, so the save has
    // to put a new file in the link's place.
    ASSERT_TRUE(HistoryStore(path).save({row(1, FileState::finished)}));
    EXPECT_EQ(test::read_all(target), QByteArray("not yours"));
    EXPECT_FALSE(QFileInfo(path).isSymLink()) << "the link is replaced by the file";
    ASSERT_EQ(HistoryStore(path).load().size(), 1u);
}

}  // namespace
}  // namespace venquil::downloads
