#include "downloads/history_store.h"

#include "core/json_depth.h"
#include "core/state_file.h"
#include "downloads/resume_index.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

namespace venquil::downloads {

namespace {

using nlohmann::json;

constexpr int kFormat = 1;
// A row is a few hundred bytes; a file much larger than the cap allows is not ours.
constexpr qint64 kMaxFileBytes = qint64{8} << 20;

// These names are what the file holds: after one is renamed, row_from drops the rows saved under
// the old name.
constexpr std::array<std::pair<FileState, std::string_view>, 11> kStateNames{{
    {FileState::waiting, "waiting"},
    {FileState::resolving, "resolving"},
    {FileState::downloading, "downloading"},
    {FileState::retrying, "retrying"},
    {FileState::paused, "paused"},
    {FileState::finished, "finished"},
    {FileState::up_to_date, "up_to_date"},
    {FileState::failed, "failed"},
    {FileState::cancelled, "cancelled"},
    {FileState::unresolvable, "unresolvable"},
    {FileState::duplicate, "duplicate"},
}};

std::string_view state_name(FileState state)
{
    for (const auto& [s, name] : kStateNames) {
        if (s == state)
            return name;
    }
    return "waiting";
}

std::optional<FileState> state_named(const std::string& name)
{
    for (const auto& [s, n] : kStateNames) {
        if (n == name)
            return s;
    }
    return std::nullopt;
}

std::optional<FileRow> row_from(const json& j)
{
    if (!j.is_object())
        return std::nullopt;
    const auto text = [&](const char* key) {
        const auto it = j.find(key);
        return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    const auto count = [&](const char* key) -> std::uint64_t {
        const auto it = j.find(key);
        return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
    };
    const auto state = j.find("state");
    if (state == j.end() || !state->is_string())
        return std::nullopt;
    const std::optional<FileState> known = state_named(state->get<std::string>());
    FileRow row;
    row.page_link = text("page_link");
    if (!known || row.page_link.isEmpty())
        return std::nullopt;
    row.state = *known;
    row.title = text("title");
    row.save_path = text("save_path");
    // The words an earlier run showed, kept as they were.
    if (const QString reason = text("reason"); !reason.isEmpty())
        row.reason = {Failure::earlier, 0, reason};
    row.total = count("size");
    row.downloaded = count("bytes_done");
    row.batch = count("batch");
    const auto finished = j.find("finished_ms");
    if (finished != j.end() && finished->is_number_integer())
        row.finished_ms = finished->get<qint64>();
    return row;
}

json to_json(const FileRow& row)
{
    return json{{"page_link", row.page_link.toStdString()}, {"title", row.title.toStdString()},
                {"save_path", row.save_path.toStdString()}, {"size", row.total},
                {"bytes_done", row.downloaded},             {"state", state_name(row.state)},
                {"reason", reason_text(row.reason).toStdString()},       {"batch", row.batch},
                {"finished_ms", row.finished_ms}};
}

// Which rows the cap lets go first: 0 whole files, 1 the other ended ones, 2 those still to come.
int keep_rank(FileState state)
{
    if (state == FileState::finished || state == FileState::up_to_date)
        return 0;
    return unfinished(state) ? 2 : 1;
}

}  // namespace

void cap_history(std::vector<FileRow>& rows)
{
    if (rows.size() <= HistoryStore::kMaxRows)
        return;
    // The rows to drop: the lowest rank, then the oldest batch, then the earliest end.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stable, so rows equal in all three keys are dropped from the front of the list first.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const FileRow& x = rows[a];
        const FileRow& y = rows[b];
        return std::tuple(keep_rank(x.state), x.batch, x.finished_ms) < std::tuple(keep_rank(y.state), y.batch, y.finished_ms);
    });
    std::vector<bool> dropped(rows.size(), false);
    // The early return above keeps this subtraction from wrapping. With 1002 rows and a cap of
    // 1000, order[0] and order[1] are marked.
    for (std::size_t i = 0; i < rows.size() - HistoryStore::kMaxRows; ++i)
        dropped[order[i]] = true;
    std::vector<FileRow> kept;
    kept.reserve(HistoryStore::kMaxRows);
    // Walks the rows by their original index, not through order, so the survivors keep their
    // sequence.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!dropped[i])
            kept.push_back(std::move(rows[i]));
    }
    rows = std::move(kept);
}

std::string history_text(const std::vector<FileRow>& rows)
{
    json list = json::array();
    for (const FileRow& row : rows)
        list.push_back(to_json(row));
    // Replacement characters for text that is not UTF-8, rather than an exception.
    return json{{"format", kFormat}, {"rows", std::move(list)}}.dump(1, ' ', false, json::error_handler_t::replace);
}

std::vector<FileRow> parse_history(std::string_view text)
{
    std::vector<FileRow> rows;
    const json document = core::parse_json(text);
    if (!document.is_object())
        return rows;
    const auto format = document.find("format");
    if (format == document.end() || !format->is_number_integer() || format->get<int>() != kFormat)
        return rows;
    const auto list = document.find("rows");
    if (list == document.end() || !list->is_array())
        return rows;
    for (const json& j : *list) {
        if (std::optional<FileRow> row = row_from(j))
            rows.push_back(std::move(*row));
    }
    cap_history(rows);
    return rows;
}

HistoryStore::HistoryStore(QString file_path) : file_path_(std::move(file_path)) {}

std::vector<FileRow> HistoryStore::load() const
{
    QFile file(file_path_);
    // A missing file has size 0 and passes the limit; the failing open then returns the empty
    // list.
    if (file_path_.isEmpty() || file.size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return parse_history(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

bool HistoryStore::save(std::vector<FileRow> rows) const
{
    if (file_path_.isEmpty())
        return false;
    // rows is this function's own copy, so trimming leaves the caller's list whole.
    cap_history(rows);
    QDir().mkpath(QFileInfo(file_path_).absolutePath());
    return core::write_state_file(file_path_, {history_text(rows)});
}

QString default_history_path()
{
    return QFileInfo(default_resume_index_path()).dir().filePath(QStringLiteral("download-history.json"));
}

}  // namespace venquil::downloads
