/*
 * Tells a TerminalFront how files ended and checks three results together: the text on stdout, the
 * code the Qt event loop returned and the front's own status. The ends are told from inside the
 * running loop, and a fallback exit code marks a loop that the front left running. Meanwhile
 * stdout_of points descriptor 1 at a temporary file, so the printed lines can be compared whole. A
 * QCoreApplication must exist before the test runs.
 */
#include "cli/arguments.h"
#include "cli/terminal_front.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace venquil::cli {
namespace {

using downloads::Failure;
using downloads::FileEnd;
using downloads::FileOutcome;

// What stdout receives while work runs.
std::string stdout_of(const std::function<void()>& work)
{
    // Text buffered before the swap must go out first, or it would land in the capture.
    std::fflush(stdout);
    std::FILE* capture = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(capture), STDOUT_FILENO);
    work();
    // Flushed while descriptor 1 still points at the capture; after the restore this text would go
    // to the real stdout.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // The duplicated descriptor shares its offset with capture, which now stands at the end of the
    // written text.
    std::rewind(capture);
    std::string out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, capture)) > 0;)
        out.append(buffer, got);
    std::fclose(capture);
    return out;
}

FileEnd end_of(std::size_t index, FileOutcome outcome, const char* title = "", const char* path = "",
               downloads::FailReason reason = {})
{
    FileEnd end{outcome, index, {}};
    end.row.page_link = QStringLiteral("https://portal/%1").arg(index);
    end.row.title = QString::fromUtf8(title);
    end.row.save_path = QString::fromUtf8(path);
    end.row.reason = reason;
    return end;
}

constexpr int kNotOver = 99;

// Each file's line is printed as its end is told, in that order; the command ends, with the
// status its ends give, once every file has ended, and a pause is no end.
TEST(TerminalFrontTest, PrintsEachEndAsToldAndEndsWithTheLastFile)
{
    struct Case {
        const char* name;
        // May exceed the number of ends: with 2 files and one end, the loop must still be running.
        std::size_t files;
        std::vector<FileEnd> ends;
        bool token_refused;
        std::string out;
        int loop;  // 0: ended by the last file
        int status;
    };
    const std::vector<Case> cases = {
        {"every kind of line, in the order told", 6,
         {end_of(2, FileOutcome::failed, "乙", "/d/乙.pdf", {Failure::status, 404}), end_of(0, FileOutcome::saved, "甲", "/d/甲.pdf"),
          end_of(3, FileOutcome::unresolvable), end_of(4, FileOutcome::duplicate), end_of(5, FileOutcome::cancelled, "戊", "/d/戊.pdf"),
          end_of(1, FileOutcome::up_to_date, "丁", "/d/丁.pdf")},
         false,
         "失败\t乙\t服务器返回 404\n完成\t/d/甲.pdf\n失败\thttps://portal/3\t无法解析\n已跳过\thttps://portal/4\t重复\n"
         "已跳过\t/d/丁.pdf\n",
         0, kFailed},
        {"all whole", 2, {end_of(1, FileOutcome::saved, "", "/d/b.pdf"), end_of(0, FileOutcome::saved, "", "/d/a.pdf")},
         false, "完成\t/d/b.pdf\n完成\t/d/a.pdf\n", 0, kAllWhole},
        {"a failure without a title names its link", 1, {end_of(0, FileOutcome::failed, "", "", {Failure::status, 500})},
         false, "失败\thttps://portal/0\t服务器返回 500\n", 0, kFailed},
        {"a refused token", 1, {end_of(0, FileOutcome::refused, "丙", "/d/丙.pdf", {Failure::token_refused})}, true,
         "失败\t丙\t授权失败\n", 0, kTokenRefused},
        {"a paused file is not over", 1, {end_of(0, FileOutcome::paused, "丙", "/d/丙.pdf")}, false, "", kNotOver,
         kAllWhole},
        {"a file still to come", 2, {end_of(0, FileOutcome::saved, "", "/d/a.pdf")}, false, "完成\t/d/a.pdf\n", kNotOver,
         kAllWhole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFront front(QStringLiteral("/d"), {}, c.files);
        int loop = -1;
        const std::string out = stdout_of([&] {
            // Owns both timers' callbacks: when the front ends the loop first, a fallback still
            // pending dies with scope and cannot end the next case's loop.
            QObject scope;
            QTimer::singleShot(0, &scope, [&] {
                if (c.token_refused)
                    front.token_refused();
                for (const FileEnd& end : c.ends)
                    front.file_ended(end);
                // Set only after every end is told, so an exit the front asks for during those
                // calls comes first and the loop returns 0, not 99.
                QTimer::singleShot(0, &scope, [] { QCoreApplication::exit(kNotOver); });
            });
            loop = QCoreApplication::exec();
        });
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(loop, c.loop);
        EXPECT_EQ(front.status(), c.status);
    }
}

}  // namespace
}  // namespace venquil::cli
