/*
 * Checks how titles, catalog levels and paths from outside become names and folders on disk. All
 * but the last test work on plain strings, with the Windows rules chosen by an argument where they
 * differ; the last one makes folders inside a temporary one. A BatchFileNames object remembers the
 * names it has given out, per folder, so a test that reuses one depends on the order of its calls.
 * file_name_for_title has to agree with the first name a new object gives.
 */
#include "downloads/file_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace venquil::downloads {
namespace {

// Counts encoded bytes, since kMaxFileNameBytes is a byte limit and size() on a QString counts
// UTF-16 units: 数 is one unit but three bytes.
int utf8_bytes(const QString& text)
{
    return static_cast<int>(text.toUtf8().size());
}

TEST(FileNamesTest, FolderModeNamesAreSafeOnEverySystem)
{
    struct Case {
        const char* title;
        const char* name;
    };
    // A reserved device name is matched in any case, as the whole part before the first dot, and
    // gets its underscore there: aux.draft becomes aux_.draft, while COM10 and CONSOLE stay.
    // Trailing dots and spaces go, and a title with nothing left is called download. A leading dot
    // turns into an underscore, so .CON ends as _CON and needs no second one. Each control or
    // direction character becomes one underscore, but the zero-width joiner and the no-break space
    // are kept.
    const Case cases[] = {
        {"数学 一年级上册", "数学 一年级上册.pdf"},
        {"", "download.pdf"},
        {"语文/数学", "语文_数学.pdf"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i.pdf"},
        {"tab\there\nnewline\x1f", "tab_here_newline_.pdf"},
        {"CON", "CON_.pdf"},
        {"nul", "nul_.pdf"},
        {"Com1", "Com1_.pdf"},
        {"LPT9", "LPT9_.pdf"},
        {"aux.draft", "aux_.draft.pdf"},
        {"CON  ", "CON_.pdf"},
        {"COM10", "COM10.pdf"},
        {"CONSOLE", "CONSOLE.pdf"},
        {"Book.", "Book.pdf"},
        {"Book . .", "Book.pdf"},
        {"...", "download.pdf"},
        {" leading kept", " leading kept.pdf"},
        {"del\x7f", "del_.pdf"},
        {"c1\u0080\u0085\u009f", "c1___.pdf"},
        {"\u00a0no-break space kept", "\u00a0no-break space kept.pdf"},
        {"invoice\u202efdp.exe", "invoice_fdp.exe.pdf"},
        {"\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069\u200e\u200f", "__________.pdf"},
        {"\u200d joiner kept", "\u200d joiner kept.pdf"},
        {".bashrc", "_bashrc.pdf"},
        {"..hidden", "_.hidden.pdf"},
        {".CON", "_CON.pdf"},
        {" .dot after a space", " .dot after a space.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A new object for each case: with a shared one, titles that clean up to the same name,
        // such as Book. and Book . ., would get a number.
        BatchFileNames names;
        EXPECT_EQ(names.take(QString::fromUtf8(c.title)), QString::fromUtf8(c.name));
    }
}

TEST(FileNamesTest, SingleFileNameIsABareSafeNameWithTheExtension)
{
    struct Case {
        const char* title;
        const char* name;
    };
    // Separators become underscores, and of the dots just the very first is replaced:
    // ../../../../tmp/x/evil turns into .._.._.._.._tmp_x_evil and then _._.._.._.._tmp_x_evil.
    // The dots left inside can't climb a folder without a separator beside them.
    const Case cases[] = {
        {"数学 一年级上册", "数学 一年级上册.pdf"},
        {"", "download.pdf"},
        {"../../../../tmp/x/evil", "_._.._.._.._tmp_x_evil.pdf"},
        {"/tmp/x/evil", "_tmp_x_evil.pdf"},
        {"/tmp/x/run.desktop", "_tmp_x_run.desktop.pdf"},
        {"C:\\Windows\\evil", "C__Windows_evil.pdf"},
        {"..", "download.pdf"},
        {".profile", "_profile.pdf"},
        {"invoice\u202efdp.exe", "invoice_fdp.exe.pdf"},
        {"NUL", "NUL_.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const QString name = file_name_for_title(QString::fromUtf8(c.title));
        EXPECT_EQ(name, QString::fromUtf8(c.name));
        EXPECT_FALSE(name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')));
        // The same name as folder mode gives the first book of that title.
        EXPECT_EQ(BatchFileNames().take(QString::fromUtf8(c.title)), name);
    }
    EXPECT_LE(utf8_bytes(file_name_for_title(QString(400, QChar(0x6570)))), kMaxFileNameBytes);
}

TEST(FileNamesTest, LongNamesAreCutAtACharacterBoundaryKeepingTheExtension)
{
    struct Case {
        const char* name;
        QString title;
    };
    // With .pdf taking four bytes, 251 are left for the title: 83 three-byte characters (249
    // bytes) or 62 four-byte ones (248). The last case fills 255 bytes exactly, so its first name
    // is uncut and its second loses four letters to make room for the number.
    const Case cases[] = {
        {"ASCII", QString(300, QLatin1Char('a'))},
        {"three-byte characters", QString(200, QChar(0x6570))},
        {"four-byte characters", QString::fromUcs4(std::u32string(100, U'\U0001F4D8').c_str(), 100)},
        {"exactly the limit", QString(251, QLatin1Char('b'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchFileNames names;
        const QString first = names.take(c.title);
        const QString second = names.take(c.title);
        for (const QString& name : {first, second}) {
            const QString stem = name.chopped(name == first ? 4 : 8);
            EXPECT_TRUE(c.title.startsWith(stem)) << "the title is cut, not changed";
            EXPECT_LE(utf8_bytes(name), kMaxFileNameBytes);
            EXPECT_GT(utf8_bytes(name), kMaxFileNameBytes - 4) << "cut no more than one character too much";
            EXPECT_TRUE(name.endsWith(QLatin1String(".pdf")));
            // The four-byte character is a surrogate pair in a QString. Half a pair has no UTF-8
            // form, so it would not come back the same from this round trip.
            EXPECT_TRUE(QString::fromUtf8(name.toUtf8()) == name) << "no broken character";
        }
        EXPECT_TRUE(second.endsWith(QLatin1String(" (2).pdf"))) << qPrintable(second);
        EXPECT_NE(first, second);
    }
    EXPECT_EQ(BatchFileNames().take(QString(251, QLatin1Char('b'))), QString(251, QLatin1Char('b')) + ".pdf");
}

TEST(FileNamesTest, TitlesGivingTheSameNameAreKeptApart)
{
    BatchFileNames names;
    // Each name depends on those before it. Names are compared without regard to case, so book is
    // the third Book yet keeps its own spelling. Bo/ok and Bo:ok meet only after cleaning, and the
    // empty title takes download before the real one. The title Book (2) finds its name already
    // given to the second Book and gets a number of its own.
    const QStringList titles = {"Book", "Book", "book", "Bo/ok", "Bo:ok", "", "download", "Book (2)"};
    QStringList taken;
    for (const QString& title : titles)
        taken.push_back(names.take(title));
    const QStringList expected = {"Book.pdf",  "Book (2).pdf",     "book (3).pdf",        "Bo_ok.pdf",
                                  "Bo_ok (2).pdf", "download.pdf", "download (2).pdf", "Book (2) (2).pdf"};
    EXPECT_EQ(taken, expected);
}

TEST(FileNamesTest, JoinsFolderAndNameWithTheSystemsSeparator)
{
    EXPECT_EQ(join_folder("/home/u/books", "a.pdf", false), QStringLiteral("/home/u/books/a.pdf"));
    EXPECT_EQ(join_folder("/", "a.pdf", false), QStringLiteral("/a.pdf"));
    EXPECT_EQ(join_folder("C:\\Users\\u", "a.pdf", true), QStringLiteral("C:\\Users\\u\\a.pdf"));
    EXPECT_EQ(join_folder("C:\\", "a.pdf", true), QStringLiteral("C:\\a.pdf"));
}

// A level's name from the catalog is outside input: as a folder name it never leaves its folder.
TEST(FileNamesTest, CatalogLevelsGiveSafeFolderNames)
{
    struct Case {
        const char* level;
        const char* folder;
    };
    // Unlike titles, levels have the spaces at both ends trimmed, get no extension, and become an
    // underscore instead of download when nothing is left. A name made of dots alone also gives a
    // single underscore, as . and .. would mean the folder itself and its parent.
    const Case cases[] = {
        {"小学", "小学"},
        {"人教版", "人教版"},
        {"  一年级 ", "一年级"},
        {"\u3000上册\u3000", "上册"},  // full-width spaces trimmed too
        {".", "_"},
        {"..", "_"},
        {" .. ", "_"},
        {"...", "_"},
        {"../../etc", "_._.._etc"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {"C:", "C_"},
        {"", "_"},
        {"   ", "_"},
        {".hidden", "_hidden"},
        {"PRN", "PRN_"},
        {"Book.", "Book"},
        {"nul\n", "nul_"},
        {"\u202e反向", "_反向"},
        {"tab\there", "tab_here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const QString folder = folder_name_for(QString::fromUtf8(c.level));
        EXPECT_EQ(folder, QString::fromUtf8(c.folder));
        EXPECT_FALSE(folder.contains(QLatin1Char('/')) || folder.contains(QLatin1Char('\\')));
        EXPECT_NE(folder, QStringLiteral("."));
        EXPECT_NE(folder, QStringLiteral(".."));
    }
    const QString longest = folder_name_for(QString(300, QChar(0x6570)));  // 数, three bytes each
    EXPECT_EQ(longest, QString(85, QChar(0x6570)));
}

TEST(FileNamesTest, NamesAreKeptApartPerFolder)
{
    BatchFileNames names;
    const QStringList up = {"小学", "数学", "上册"};
    const QStringList down = {"小学", "数学", "下册"};
    EXPECT_EQ(names.take("练习册", up), QStringLiteral("练习册.pdf"));
    EXPECT_EQ(names.take("练习册", down), QStringLiteral("练习册.pdf"));
    EXPECT_EQ(names.take("练习册", up), QStringLiteral("练习册 (2).pdf"));
    // No folder list means the chosen folder itself, which keeps its own count.
    EXPECT_EQ(names.take("练习册"), QStringLiteral("练习册.pdf"));
    // Reserved paths below the folder, either separator, any case.
    names.reserve("小学/数学/下册/Book.pdf");
    names.reserve("小学\\数学\\上册\\book.pdf");
    EXPECT_EQ(names.take("BOOK", down), QStringLiteral("BOOK (2).pdf"));
    EXPECT_EQ(names.take("Book", up), QStringLiteral("Book (2).pdf"));
    EXPECT_EQ(names.take("Book"), QStringLiteral("Book.pdf"));
}

TEST(FileNamesTest, PathsBelowTheChosenFolder)
{
    struct Case {
        const char* folder;
        const char* path;
        bool windows;
        const char* below;
    };
    // A path that is not below the folder gives its file name alone. booksx begins with the same
    // letters as books, so the match has to end at a separator. With the Windows flag, case and
    // the kind of slash don't count, and the result has forward slashes.
    const Case cases[] = {
        {"/home/u/books", "/home/u/books/小学/数学/a.pdf", false, "小学/数学/a.pdf"},
        {"/home/u/books/", "/home/u/books/a.pdf", false, "a.pdf"},
        {"/home/u/books", "/home/u/other/a.pdf", false, "a.pdf"},
        {"/home/u/books", "/home/u/booksx/a.pdf", false, "a.pdf"},
        {"/", "/a/b.pdf", false, "a/b.pdf"},
        {"", "/a/b.pdf", false, "b.pdf"},
        {"C:\\Users\\u", "c:\\users\\u\\小学\\a.pdf", true, "小学/a.pdf"},
        {"C:\\Users\\u", "C:/Users/u/a.pdf", true, "a.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_below(QString::fromUtf8(c.folder), QString::fromUtf8(c.path), c.windows), QString::fromUtf8(c.below));
    }
    EXPECT_EQ(join_folders("/home/u", {"小学", "数学"}, false), QStringLiteral("/home/u/小学/数学"));
    EXPECT_EQ(join_folders("C:\\", {"小学", "数学"}, true), QStringLiteral("C:\\小学\\数学"));
}

TEST(FileNamesTest, FoldersOfAPlaceAreMadeOrUsed)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.path();
    // An existing folder of that name is used, the missing ones below it are made.
    ASSERT_TRUE(QDir(folder).mkdir("小学"));
    // reason_text is empty when nothing went wrong, so this comparison prints the reason if the
    // call fails.
    EXPECT_EQ(reason_text(make_folders_below(folder, folder + "/小学/数学/人教版/a.pdf", false)), QString());
    EXPECT_TRUE(QFileInfo(folder + "/小学/数学/人教版").isDir());
    // Made already: nothing to do; a file directly in the folder needs none.
    EXPECT_EQ(reason_text(make_folders_below(folder, folder + "/小学/数学/人教版/b.pdf", false)), QString());
    EXPECT_EQ(reason_text(make_folders_below(folder, folder + "/c.pdf", false)), QString());
    // A path outside the folder makes nothing.
    EXPECT_EQ(reason_text(make_folders_below(folder + "/小学", folder + "/x/y/z.pdf", false)), QString());
    EXPECT_FALSE(QFileInfo::exists(folder + "/x"));

    // A file where a folder should be is never replaced.
    QFile in_the_way(folder + "/小学/语文");
    ASSERT_TRUE(in_the_way.open(QIODevice::WriteOnly));
    in_the_way.write("notes");
    in_the_way.close();
    EXPECT_EQ(reason_text(make_folders_below(folder, folder + "/小学/语文/一年级/a.pdf", false)),
              QStringLiteral("无法新建文件夹“语文”：已有同名文件"));
    EXPECT_TRUE(QFileInfo(folder + "/小学/语文").isFile());
    // So is a link that leads nowhere.
    ASSERT_TRUE(QFile::link(folder + "/nowhere", folder + "/小学/音乐"));
    // QFileInfo::exists follows links and is false for one whose target is missing, so that check
    // alone would not find what is in the way.
    EXPECT_EQ(reason_text(make_folders_below(folder, folder + "/小学/音乐/a.pdf", false)), QStringLiteral("无法新建文件夹“音乐”：已有同名文件"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/nowhere"));
}

}  // namespace
}  // namespace venquil::downloads
