/*
 * Guards JSON parsing with a linear scan that counts open brackets, so text nested too deeply is
 * discarded before the parser sees it.
 */
#include "core/json_depth.h"

namespace venquil::core {

bool json_depth_within(std::string_view text, std::size_t max_depth)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character, a quote included
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With max_depth 1, "[[" is refused at its second bracket, while "[][]" passes.
            if (++depth > max_depth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // An unmatched closer leaves depth at zero, where subtracting would wrap the unsigned
            // count.
            --depth;
        }
    }
    return true;
}

nlohmann::json parse_json(std::string_view text)
{
    if (!json_depth_within(text))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace venquil::core
