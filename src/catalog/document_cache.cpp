#include "catalog/document_cache.h"

#include "core/json_depth.h"
#include "core/state_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <memory>

namespace venquil::catalog {

namespace {

// Each file: one line of JSON describing the copy, then the decoded body.
//   {"url":...,"etag":...,"last_modified":...,"size":N}\n<body>
// A copy is written whole under a temporary name and renamed into place, so a torn or foreign
// file is caught by its record and its size; a copy that passes them and still does not parse
// is dropped by the load, and one the service no longer confirms is replaced.
std::string record_line(const std::string& url, std::string_view body, const std::string& etag,
                        const std::string& last_modified)
{
    const nlohmann::json record = {{"url", url}, {"etag", etag}, {"last_modified", last_modified}, {"size", body.size()}};
    return record.dump() + '\n';
}

// A record line is a few hundred bytes; a longer one is not ours.
constexpr std::size_t kMaxRecordLine = 64 << 10;

// Room past a body's end for the JSON reader, which reads a little beyond the text.
constexpr std::size_t kReadSlack = 64;

struct Record {
    KeptRecord kept;
    std::uint64_t size = 0;  // of the body
};

// The record line (without its line feed) of url's copy; nullopt when it is not one.
std::optional<Record> read_record_line(std::string_view line, const std::string& url)
{
    const nlohmann::json record = core::parse_json(line);
    try {
        // A size that is not a whole number of its range is not ours (and converting it would be
        // undefined).
        if (!record.at("size").is_number_unsigned() || record.at("url").get_ref<const std::string&>() != url)
            return std::nullopt;
        return Record{{record.at("etag").get<std::string>(), record.at("last_modified").get<std::string>(), line.size() + 1},
                      record.at("size").get<std::uint64_t>()};
    } catch (const nlohmann::json::exception&) {
        // Not JSON, not an object, a field missing or of the wrong kind.
        return std::nullopt;
    }
}

// url's copy opened at its body, with its record; nullopt when there is none, or when it is not
// ours or not whole (it is then removed).
struct KeptFile {
    std::unique_ptr<QFile> file;
    Record record;
};
std::optional<KeptFile> open_kept(const QString& path, const std::string& url)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file->readLine(kMaxRecordLine + 1);
    std::optional<Record> record;
    if (line.endsWith('\n'))
        record = read_record_line(std::string_view(line.constData(), static_cast<std::size_t>(line.size()) - 1), url);
    if (!record || file->size() < line.size()
        || record->size != static_cast<std::uint64_t>(file->size() - line.size())) {
        // A torn or foreign file is worth nothing; the document is fetched afresh.
        file->close();
        QFile::remove(path);
        return std::nullopt;
    }
    return KeptFile{std::move(file), std::move(*record)};
}

}  // namespace

std::optional<KeptRecord> read_kept_record(std::string_view bytes, const std::string& url)
{
    const std::size_t end = bytes.substr(0, kMaxRecordLine).find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    std::optional<Record> record = read_record_line(bytes.substr(0, end), url);
    if (!record || record->size != bytes.size() - end - 1)
        return std::nullopt;
    return std::move(record->kept);
}

DocumentCache::DocumentCache(QString folder) : folder_(std::move(folder)) {}

QString DocumentCache::default_folder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/catalog");
}

QString DocumentCache::path_of(const std::string& url) const
{
    const QByteArray name =
        QCryptographicHash::hash(QByteArrayView(url.data(), static_cast<qsizetype>(url.size())), QCryptographicHash::Sha256)
            .toHex();
    return folder_ + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".doc");
}

std::optional<CachedDocument> DocumentCache::validators(const std::string& url) const
{
    if (folder_.isEmpty())
        return std::nullopt;
    std::optional<KeptFile> kept = open_kept(path_of(url), url);
    if (!kept)
        return std::nullopt;
    return CachedDocument{{}, std::move(kept->record.kept.etag), std::move(kept->record.kept.last_modified)};
}

bool DocumentCache::read(const std::string& url, const CachedDocument& asked, std::string& body) const
{
    if (folder_.isEmpty())
        return false;
    std::optional<KeptFile> kept = open_kept(path_of(url), url);
    // Another run may have replaced the copy since it was asked about: then it is not the one
    // the service confirmed.
    if (!kept || kept->record.kept.etag != asked.etag || kept->record.kept.last_modified != asked.last_modified)
        return false;
    const auto size = static_cast<qint64>(kept->record.size);
    // Room past the end for the reader's padding. A buffer that has room is resized, not emptied
    // first: the bytes it holds are read over, not zeroed again; one that has not is replaced,
    // since its old bytes are worth no copy.
    if (body.capacity() < static_cast<std::size_t>(size) + kReadSlack) {
        body.clear();
        body.reserve(static_cast<std::size_t>(size) + kReadSlack);
    }
    body.resize(static_cast<std::size_t>(size));
    return kept->file->read(body.data(), size) == size;
}

std::optional<CachedDocument> DocumentCache::find(const std::string& url) const
{
    std::optional<CachedDocument> kept = validators(url);
    if (kept && !read(url, *kept, kept->body))
        return std::nullopt;
    return kept;
}

void DocumentCache::store(const std::string& url, std::string_view body, const std::string& etag,
                          const std::string& last_modified) const
{
    if (folder_.isEmpty())
        return;
    if (etag.empty() && last_modified.empty()) {
        remove(url);
        return;
    }
    std::string line;
    try {
        line = record_line(url, body, etag, last_modified);
    } catch (const nlohmann::json::exception&) {
        // Validators or an address that are not UTF-8 cannot be recorded: no copy is kept.
        remove(url);
        return;
    }
    if (QDir().mkpath(folder_))
        core::write_state_file(path_of(url), {line, body});
}

void DocumentCache::remove(const std::string& url) const
{
    if (!folder_.isEmpty())
        QFile::remove(path_of(url));
}

}  // namespace venquil::catalog
