/*
 * Turns book titles into file names and compares them with expected ones. A single download goes
 * through file_name_for_title, a batch through BatchFileNames::take, which remembers the names it
 * has given and numbers repeats. The tables therefore use a new BatchFileNames for each title, and
 * the test about equal names shares one object on purpose. join_folder, checked last, puts the
 * folder in front of the finished name.
 */
#include "downloads/file_names.h"

#include <gtest/gtest.h>

namespace venquil::downloads {
namespace {

// The length limit counts encoded bytes, not QChars: U+6570 is one QChar but three bytes in UTF-8.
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
    // Each forbidden character becomes one underscore, so ten direction marks give ten
    // underscores, while the joiner U+200D and the no-break space stay. Trailing dots and spaces
    // are dropped, and a title with nothing left becomes "download". Windows device names match in
    // any letter case and up to the first dot: "aux.draft" gives "aux_.draft.pdf", but "COM10" is
    // not one. A leading dot is replaced too, which is why ".CON" needs no second underscore.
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
    // Separators are replaced, not interpreted: "../../../../tmp/x/evil" first reads
    // ".._.._.._.._tmp_x_evil", then its leading dot becomes an underscore. An extension in the
    // title stays in front of the added .pdf.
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
    // 400 characters of three bytes are 1200 bytes, so the single-file path has to cut as well.
    EXPECT_LE(utf8_bytes(file_name_for_title(QString(400, QChar(0x6570)))), kMaxFileNameBytes);
}

TEST(FileNamesTest, LongNamesAreCutAtACharacterBoundaryKeepingTheExtension)
{
    struct Case {
        const char* name;
        QString title;
    };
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
            // ".pdf" is 4 characters and " (2).pdf" is 8; what remains must be an unchanged
            // beginning of the title.
            const QString stem = name.chopped(name == first ? 4 : 8);
            EXPECT_TRUE(c.title.startsWith(stem)) << "the title is cut, not changed";
            EXPECT_LE(utf8_bytes(name), kMaxFileNameBytes);
            // A character takes at most four bytes, so a cut at a character boundary leaves at
            // most three bytes unused.
            EXPECT_GT(utf8_bytes(name), kMaxFileNameBytes - 4) << "cut no more than one character too much";
            EXPECT_TRUE(name.endsWith(QLatin1String(".pdf")));
            // Half a surrogate pair would still pass the startsWith check, but it does not survive
            // the trip through UTF-8.
            EXPECT_TRUE(QString::fromUtf8(name.toUtf8()) == name) << "no broken character";
        }
        EXPECT_TRUE(second.endsWith(QLatin1String(" (2).pdf"))) << qPrintable(second);
        EXPECT_NE(first, second);
    }
    // 251 letters and the four bytes of ".pdf" make 255 bytes, which still fit without a cut.
    EXPECT_EQ(BatchFileNames().take(QString(251, QLatin1Char('b'))), QString(251, QLatin1Char('b')) + ".pdf");
}

TEST(FileNamesTest, TitlesGivingTheSameNameAreKeptApart)
{
    // Names are compared after cleaning and without regard to case, so "book" is the third "Book"
    // yet keeps its own spelling. The last title asks for "Book (2).pdf", already given to the
    // second book, and gets a number of its own.
    BatchFileNames names;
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
    // The last argument picks the backslash, so both styles are tested on any system. A root such
    // as "/" or "C:\" already ends in its separator and must not get a second one.
    EXPECT_EQ(join_folder("/home/u/books", "a.pdf", false), QStringLiteral("/home/u/books/a.pdf"));
    EXPECT_EQ(join_folder("/", "a.pdf", false), QStringLiteral("/a.pdf"));
    EXPECT_EQ(join_folder("C:\\Users\\u", "a.pdf", true), QStringLiteral("C:\\Users\\u\\a.pdf"));
    EXPECT_EQ(join_folder("C:\\", "a.pdf", true), QStringLiteral("C:\\a.pdf"));
}

}  // namespace
}  // namespace venquil::downloads
