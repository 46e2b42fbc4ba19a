// The catalog builder from fuzzed documents: the tag hierarchy and one book list, served over
// loopback TLS and loaded as at start-up, with a cache folder. Any input either builds a tree or
// fails the load, and the next start, which finds the documents unchanged (304) and reads its
// kept copies, must come to the same.
#include "catalog/document_cache.h"
#include "catalog/resource_helper.h"
#include "catalog_testing.h"
#include "document_server.h"
#include "fuzz_support.h"

#include <QTemporaryDir>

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
    static const QTemporaryDir folder;
    auto [hierarchy, books] = fuzz::split_input(data, size);
    const auto document = [](std::string body) {
        test::DocumentServer::Document served(200, std::move(body));
        served.etag = "\"v1\"";
        return served;
    };
    server.serve({
        {fuzz::path_of(endpoints.tag_hierarchy_url()), document(hierarchy)},
        {fuzz::path_of(endpoints.catalog_version_url()), document(R"({"urls":")" + server.url("/books.json") + R"("})")},
        {"/books.json", document(books)},
    });
    const catalog::DocumentCache cache(folder.path());
    // A failed load (nullopt): the program warns and goes on with an empty catalog.
    const auto load = [&]() -> std::optional<std::string> {
        std::optional<catalog::ResourceMap> tree = catalog::try_load_resource_list(session, endpoints, {}, &cache);
        return tree ? std::optional<std::string>(catalog::testing::render_all(*tree)) : std::nullopt;
    };
    const std::optional<std::string> first = load();
    VENQUIL_FUZZ_CHECK(load() == first);
    for (const std::string& url : {endpoints.tag_hierarchy_url(), endpoints.catalog_version_url(), server.url("/books.json")})
        cache.remove(url);
    return 0;
}
