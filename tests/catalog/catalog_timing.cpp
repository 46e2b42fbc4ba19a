// Builds a generated 30,000-book catalog, over the loopback stand-in and from memory, and
// prints how long each took. A measuring aid, not a test.
#include "catalog/resource_helper.h"
#include "catalog_generator.h"
#include "catalog_testing.h"
#include "scripted_dialogs.h"
#include "service/endpoints.h"
#include "service/http_session.h"
#include "stub_server.h"
#include "test_session.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

using namespace venquil;

// Each run times three things in turn: fetching the book lists alone, the whole load through
// load_resource_list, and parsing and building from the strings already in memory. The first is a
// baseline for the network's share of the second, and the third leaves the network out.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::size_t books = 30000;
    const auto generated = catalog::testing::generate_catalog(books, 5);
    // Counts the tags and the book lists; the version document, made on request, is left out of
    // the printed size.
    std::size_t bytes = generated.tags.size();
    for (const auto& list : generated.book_lists)
        bytes += list.size();

    test::StubServer server;
    server.server().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/zxx/ndrs/tags/tch_material_tag.json") {
            response.set_content(generated.tags, "application/json");
        } else if (request.path == "/zxx/ndrs/resources/tch_material/version/data_version.json") {
            // The lists' addresses go out as one string joined by commas, with no comma before the
            // first.
            std::string urls;
            for (std::size_t i = 0; i < generated.book_lists.size(); ++i)
                urls += (i ? "," : "") + server.url("/books/" + std::to_string(i) + ".json");
            response.set_content(nlohmann::json{{"urls", urls}}.dump(), "application/json");
        } else {
            // substr(7) drops "/books/" and stoul stops at the dot, so "/books/3.json" gives list
            // 3. A path with no number there, or a number past the last list, throws.
            response.set_content(generated.book_lists.at(std::stoul(request.path.substr(7))), "application/json");
        }
    });
    server.start();
    service::Session session(test::test_session_options());
    service::Endpoints endpoints;
    endpoints.file_host = server.host();

    using clock = std::chrono::steady_clock;
    const auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (int run = 0; run < 3; ++run) {
        test::ScriptedDialogs dialogs;
        const auto t0 = clock::now();
        // One request after another, without the tag and version documents, so the baseline covers
        // the book lists only.
        for (std::size_t i = 0; i < generated.book_lists.size(); ++i)
            session.fetch_document(server.url("/books/" + std::to_string(i) + ".json"));
        const auto t1 = clock::now();
        const catalog::ResourceMap tree = catalog::load_resource_list(session, endpoints, dialogs);
        const auto t2 = clock::now();

        auto parsed_tags = catalog::parse_document(generated.tags);
        const auto t3 = clock::now();
        std::vector<nlohmann::json> lists;
        for (const auto& list : generated.book_lists)
            lists.push_back(catalog::parse_document(list));
        const auto t4 = clock::now();
        // The tag tree has to exist before the books are placed, since place_books works on it one
        // list at a time.
        auto built = catalog::resource_helper::parse_hierarchy(parsed_tags.at("hierarchies"));
        for (auto& list : lists)
            catalog::resource_helper::place_books(*built, list);
        const auto t5 = clock::now();
        // The parse time, t2 to t4, takes in the tags and the lists together; megabytes are
        // decimal.
        std::printf("%zu books, %.1f MB: fetch only %.0f ms; whole load %.0f ms (%zu top tags, %zu warnings); "
                    "in memory: parse %.0f ms, build %.0f ms\n",
                    books, bytes / 1e6, ms(t1 - t0), ms(t2 - t1), tree.size(), dialogs.boxes.size(), ms(t4 - t2),
                    ms(t5 - t4));
        (void)t3;
    }
    return 0;
}
