/*
 * Checks how parse turns a pasted link into file addresses, a content id and a title, or into an
 * empty result with a reason. The table tests load a local server with one case's documents, call
 * parse with that server as the file host, and compare the result. The first table also compares
 * the paths requested, so it fixes which documents are asked for and in what order. The fixture's
 * server and session are shared by its tests, so serve must run before parse in each case. The
 * time-out test stands apart, with a raw server and a session of its own.
 */
#include "service/endpoints.h"
#include "net/http_session.h"
#include "service/link_resolver.h"
#include "document_server.h"
#include "raw_tls_server.h"
#include "stub_server.h"
#include "test_session.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace venquil::service {
namespace {

// Prefixes of the document paths: the tests add the content id and .json to the first two, and the
// id and /resources/list.json to the third. They are written out here, apart from the resolver, so
// a changed path in the resolver shows up as a failed case.
const std::string kTextbook = "/zxx/ndrv2/resources/tch_material/details/";
const std::string kSpecial = "/zxx/ndrs/special_edu/resources/details/";
const std::string kThematic = "/zxx/ndrs/special_edu/thematic_course/";

const std::string kPdfDoc = R"({"title":"数学 一年级","ti_items":[
    {"lc_ti_format":"jpg","ti_storages":["https://x/cover.jpg"]},
    {"lc_ti_format":"pdf","ti_storages":["https://x/book.pdf","https://y/book.pdf"]},
    {"lc_ti_format":"pdf","ti_storages":["https://x/second.pdf"]}]})";

using Document = test::DocumentServer::Document;

// Shares one server and one session among its tests. State therefore carries over between cases,
// and a test has to set its own documents with serve before it calls parse.
class ResolverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new test::DocumentServer;
        session_ = new net::Session(test::test_session_options());
    }
    // Deletes in reverse order of creation, so the server is still there while the session that
    // talked to it is taken down.
    static void TearDownTestSuite()
    {
        delete session_;
        delete server_;
    }

    // Starts from the default endpoints and replaces only the file host, which sends the document
    // requests to the local server.
    Endpoints endpoints() const
    {
        Endpoints e;
        e.file_host = server_->host();
        return e;
    }

    // Static because the suite's set-up and tear-down are static functions. Both pointers are null
    // until SetUpTestSuite has run.
    static inline test::DocumentServer* server_ = nullptr;
    static inline net::Session* session_ = nullptr;
};

struct Case {
    const char* name;
    std::string link;
    std::map<std::string, Document> documents;
    std::optional<std::string> file_url;  // nullopt: the empty result
    std::optional<std::string> content_id;
    std::optional<std::string> title;
    // An empty list means that the link must be turned down before any request is made.
    std::vector<std::string> fetched;  // paths requested, in order
};

// Covers reading the link, choosing the document and choosing the item within it. The same short
// documents recur, so that neighbouring rows differ in one detail and a failure points to that
// detail.
TEST_F(ResolverTest, ResolvesLinksAsTheServiceDescribesThem)
{
    const std::string portal = "https://portal.venquil.com/tchMaterial/detail?";
    // The second document of a thematic course, asked for only when the details hold a ti_items
    // list but no usable pdf. Details without ti_items end the attempt after one request.
    const std::string thematic_list = kThematic + "tc1/resources/list.json";
    // The query is split without decoding: contentId=abc=def gives abc, a%20b stays as written,
    // and of two contentIds the first counts, even when it has no equals sign and so makes the
    // link fail. A missing or empty contentType reads as a textbook, while a basicWork page goes
    // to the special-education path although its contentType is assets_document. In the resource
    // list the last match wins: first.pdf is replaced by second.pdf, and the video resource and
    // the mp4 item are skipped. The title still comes from the details document.
    const std::vector<Case> cases = {
        {"page link of the selectors", portal + "contentType=assets_document&contentId=abc&catalogType=tchMaterial&subCatalog=tchMaterial",
         {{kTextbook + "abc.json", {200, kPdfDoc}}}, "https://x/book.pdf", "abc", "数学 一年级",
         {kTextbook + "abc.json"}},
        {"no contentType reads as a textbook", portal + "contentId=abc", {{kTextbook + "abc.json", {200, kPdfDoc}}},
         "https://x/book.pdf", "abc", "数学 一年级", {kTextbook + "abc.json"}},
        {"empty contentType reads as a textbook", portal + "contentType=&contentId=abc",
         {{kTextbook + "abc.json", {200, kPdfDoc}}}, "https://x/book.pdf", "abc", "数学 一年级", {kTextbook + "abc.json"}},
        {"query text alone, no question mark", "contentId=abc&contentType=assets_document",
         {{kTextbook + "abc.json", {200, kPdfDoc}}}, "https://x/book.pdf", "abc", "数学 一年级", {kTextbook + "abc.json"}},
        {"value cut at a second equals sign", portal + "contentId=abc=def", {{kTextbook + "abc.json", {200, kPdfDoc}}},
         "https://x/book.pdf", "abc", "数学 一年级", {kTextbook + "abc.json"}},
        {"first of two contentIds counts", portal + "contentId=abc&contentId=zzz",
         {{kTextbook + "abc.json", {200, kPdfDoc}}}, "https://x/book.pdf", "abc", "数学 一年级", {kTextbook + "abc.json"}},
        {"error status with a JSON body is read", portal + "contentId=abc", {{kTextbook + "abc.json", {500, kPdfDoc}}},
         "https://x/book.pdf", "abc", "数学 一年级", {kTextbook + "abc.json"}},
        {"null title is passed on as absent", portal + "contentId=abc",
         {{kTextbook + "abc.json", {200, R"({"title":null,"ti_items":[{"lc_ti_format":"pdf","ti_storages":["https://x/a.pdf"]}]})"}}},
         "https://x/a.pdf", "abc", std::nullopt, {kTextbook + "abc.json"}},
        {"basic-work page uses the special-education document",
         "https://portal.venquil.com/syncClassroom/basicWork/detail?contentType=assets_document&contentId=bw1",
         {{kSpecial + "bw1.json", {200, kPdfDoc}}}, "https://x/book.pdf", "bw1", "数学 一年级", {kSpecial + "bw1.json"}},
        {"basic-work page without pdf never asks the resource list",
         "https://portal.venquil.com/syncClassroom/basicWork/detail?contentType=assets_document&contentId=bw1",
         {{kSpecial + "bw1.json", {200, R"({"title":"t","ti_items":[]})"}}}, std::nullopt, std::nullopt, std::nullopt,
         {kSpecial + "bw1.json"}},
        {"thematic course with a pdf in its details", portal + "contentType=thematic_course&contentId=tc1",
         {{kSpecial + "tc1.json", {200, kPdfDoc}}}, "https://x/book.pdf", "tc1", "数学 一年级", {kSpecial + "tc1.json"}},
        {"thematic course falls back to its resource list, last match wins",
         portal + "contentType=thematic_course&contentId=tc1",
         {{kSpecial + "tc1.json", {200, R"({"title":"专题","ti_items":[]})"}},
          {thematic_list, {200, R"([
              {"resource_type_code":"assets_document","ti_items":[{"lc_ti_format":"pdf","ti_storages":["https://x/first.pdf"]}]},
              {"resource_type_code":"assets_video","ti_items":[{"lc_ti_format":"pdf","ti_storages":["https://x/video.pdf"]}]},
              {"resource_type_code":"assets_document","ti_items":[{"lc_ti_format":"pdf","ti_storages":["https://x/second.pdf"]}]},
              {"resource_type_code":"assets_document","ti_items":[{"lc_ti_format":"mp4","ti_storages":["https://x/v.mp4"]}]}])"}}},
         "https://x/second.pdf", "tc1", "专题", {kSpecial + "tc1.json", thematic_list}},
        {"thematic course whose first storage is null asks the list", portal + "contentType=thematic_course&contentId=tc1",
         {{kSpecial + "tc1.json", {200, R"({"title":"专题","ti_items":[{"lc_ti_format":"pdf","ti_storages":[null]}]})"}},
          {thematic_list, {200, R"([{"resource_type_code":"assets_document","ti_items":[{"lc_ti_format":"pdf","ti_storages":["https://x/l.pdf"]}]}])"}}},
         "https://x/l.pdf", "tc1", "专题", {kSpecial + "tc1.json", thematic_list}},
        {"thematic course with no match in its list", portal + "contentType=thematic_course&contentId=tc1",
         {{kSpecial + "tc1.json", {200, R"({"title":"专题","ti_items":[]})"}},
          {thematic_list, {200, R"([{"resource_type_code":"assets_video","ti_items":[]}])"}}},
         std::nullopt, std::nullopt, std::nullopt, {kSpecial + "tc1.json", thematic_list}},
        {"thematic details without ti_items fail before the list", portal + "contentType=thematic_course&contentId=tc1",
         {{kSpecial + "tc1.json", {200, R"({"title":"专题"})"}}}, std::nullopt, std::nullopt, std::nullopt,
         {kSpecial + "tc1.json"}},
        {"textbook with empty ti_items", portal + "contentId=abc", {{kTextbook + "abc.json", {200, R"({"title":"t","ti_items":[]})"}}},
         std::nullopt, std::nullopt, std::nullopt, {kTextbook + "abc.json"}},
        {"pdf compared with case", portal + "contentId=abc",
         {{kTextbook + "abc.json", {200, R"({"title":"t","ti_items":[{"lc_ti_format":"PDF","ti_storages":["https://x/a.pdf"]}]})"}}},
         std::nullopt, std::nullopt, std::nullopt, {kTextbook + "abc.json"}},
        {"pdf item without title", portal + "contentId=abc",
         {{kTextbook + "abc.json", {200, R"({"ti_items":[{"lc_ti_format":"pdf","ti_storages":["https://x/a.pdf"]}]})"}}},
         std::nullopt, std::nullopt, std::nullopt, {kTextbook + "abc.json"}},
        {"examined item without lc_ti_format", portal + "contentId=abc",
         {{kTextbook + "abc.json", {200, R"({"title":"t","ti_items":[{"ti_storages":["https://x/a.pdf"]}]})"}}},
         std::nullopt, std::nullopt, std::nullopt, {kTextbook + "abc.json"}},
        {"empty ti_storages", portal + "contentId=abc",
         {{kTextbook + "abc.json", {200, R"({"title":"t","ti_items":[{"lc_ti_format":"pdf","ti_storages":[]}]})"}}},
         std::nullopt, std::nullopt, std::nullopt, {kTextbook + "abc.json"}},
        {"storage of the wrong kind", portal + "contentId=abc",
         {{kTextbook + "abc.json", {200, R"({"title":"t","ti_items":[{"lc_ti_format":"pdf","ti_storages":[42]}]})"}}},
         std::nullopt, std::nullopt, std::nullopt, {kTextbook + "abc.json"}},
        {"body that is not JSON", portal + "contentId=abc", {}, std::nullopt, std::nullopt, std::nullopt,
         {kTextbook + "abc.json"}},
        {"no contentId", portal + "contentType=assets_document", {}, std::nullopt, std::nullopt, std::nullopt, {}},
        {"empty contentId", portal + "contentId=&contentType=assets_document", {}, std::nullopt, std::nullopt,
         std::nullopt, {}},
        {"contentId without equals sign", portal + "contentId&contentId=abc", {}, std::nullopt, std::nullopt,
         std::nullopt, {}},
        {"contentType without equals sign", portal + "contentType&contentId=abc", {}, std::nullopt, std::nullopt,
         std::nullopt, {}},
        // The stand-in decodes the path it is asked for; the id itself stays as written.
        {"percent signs are not decoded", portal + "contentId=a%20b", {{kTextbook + "a b.json", {200, kPdfDoc}}},
         "https://x/book.pdf", "a%20b", "数学 一年级", {kTextbook + "a b.json"}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before parse: it puts this case's documents in place of those of the case
        // before.
        server_->serve(c.documents);
        const ParsedLink result = parse(*session_, endpoints(), c.link);
        EXPECT_EQ(result.file_url, c.file_url);
        EXPECT_EQ(result.content_id, c.content_id);
        EXPECT_EQ(result.title, c.title);
        // Keeps the table honest as well: a row that expects an id or a title without a file
        // address cannot pass.
        if (!c.file_url) {
            EXPECT_FALSE(result.content_id || result.title) << "a failure gives the empty result";
        }
        // Compares the whole list, so an extra request, a repeated one or a changed order fails
        // even when the result is right.
        EXPECT_EQ(server_->requested(), c.fetched);
    }
}

// Looks at file_urls, the full list of addresses, where the table above checks only the first. The
// addresses come from one item and keep the order of the document.
TEST_F(ResolverTest, EveryAddressOfTheChosenItemIsKeptInOrder)
{
    const std::string portal = "https://portal.venquil.com/tchMaterial/detail?contentType=";
    const std::string thematic_list = kThematic + "tc1/resources/list.json";
    struct AddressCase {
        const char* name;
        std::string link;
        std::map<std::string, Document> documents;
        // Empty for a link that does not resolve.
        std::vector<std::string> file_urls;
    };
    const std::vector<AddressCase> cases = {
        {"the chosen item's hosts, not the next item's", portal + "assets_document&contentId=abc",
         {{kTextbook + "abc.json", {200, kPdfDoc}}}, {"https://x/book.pdf", "https://y/book.pdf"}},
        {"entries that are no address, and repeats, are passed over", portal + "assets_document&contentId=abc",
         {{kTextbook + "abc.json",
           {200, R"({"title":"t","ti_items":[{"lc_ti_format":"pdf","ti_storages":
               ["https://a/f.pdf",null,"",7,"https://b/f.pdf","https://a/f.pdf","https://b/f.pdf","https://c/f.pdf"]}]})"}}},
         {"https://a/f.pdf", "https://b/f.pdf", "https://c/f.pdf"}},
        {"one address", portal + "assets_document&contentId=abc",
         {{kTextbook + "abc.json", {200, R"({"title":"t","ti_items":[{"lc_ti_format":"pdf","ti_storages":["https://a/f.pdf"]}]})"}}},
         {"https://a/f.pdf"}},
        {"a thematic course: the addresses of the resource that won", portal + "thematic_course&contentId=tc1",
         {{kSpecial + "tc1.json", {200, R"({"title":"专题","ti_items":[{"lc_ti_format":"pdf","ti_storages":[null,"https://d/x.pdf"]}]})"}},
          {thematic_list, {200, R"([{"resource_type_code":"assets_document","ti_items":[
              {"lc_ti_format":"pdf","ti_storages":["https://x/l.pdf","https://y/l.pdf"]}]}])"}}},
         {"https://x/l.pdf", "https://y/l.pdf"}},
        {"a failure has none", portal + "assets_document&contentId=abc",
         {{kTextbook + "abc.json", {200, R"({"title":"t","ti_items":[{"lc_ti_format":"pdf","ti_storages":[42,"https://b/f.pdf"]}]})"}}},
         {}},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        server_->serve(c.documents);
        const ParsedLink result = parse(*session_, endpoints(), c.link);
        EXPECT_EQ(result.file_urls, c.file_urls);
        // Calling front on an empty vector is undefined, so the row that expects a failure skips
        // this check. For the others file_url must equal the first entry of file_urls.
        if (!c.file_urls.empty()) {
            EXPECT_EQ(result.file_url, c.file_urls.front());
        }
    }
}

// Covers a request that gets no HTTP response at all, so there is neither a status nor a document
// to judge.
TEST_F(ResolverTest, RefusedConnectionGivesTheEmptyResult)
{
    Endpoints closed;
    // Nothing is expected to listen on this port, so the connection is refused at once and the
    // test needs no time-out.
    closed.file_host = "127.0.0.1:" + std::to_string(test::unused_port());
    const ParsedLink result = parse(*session_, closed, "contentId=abc");
    EXPECT_FALSE(result.file_url);
    EXPECT_FALSE(result.content_id);
    EXPECT_EQ(result.failure, ResolveFailure::no_answer);
}

// Fixes the order in which reasons are decided. A link without an id fails before any request; a
// 404 without a file is not_found whether its body is HTML or JSON; other error statuses give
// status; and a 200 without a usable pdf gives no_file. The status alone does not cause a failure:
// the first table resolves a good document that came with status 500.
TEST_F(ResolverTest, AFailureSaysWhy)
{
    const std::string portal = "https://portal.venquil.com/tchMaterial/detail?";
    // The deeply nested row is built by cutting the closing brace off kPdfDoc, adding a member x
    // with 200,000 opening and as many closing brackets, and putting the brace back. It stays
    // well-formed JSON with a good pdf item, so only the depth can make it fail.
    const struct {
        const char* name;
        std::string link;
        std::map<std::string, Document> documents;
        ResolveFailure failure;
        // The HTTP status expected with the failure. It is 0 when no request was made, and also
        // for the resolved row, although its document came with 200.
        long status;
    } cases[] = {
        {"a page that is not a book's", "https://portal.venquil.com/home?tab=1", {}, ResolveFailure::not_a_book_page, 0},
        {"chat text without an id", "老师发的 " + portal + "contentType=assets_document 请下载", {},
         ResolveFailure::not_a_book_page, 0},
        // The stand-in answers a path it does not hold with an HTML 404 page.
        {"no such book", portal + "contentId=gone", {}, ResolveFailure::not_found, 404},
        {"a 404 with a JSON body", portal + "contentId=abc", {{kTextbook + "abc.json", {404, R"({"code":"NOT_FOUND"})"}}},
         ResolveFailure::not_found, 404},
        {"a server error page", portal + "contentId=abc", {{kTextbook + "abc.json", {502, "<html>bad gateway</html>"}}},
         ResolveFailure::status, 502},
        {"a refusal without a file", portal + "contentId=abc", {{kTextbook + "abc.json", {403, R"({"title":"t"})"}}},
         ResolveFailure::status, 403},
        {"a document without a PDF", portal + "contentId=abc", {{kTextbook + "abc.json", {200, R"({"title":"t","ti_items":[]})"}}},
         ResolveFailure::no_file, 200},
        {"a document that is not JSON", portal + "contentId=abc", {{kTextbook + "abc.json", {200, "<html>"}}},
         ResolveFailure::no_file, 200},
        // 200,000 levels (400 KB) inside an otherwise good document: not resolved, nothing else
        // happens (a copy of the parsed document once ran out of the worker's stack).
        {"a document nested too deeply", portal + "contentId=abc",
         {{kTextbook + "abc.json", {200, kPdfDoc.substr(0, kPdfDoc.size() - 1) + ",\"x\":" + std::string(200000, '[')
                                            + std::string(200000, ']') + "}"}}},
         ResolveFailure::no_file, 200},
        {"resolved", portal + "contentId=abc", {{kTextbook + "abc.json", {200, kPdfDoc}}}, ResolveFailure::none, 0},
    };
    // The struct has no name, so the loop variable has to be declared with auto.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->serve(c.documents);
        const ParsedLink result = parse(*session_, endpoints(), c.link);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.status, c.status);
        // Ties the two fields together: a file address is present exactly when the failure is
        // none, so a caller can test either.
        EXPECT_EQ(result.file_url.has_value(), c.failure == ResolveFailure::none);
    }
}

// Uses no fixture, because it needs a server that can leave a response unfinished and a session
// with a much shorter time limit.
TEST(ResolverTimeOutTest, ADocumentThatNeverEndsIsNoAnswer)
{
    // Headers, then silence: the document never arrives whole within its time.
    test::RawTlsServer server;
    // Promises 100 bytes and sends 8, then keeps the connection open. The client sees neither the
    // end of the body nor a close, so only its own time limit can end the wait.
    server.answer(kTextbook + "abc.json", {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"title\""}, {},
                                           test::RawTlsServer::Ending::keep_alive});
    net::SessionOptions options = test::test_session_options();
    // Short enough to keep the test quick. Without a limit on the whole document, the request
    // would wait for the 92 bytes that do not come.
    options.document_timeout_ms = 300;
    const net::Session session(options);
    Endpoints endpoints;
    endpoints.file_host = server.host();
    const ParsedLink result = parse(session, endpoints, "contentId=abc");
    // A 200 status line did arrive, yet the result is no_answer and not no_file: a document cut
    // off by the time limit is not judged by its content.
    EXPECT_EQ(result.failure, ResolveFailure::no_answer);
    EXPECT_FALSE(result.file_url);
}

}  // namespace
}  // namespace venquil::service
