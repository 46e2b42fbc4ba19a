#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace venquil::core {

// Lists and objects nested deeper than this are refused by every reader of what comes from
// the service or from the program's own files. Ours nest a few levels, the catalog's tags some
// 260; a parsed document is copied and written out by recursion, one call per level, which a
// document of a few hundred thousand levels (a few hundred KB) would carry past a worker's stack.
inline constexpr std::size_t kMaxJsonDepth = 1024;

// Whether no list or object in text lies more than max_depth levels deep. Brackets inside
// strings count for nothing. One pass, no recursion; text that is not JSON may pass, for the
// parser to refuse.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// text parsed, or a discarded value (is_discarded()) when it is not JSON or is nested deeper
// than kMaxJsonDepth. The one way a document from outside becomes a nlohmann::json.
nlohmann::json parse_json(std::string_view text);

}  // namespace venquil::core
