/*
 * Runs PartFile against real temporary folders to check which temporary name it picks and what
 * commit() leaves behind. A table test puts a different holder at book.pdf.part in each round,
 * then drives one PartFile through open(), write() and commit() and looks at the target, the
 * temporary names and the holder. A second test covers a folder that does not exist, where open()
 * and then commit() report false.
 */
#include "downloads/part_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace venquil::downloads {
namespace {

// A file that cannot be opened gives a marker text, so a missing file is not mistaken for an empty
// one in a comparison.
QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A failed assertion here is recorded and leaves this helper, not the test that called it.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(PartFileTest, WhatHoldsTheTemporaryNameIsLeftAloneAndTheNextNameTaken)
{
    enum Holder { Nothing, StaleFile, DanglingLink, LinkToAFile, LinkToAFolder };
    const struct {
        const char* name;
        Holder holder;
    } cases[] = {
        {"free name", Nothing},
        {"stale part of an earlier run", StaleFile},
        {"dangling symbolic link", DanglingLink},
        {"symbolic link to a file elsewhere", LinkToAFile},
        {"symbolic link to a folder", LinkToAFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        ASSERT_TRUE(folder.isValid() && elsewhere.isValid());
        const QString target = folder.filePath(QStringLiteral("book.pdf"));
        const QString part = target + QStringLiteral(".part");
        // Created in the LinkToAFile round alone; in the DanglingLink round it has to stay absent,
        // so that its later existence would prove a write through the link.
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        switch (c.holder) {
        case Nothing:
            break;
        case StaleFile:
            write_file(part, "STALE");
            break;
        case DanglingLink:
            ASSERT_TRUE(QFile::link(victim, part));
            break;
        case LinkToAFile:
            write_file(victim, "NOT YOURS");
            ASSERT_TRUE(QFile::link(victim, part));
            break;
        case LinkToAFolder:
            ASSERT_TRUE(QFile::link(elsewhere.path(), part));
            break;
        }

        PartFile file(target);
        ASSERT_TRUE(file.open());
        // With book.pdf.part held, the name taken is book.pdf.2.part; a link counts as held even
        // when its target is missing.
        EXPECT_EQ(file.temporary_path(), c.holder == Nothing ? part : target + QStringLiteral(".2.part"));
        ASSERT_TRUE(file.write("PDF", 3));
        ASSERT_TRUE(file.commit());

        EXPECT_EQ(read_all(target), QByteArray("PDF"));
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".2.part")));
        if (c.holder == DanglingLink || c.holder == LinkToAFile || c.holder == LinkToAFolder) {
            EXPECT_TRUE(QFileInfo(part).isSymLink()) << "the link is not ours to remove";
        }
        if (c.holder == DanglingLink) {
            EXPECT_FALSE(QFileInfo::exists(victim)) << "nothing written through the link";
        }
        if (c.holder == LinkToAFile) {
            EXPECT_EQ(read_all(victim), QByteArray("NOT YOURS"));
        }
        if (c.holder == LinkToAFolder) {
            EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
        }
        if (c.holder == StaleFile) {
            EXPECT_EQ(read_all(part), QByteArray("STALE"));
        }
    }
}

TEST(PartFileTest, AFolderThatCannotBeWrittenFailsAtOnce)
{
    PartFile file(QStringLiteral("/nonexistent-folder-of-venquil/book.pdf"));
    EXPECT_FALSE(file.open());
    EXPECT_FALSE(file.commit());
}

}  // namespace
}  // namespace venquil::downloads
