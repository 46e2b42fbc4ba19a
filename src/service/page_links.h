#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace venquil::service {

// The portal's page links in a text (a chat message, a list of addresses, a file's lines): every
// http(s) address on portal_host whose query names a book the way the resolver reads it
// (read_link_query), in the order found, each once. An address ends at white space, a quote or
// bracket or any character an address cannot hold, and loses trailing punctuation.
std::vector<std::string> find_page_links(std::string_view text, std::string_view portal_host);

}  // namespace venquil::service
