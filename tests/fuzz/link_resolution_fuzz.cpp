// Link resolution from fuzzed documents: the details document and the thematic course's list,
// served over loopback TLS, resolved as a batch resolves a link.
#include "document_server.h"
#include "fuzz_support.h"
#include "service/link_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace venquil;
    static test::DocumentServer server;
    static const net::Session session(fuzz::fuzz_session_options());
    static const service::Endpoints endpoints = [] {
        service::Endpoints e;
        e.file_host = server.host();
        return e;
    }();
    if (size == 0)
        return 0;
    // The first byte picks the kind of link; the rest is the two documents.
    const bool thematic = data[0] & 1;
    auto [details, resources] = fuzz::split_input(data + 1, size - 1);
    const std::string id = "fuzz";
    server.serve({
        {fuzz::path_of(endpoints.textbook_details_url(id)), {200, details}},
        {fuzz::path_of(endpoints.special_edu_details_url(id)), {200, details}},
        {fuzz::path_of(endpoints.thematic_course_resources_url(id)), {200, resources}},
    });
    const std::string link = endpoints.page_link(thematic ? "thematic_course" : "assets_document", id);
    const service::ParsedLink parsed = service::parse(session, endpoints, link);
    if (parsed.file_url) {
        VENQUIL_FUZZ_CHECK(!parsed.file_url->empty());
        VENQUIL_FUZZ_CHECK(parsed.content_id == id);
    } else {
        VENQUIL_FUZZ_CHECK(!parsed.content_id && !parsed.title);
    }
    return 0;
}
