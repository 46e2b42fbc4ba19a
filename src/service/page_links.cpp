#include "service/page_links.h"

#include "service/link_resolver.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace venquil::service {

namespace {

// What an address may hold: printable ASCII except space and the characters that usually
// surround one in text ("<>, quotes, backslash, braces, the caret, the back quote and the bar).
bool in_address(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f)
        return false;
    return std::string_view("\"<>\\^`{|}'").find(c) == std::string_view::npos;
}

bool same_host(std::string_view address, std::string_view portal_host)
{
    const auto scheme_end = address.find("://");
    std::string_view rest = address.substr(scheme_end + 3);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    return std::equal(host.begin(), host.end(), portal_host.begin(), portal_host.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

bool starts_with_scheme(std::string_view text)
{
    const auto lower_starts = [&](std::string_view prefix) {
        return text.size() >= prefix.size()
            && std::equal(prefix.begin(), prefix.end(), text.begin(),
                          [](char p, char c) { return p == std::tolower(static_cast<unsigned char>(c)); });
    };
    return lower_starts("https://") || lower_starts("http://");
}

}  // namespace

std::vector<std::string> find_page_links(std::string_view text, std::string_view portal_host)
{
    std::vector<std::string> links;
    // Views into text: a look-up per address, so that a drop of many links stays linear.
    std::unordered_set<std::string_view> seen;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!starts_with_scheme(text.substr(at)))
            continue;
        std::size_t end = at;
        while (end < text.size() && in_address(text[end]))
            ++end;
        std::string_view address = text.substr(at, end - at);
        // A sentence's full stop or a closing bracket is no part of the address.
        while (!address.empty() && std::string_view(".,;:!?)]").find(address.back()) != std::string_view::npos)
            address.remove_suffix(1);
        at = end - 1;
        if (!same_host(address, portal_host) || !read_link_query(address))
            continue;
        if (seen.insert(address).second)
            links.emplace_back(address);
    }
    return links;
}

}  // namespace venquil::service
