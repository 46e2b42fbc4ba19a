#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace venquil::catalog {

// A document's text as the service sent it, in its content coding, decoded again only when a
// part of it is read. A catalog's book lists are tens of MB of JSON of which a user opens a
// handful of books: kept compressed, they take a tenth of the memory and no pass at start-up.
class CodedText {
public:
    // coding: the Content-Encoding the bytes are in ("" for plain text); decoded_size: the
    // size of the text they decode to.
    CodedText(std::string coded, std::string coding, std::uint64_t decoded_size);

    const std::string& coded() const { return coded_; }
    const std::string& coding() const { return coding_; }
    std::uint64_t decoded_size() const { return decoded_size_; }

    // The text, decoded on first use and kept; nullopt when the bytes no longer decode to
    // decoded_size bytes. Safe to call from several threads.
    std::optional<std::string_view> text() const;

private:
    std::string coded_;
    std::string coding_;
    std::uint64_t decoded_size_;
    mutable std::once_flag decode_once_;
    mutable std::string decoded_;
    mutable bool good_ = false;
};

}  // namespace venquil::catalog
