// venquil-cli as a process against the loopback stand-ins of the service: the details and
// catalog documents and most files from a DocumentServer, the file that is interrupted from a
// RangedFile on a RawTlsServer. Each test has its own home, cache and state folders, and no
// keyring to reach (the token comes from VENQUIL_ACCESS_TOKEN).
#include "catalog/level_books.h"
#include "catalog/selection_cascade.h"
#include "catalog_testing.h"
#include "document_server.h"
#include "service/endpoints.h"
#include "downloads/download_history.h"
#include "downloads/history_store.h"
#include "ranged_file.h"
#include "raw_tls_server.h"
#include "test_pki.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace venquil::test {
namespace {

using Document = DocumentServer::Document;
using nlohmann::json;

// The id ties a book's documents together: it is part of the page link, the details path, the file
// path, the ETag and the file's bytes.
struct Book {
    std::string id;
    std::string title;
    std::string tag_path;  // below the root
};
// The expected catalog and search listings name the books in this order, so moving an entry means
// changing those texts too.
const std::vector<Book> kBooks = {
    {"b1", "数学 一年级 上册", "s0/j0/e0"},
    {"b2", "数学 一年级 下册", "s0/j0/e0"},
    {"b3", "语文 一年级 上册", "s0/j1"},
    // Out of the selectors' reach: behind a second 人教版, and below a level named "---".
    {"b4", "隐藏 练习", "s0/j0/e1"},
    {"b5", "横线 练习", "s0/j0/e2"},
};

// The contentId is what joins a link to its book: for b1 it leads to the document at
// details_path("b1").
std::string page_link(const std::string& id)
{
    return "https://portal.venquil.com/tchMaterial/detail?contentType=assets_document&contentId=" + id
        + "&catalogType=tchMaterial&subCatalog=tchMaterial";
}

// Also the key a test passes to serve() to replace a book's details, with a 404 or with a file on
// another server.
std::string details_path(const std::string& id)
{
    return "/zxx/ndrv2/resources/tch_material/details/" + id + ".json";
}

// The details name one PDF with one storage URL. A test that passes a URL on another server moves
// the download there while the title and the link stay the same.
std::string details(const std::string& id, const std::string& title, const std::string& file_url)
{
    // The lists are spelled json::array because nlohmann turns a brace list made up of pairs that
    // start with a string into an object.
    return json{{"id", id},
                {"title", title},
                {"resource_type_code", "assets_document"},
                {"ti_items", json::array({{{"lc_ti_format", "pdf"}, {"ti_storages", json::array({file_url})}}})}}
        .dump();
}

// A leaf passes nullptr as its children, which makes hierarchies a JSON null; an inner level
// passes an array of hierarchy objects.
json tag(const std::string& id, const std::string& name, json children)
{
    return {{"tag_id", id}, {"tag_name", name}, {"hierarchies", std::move(children)}};
}

// 小学 › 数学 › 人教版 (two books) and 小学 › 语文 (one book), and two books the selectors
// cannot reach: under 小学 › 数学 › a second 人教版, and under 小学 › 数学 › ---.
std::map<std::string, Document> catalog_documents(const std::string& host)
{
    // The tree is built from the bottom up, since each level is embedded in the one above. e0 and
    // e1 share a name on purpose: a lookup by name cannot tell them apart.
    const json edition = json::array({{{"hierarchy_name", "版本"},
                                       {"children", json::array({tag("e0", "人教版", nullptr), tag("e1", "人教版", nullptr),
                                                                 tag("e2", "---", nullptr)})}}});
    const json subjects = json::array(
        {{{"hierarchy_name", "学科"}, {"children", json::array({tag("j0", "数学", edition), tag("j1", "语文", nullptr)})}}});
    const json tags = {{"hierarchies", json::array({{{"hierarchy_name", "学段"},
                                                      {"children", json::array({tag("s0", "小学", subjects)})}}})}};
    json books = json::array();
    // tag_path leaves the root out, so it is added here: b1 is placed at root/s0/j0/e0, the ids of
    // 小学, 数学 and the first 人教版.
    for (const Book& book : kBooks)
        books.push_back({{"id", book.id}, {"title", book.title}, {"name", book.title},
                         {"resource_type_code", "assets_document"}, {"tag_paths", json::array({"root/" + book.tag_path})}});
    // The version document points to the list of books by an absolute URL, so it needs the host of
    // the running server. Its path must match the /books/0.json key below.
    const json version = {{"module", "tch_material"}, {"module_version", 1}, {"urls", "https://" + host + "/books/0.json"}};
    return {{"/zxx/ndrs/tags/tch_material_tag.json", {200, tags.dump()}},
            {"/zxx/ndrs/resources/tch_material/version/data_version.json", {200, version.dump()}},
            {"/books/0.json", {200, books.dump()}}};
}

// Bodies differ by id, so a file saved under the wrong title is noticed. For b1 the filler is 'a'
// + 49 % 26 = 'x', for b2 'y' and for b3 'z'; the body is 9 + 2 + 1 + 3000 = 3012 bytes long.
std::string file_body(const std::string& id)
{
    return "%PDF-1.4 " + id + " " + std::string(3000, static_cast<char>('a' + id.back() % 26));
}

// The per-file lines in an order of their own: files end in whatever order they arrive.
std::string sorted_lines(const QString& out)
{
    QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines.join('\n').toStdString();
}
// Sends expected lines through the same split, sort and join as the output. Empty lines are
// dropped on the way, so a comparison made with it does not notice extra blank lines.
std::string sorted_lines(const QStringList& lines)
{
    return sorted_lines(lines.join('\n'));
}

// What a finished process left behind. The status stays apart from real exit codes by being -1
// when the process did not exit normally.
struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// Owns the server and the two folders, and starts with the whole catalog served. A test changes
// single documents with serve(), then runs the command and looks at its output, the saved files
// and the stored download list.
class CliTest : public ::testing::Test {
protected:
    CliTest()
    {
        // ASSERT macros return from the function and cannot be used in a constructor, so an
        // unusable folder is recorded as a failure and set-up goes on.
        EXPECT_TRUE(home.isValid() && folder.isValid());
        serve({});
    }

    // The catalog, the details of every book (files on the document server) and extra.
    void serve(std::map<std::string, Document> extra)
    {
        std::map<std::string, Document> documents = catalog_documents(docs.host());
        for (const Book& book : kBooks) {
            documents[details_path(book.id)] = {200, details(book.id, book.title, docs.url("/files/" + book.id + ".pdf"))};
            Document file(200, file_body(book.id));
            // The ETag is a quoted string, "b1-v1" with its quotes for b1. It is what lets the
            // server answer 304 when a second run asks for a file that has not changed.
            file.etag = "\"" + book.id + "-v1\"";
            documents["/files/" + book.id + ".pdf"] = file;
        }
        // Applied last, so an entry in extra replaces the default of the same path. A later
        // serve({}) writes the defaults again, which undoes a 404 set for one of the books.
        for (auto& [path, document] : extra)
            documents[path] = std::move(document);
        docs.serve(std::move(documents));
    }

    // Starts from the caller's environment and overrides what would lead to the user's own files,
    // keyring or network. The tests that start a process without start() must pass this
    // environment themselves.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        // history_path() and the resume index lie below this folder, so a change here has to be
        // made there as well.
        env.insert("XDG_STATE_HOME", home.filePath("state"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        // The socket path names nothing in the fresh home folder, so a connection to the session
        // bus fails instead of reaching the user's keyring.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
        env.insert("VENQUIL_FILE_HOST", QString::fromStdString(docs.host()));
        env.insert("VENQUIL_CA_FILE", QString::fromStdString(TestPki::shared().ca_file()));
        env.insert("VENQUIL_ACCESS_TOKEN", "test-token");
        // The titles and paths are Chinese text, so the process needs a UTF-8 locale whatever the
        // caller has set.
        env.insert("LC_ALL", "C.UTF-8");
        return env;
    }

    // Returns while the process is still running, for tests that act on it midway; run() adds the
    // wait and collects the output.
    void start(QProcess& process, const QStringList& args, const QByteArray& input = {}) const
    {
        // QProcess reads the environment when it starts the program, so it has to be set before
        // start().
        process.setProcessEnvironment(environment());
        process.start(VENQUIL_CLI, args);
        EXPECT_TRUE(process.waitForStarted());
        process.write(input);
        // Qt closes the channel after the pending input has been written. Without this a command
        // reading its links from "-" would wait for more instead of seeing the end of input.
        process.closeWriteChannel();
    }

    // Blocks for up to 60 seconds. If the process is still running then, the expectation fails the
    // test and the QProcess destructor kills it.
    Outcome run(const QStringList& args, const QByteArray& input = {}) const
    {
        QProcess process;
        start(process, args, input);
        EXPECT_TRUE(process.waitForFinished(60000));
        // exitCode() has a meaning only after a normal exit. A crash is reported as -1, which
        // matches none of the statuses the tests expect.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    // The download list's file in this test's state folder, and its rows as the window's list
    // finds them at its next start.
    QString history_path() const { return home.filePath("state/venquil-downloader/download-history.json"); }
    std::vector<downloads::FileRow> history_at_next_start() const
    {
        // Built anew from the file on each call, so the tests see what the command wrote to disk
        // and nothing held in memory.
        const downloads::DownloadHistory history(history_path(), {});
        return *history.earlier();
    }

    // The path a book gets without -o or --tree: the title plus .pdf, directly in the download
    // folder. The interrupted tests add .part to it for the temporary file.
    QString saved(const std::string& title) const { return folder.filePath(QString::fromStdString(title) + ".pdf"); }
    // A file that is missing or cannot be opened gives empty contents, which differ from the
    // bodies served here, so a comparison fails without a separate check for existence.
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    DocumentServer docs;
    // Kept apart from the download folder: the command's cache and state go here, so a test can
    // list the other folder and find nothing but downloads.
    QTemporaryDir home;
    QTemporaryDir folder;
};

TEST_F(CliTest, DownloadsUnderTheTitlesAndSkipsThemOnTheSecondRun)
{
    // Both runs use the same arguments; the second one differs only in what it finds on disk.
    const QStringList args = {"download", "-d", folder.path(), QString::fromStdString(page_link("b1")),
                              QString::fromStdString(page_link("b3"))};
    const Outcome first = run(args);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    // Files may finish in either order, so the lines are sorted before they are compared. Each has
    // the outcome, a tab and the full path.
    EXPECT_EQ(sorted_lines(first.out), sorted_lines({"完成\t" + saved("数学 一年级 上册"), "完成\t" + saved("语文 一年级 上册")}));
    EXPECT_EQ(contents(saved("数学 一年级 上册")), QByteArray::fromStdString(file_body("b1")));
    EXPECT_EQ(contents(saved("语文 一年级 上册")), QByteArray::fromStdString(file_body("b3")));
    // Not on a terminal: no progress line.
    EXPECT_FALSE(first.err.contains("个文件") || first.err.contains('\r')) << first.err.toStdString();

    const Outcome second = run(args);
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_EQ(sorted_lines(second.out),
              sorted_lines({"已跳过\t" + saved("数学 一年级 上册"), "已跳过\t" + saved("语文 一年级 上册")}));
    // Shows that the skipped files were checked with the server and not merely found on disk. The
    // first run has nothing to compare with, so the two 304 answers come from the second run, one
    // per file.
    int not_modified = 0;
    for (const DocumentServer::Request& request : docs.answered())
        not_modified += request.status == 304 ? 1 : 0;
    EXPECT_EQ(not_modified, 2);
}

TEST_F(CliTest, OneLinkWithOutputSavesToThatPath)
{
    const QString path = folder.filePath("自选.pdf");
    const Outcome outcome = run({"download", "-o", path, QString::fromStdString(page_link("b2"))});
    ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
    // Compared without sorting, as one link leaves one line. The path is the one given with -o,
    // and the book's title appears nowhere in it.
    EXPECT_EQ(outcome.out, "完成\t" + path + "\n");
    EXPECT_EQ(contents(path), QByteArray::fromStdString(file_body("b2")));
}

// The exit status of each kind of end, and the line a failed file leaves.
TEST_F(CliTest, ExitStatuses)
{
    // serving holds the documents that differ from the defaults, and status is the expected exit
    // code: 0 when the files are whole, 1 when one failed, 3 when the token was refused.
    struct Case {
        const char* name;
        std::map<std::string, Document> serving;
        QStringList links;
        int status;
        QStringList lines;  // the per-file lines, a failed one up to its reason
        QString err_holds;
    };
    const QString b1 = QString::fromStdString(page_link("b1"));
    const QString b2 = QString::fromStdString(page_link("b2"));
    // A failed file does not stop the others: b1 is still saved in the first two cases. Where the
    // details are missing no title is known, so the failed line names the link instead.
    const std::vector<Case> cases = {
        {"one file missing", {{"/files/b2.pdf", {404, "gone"}}}, {b1, b2}, 1,
         {"完成\t" + saved("数学 一年级 上册"), "失败\t数学 一年级 下册\t服务器返回 404"}, ""},
        {"no book behind the link", {{details_path("b2"), {404, "{}"}}}, {b1, b2}, 1,
         {"完成\t" + saved("数学 一年级 上册"), "失败\t" + b2 + "\t无法解析"}, ""},
        {"token refused", {{"/files/b1.pdf", {401, "{}"}}}, {b1}, 3, {"失败\t数学 一年级 上册\t授权失败"}, "授权失败"},
        {"all whole", {}, {b1, b2}, 0, {"完成\t" + saved("数学 一年级 上册"), "完成\t" + saved("数学 一年级 下册")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.serving);
        // Emptied between the cases because they share b1: a copy left from the case before would
        // be reported as 已跳过 and not as 完成.
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
        const Outcome outcome = run(QStringList{"download", "-d", folder.path()} + c.links);
        EXPECT_EQ(outcome.status, c.status) << outcome.err.toStdString();
        EXPECT_EQ(sorted_lines(outcome.out), sorted_lines(c.lines));
        EXPECT_TRUE(outcome.err.contains(c.err_holds)) << outcome.err.toStdString();
    }
}

// The batch's rows, whole and failed, join the window's earlier ones in the download list.
TEST_F(CliTest, BatchRowsGoToTheSharedDownloadList)
{
    // Stands for a row the window saved before the command ran. It must still be there afterwards,
    // behind the rows of the new batch.
    downloads::FileRow earlier;
    earlier.page_link = QString::fromStdString(page_link("b3"));
    earlier.title = "语文 一年级 上册";
    earlier.save_path = saved("语文 一年级 上册");
    earlier.state = downloads::FileState::finished;
    // An arbitrary number above zero. The new batch has to get a higher one, which is checked
    // below.
    earlier.batch = 7;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(history_path()).path()));
    // Written before the command starts, so that the command finds a list to join rather than an
    // absent file.
    ASSERT_TRUE(downloads::HistoryStore(history_path()).save({earlier}));
    serve({{"/files/b2.pdf", {404, "gone"}}});

    const Outcome outcome = run({"download", "-d", folder.path(), QString::fromStdString(page_link("b1")),
                                 QString::fromStdString(page_link("b2"))});
    ASSERT_EQ(outcome.status, 1) << outcome.err.toStdString();

    // The latest batch comes first, in the order of its links: b1 at 0, b2 at 1, and the earlier
    // row at 2.
    const std::vector<downloads::FileRow> rows = history_at_next_start();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].page_link.toStdString(), page_link("b1"));
    EXPECT_EQ(rows[0].save_path.toStdString(), saved("数学 一年级 上册").toStdString());
    EXPECT_EQ(rows[0].state, downloads::FileState::finished);
    EXPECT_EQ(rows[1].page_link.toStdString(), page_link("b2"));
    // A failed row carries the path the file would have had, although nothing was saved there.
    EXPECT_EQ(rows[1].save_path.toStdString(), saved("数学 一年级 下册").toStdString());
    EXPECT_EQ(rows[1].state, downloads::FileState::failed);
    EXPECT_EQ(downloads::reason_text(rows[1].reason).toStdString(), "服务器返回 404");
    // Both rows belong to one run of the command, so they share a batch number, and it lies above
    // the 7 already in the list.
    EXPECT_EQ(rows[0].batch, rows[1].batch);
    EXPECT_GT(rows[0].batch, earlier.batch);
    EXPECT_EQ(rows[2].save_path.toStdString(), earlier.save_path.toStdString());
    EXPECT_EQ(rows[2].state, downloads::FileState::finished);
}

// A command line that cannot be read: one line on stderr naming the problem, status 2.
TEST_F(CliTest, UsageErrors)
{
    // The messages are matched in part. In 未知命令 fetch（ the bracket follows the name at once, which
    // shows that no suggestion was made, while downlod and serach are close enough to get one. For
    // -j, 0 and 17 are the values just outside 1 to 16.
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{}, "缺少命令"},
        {{"fetch"}, "未知命令 fetch（"},
        {{"downlod", "link"}, "未知命令 downlod，您是不是要输入：download（"},
        {{"serach", "数学"}, "未知命令 serach，您是不是要输入：search（"},
        {{"download", "-x", "link"}, "未知选项 -x"},
        {{"download", "-d"}, "选项 -d 缺少参数"},
        {{"download"}, "缺少链接"},
        {{"download", "-j", "0", "link"}, "-j 需要"},
        {{"download", "-j", "17", "link"}, "-j 需要 1 到 16 之间的数：17"},
        {{"download", "--limit-rate", "fast", "link"}, "--limit-rate 需要速度"},
        {{"download", "--limit-rate"}, "选项 --limit-rate 缺少参数"},
        {{"download", "-o", "a.pdf", "link1", "link2"}, "-o 只能用于一个链接"},
        {{"download", "-t", "-o", "a.pdf", "link1"}, "-o 与 --tree 不能同时使用"},
        {{"search"}, "缺少搜索词"},
        {{"catalog", "--all"}, "未知选项 --all"},
        {{"token", "set", "secret"}, "多余的参数 secret"},
        {{"token", "show"}, "未知的 token 子命令 show"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome outcome = run(args);
        EXPECT_EQ(outcome.status, 2);
        // Standard output stays empty so that a command reading from a pipe does not take an error
        // message for data.
        EXPECT_TRUE(outcome.out.isEmpty());
        EXPECT_TRUE(outcome.err.contains(message)) << outcome.err.toStdString();
        // One newline means one line: the message is not followed by a longer usage text.
        EXPECT_EQ(outcome.err.count('\n'), 1) << outcome.err.toStdString();
    }
}

// Input that cannot be used: a clear message, status 1, and nothing fetched or made.
TEST_F(CliTest, BadInputChangesNothing)
{
    // A regular file where a folder is needed: a-file/sub cannot be created below it, not even by
    // root, which a folder without write permission would not ensure.
    QFile blocker(folder.filePath("a-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString link = QString::fromStdString(page_link("b1"));
    // Not created here. It is the target folder of several cases, and its absence after each run
    // shows that the input was checked before the folder was made.
    const QString fresh = folder.filePath("new");
    const QString fifo = folder.filePath("pipe.pdf");
    // encodeName gives the bytes Qt itself uses for file names, so the pipe has the same path as
    // the one passed to the command.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QStringList args;
        QByteArray input;
        QString message;
    };
    const std::vector<Case> cases = {
        {{"download", "-d", fresh, "-i", folder.filePath("missing.txt")}, {}, "无法读取链接文件"},
        {{"download", "-d", fresh, "-i", "-"}, "\n  \n", "没有要下载的链接"},
        {{"download", "-d", blocker.fileName() + "/sub", link}, {}, "无法写入文件夹"},
        // Renamed over, a FIFO or a device node (as root, /dev/full) would be replaced.
        {{"download", "-o", fifo, link}, {}, "不是普通文件，不能保存到这里：" + fifo},
        // Read a line at a time: an endless line is refused at its first 64 KiB, never held.
        {{"download", "-d", fresh, "-i", "/dev/zero"}, {}, "链接文件第 1 行超过 64 KiB"},
        {{"download", "-d", fresh, "-i", "-"}, link.toUtf8() + "\n" + QByteArray(70000, 'a') + "\n", "链接文件第 2 行超过 64 KiB"},
        {{"download", "-d", fresh, "-i", "-"}, link.toUtf8() + "\n\n\xff\xfe\n", "链接文件第 3 行不是 UTF-8 文本"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const Outcome outcome = run(c.args, c.input);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.out.isEmpty());
        EXPECT_TRUE(outcome.err.contains(c.message)) << outcome.err.toStdString();
        // Holds also where a usable link comes before the bad line, so the whole list is read
        // before the first download is prepared.
        EXPECT_FALSE(QFileInfo::exists(fresh));
    }
    // isFile() is false for a pipe and would turn true if a regular file had been renamed over it.
    EXPECT_FALSE(QFileInfo(fifo).isFile());
    // Checked once after the loop, for the cases together: not even a details document was asked
    // for.
    EXPECT_TRUE(docs.requested().empty());
}

TEST_F(CliTest, CatalogThatCannotBeFetchedWarnsAsTheWindowDoes)
{
    // Failing the tag document alone is enough; the version document and the list of books are
    // still served.
    serve({{"/zxx/ndrs/tags/tch_material_tag.json", {500, "{}"}}});
    const QString link = QString::fromStdString(page_link("b1"));
    // The three ways to need the catalog. A download without --tree works from the link alone and
    // is not among them.
    for (const QStringList& args : {QStringList{"catalog"}, QStringList{"search", "数学"},
                                    QStringList{"download", "--tree", "-d", folder.path(), link}}) {
        const Outcome outcome = run(args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.out.isEmpty());
        // An exact comparison, so the warning is the whole of stderr and is printed once.
        EXPECT_EQ(outcome.err, "警告：获取资源列表失败，请手动填写资源链接，或重新打开本程序\n");
    }
    // --tree without the catalog downloads nothing.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(CliTest, CatalogListsLevelsAndLinks)
{
    const QString b1 = QString::fromStdString(page_link("b1"));
    const QString b2 = QString::fromStdString(page_link("b2"));
    const QString b3 = QString::fromStdString(page_link("b3"));
    // A level prints the names below it until the books are reached, then titles and links;
    // --links leaves the links alone. Naming 人教版 leads to the first of the two, so b4 is not
    // listed. The words of a search must all be found: 一年级 上册 gives b1 and b3 but not b2.
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"catalog"}, "小学\n"},
        {{"catalog", "小学"}, "数学\n语文\n"},
        {{"catalog", "小学", "数学", "人教版"}, "数学 一年级 上册\t" + b1 + "\n数学 一年级 下册\t" + b2 + "\n"},
        {{"catalog", "小学", "数学"}, "人教版\n人教版\n---\n"},
        {{"catalog", "小学", "数学", "人教版", "--links"}, b1 + "\n" + b2 + "\n"},
        // What the selectors cannot reach, 添加本级全部教材 does not add.
        {{"catalog", "小学", "数学", "--links"}, b1 + "\n" + b2 + "\n"},
        {{"catalog", "--links"}, b1 + "\n" + b2 + "\n" + b3 + "\n"},
        {{"catalog", "小学", "数学", "人教版", "数学 一年级 下册", "--links"}, b2 + "\n"},
        {{"search", "一年级", "上册"}, "数学 一年级 上册\t小学 › 数学 › 人教版\t" + b1 + "\n语文 一年级 上册\t小学 › 语文\t" + b3 + "\n"},
        {{"search", "数学", "一年级", "--links"}, b1 + "\n" + b2 + "\n"},
    };
    for (const auto& [args, out] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome outcome = run(args);
        EXPECT_EQ(outcome.status, 0) << outcome.err.toStdString();
        EXPECT_EQ(outcome.out, out);
    }
    // Nothing found: status 1 as grep gives, nothing on stdout, the closest title on stderr.
    const struct {
        // The second query is b1's title without its spaces. It is no match, yet near enough to be
        // answered with a suggestion, while the first has nothing close to it.
        const char* query;
        QString err;
    } misses[] = {
        {"火星地理", "没有找到“火星地理”\n"},
        {"数学一年级上册", "没有找到“数学一年级上册”\n您是不是要找：数学 一年级 上册\t小学 › 数学 › 人教版\n"},
    };
    for (const auto& miss : misses) {
        SCOPED_TRACE(miss.query);
        const Outcome outcome = run({"search", QString::fromUtf8(miss.query)});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.out.isEmpty());
        EXPECT_EQ(outcome.err, miss.err);
    }

    // A name that does not exist at its level is an error that names the level, unlike a known
    // level, which lists what is below it.
    const Outcome unknown = run({"catalog", "小学", "音乐"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(unknown.err.contains("资源列表中没有这一级：音乐")) << unknown.err.toStdString();
}

// The two commands run at the same time, joined by a pipe as in a shell, so the output of --links
// has to be readable as the input of -i.
TEST_F(CliTest, ASeriesGoesFromTheCatalogToTheDownload)
{
    QProcess catalog;
    QProcess download;
    // Has to be set before either process starts, since Qt joins the two when it starts them.
    catalog.setStandardOutputProcess(&download);
    catalog.setProcessEnvironment(environment());
    download.setProcessEnvironment(environment());
    // Left for the command to create, unlike the folder that the other tests hand to -d.
    const QString target = folder.filePath("数学");
    download.start(VENQUIL_CLI, {"download", "-d", target, "-i", "-"});
    catalog.start(VENQUIL_CLI, {"catalog", "小学", "数学", "人教版", "--links"});
    // The catalog is waited for first: its exit closes the pipe, and the download sees the end of
    // its list then.
    ASSERT_TRUE(catalog.waitForFinished(60000));
    ASSERT_TRUE(download.waitForFinished(60000));
    EXPECT_EQ(catalog.exitCode(), 0);
    EXPECT_EQ(download.exitCode(), 0) << download.readAllStandardError().toStdString();
    EXPECT_EQ(sorted_lines(QString::fromUtf8(download.readAllStandardOutput())),
              sorted_lines({"完成\t" + target + "/数学 一年级 上册.pdf", "完成\t" + target + "/数学 一年级 下册.pdf"}));
    EXPECT_EQ(contents(target + "/数学 一年级 下册.pdf"), QByteArray::fromStdString(file_body("b2")));
}

// The books of a level, as the window's 添加本级全部教材 adds them: the selectors walked to the
// level, the books under it that they reach, their page links.
QStringList window_level_links(const catalog::ResourceMap& tree, const QStringList& level)
{
    // The cascade wants a menu to fill for each selector. The entries do not matter here, as the
    // levels are chosen through the cascade's variables, so the stub drops them.
    struct Menu final : catalog::OptionMenu {
        void replace_entries(const std::vector<std::string>&) override {}
    };
    // Created at its full size and not resized afterwards, because the cascade is handed pointers
    // to the elements. Declared before the cascade, it also outlives it.
    std::vector<Menu> menus(catalog::kSelectorCount);
    const service::Endpoints endpoints;
    catalog::SelectionCascade cascade(tree, endpoints, [](const std::string&) {});
    cascade.create_selectors([&menus](std::size_t i, const std::vector<std::string>&) { return &menus[i]; });
    // Level i goes to variable i, from the top down. For 小学 数学 the variables 0 and 1 are set and
    // the later ones are left as they are.
    for (qsizetype i = 0; i < level.size(); ++i)
        cascade.variables[static_cast<std::size_t>(i)].set(level[i].toStdString());
    QStringList links;
    // The depth limit is the number of selectors, which is what keeps books beyond their reach out
    // of the result.
    for (const auto& book : cascade.page_links(catalog::books_under(cascade.chosen_path(), catalog::kSelectorCount)))
        links.push_back(QString::fromStdString(book.link));
    return links;
}

// Compares the command with the cascade's own code rather than with a written list, so a change to
// one of the two that the other does not follow is noticed.
TEST_F(CliTest, CatalogLinksAreTheBooksTheWindowAddsForTheLevel)
{
    // Built with the same host as in serve(), so the tree made here comes from the same texts the
    // command downloads.
    const std::map<std::string, Document> documents = catalog_documents(docs.host());
    const catalog::ResourceMap tree = catalog::testing::tree_of(documents.at("/zxx/ndrs/tags/tch_material_tag.json").body,
                                                                {documents.at("/books/0.json").body});
    // Covers a level with sublevels, one with a repeated name below it, one that holds books, and
    // 语文, whose book hangs directly on the subject.
    for (const QStringList& level : {QStringList{"小学"}, QStringList{"小学", "数学"}, QStringList{"小学", "数学", "人教版"},
                                     QStringList{"小学", "语文"}}) {
        SCOPED_TRACE(level.join(' ').toStdString());
        const QStringList window = window_level_links(tree, level);
        // Two empty lists would be equal, so without this a cascade that found nothing could let
        // the comparison pass.
        EXPECT_FALSE(window.isEmpty());
        const Outcome outcome = run(QStringList{"catalog"} + level + QStringList{"--links"});
        EXPECT_EQ(outcome.status, 0) << outcome.err.toStdString();
        // Compared unsorted: the order of the links has to agree as well.
        EXPECT_EQ(outcome.out.split('\n', Qt::SkipEmptyParts), window);
    }
}

// --tree: each book the catalog places below folders after its place, a pasted link the
// catalog lacks in the folder itself; one link too; the lines name the whole path.
TEST_F(CliTest, TreeKeepsTheCatalogsOrderOnDisk)
{
    // x9 has a details document but no entry in the catalog, so it has no place in the tree. Its
    // URL is that of b1's PDF, which saves serving another file.
    const std::string pasted = page_link("x9");
    serve({{details_path("x9"), {200, details("x9", "pasted", docs.url("/files/b1.pdf"))}}});
    // Ends in a slash because the file names are appended to it directly.
    const QString math = folder.filePath("小学/数学/人教版/");
    const struct {
        const char* name;
        QStringList args;
        QStringList lines;
    } cases[] = {
        {"several links", {"--tree", QString::fromStdString(page_link("b1")), QString::fromStdString(page_link("b3")),
                           QString::fromStdString(pasted)},
         {"完成\t" + math + "数学 一年级 上册.pdf", "完成\t" + folder.filePath("小学/语文/语文 一年级 上册.pdf"),
          "完成\t" + folder.filePath("pasted.pdf")}},
        {"one link", {"-t", QString::fromStdString(page_link("b2"))}, {"完成\t" + math + "数学 一年级 下册.pdf"}},
    };
    // The folder is not emptied between the cases. They share no book, so the files of the first
    // cannot turn the second one's 完成 into 已跳过.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(QStringList{"download", "-d", folder.path()} + c.args);
        EXPECT_EQ(outcome.status, 0) << outcome.err.toStdString();
        EXPECT_EQ(sorted_lines(outcome.out), sorted_lines(c.lines));
    }
    EXPECT_EQ(contents(math + "数学 一年级 下册.pdf"), QByteArray::fromStdString(file_body("b2")));
    EXPECT_EQ(contents(folder.filePath("小学/语文/语文 一年级 上册.pdf")), QByteArray::fromStdString(file_body("b3")));

    // The same command again: every file is up to date where it lies.
    const Outcome again = run({"download", "-d", folder.path(), "-t", QString::fromStdString(page_link("b2"))});
    // The file is found only if the second run works out the same place in the tree. A look in the
    // folder itself would miss it and download it again.
    EXPECT_EQ(again.out, "已跳过\t" + math + "数学 一年级 下册.pdf\n");
}

// Killed mid-file with Ctrl+C, the same command fetches only the bytes still missing.
TEST_F(CliTest, InterruptedDownloadResumesWhereItStopped)
{
    RawTlsServer raw;
    // 5 + 600000 + 3 = 600008 bytes. The distinct end shows whether the resumed part was joined at
    // the right place.
    RangedFile file("%PDF-" + std::string(600000, 'x') + "end");
    constexpr std::uint64_t kCut = 250000;
    // The first answer stops at kCut and its connection stays open: the process is still
    // mid-file when it is interrupted.
    file.add_fault({kCut, RawTlsServer::Ending::keep_alive, {}, {}, {}, std::chrono::milliseconds(0)});
    raw.respond("/big.pdf", file.responder());
    // Points b1 at the raw server; its catalog entry and title stay the same, so saved() still
    // gives the right path.
    serve({{details_path("b1"), {200, details("b1", "数学 一年级 上册", raw.url("/big.pdf"))}}});
    const QStringList args = {"download", "-d", folder.path(), QString::fromStdString(page_link("b1"))};

    QProcess first;
    start(first, args);
    const QString part = saved("数学 一年级 上册") + ".part";
    // The gate: every byte before the cut is on disk.
    while (QFileInfo(part).size() < static_cast<qint64>(kCut) && first.state() == QProcess::Running)
        first.waitForReadyRead(100);
    // The loop also ends when the process does, so the size is asserted before the signal is sent.
    // processId() is 0 for a process that has ended, and kill(0, ...) would signal the test's own
    // process group.
    ASSERT_EQ(QFileInfo(part).size(), static_cast<qint64>(kCut)) << first.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(first.processId()), SIGINT);
    ASSERT_TRUE(first.waitForFinished(30000));
    // 128 plus the signal number, as a shell reports it: SIGINT is 2.
    EXPECT_EQ(first.exitCode(), 130);
    EXPECT_TRUE(first.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(QString::fromUtf8(first.readAllStandardError()).endsWith("已中断，再次运行同一命令即可继续下载\n"));
    // The interruption neither cut the temporary file short nor gave it the final name, which is
    // what the next run builds on.
    EXPECT_EQ(QFileInfo(part).size(), static_cast<qint64>(kCut));
    EXPECT_FALSE(QFileInfo::exists(saved("数学 一年级 上册")));
    // The window's list offers the interrupted file to be continued.
    const std::vector<downloads::FileRow> rows = history_at_next_start();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].save_path.toStdString(), saved("数学 一年级 上册").toStdString());
    EXPECT_EQ(rows[0].state, downloads::FileState::paused);
    // Read through a second instance from the same file: the paused row counts as unfinished.
    EXPECT_EQ(downloads::DownloadHistory(history_path(), {}).unfinished_count(), 1u);

    const Outcome second = run(args);
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_EQ(second.out, "完成\t" + saved("数学 一年级 上册") + "\n");
    EXPECT_EQ(contents(saved("数学 一年级 上册")), QByteArray::fromStdString(file.body()));
    const std::vector<std::string> requests = file.requests();
    // One request per run. A third would mean that the resumed download was tried more than once
    // or started over.
    ASSERT_EQ(requests.size(), 2u);
    // The 250000 bytes on disk have the offsets 0 to 249999, so the open-ended range begins at
    // 250000.
    EXPECT_EQ(RangedFile::header(requests[1], "Range"), "bytes=" + std::to_string(kCut) + "-");
    // 250000 bytes in the first answer and 350008 in the second make 600008, so no byte was sent
    // twice.
    EXPECT_EQ(file.body_bytes_sent(), file.body().size());
    EXPECT_FALSE(QFileInfo::exists(part));
}

// SIGTERM and SIGHUP end the command as Ctrl+C does: what it leaves is on disk (the temporary
// file, its resume entry, the download list's row as paused), with the status of the signal.
TEST_F(CliTest, TerminatedOrHungUpTheCommandKeepsItsStateAsOnCtrlC)
{
    // The statuses are 128 plus the signal: 2, 15 and 1 give 130, 143 and 129.
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        // Clears the row and the resume entry of the signal before, so the single row expected
        // below comes from this round.
        QDir(home.filePath("state")).removeRecursively();
        // A new server and file for each round, because the fault is used up by the first answer.
        RawTlsServer raw;
        RangedFile file("%PDF-" + std::string(600000, 'x') + "end");
        constexpr std::uint64_t kCut = 250000;
        file.add_fault({kCut, RawTlsServer::Ending::keep_alive, {}, {}, {}, std::chrono::milliseconds(0)});
        raw.respond("/big.pdf", file.responder());
        serve({{details_path("b1"), {200, details("b1", "数学 一年级 上册", raw.url("/big.pdf"))}}});
        QProcess process;
        start(process, {"download", "-d", folder.path(), QString::fromStdString(page_link("b1"))});
        const QString part = saved("数学 一年级 上册") + ".part";
        // The gate: every byte before the cut is on disk.
        while (QFileInfo(part).size() < static_cast<qint64>(kCut) && process.state() == QProcess::Running)
            process.waitForReadyRead(100);
        ASSERT_EQ(QFileInfo(part).size(), static_cast<qint64>(kCut));
        ::kill(static_cast<pid_t>(process.processId()), c.signal);
        ASSERT_TRUE(process.waitForFinished(30000));
        // A process ended by the signal itself would count as a crash here. A normal exit means
        // the signal was handled and the command came to its own end.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.status);
        EXPECT_EQ(QFileInfo(part).size(), static_cast<qint64>(kCut));
        const std::vector<downloads::FileRow> rows = history_at_next_start();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].state, downloads::FileState::paused);
        // The resume entry is kept in a file of its own beside the download list, so it is checked
        // separately from the paused row.
        QFile index(home.filePath("state/venquil-downloader/resume-index.json"));
        ASSERT_TRUE(index.open(QIODevice::ReadOnly));
        EXPECT_TRUE(index.readAll().contains("\"partial\"")) << "the temporary file can be resumed";
        // A leftover of 250000 bytes would satisfy the next round's gate at once, and the signal
        // could then arrive before the new process had begun its download.
        QFile::remove(part);
    }
}

// A reader that goes away (download ... | head -1) is no reason to lose what arrived: the
// command ends with status 1, and the file that came whole is finished in the download list.
TEST_F(CliTest, AClosedStdoutEndsTheCommandWithItsStateKept)
{
    // out[0] is the reading end and out[1] the writing end. The reading end is closed before the
    // fork, so the child does not inherit one that would keep the pipe alive.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    close(out[0]);  // nobody reads: the first line fails to go out
    // QProcess would hold a reading end itself, so the process is started by hand. The strings are
    // prepared before the fork, which leaves the child little to do but dup2, signal and execve.
    std::vector<std::string> arg_bytes = {VENQUIL_CLI, "download", "-d", folder.path().toStdString(), page_link("b1")};
    std::vector<std::string> env_bytes;
    for (const QString& entry : environment().toStringList())
        env_bytes.push_back(entry.toStdString());
    // Holds pointers into arg_bytes, which therefore must not change from here on. execve takes
    // the end of the list from the null pointer added last.
    std::vector<char*> argv;
    for (std::string& arg : arg_bytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env_bytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        // As a shell starts a pipeline's commands: SIGPIPE at its default.
        signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve failed. _exit leaves without running the test program's exit
        // handlers in the child; 127 is what a shell gives for a command it could not find.
        _exit(127);
    }
    close(out[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // With SIGPIPE at its default, a write to the closed pipe would kill a process that does
    // nothing about it. A normal exit shows that the command deals with the signal itself.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(contents(saved("数学 一年级 上册")), QByteArray::fromStdString(file_body("b1")));
    const std::vector<downloads::FileRow> rows = history_at_next_start();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, downloads::FileState::finished);
    // The failed output must not leave the file marked as unfinished, or it would be offered for
    // continuing although it is whole.
    EXPECT_EQ(downloads::DownloadHistory(history_path(), {}).unfinished_count(), 0u);
}

// On a terminal the progress line is drawn (rewritten with a carriage return); the per-file
// lines are there as well.
TEST_F(CliTest, ProgressLineOnATerminal)
{
    QStringList args = {"download", "-d", folder.path(), QString::fromStdString(page_link("b1"))};
    // The first entry is both the program that execve runs and the argv[0] it sees, so it comes
    // before the arguments proper.
    std::vector<std::string> arg_bytes = {VENQUIL_CLI};
    for (const QString& arg : args)
        arg_bytes.push_back(arg.toStdString());
    std::vector<std::string> env_bytes;
    for (const QString& entry : environment().toStringList())
        env_bytes.push_back(entry.toStdString());
    std::vector<char*> argv;
    for (std::string& arg : arg_bytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env_bytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // A new pseudo-terminal has no size of its own. 100 columns give the progress line a definite
    // width to be drawn in.
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    int terminal = -1;
    // forkpty makes the terminal the child's stdin, stdout and stderr, so the progress line and
    // the per-file lines arrive mixed in one stream.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    std::string screen;
    char buffer[4096];
    // Read to the end before waiting for the child: a child blocked on a full terminal buffer
    // would not exit, and waitpid would not return.
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break;  // EIO once the child has gone
        screen.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    // The carriage return is part of the searched text, as it shows that the line was redrawn in
    // place; 1/1 is the state after the single file has ended.
    EXPECT_NE(screen.find("\r1/1 个文件"), std::string::npos) << screen;
    // Searched for without its line end, because the terminal turns a newline into a carriage
    // return and a newline.
    EXPECT_NE(screen.find("完成\t" + saved("数学 一年级 上册").toStdString()), std::string::npos) << screen;
}

}  // namespace
}  // namespace venquil::test
