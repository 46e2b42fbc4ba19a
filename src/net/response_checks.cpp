/*
 * Turns header text into checked values and answers nullopt or false for malformed input; the
 * range parser reads its three numbers through parse_decimal.
 */
#include "net/response_checks.h"

#include <charconv>

namespace venquil::net {

std::optional<std::uint64_t> parse_decimal(std::string_view text)
{
    std::uint64_t value = 0;
    // The largest 19-digit number still fits 64 bits, so the conversion cannot overflow; a longer
    // zero-padded number is refused too.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<ContentRange> parse_content_range(const std::string& value)
{
    std::string_view text(value);
    constexpr std::string_view unit = "bytes ";
    if (text.substr(0, unit.size()) != unit)
        return std::nullopt;
    text.remove_prefix(unit.size());
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    const auto first = parse_decimal(text.substr(0, dash));
    // In "bytes 0-99/200" the dash is at 1 and the slash at 4, so this reads "99".
    const auto last = parse_decimal(text.substr(dash + 1, slash - dash - 1));
    const auto total = parse_decimal(text.substr(slash + 1));
    if (!first || !last || !total || *first > *last || *last >= *total)
        return std::nullopt;
    return ContentRange{*first, *last, *total};
}

bool is_strong_etag(const std::string& etag)
{
    // Without the size check a lone quote would pass as both ends.
    return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"';
}

}  // namespace venquil::net
