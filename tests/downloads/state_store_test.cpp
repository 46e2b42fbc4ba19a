// The state kept across runs: one writer for the resume index and the download list's rows,
// changes that cost no write of their own, and everything on disk at a flush or at the end.
#include "downloads/history_store.h"
#include "downloads/state_store.h"

#include "event_wait.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace venquil::downloads {
namespace {

using namespace std::chrono_literals;

// Long enough that only a flush or the end writes: what a test counts does not depend on time.
constexpr SaveIntervals kNever{24h, 24h};

ResumeEntry partial(int n, const std::string& etag = "\"e\"")
{
    ResumeEntry e;
    e.save_path = QStringLiteral("/books/%1.pdf").arg(n);
    e.url = "https://files.example/" + std::to_string(n) + ".pdf";
    e.etag = etag;
    e.total_size = 1000;
    e.part_path = e.save_path + ".part";
    return e;
}

FileRow row(int n)
{
    FileRow r;
    r.page_link = QStringLiteral("https://portal.example/detail?contentId=%1").arg(n);
    r.save_path = QStringLiteral("/books/%1.pdf").arg(n);
    r.state = FileState::paused;
    r.batch = 1;
    return r;
}

class StateStoreTest : public ::testing::Test {
protected:
    QString index_path() const { return dir.filePath("resume-index.json"); }
    QString history_path() const { return dir.filePath("download-history.json"); }
    std::size_t entries_on_disk() const { return read_resume_entries(test::read_all(index_path()).toStdString()).size(); }

    QTemporaryDir dir;
};

TEST_F(StateStoreTest, OneWriterSavesBothFilesAtOnce)
{
    std::vector<FileRow> current = {row(1)};
    StateStore store(index_path(), history_path(), [&] { return current; }, kNever);
    store.index().put(partial(1));
    store.history().changed();
    store.flush();

    ASSERT_EQ(entries_on_disk(), 1u);
    ASSERT_EQ(HistoryStore(history_path()).load().size(), 1u);
    const FileWrites index = store.index().writes();
    const FileWrites history = store.history().writes();
    EXPECT_EQ(index.files, 1u);
    EXPECT_EQ(history.files, 1u);
    EXPECT_EQ(index.by, history.by) << "one thread writes both";
    EXPECT_NE(index.by, std::this_thread::get_id()) << "not the thread that asked";

    // Nothing changed: a flush writes nothing.
    store.flush();
    EXPECT_EQ(store.index().writes().files, 1u);
    EXPECT_EQ(store.history().writes().files, 1u);
}

// However many entries are kept, many changes cost one write of the file, not one each.
TEST_F(StateStoreTest, AChangeCostsNoWriteOfItsOwnHoweverManyEntriesAreKept)
{
    for (const std::size_t kept : {std::size_t{1}, std::size_t{100}, ResumeIndex::kMaxEntries}) {
        SCOPED_TRACE(kept);
        QFile::remove(index_path());
        QFile::remove(history_path());
        StateStore store(index_path(), history_path(), [] { return std::vector<FileRow>{row(1)}; }, kNever);
        for (std::size_t i = 0; i < kept; ++i)
            store.index().put(partial(static_cast<int>(i)));
        store.flush();
        ASSERT_EQ(store.index().writes().files, 1u);
        ASSERT_EQ(store.index().writes().items, kept);

        // Each kept entry changed twice, one removed and put back, the list told after each.
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < kept; ++i) {
                store.index().put(partial(static_cast<int>(i), "\"v" + std::to_string(round) + "\""));
                store.history().changed();
            }
        }
        store.index().remove(partial(0).save_path);
        store.index().put(partial(0, "\"back\""));
        store.flush();
        EXPECT_EQ(store.index().writes().files, 2u);
        EXPECT_EQ(store.index().writes().items, 2 * kept) << "the second write holds each entry once";
        EXPECT_EQ(store.history().writes().files, 1u);
        EXPECT_EQ(entries_on_disk(), kept);
    }
}

// A change is saved without a flush once its file's interval has passed; the other file, not
// due, waits for its own.
TEST_F(StateStoreTest, EachFileIsSavedAfterItsOwnInterval)
{
    StateStore store(index_path(), history_path(), [] { return std::vector<FileRow>{row(1)}; }, {0ms, 24h});
    store.history().changed();
    store.index().put(partial(1));
    ASSERT_TRUE(test::wait_until([&] { return store.index().writes().files == 1; }, 10000));
    EXPECT_EQ(entries_on_disk(), 1u);
    EXPECT_EQ(store.history().writes().files, 0u) << "the list is not due yet";
    store.flush();
    EXPECT_EQ(store.history().writes().files, 1u);
}

// The end writes what changed since the last save, with no flush asked for.
TEST_F(StateStoreTest, WhatChangedIsOnDiskOnceTheStoreStops)
{
    std::vector<FileRow> current = {row(1), row(2)};
    {
        StateStore store(index_path(), history_path(), [&] { return current; }, kNever);
        store.index().put(partial(1));
        store.index().put(partial(2));
        store.history().changed();
        store.stop();
        EXPECT_EQ(store.index().writes().files, 1u);
        // Stopped: a flush no longer waits.
        store.flush();
    }
    EXPECT_EQ(entries_on_disk(), 2u);
    EXPECT_EQ(HistoryStore(history_path()).load().size(), 2u);

    // Without files nothing is kept, and nothing waits.
    StateStore none{QString(), QString(), {}, kNever};
    none.index().put(partial(1));
    none.history().changed();
    none.flush();
    EXPECT_FALSE(none.index().find(partial(1).save_path, partial(1).url).has_value());
    EXPECT_EQ(none.index().writes().files, 0u);
}

}  // namespace
}  // namespace venquil::downloads
