#include "catalog/document_cache.h"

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

}  // namespace

std::optional<CachedDocument> read_kept_copy(std::string_view bytes, const std::string& url)
{
    const std::size_t end = bytes.substr(0, kMaxRecordLine).find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    const nlohmann::json record = nlohmann::json::parse(bytes.substr(0, end), nullptr, /*allow_exceptions=*/false);
    const std::string_view body = bytes.substr(end + 1);
    try {
        if (record.at("url").get_ref<const std::string&>() != url || record.at("size").get<std::size_t>() != body.size()
            || record.at("crc32").get<std::uint32_t>() != crc32_of(body))
            return std::nullopt;
        return CachedDocument{std::string(body), record.at("etag").get<std::string>(),
                              record.at("last_modified").get<std::string>()};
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
    const QByteArray bytes = file.readAll();
    const bool read = file.error() == QFileDevice::NoError;
    file.close();
    std::optional<CachedDocument> copy =
        read ? read_kept_copy(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), url)
             : std::nullopt;
    // A torn or foreign file is worth nothing; the document is fetched afresh.
    if (!copy)
        QFile::remove(file.fileName());
    return copy;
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
