#include "catalog/document_cache.h"

#include "core/json_depth.h"
#include "core/state_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <nlohmann/json.hpp>
#include <zlib.h>

namespace venquil::catalog {

namespace {

// Each file: one line of JSON describing the copy, then the decoded body.
//   {"url":...,"etag":...,"last_modified":...,"size":N,"crc32":N}\n<body>
// A copy is written whole or not at all, so the checksum only has to catch a disk's or a hand's
// damage; a copy that passes it and still does not parse is dropped by the load.
std::uint32_t crc32_of(std::string_view bytes)
{
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::string record_line(const std::string& url, const CachedDocument& document)
{
    const nlohmann::json record = {{"url", url},
                                   {"etag", document.etag},
                                   {"last_modified", document.last_modified},
                                   {"size", document.body.size()},
                                   {"crc32", crc32_of(document.body)}};
    return record.dump() + '\n';
}

// A record line is a few hundred bytes; a longer one is not ours.
constexpr std::size_t kMaxRecordLine = 64 << 10;

// Room past a body's end for the JSON reader, which reads a little beyond the text.
constexpr std::size_t kReadSlack = 64;

}  // namespace

std::optional<KeptRecord> read_kept_record(std::string_view bytes, const std::string& url)
{
    const std::size_t end = bytes.substr(0, kMaxRecordLine).find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    const nlohmann::json record = core::parse_json(bytes.substr(0, end));
    const std::string_view body = bytes.substr(end + 1);
    try {
        // Figures that are not whole numbers of their range are not ours (and converting them
        // would be undefined).
        if (!record.at("size").is_number_unsigned() || !record.at("crc32").is_number_unsigned()
            || record.at("crc32").get<std::uint64_t>() > UINT32_MAX)
            return std::nullopt;
        if (record.at("url").get_ref<const std::string&>() != url || record.at("size").get<std::size_t>() != body.size()
            || record.at("crc32").get<std::uint32_t>() != crc32_of(body))
            return std::nullopt;
        return KeptRecord{record.at("etag").get<std::string>(), record.at("last_modified").get<std::string>(), end + 1};
    } catch (const nlohmann::json::exception&) {
        // Not JSON, not an object, a field missing or of the wrong kind.
        return std::nullopt;
    }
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

std::optional<CachedDocument> DocumentCache::find(const std::string& url) const
{
    if (folder_.isEmpty())
        return std::nullopt;
    QFile file(path_of(url));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Read into the string that becomes the body, with room for the reader's padding past its
    // end, and the record line then moved out of its front: no second buffer of the body's size.
    std::string bytes;
    const qint64 size = file.size();
    bytes.reserve(static_cast<std::size_t>(std::max<qint64>(size, 0)) + kReadSlack);
    bytes.resize(static_cast<std::size_t>(std::max<qint64>(size, 0)));
    const bool read = size >= 0 && file.read(bytes.data(), size) == size;
    file.close();
    const std::optional<KeptRecord> record = read ? read_kept_record(bytes, url) : std::nullopt;
    if (!record) {
        // A torn or foreign file is worth nothing; the document is fetched afresh.
        QFile::remove(file.fileName());
        return std::nullopt;
    }
    bytes.erase(0, record->body_at);
    return CachedDocument{std::move(bytes), record->etag, record->last_modified};
}

void DocumentCache::store(const std::string& url, const CachedDocument& document) const
{
    if (folder_.isEmpty())
        return;
    if (document.etag.empty() && document.last_modified.empty()) {
        remove(url);
        return;
    }
    std::string line;
    try {
        line = record_line(url, document);
    } catch (const nlohmann::json::exception&) {
        // Validators or an address that are not UTF-8 cannot be recorded: no copy is kept.
        remove(url);
        return;
    }
    if (QDir().mkpath(folder_))
        core::write_state_file(path_of(url), {line, document.body});
}

void DocumentCache::remove(const std::string& url) const
{
    if (!folder_.isEmpty())
        QFile::remove(path_of(url));
}

}  // namespace venquil::catalog
