// Batches that keep the catalog's order on disk: each book the catalog places is saved below
// folders named after its place, the others in the chosen folder itself.
#include "catalog/book_places.h"
#include "catalog_testing.h"
#include "download_fixture.h"
#include "downloads/history_store.h"

#include <QDirIterator>

namespace venquil::test {
namespace {

using catalog::testing::add_book;
using catalog::testing::add_tag;

const QString kDone = QStringLiteral("下载完成");

// 小学 › 数学 › 人教版 › 一年级 › 上册/下册, and levels whose names try to leave the folder.
catalog::ResourceMap series_catalog()
{
    catalog::ResourceMap top;
    catalog::ResourceMap& grade =
        add_tag(add_tag(add_tag(add_tag(top, "p", "小学"), "m", "数学"), "pep", "人教版"), "g1", "一年级");
    add_book(add_tag(grade, "up", "上册"), "m1", "数学 一年级上册");
    add_book(grade, "m1x", "数学 一年级上册");
    add_book(add_tag(grade, "down", "下册"), "m2", "数学 一年级下册");
    add_book(add_tag(add_tag(top, "evil", ".."), "sep", "../a/b"), "e1", "逃逸");
    return top;
}

class FolderTreeTest : public DownloadTest {
protected:
    FolderTreeTest() { use_catalog(true); }

    // As the window does: the catalog's places, and the check box.
    void use_catalog(bool tree)
    {
        downloader->set_book_places([this](const QString& link) { return places.place_of_link(link.toStdString()); });
        downloader->set_folder_tree(tree);
    }

    QString book_file(const std::string& id, const std::string& title)
    {
        serve_bytes("/files/" + id + ".pdf", pdf_bytes(50000, static_cast<unsigned>(id.size() * 7 + id.back())));
        return book(id, "\"" + title + "\"", "/files/" + id + ".pdf");
    }

    // Every file below a folder, as paths below it, sorted.
    static QStringList files_below(const QString& chosen)
    {
        QStringList files;
        QDirIterator it(chosen, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.push_back(QDir(chosen).relativeFilePath(it.next()));
        files.sort();
        return files;
    }

    QStringList row_paths() const
    {
        QStringList paths;
        for (const downloads::FileRow& row : downloader->snapshot().rows)
            paths.push_back(row.save_path);
        return paths;
    }

    catalog::ResourceMap tree = series_catalog();
    catalog::BookPlaces places{tree};
};

TEST_F(FolderTreeTest, PlacedBooksGoBelowFoldersAfterTheirPlaceOthersIntoTheFolder)
{
    const struct {
        const char* name;
        bool tree;
        QStringList files;  // below the chosen folder, sorted
    } cases[] = {
        {"folders after the catalog", true,
         {"pasted.pdf", "小学/数学/人教版/一年级/上册/数学 一年级上册.pdf", "小学/数学/人教版/一年级/下册/数学 一年级下册.pdf",
          "小学/数学/人教版/一年级/数学 一年级上册.pdf", "_/_._a_b/逃逸.pdf"}},
        {"one folder (the box off)", false,
         {"pasted.pdf", "数学 一年级上册 (2).pdf", "数学 一年级上册.pdf", "数学 一年级下册.pdf", "逃逸.pdf"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString chosen = in_folder(QString::number(++n));
        ASSERT_TRUE(QDir().mkpath(chosen));
        if (c.tree) {
            ASSERT_TRUE(QDir(chosen).mkdir("小学")) << "an existing folder of the name is used";
        }
        start_program();
        use_catalog(c.tree);
        dialogs = ScriptedDialogs();
        dialogs.folders.push_back(chosen);
        const std::string k = std::to_string(n);
        // m1 and m1x share a title; a pasted link the catalog lacks.
        const QStringList links = {book_file("m1", "数学 一年级上册"), book_file("m1x", "数学 一年级上册"),
                                   book_file("m2", "数学 一年级下册"), book_file("e1", "逃逸"), book_file("x" + k, "pasted")};

        run_batch(links.join('\n'));

        QStringList expected = c.files;
        expected.sort();
        EXPECT_EQ(files_below(chosen), expected);
        for (const QString& path : row_paths())
            EXPECT_TRUE(path.startsWith(chosen + "/")) << qPrintable(path);
        // The summary and its 打开文件夹 name the chosen folder.
        const std::vector<Box> summaries = dialogs.boxes_titled(kDone);
        ASSERT_EQ(summaries.size(), 1u);
        EXPECT_EQ(summaries[0].text, QStringLiteral("文件已下载到：") + chosen) << summaries[0].text.toStdString();
        EXPECT_EQ(dialogs.summary_folders, std::vector<QString>{chosen});
    }
    // Nothing was written outside the chosen folders.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList({"1", "2"}));
}

// A file where a folder should be fails that book alone, with a reason, and is left as it was;
// 重试失败项 saves the book to the same path once the file is out of the way.
TEST_F(FolderTreeTest, AFileInTheWayFailsThatBookWithAReason)
{
    ASSERT_TRUE(write_file(in_folder("小学"), "notes"));
    dialogs.folders.push_back(folder.path());
    const QString placed = book_file("m2", "数学 一年级下册");
    const QString pasted = book_file("x", "pasted");

    run_batch(placed + "\n" + pasted);

    const QString target = in_folder("小学/数学/人教版/一年级/下册/数学 一年级下册.pdf");
    std::vector<downloads::FileRow> rows = downloader->snapshot().rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].state, downloads::FileState::failed);
    EXPECT_EQ(downloads::reason_text(rows[0].reason), QStringLiteral("无法新建文件夹“小学”：已有同名文件"));
    EXPECT_EQ(rows[0].save_path, target);
    EXPECT_EQ(rows[1].state, downloads::FileState::finished);
    EXPECT_EQ(read_all(in_folder("小学")), QByteArray("notes"));
    const std::vector<Box> summaries = dialogs.boxes_titled(kDone);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].kind, "warning");
    EXPECT_TRUE(summaries[0].text.contains(QStringLiteral("（数学 一年级下册：无法新建文件夹“小学”：已有同名文件）")))
        << qPrintable(summaries[0].text);

    ASSERT_TRUE(QFile::remove(in_folder("小学")));
    downloader->retry_failed(downloader->snapshot().batch);
    workers_done();

    rows = downloader->snapshot().rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].state, downloads::FileState::finished);
    EXPECT_EQ(rows[0].save_path, target);
    EXPECT_TRUE(QFileInfo(target).isFile());
    EXPECT_EQ(files_below(folder.path()), QStringList({"pasted.pdf", "小学/数学/人教版/一年级/下册/数学 一年级下册.pdf"}));
}

// The restart question's 继续下载: files the last run left in subfolders go on to the same
// paths, their folders made again where they went missing.
TEST_F(FolderTreeTest, UnfinishedFilesInSubfoldersContinueToTheirPaths)
{
    const QString up = in_folder("小学/数学/人教版/一年级/上册/数学 一年级上册.pdf");
    const QString down = in_folder("小学/数学/人教版/一年级/下册/数学 一年级下册.pdf");
    std::vector<downloads::FileRow> rows;
    for (const auto& [link, path] : {std::pair{book_file("m1", "数学 一年级上册"), up}, std::pair{book_file("m2", "数学 一年级下册"), down}}) {
        downloads::FileRow row;
        row.page_link = link;
        row.title = QFileInfo(path).completeBaseName();
        row.save_path = path;
        row.state = downloads::FileState::paused;
        row.batch = 3;
        rows.push_back(row);
    }
    // Paused files' folders are there (their temporary files lie in them): a path read back from
    // the list's file goes on only into a folder that exists.
    for (const QString& path : {up, down})
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(downloads::HistoryStore(state.filePath(QStringLiteral("download-history.json"))).save(rows));
    start_program();
    use_catalog(false);  // the box off now: the files keep the paths they had
    ASSERT_EQ(downloader->unfinished_count(), 2u);

    downloader->continue_unfinished();
    workers_done();

    EXPECT_EQ(files_below(folder.path()), QStringList({"小学/数学/人教版/一年级/上册/数学 一年级上册.pdf",
                                                       "小学/数学/人教版/一年级/下册/数学 一年级下册.pdf"}));
    EXPECT_EQ(row_paths(), QStringList({up, down}));
    // The folder that holds them both.
    const std::vector<Box> summaries = dialogs.boxes_titled(kDone);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].text, QStringLiteral("文件已下载到：") + in_folder("小学/数学/人教版/一年级")) << summaries[0].text.toStdString();
}

// A front without the catalog: every book goes into the folder, the box on or not.
TEST_F(FolderTreeTest, WithoutTheCatalogEveryBookGoesIntoTheFolder)
{
    downloader->set_book_places({});
    dialogs.folders.push_back(folder.path());
    run_batch(book_file("m1", "数学 一年级上册") + "\n" + book_file("m2", "数学 一年级下册"));
    EXPECT_EQ(files_below(folder.path()), QStringList({"数学 一年级上册.pdf", "数学 一年级下册.pdf"}));
}

}  // namespace
}  // namespace venquil::test
