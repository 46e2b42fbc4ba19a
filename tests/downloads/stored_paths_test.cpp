// Where a file may go when its path comes from outside the save dialog: rows of an earlier run
// continued from the download list's file (which anything may have written), and paths that
// hold something else than a regular file.
#include "download_fixture.h"

#include "downloads/history_store.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace venquil::test {
namespace {

using downloads::FileRow;
using downloads::FileState;

bool is_fifo(const QString& path)
{
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

class StoredPathsTest : public DownloadTest {
protected:
    // A book whose file is a small PDF; returns its page link.
    QString pdf_book(const std::string& id)
    {
        serve_bytes("/files/" + id + ".pdf", "%PDF-1.4 " + id + std::string(2000, 'x'));
        return book(id, "\"" + id + "\"", "/files/" + id + ".pdf");
    }
    // The current batch's row saving to path.
    std::optional<FileRow> row_of(const QString& path) const
    {
        for (const FileRow& row : downloader->snapshot().rows) {
            if (row.save_path == path)
                return row;
        }
        return std::nullopt;
    }
};

// The restart question's 继续下载 (and 继续 on an earlier row) goes on only to an absolute,
// normalized path in a folder that exists, and replaces only a PDF; every other row fails
// with its reason and nothing is written outside.
TEST_F(StoredPathsTest, AnEarlierRowGoesOnOnlyToAPathTheProgramWouldHaveChosen)
{
    const QString sub = in_folder("sub");
    ASSERT_TRUE(QDir().mkpath(sub));
    ASSERT_TRUE(write_file(in_folder("notes.txt"), "my notes"));
    ASSERT_TRUE(write_file(in_folder("old.pdf"), "%PDF-1.4 old"));
    ASSERT_EQ(mkfifo(QFile::encodeName(in_folder("pipe.pdf")).constData(), 0600), 0);
    const struct {
        const char* name;
        std::string id;
        QString save_path;
        FileState state;
        QString reason;
    } cases[] = {
        {"a new file in a folder that exists", "a", in_folder("new.pdf"), FileState::finished, {}},
        {"an earlier PDF", "b", in_folder("old.pdf"), FileState::finished, {}},
        {"a file that is not a PDF", "c", in_folder("notes.txt"), FileState::failed, "已有的文件不是 PDF，未替换"},
        {"a relative path", "d", "stored-relative.pdf", FileState::failed, "保存位置无效"},
        {"a path through ..", "e", sub + "/../dotdot.pdf", FileState::failed, "保存位置无效"},
        {"a folder that does not exist", "f", in_folder("gone/x.pdf"), FileState::failed, "保存位置无效"},
        {"a FIFO", "g", in_folder("pipe.pdf"), FileState::failed, "保存位置不是普通文件"},
    };
    std::vector<FileRow> rows;
    for (const auto& c : cases) {
        FileRow row;
        row.page_link = pdf_book(c.id);
        row.title = QString::fromStdString(c.id);
        row.save_path = c.save_path;
        row.state = FileState::paused;
        row.batch = 1;
        rows.push_back(row);
    }
    downloader.reset();
    ASSERT_TRUE(downloads::HistoryStore(state.filePath("download-history.json")).save(rows));
    start_program();
    ASSERT_EQ(downloader->unfinished_count(), rows.size());

    downloader->continue_unfinished();
    workers_done();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<FileRow> row = row_of(c.save_path);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->state, c.state);
        EXPECT_EQ(downloads::reason_text(row->reason), c.reason);
    }
    EXPECT_EQ(read_all(in_folder("new.pdf")).left(10), "%PDF-1.4 a");
    EXPECT_EQ(read_all(in_folder("old.pdf")).left(10), "%PDF-1.4 b");
    EXPECT_EQ(read_all(in_folder("notes.txt")), "my notes");
    EXPECT_FALSE(QFileInfo::exists("stored-relative.pdf")) << "nothing in the current folder";
    EXPECT_FALSE(QFileInfo::exists(in_folder("dotdot.pdf")));
    EXPECT_TRUE(is_fifo(in_folder("pipe.pdf")));
    EXPECT_TRUE(QDir(folder.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A FIFO chosen in the save dialog is not replaced by a regular file: the file fails, saying why.
TEST_F(StoredPathsTest, ASavePathThatIsNoRegularFileIsRefused)
{
    const QString fifo = in_folder("pipe.pdf");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    dialogs.save_paths.push_back(fifo);
    run_batch(pdf_book("a"));
    const std::optional<FileRow> row = row_of(fifo);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, FileState::failed);
    EXPECT_EQ(downloads::reason_text(row->reason), QStringLiteral("保存位置不是普通文件"));
    EXPECT_TRUE(is_fifo(fifo));
    EXPECT_EQ(requests_of("/files/a.pdf"), 0) << "refused before anything is fetched";
}

}  // namespace
}  // namespace venquil::test
