#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace venquil::catalog {

// A catalog document as last received, with what the service said identifies that version.
struct CachedDocument {
    std::string body;           // decoded, as the documents' reader takes it
    std::string etag;           // empty when the service sent none
    std::string last_modified;  // empty when the service sent none
};

// The catalog documents of the last start, one file per address, kept on disk so that the next
// start can ask the service whether they are still current instead of fetching them again. A
// copy is only used after the service has confirmed it, and one that then does not parse is
// dropped and fetched again, so the cache can make a start faster but never give a different
// catalog. Every disk failure only costs the cache.
class DocumentCache {
public:
    // Keeps its files in folder; an empty folder keeps nothing.
    explicit DocumentCache(QString folder);

    // The user's cache folder for catalog documents.
    static QString default_folder();

    // The validators of url's kept copy (its body left empty), from its record line alone, so
    // that the service can be asked before the copy is read; nullopt when there is none, or when
    // its record is not ours or does not match the file's size (it is then removed).
    std::optional<CachedDocument> validators(const std::string& url) const;

    // Reads url's kept copy into body (its capacity reused; only growth is zero-filled) when it
    // is still the copy of asked's validators and whole; false otherwise (body then unspecified).
    bool read(const std::string& url, const CachedDocument& asked, std::string& body) const;

    // The kept copy of url's document, validators and body; nullopt as for validators.
    std::optional<CachedDocument> find(const std::string& url) const;

    // Keeps body with its validators as url's copy, replacing the one before in one step. A
    // document without ETag and Last-Modified cannot be revalidated and is not kept.
    void store(const std::string& url, std::string_view body, const std::string& etag,
               const std::string& last_modified) const;
    void store(const std::string& url, const CachedDocument& document) const
    {
        store(url, document.body, document.etag, document.last_modified);
    }

    void remove(const std::string& url) const;

private:
    QString path_of(const std::string& url) const;

    QString folder_;
};

// What the record line of a kept copy says: its validators, and where its body begins.
struct KeptRecord {
    std::string etag;
    std::string last_modified;
    std::size_t body_at = 0;
};

// The record of url's copy kept in file bytes (a record line, then the body it describes);
// nullopt when bytes are not such a copy. What find checks, apart from the disk.
std::optional<KeptRecord> read_kept_record(std::string_view bytes, const std::string& url);

}  // namespace venquil::catalog
