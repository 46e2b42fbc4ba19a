#pragma once

#include "catalog/resource_node.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace venquil::catalog {

// One version of a catalog document: where it came from, the validators the service gave it,
// and its size and CRC-32. Two loads with the same identities for every document got the same
// bytes and so place the same tree.
struct DocumentIdentity {
    std::string url;
    std::string etag;
    std::string last_modified;
    std::string coding;  // the Content-Encoding of the bytes; size and crc32 are of these bytes
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t decoded_size = 0;  // of the text they decode to, once known
    bool confirmed = false;  // the service answered 200 with a validator, or 304 for the kept copy

    bool same_version(const DocumentIdentity& other) const;
};

// The tree a load placed from its documents, kept beside the kept copies, so that a start whose
// documents are all unchanged builds its tree without reading 40 MB of JSON. Holds every node's
// key, name and shape, and for a book the document and place of its object's text.
class PlacedIndex {
public:
    // The index at path, when it is whole and of this format; nullopt otherwise.
    static std::optional<PlacedIndex> read(const QString& path);

    // Writes the index of tree, placed from documents (in load order; texts[i] is the text of
    // documents[i], that books' fields point into, or null), replacing the one before in one
    // step. Anything that cannot be recorded (a book in none of texts) removes the index
    // instead; a disk failure only costs the index. With room, the index is put together in
    // that buffer's memory: a few MB whose pages are in place already.
    static void write(const QString& path, const std::vector<DocumentIdentity>& documents,
                      const std::vector<std::shared_ptr<const CodedText>>& texts, const ResourceMap& tree,
                      std::optional<std::string> room = std::nullopt);

    // The documents the index was placed from, in load order.
    const std::vector<DocumentIdentity>& documents() const { return documents_; }

    // The tree again, its books pointing into texts (as in write); nullopt when the index does
    // not fit texts or does not decode.
    std::optional<ResourceMap> build(const std::vector<std::shared_ptr<const CodedText>>& texts) const;

private:
    std::string_view payload() const;

    std::vector<DocumentIdentity> documents_;
    // The payload, mapped where it lies in the file: some MB that are then neither copied nor
    // given memory of their own. The mapping is private, and the file is only ever replaced by
    // a rename, so what it shows stays what was checked. Read into owned_ where it cannot be
    // mapped.
    std::unique_ptr<QFile> file_;
    const char* mapped_ = nullptr;
    std::size_t mapped_size_ = 0;
    std::string owned_;
    std::size_t tree_at_ = 0;  // where the tree starts in the payload
};

}  // namespace venquil::catalog
