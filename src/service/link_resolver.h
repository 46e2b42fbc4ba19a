#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace venquil::service {

class Session;
struct Endpoints;

// What a page link resolves to. On failure every value is absent; callers test file_url only.
struct ParsedLink {
    std::optional<std::string> file_url;
    std::optional<std::string> content_id;
    std::optional<std::string> title;  // absent also when the document's title is null
};

// The content id and type read from a page link's query.
struct LinkQuery {
    std::string content_id;
    std::string content_type;
};

// Reads contentId and contentType from a link: nullopt when the link cannot be resolved.
std::optional<LinkQuery> read_link_query(std::string_view url);

// Resolves one page link (already stripped) to its PDF address, content id and title
// through the service's details documents. Never throws.
ParsedLink parse(const Session& session, const Endpoints& endpoints, const std::string& url);

}  // namespace venquil::service
