#include "downloads/download_list.h"

#include "downloads/format_bytes.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace venquil::downloads {

QString state_text(const FileRow& row)
{
    switch (row.state) {
    case FileState::waiting:
        return QStringLiteral("等待中");
    case FileState::resolving:
        return QStringLiteral("解析中");
    case FileState::downloading:
        return QStringLiteral("下载中");
    case FileState::retrying:
        return QStringLiteral("重试中（第 %1 次）").arg(row.attempt);
    case FileState::paused:
        return QStringLiteral("已暂停");
    case FileState::finished:
        return QStringLiteral("已完成");
    case FileState::up_to_date:
        return QStringLiteral("已跳过（已是最新）");
    case FileState::failed:
        return row.reason.empty() ? QStringLiteral("失败") : QStringLiteral("失败：") + reason_text(row.reason);
    case FileState::cancelled:
        return QStringLiteral("已取消");
    case FileState::unresolvable:
        return row.reason.empty() ? QStringLiteral("无法解析") : QStringLiteral("无法解析：") + reason_text(row.reason);
    case FileState::duplicate:
        return QStringLiteral("重复，已跳过");
    }
    return {};
}

bool can_retry(const FileRow& row)
{
    return row.state == FileState::failed || row.state == FileState::unresolvable;
}

bool unfinished(FileState state)
{
    switch (state) {
    case FileState::waiting:
    case FileState::resolving:
    case FileState::downloading:
    case FileState::retrying:
    case FileState::paused:
        return true;
    default:
        return false;
    }
}

bool can_cancel(const FileRow& row)
{
    return unfinished(row.state);
}

bool can_pause(const FileRow& row)
{
    return row.state != FileState::paused && unfinished(row.state);
}

bool can_continue(const FileRow& row)
{
    return row.state == FileState::paused || row.state == FileState::cancelled;
}

QString duration_text(std::chrono::seconds left)
{
    const long long s = std::max<long long>(0, left.count());
    if (s < 60)
        return QStringLiteral("%1 秒").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 分 %2 秒").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 小时 %2 分").arg(s / 3600).arg(s % 3600 / 60, 2, 10, QLatin1Char('0'));
}

QString speed_text(double bytes_per_second)
{
    if (bytes_per_second < 1.0)
        return {};
    return format_bytes(static_cast<std::uint64_t>(bytes_per_second)) + QStringLiteral("/s");
}

void TransferRates::reset()
{
    rows_.clear();
    remaining_ = 0;
    unknown_size_ = false;
}

void TransferRates::add(std::vector<Sample>& samples, Clock::time_point now, std::uint64_t bytes)
{
    // A file that starts over from zero takes its bytes back: its old samples no longer tell
    // a speed.
    if (!samples.empty() && bytes < samples.back().bytes)
        samples.clear();
    samples.push_back({now, bytes});
    std::size_t old = 0;
    while (samples.size() - old > 2 && now - samples[old + 1].at >= kWindow)
        ++old;
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(old));
}

double TransferRates::speed_of(const std::vector<Sample>& samples)
{
    if (samples.size() < 2)
        return 0.0;
    const double seconds = std::chrono::duration<double>(samples.back().at - samples.front().at).count();
    if (seconds <= 0.0)
        return 0.0;
    return static_cast<double>(samples.back().bytes - samples.front().bytes) / seconds;
}

void TransferRates::sample(Clock::time_point now, const std::vector<FileRow>& rows)
{
    rows_.resize(rows.size());
    remaining_ = 0;
    unknown_size_ = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FileRow& row = rows[i];
        const bool coming = row.state == FileState::downloading || row.state == FileState::retrying;
        // Only what is still coming counts: a finished file's bytes do not move, and a failed
        // one's are gone from the figures.
        if (coming || row.state == FileState::finished)
            add(rows_[i], now, row.downloaded);
        else
            rows_[i].clear();
        // Every file still to come counts, those waiting for their turn or paused too: a time
        // that leaves them out promises too little.
        if (unfinished(row.state)) {
            if (row.total == 0)
                unknown_size_ = true;
            else if (row.total > row.downloaded)
                remaining_ += row.total - row.downloaded;
        }
    }
}

double TransferRates::row_speed(std::size_t index) const
{
    return index < rows_.size() ? speed_of(rows_[index]) : 0.0;
}

// The sum of the rows' speeds, so that a file that starts over or drops out does not make
// the batch's speed negative.
double TransferRates::total_speed() const
{
    double sum = 0.0;
    for (const auto& samples : rows_)
        sum += speed_of(samples);
    return sum;
}

std::optional<std::chrono::seconds> TransferRates::time_left() const
{
    const double speed = total_speed();
    if (unknown_size_ || speed < 1.0)
        return std::nullopt;
    return std::chrono::seconds(static_cast<long long>(static_cast<double>(remaining_) / speed + 0.5));
}

std::vector<std::size_t> batch_starts(const std::vector<FileRow>& rows)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == 0 || rows[i].batch != rows[i - 1].batch)
            starts.push_back(i);
    }
    return starts;
}

QString batch_heading(const std::vector<FileRow>& rows, std::size_t begin, std::size_t end)
{
    qint64 ended = 0;
    QString folder;
    for (std::size_t i = begin; i < std::min(end, rows.size()); ++i) {
        ended = std::max(ended, rows[i].finished_ms);
        if (folder.isEmpty() && !rows[i].save_path.isEmpty())
            folder = QDir::toNativeSeparators(QFileInfo(rows[i].save_path).absolutePath());
    }
    QStringList parts;
    if (ended > 0)
        parts << QDateTime::fromMSecsSinceEpoch(ended).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    if (!folder.isEmpty())
        parts << folder;
    return parts.join(QStringLiteral("　"));
}

QString batch_line(const std::vector<FileRow>& rows, const TransferRates& rates)
{
    // The files are the named ones, as in the main window's count: an unresolvable link or
    // one not yet resolved is no file. Done are the files that arrived or were up to date; the
    // failed ones are counted apart, so that a batch that fails fast does not read as progress.
    std::size_t files = 0;
    std::size_t done = 0;
    std::size_t failed = 0;
    bool running = false;
    for (const FileRow& row : rows) {
        running = running || can_cancel(row);
        if (row.save_path.isEmpty() || row.state == FileState::unresolvable)
            continue;
        ++files;
        if (row.state == FileState::finished || row.state == FileState::up_to_date)
            ++done;
        else if (row.state == FileState::failed)
            ++failed;
    }
    QString line;
    if (running) {
        const QString speed = speed_text(rates.total_speed());
        line += QStringLiteral("总速度：") + (speed.isEmpty() ? QStringLiteral("0 字节/s") : speed);
        const auto left = rates.time_left();
        line += QStringLiteral("　剩余时间：") + (left ? duration_text(*left) : QStringLiteral("未知"));
        line += QStringLiteral("　");
    }
    line += QStringLiteral("已完成 %1/%2").arg(done).arg(files);
    if (failed > 0)
        line += QStringLiteral("　失败 %1").arg(failed);
    return line;
}

}  // namespace venquil::downloads
