// The catalog builder from fuzzed documents: the tag hierarchy and one book list, served over
// loopback TLS and loaded as at start-up. Any input either builds a tree or fails the load.
#include "catalog/resource_helper.h"
#include "document_server.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace venquil;
    static test::DocumentServer server;
    static const service::Session session(fuzz::fuzz_session_options());
    static const service::Endpoints endpoints = [] {
        service::Endpoints e;
        e.file_host = server.host();
        return e;
    }();
    auto [hierarchy, books] = fuzz::split_input(data, size);
    server.serve({
        {fuzz::path_of(endpoints.tag_hierarchy_url()), {200, hierarchy}},
        {fuzz::path_of(endpoints.catalog_version_url()), {200, R"({"urls":")" + server.url("/books.json") + R"("})"}},
        {"/books.json", {200, books}},
    });
    try {
        catalog::resource_helper(session, endpoints).fetch_resource_list();
    } catch (const std::exception&) {
        // A failed load: the program warns and goes on with an empty catalog.
    }
    return 0;
}
