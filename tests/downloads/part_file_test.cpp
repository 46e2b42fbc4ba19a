/*
 * Checks that PartFile collects a download under a temporary name beside its target and moves it
 * to the final name on commit, leaving alone whatever already holds a temporary name. The calls go
 * in the order open, write, commit, and each reports failure by returning false. The Linux test
 * fills a small disk of its own to see that a write cut short is told as a full disk.
 */
#include "downloads/part_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace venquil::downloads {
namespace {

// Returns a marker when the file can't be opened, so a missing file is not mistaken for an empty
// one.
QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A failed ASSERT leaves only this helper: the calling test is marked as failed but runs on.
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
        // A second folder holds what the links point to, so anything written through a link shows
        // up there.
        QTemporaryDir elsewhere;
        ASSERT_TRUE(folder.isValid() && elsewhere.isValid());
        const QString target = folder.filePath(QStringLiteral("book.pdf"));
        const QString part = target + QStringLiteral(".part");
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
        // A held book.pdf.part makes the file go on to book.pdf.2.part, even when the holder is a
        // link leading nowhere, which a plain existence check would report as free.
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

#ifdef __linux__
// A disk that fills up part way through a write: the write fails as one on a full disk, also
// when the system wrote some of its bytes first. The disk is a small tmpfs in a mount namespace
// of a child process of its own; where that cannot be made, the test is skipped.
TEST(PartFileTest, ADiskThatFillsUpPartWayIsToldAsFull)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QByteArray where = QFile::encodeName(scratch.path());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new namespace may still share mount events with the parent's, so all mounts are made
        // private before the tmpfs is mounted. Exit code 77 tells the parent to skip, for instance
        // where the rights to mount are lacking.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        PartFile file(QString::fromLocal8Bit(where) + QStringLiteral("/book.pdf"));
        const std::string first(40 << 10, 'a');
        // The first write uses 40 KiB of the 64 KiB disk, so at most 24 KiB of these 64 fit.
        const std::string second(64 << 10, 'b');
        if (!file.open() || !file.write(first.data(), first.size()))
            _exit(2);
        // Part of the second write fits: the system writes that much and stops short.
        const bool wrote = file.write(second.data(), second.size());
        // _exit skips destructors and the test framework's own ending. A normal return would have
        // the child remove the scratch folder and run on as a second copy of the tests.
        _exit(!wrote && file.disk_full() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private tmpfs can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the first write failed; 1: the full disk was not told";
}
#endif

}  // namespace
}  // namespace venquil::downloads
