#include "catalog/document_cache.h"

#include "core/state_file.h"
#include "platform/memory_advice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <libdeflate.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace venquil::catalog {

namespace {

// Each file: one line of JSON describing the copy, then the body's bytes as they were sent.
//   {"url":...,"coding":"gzip","etag":...,"last_modified":...,"size":N,"crc32":"89abcdef"}\n<body>
// A copy without "coding" is plain text.
// The copies are written whole or not at all, so the checksum only has to catch a disk's or a
// hand's damage; CRC-32 does, at memory speed (SHA-256 of the 42 MB catalog took longer than
// the rest of an unchanged start).
QByteArray sha256_hex(const char* data, std::size_t size)
{
    return QCryptographicHash::hash(QByteArrayView(data, static_cast<qsizetype>(size)), QCryptographicHash::Sha256)
        .toHex();
}

std::string crc32_hex(std::uint32_t crc)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc));
    return text;
}

// Room past a body's end for readers that scan in wide blocks, so that they need no copy.
constexpr std::size_t kReadSlack = 64;

// A record line is a few hundred bytes; a longer one is not ours.
constexpr qint64 kMaxRecordLine = 64 << 10;

}  // namespace

std::uint32_t document_crc32(std::string_view bytes)
{
    // The CRC-32 of zlib and gzip; libdeflate's runs several times faster than zlib's here.
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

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
    // The record line, then the body read straight into the string that becomes it, through a
    // small buffer that stays in the processor's cache: a catalog is tens of MB, and filling it
    // with zeros first, or dropping the record line from its front, each cost a pass over it.
    const QByteArray line = file.readLine(kMaxRecordLine);
    std::string body;
    const qint64 size = file.size() - file.pos();
    bool read = line.endsWith('\n') && size >= 0;
    if (read) {
        body.reserve(static_cast<std::size_t>(size) + kReadSlack);
        platform::advise_huge_pages(body.data(), body.capacity());
        char buffer[std::size_t{64} << 10];
        qint64 got = 0;
        while ((got = file.read(buffer, static_cast<qint64>(sizeof buffer))) > 0)
            body.append(buffer, static_cast<std::size_t>(got));
        read = got == 0 && static_cast<qint64>(body.size()) == size;
    }
    file.close();

    try {
        if (!read)
            throw std::runtime_error("no record line");
        const nlohmann::json record = nlohmann::json::parse(line.begin(), line.end() - 1);
        const std::uint32_t crc = document_crc32(body);
        if (record.at("url").get<std::string>() != url || record.at("size").get<std::size_t>() != body.size()
            || record.at("crc32").get<std::string>() != crc32_hex(crc))
            throw std::runtime_error("the copy does not match its record");
        CachedDocument document;
        document.crc32 = crc;
        document.coding = record.value("coding", std::string());
        document.etag = record.at("etag").get<std::string>();
        document.last_modified = record.at("last_modified").get<std::string>();
        document.body = std::move(body);
        return document;
    } catch (const std::exception&) {
        // A torn or foreign file is worth nothing; the document is fetched afresh.
        QFile::remove(file.fileName());
        return std::nullopt;
    }
}

void DocumentCache::store(const std::string& url, const CachedDocument& document) const
{
    store(url, document.body, document.coding, document.etag, document.last_modified);
}

void DocumentCache::store(const std::string& url, std::string_view body, const std::string& coding,
                          const std::string& etag, const std::string& last_modified) const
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
        nlohmann::json record = {{"url", url},
                                 {"etag", etag},
                                 {"last_modified", last_modified},
                                 {"size", body.size()},
                                 {"crc32", crc32_hex(document_crc32(body))}};
        if (!coding.empty())
            record["coding"] = coding;
        line = record.dump() + '\n';
    } catch (const std::exception&) {
        // Validators or an address that are not UTF-8 cannot be recorded: no copy is kept.
        remove(url);
        return;
    }
    core::write_state_file(path_of(url), {line, body});
}

void DocumentCache::remove(const std::string& url) const
{
    if (!folder_.isEmpty())
        QFile::remove(path_of(url));
}

QString DocumentCache::placed_index_path() const
{
    return folder_.isEmpty() ? QString() : folder_ + QStringLiteral("/placed.index");
}

}  // namespace venquil::catalog
