#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace venquil::service {

// The content codings BodyDecoder decodes, as an Accept-Encoding request value.
inline constexpr const char* kDecodableCodings = "gzip, deflate, br, zstd";

// Largest piece of decoded body BodyDecoder hands to its output at once.
inline constexpr std::size_t kDecodedPieceSize = std::size_t{256} << 10;

// Decodes a body sent with a Content-Encoding piece by piece, the decoded size bounded by a
// limit (a compression bomb fails with bounded memory).
class BodyDecoder {
public:
    using Output = std::function<bool(const char* data, std::size_t size)>;  // false stops

    // content_encoding: the header's value as sent (case-insensitive, comma-separated layers in
    // the order they were applied, e.g. "gzip, br" means br was applied last, so br is undone
    // first); "" and "identity" pass bytes through. An unknown coding makes ok() false.
    BodyDecoder(std::string_view content_encoding, std::size_t limit);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // False once the coding is unknown, the data damaged, the limit passed, or out returned false.
    bool ok() const;
    // Decodes the next piece of the coded body; decoded bytes go to out in pieces of at most
    // kDecodedPieceSize.
    bool feed(std::string_view coded, const Output& out);
    // The coded body has ended: true when every layer ended properly (a truncated stream fails).
    bool finish(const Output& out);
    std::uint64_t decoded_bytes() const;

    class Layer;  // one coding undone; the kinds are in the .cpp

private:
    bool deliver(const char* data, std::size_t size);
    bool fail();

    std::vector<std::unique_ptr<Layer>> layers_;  // the last coding applied first
    std::vector<Output> links_;                   // links_[i] takes what layers_[i] decodes
    std::size_t limit_;
    std::uint64_t decoded_ = 0;
    const Output* out_ = nullptr;  // the caller's output during feed() and finish()
    bool ok_ = true;
    bool finished_ = false;
};

// Decodes a whole body into out (its capacity is kept, so that a buffer can serve one body
// after another), with slack bytes of room past the end for readers that scan in wide blocks.
// False, out empty, when the coding is unknown, the body damaged or truncated, or longer than
// limit once decoded.
bool decode_whole(std::string_view content_encoding, std::string_view coded, std::size_t limit, std::size_t slack,
                  std::string& out);

// A whole coded body decoded; nullopt when the coding is unknown, the body damaged or
// truncated, or longer than limit once decoded.
std::optional<std::string> decode_body(std::string_view content_encoding, std::string_view coded,
                                       std::size_t limit);

}  // namespace venquil::service
