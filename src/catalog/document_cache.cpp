#include "catalog/document_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

namespace venquil::catalog {

namespace {

// Each file: one line of JSON describing the copy, then the body's bytes.
//   {"url":...,"etag":...,"last_modified":...,"size":N,"sha256":"..."}\n<body>
QByteArray sha256_hex(const char* data, std::size_t size)
{
    return QCryptographicHash::hash(QByteArrayView(data, static_cast<qsizetype>(size)), QCryptographicHash::Sha256)
        .toHex();
}

}  // namespace

DocumentCache::DocumentCache(QString folder) : folder_(std::move(folder)) {}

QString DocumentCache::default_folder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/catalog");
}

QString DocumentCache::path_of(const std::string& url) const
{
    const QByteArray name = sha256_hex(url.data(), url.size());
    return folder_ + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".doc");
}

std::optional<CachedDocument> DocumentCache::find(const std::string& url) const
{
    if (folder_.isEmpty())
        return std::nullopt;
    QFile file(path_of(url));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray whole = file.readAll();
    file.close();

    const qsizetype line_end = whole.indexOf('\n');
    try {
        if (line_end < 0)
            throw std::runtime_error("no record line");
        const nlohmann::json record = nlohmann::json::parse(whole.constData(), whole.constData() + line_end);
        const char* body = whole.constData() + line_end + 1;
        const std::size_t size = static_cast<std::size_t>(whole.size() - line_end - 1);
        if (record.at("url").get<std::string>() != url || record.at("size").get<std::size_t>() != size
            || record.at("sha256").get<std::string>() != sha256_hex(body, size).toStdString())
            throw std::runtime_error("the copy does not match its record");
        CachedDocument document;
        document.body.assign(body, size);
        document.etag = record.at("etag").get<std::string>();
        document.last_modified = record.at("last_modified").get<std::string>();
        return document;
    } catch (const std::exception&) {
        // A torn or foreign file is worth nothing; the document is fetched afresh.
        QFile::remove(file.fileName());
        return std::nullopt;
    }
}

void DocumentCache::store(const std::string& url, const CachedDocument& document) const
{
    store(url, document.body, document.etag, document.last_modified);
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
    if (!QDir().mkpath(folder_))
        return;
    std::string line;
    try {
        const nlohmann::json record = {{"url", url},
                                       {"etag", etag},
                                       {"last_modified", last_modified},
                                       {"size", body.size()},
                                       {"sha256", sha256_hex(body.data(), body.size()).toStdString()}};
        line = record.dump() + '\n';
    } catch (const std::exception&) {
        // Validators or an address that are not UTF-8 cannot be recorded: no copy is kept.
        remove(url);
        return;
    }
    // Written beside the old copy and renamed over it: a crash or a full disk leaves either
    // the old copy or the new one, never a mixture.
    QSaveFile file(path_of(url));
    if (!file.open(QIODevice::WriteOnly))
        return;
    const auto wrote = [&file](std::string_view bytes) {
        return file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
    };
    if (!wrote(line) || !wrote(body)) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

void DocumentCache::remove(const std::string& url) const
{
    if (!folder_.isEmpty())
        QFile::remove(path_of(url));
}

}  // namespace venquil::catalog
