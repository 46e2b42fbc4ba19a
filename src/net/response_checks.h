#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace venquil::net {

// What a response's headers and first bytes must show before its body is taken as a file.

// A header's unsigned decimal number, digits only; nullopt for anything else or too large.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// "bytes first-last/total"; nullopt for anything else, "*" totals included.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};
std::optional<ContentRange> parse_content_range(const std::string& value);

// Every file of the service is a PDF: its header ("%PDF-") must lie within the first this many
// bytes of a body, as PDF readers look for it.
inline constexpr std::size_t kPdfHeaderWithin = 1024;

// A strong entity tag ("..."), the only kind that may name a range of bytes; W/"..." is weak.
bool is_strong_etag(const std::string& etag);

}  // namespace venquil::net
