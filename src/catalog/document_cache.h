#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace venquil::catalog {

// A catalog document as last received, with what the service said identifies that version.
struct CachedDocument {
    std::string body;           // as the service sent it, in coding
    std::string etag;           // empty when the service sent none
    std::string last_modified;  // empty when the service sent none
    std::uint32_t crc32 = 0;    // of body, as found checked against the copy's record
    std::string coding = {};    // body's Content-Encoding; empty for plain text
};

// The CRC-32 by which kept copies and what was built from them are checked.
std::uint32_t document_crc32(std::string_view bytes);

// The catalog documents of the last start, kept on disk so that the next start can ask the
// service whether they are still current instead of fetching them again. A copy is only ever
// used after the service has confirmed it, so the cache can make a start faster but never
// give a different catalog. Every disk failure only costs the cache.
class DocumentCache {
public:
    // Keeps its files in folder; an empty folder keeps nothing.
    explicit DocumentCache(QString folder);

    // The user's cache folder for catalog documents.
    static QString default_folder();

    // The kept copy of url's document; nullopt when there is none, or when it is unreadable or
    // does not match its own record (it is then removed).
    std::optional<CachedDocument> find(const std::string& url) const;

    // Keeps document as url's copy, replacing the one before in one step. A document without
    // ETag and Last-Modified cannot be revalidated and is not kept.
    void store(const std::string& url, const CachedDocument& document) const;
    // The same without a copy of the body.
    void store(const std::string& url, std::string_view body, const std::string& coding, const std::string& etag,
               const std::string& last_modified) const;

    void remove(const std::string& url) const;

    // Where the tree placed from the kept documents is kept beside them; empty when nothing is kept.
    QString placed_index_path() const;

private:
    QString path_of(const std::string& url) const;

    QString folder_;
};

}  // namespace venquil::catalog
