#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace venquil::net {
class Session;
}  // namespace venquil::net

namespace venquil::service {

struct Endpoints;

// Why a page link did not resolve.
enum class ResolveFailure {
    none,             // it resolved
    not_a_book_page,  // the line holds no page link with a contentId
    no_answer,        // the details document did not arrive (time-out, no connection)
    not_found,        // the details document was answered 404
    status,           // the details document was answered with another status and was no use
    no_file,          // the details document was no use: not JSON, no PDF, a broken field
};

// What a page link resolves to. On failure every value is absent but the failure (and, for a
// details document that was answered, its status); callers test file_url only.
struct ParsedLink {
    std::optional<std::string> file_url;
    // Every address of the file, in the document's order: file_url first, then the other
    // hosts that serve it. Empty on failure.
    std::vector<std::string> file_urls;
    std::optional<std::string> content_id;
    std::optional<std::string> title;  // absent also when the document's title is null
    ResolveFailure failure = ResolveFailure::none;
    long status = 0;  // the details document's status, when it was answered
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
ParsedLink parse(const net::Session& session, const Endpoints& endpoints, const std::string& url);

}  // namespace venquil::service
