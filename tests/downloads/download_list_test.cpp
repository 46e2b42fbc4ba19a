#include "downloads/download_list.h"

#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

namespace venquil::downloads {
namespace {

using namespace std::chrono_literals;

FileRow row(FileState state, std::uint64_t downloaded = 0, std::uint64_t total = 0)
{
    FileRow r;
    r.state = state;
    r.downloaded = downloaded;
    r.total = total;
    return r;
}

TEST(DownloadListText, StatesReadAsTheUserExpects)
{
    FileRow retrying = row(FileState::retrying);
    retrying.attempt = 3;
    FileRow failed = row(FileState::failed);
    failed.reason = {downloads::Failure::status, 404};
    const struct {
        FileRow row;
        const char* text;
    } cases[] = {
        {row(FileState::waiting), "等待中"},
        {row(FileState::resolving), "解析中"},
        {row(FileState::downloading), "下载中"},
        {retrying, "重试中（第 3 次）"},
        {row(FileState::finished), "已完成"},
        {row(FileState::up_to_date), "已跳过（已是最新）"},
        {failed, "失败：服务器返回 404"},
        {row(FileState::failed), "失败"},
        {row(FileState::cancelled), "已取消"},
        {row(FileState::paused, 5, 10), "已暂停"},
        {row(FileState::unresolvable), "无法解析"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(state_text(c.row), QString::fromUtf8(c.text));
}

TEST(DownloadListText, DurationsAndSpeeds)
{
    EXPECT_EQ(duration_text(0s), QStringLiteral("0 秒"));
    EXPECT_EQ(duration_text(59s), QStringLiteral("59 秒"));
    EXPECT_EQ(duration_text(65s), QStringLiteral("1 分 05 秒"));
    EXPECT_EQ(duration_text(3600s + 180s + 59s), QStringLiteral("1 小时 03 分"));
    EXPECT_EQ(duration_text(-5s), QStringLiteral("0 秒"));
    EXPECT_EQ(speed_text(0.0), QString());
    EXPECT_EQ(speed_text(2.5 * 1024 * 1024), QStringLiteral("2.5 MB/s"));
}

class TransferRatesTest : public ::testing::Test {
protected:
    void at(std::chrono::milliseconds t, const std::vector<FileRow>& rows) { rates.sample(start + t, rows); }

    TransferRates rates;
    const TransferRates::Clock::time_point start{};
};

TEST_F(TransferRatesTest, SpeedIsAveragedOverTheLastSecondsAndGivesTimeLeft)
{
    // 1 MB/s for two files of 10 MB, the second one at half the speed of the first.
    constexpr std::uint64_t mb = 1000000;
    for (int tick = 0; tick <= 20; ++tick) {
        const std::uint64_t first = static_cast<std::uint64_t>(tick) * mb / 4;
        at(std::chrono::milliseconds(250 * tick),
           {row(FileState::downloading, first, 10 * mb), row(FileState::downloading, first / 2, 10 * mb)});
    }
    EXPECT_NEAR(rates.row_speed(0), 1.0 * mb, 1.0);
    EXPECT_NEAR(rates.row_speed(1), 0.5 * mb, 1.0);
    EXPECT_NEAR(rates.total_speed(), 1.5 * mb, 2.0);
    // 5 MB + 7.5 MB to go at 1.5 MB/s.
    ASSERT_TRUE(rates.time_left());
    EXPECT_EQ(rates.time_left()->count(), 8);

    // The first file stalls: after the averaging window its speed is zero, the other's stays.
    for (int tick = 21; tick <= 40; ++tick)
        at(std::chrono::milliseconds(250 * tick), {row(FileState::downloading, 5 * mb, 10 * mb),
                                                   row(FileState::downloading, static_cast<std::uint64_t>(tick) * mb / 8, 10 * mb)});
    EXPECT_EQ(rates.row_speed(0), 0.0);
    EXPECT_NEAR(rates.row_speed(1), 0.5 * mb, 1.0);
}

TEST_F(TransferRatesTest, RestartFromZeroAndUnknownSizes)
{
    at(0ms, {row(FileState::downloading, 0, 1000)});
    at(1000ms, {row(FileState::downloading, 800, 1000)});
    EXPECT_NEAR(rates.total_speed(), 800.0, 0.01);
    // Starting over takes the bytes back: no negative speed, and a fresh average.
    at(1250ms, {row(FileState::downloading, 0, 1000)});
    EXPECT_EQ(rates.total_speed(), 0.0);
    at(2250ms, {row(FileState::downloading, 100, 1000)});
    EXPECT_NEAR(rates.total_speed(), 100.0, 0.01);

    // A size not yet known leaves the time left open.
    at(2500ms, {row(FileState::downloading, 200, 1000), row(FileState::downloading, 50, 0)});
    EXPECT_FALSE(rates.time_left());
    // A failed file's bytes are gone and do not count.
    at(2750ms, {row(FileState::failed), row(FileState::finished, 50, 50)});
    EXPECT_EQ(rates.row_speed(0), 0.0);
}

FileRow named(FileState state, std::uint64_t downloaded = 0, std::uint64_t total = 0)
{
    FileRow r = row(state, downloaded, total);
    r.save_path = QStringLiteral("/books/a.pdf");
    return r;
}

// The files counted are the named ones, as the main window counts them; done are those that
// arrived or were up to date, failed ones are named apart; the time left covers every file
// still to come, known only when every size is.
TEST(DownloadListText, BatchLine)
{
    constexpr std::uint64_t mb = 1048576;
    TransferRates rates;
    const TransferRates::Clock::time_point t0{};
    std::vector<FileRow> rows{named(FileState::finished, 10, 10), named(FileState::downloading, 0, 4 * mb),
                              named(FileState::failed), row(FileState::unresolvable), row(FileState::resolving),
                              named(FileState::waiting)};
    rates.sample(t0, rows);
    rows[1].downloaded = mb;
    rates.sample(t0 + 1s, rows);
    EXPECT_EQ(batch_line(rows, rates), QStringLiteral("总速度：1.0 MB/s　剩余时间：未知　已完成 1/4　失败 1"))
        << "a link is still being read and the waiting file's size is not known yet";
    // 2 MB of the first and 2 MB of the waiting file at 1 MB/s.
    rows[4] = row(FileState::unresolvable);
    rows[5] = named(FileState::waiting, 0, 2 * mb);
    rows[1].downloaded = 2 * mb;
    rates.sample(t0 + 2s, rows);
    EXPECT_EQ(batch_line(rows, rates), QStringLiteral("总速度：1.0 MB/s　剩余时间：4 秒　已完成 1/4　失败 1"));
    // A paused file is still to come.
    rows[5] = named(FileState::paused, 0, 2 * mb);
    rows[1].downloaded = 3 * mb;
    rates.sample(t0 + 3s, rows);
    EXPECT_EQ(batch_line(rows, rates), QStringLiteral("总速度：1.0 MB/s　剩余时间：3 秒　已完成 1/4　失败 1"));
    rows[1] = named(FileState::finished, 4 * mb, 4 * mb);
    rows[4] = row(FileState::cancelled);
    rows[5] = named(FileState::cancelled, 0, 2 * mb);
    EXPECT_EQ(batch_line(rows, rates), QStringLiteral("已完成 2/4　失败 1")) << "a cancelled file is neither";
}

// Early in a batch whose first answers were failures, nothing has arrived: the count says so.
TEST(DownloadListText, FailuresAreNotCountedAsDone)
{
    TransferRates rates;
    std::vector<FileRow> rows(45, named(FileState::waiting, 0, 1000));
    rows[0] = named(FileState::failed);
    rows[1] = named(FileState::failed);
    rows[2] = named(FileState::downloading, 10, 1000);
    rates.sample({}, rows);
    EXPECT_TRUE(batch_line(rows, rates).endsWith(QStringLiteral("已完成 0/45　失败 2")));
    rows[3] = named(FileState::up_to_date, 1000, 1000);
    rows[4] = named(FileState::finished, 1000, 1000);
    EXPECT_TRUE(batch_line(rows, rates).endsWith(QStringLiteral("已完成 2/45　失败 2")));
}

// Earlier rows come in batches, newest first: each batch's heading names when its last file
// ended and its folder.
TEST(DownloadListText, EarlierBatchesAndTheirHeadings)
{
    const qint64 ended = QDateTime(QDate(2027, 1, 2), QTime(14, 3)).toMSecsSinceEpoch();
    std::vector<FileRow> rows(5, named(FileState::finished));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].batch = i < 3 ? 9 : 4;
    rows[1].finished_ms = ended;
    rows[0].finished_ms = ended - 60000;
    rows[3].state = FileState::paused;
    rows[4].save_path.clear();
    rows[3].save_path = QStringLiteral("/home/u/数学/a.pdf");
    EXPECT_EQ(batch_starts(rows), (std::vector<std::size_t>{0, 3}));
    EXPECT_TRUE(batch_starts({}).empty());
    EXPECT_EQ(batch_heading(rows, 0, 3),
              QStringLiteral("2027-01-02 14:03　") + QDir::toNativeSeparators(QStringLiteral("/books")));
    EXPECT_EQ(batch_heading(rows, 3, 5), QDir::toNativeSeparators(QStringLiteral("/home/u/数学")))
        << "a batch none of whose files ended names its folder only";
}

}  // namespace
}  // namespace venquil::downloads
