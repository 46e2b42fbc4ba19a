// The catalog builder from fuzzed documents: the tag hierarchy and one book list, served over
// loopback TLS and loaded as at start-up. Any input either builds a tree or fails the load, and
// the fast reader and the JSON reader alone must agree on which, and on the tree.
#include "catalog/resource_helper.h"
#include "catalog_testing.h"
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
    // A failed load (nullopt): the program warns and goes on with an empty catalog.
    const auto load = [&](catalog::BookListReader reader) -> std::optional<std::string> {
        std::optional<catalog::ResourceMap> tree = catalog::try_load_resource_list(session, endpoints, {}, reader);
        return tree ? std::optional<std::string>(catalog::testing::render_all(*tree)) : std::nullopt;
    };
    if (load(catalog::BookListReader::fast) != load(catalog::BookListReader::json_only))
        __builtin_trap();
    return 0;
}
