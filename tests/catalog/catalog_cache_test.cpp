#include "catalog/document_cache.h"
#include "catalog/resource_helper.h"
#include "catalog_testing.h"
#include "compression.h"
#include "document_server.h"
#include "raw_tls_server.h"
#include "scripted_dialogs.h"
#include "service/endpoints.h"
#include "net/http_session.h"
#include "test_files.h"
#include "test_session.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace venquil::catalog {
namespace {

using testing::render;
using testing::render_all;
using Document = test::DocumentServer::Document;

const std::string kHierarchyPath = "/zxx/ndrs/tags/tch_material_tag.json";
const std::string kVersionPath = "/zxx/ndrs/resources/tch_material/version/data_version.json";
constexpr std::size_t kBooks = 600;
constexpr std::size_t kLists = 4;

std::string list_path(std::size_t i)
{
    return "/books/" + std::to_string(i) + ".json";
}

// How the stand-in serves the generated catalog's documents.
struct Serving {
    std::string coding;          // "", "gzip" or "deflate"
    bool etag = true;            // send an ETag
    bool last_modified = false;  // send a Last-Modified
};

class CatalogCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new test::DocumentServer;
        session_ = new net::Session(test::test_session_options());
        generated_ = new testing::generated_catalog(testing::generate_catalog(kBooks, kLists));
        reference_ = new std::string(render(testing::generated_tree(kBooks, kLists)));
        full_reference_ = new std::string(render_all(testing::generated_tree(kBooks, kLists)));
    }
    static void TearDownTestSuite()
    {
        delete full_reference_;
        delete reference_;
        delete generated_;
        delete session_;
        delete server_;
    }

    // The documents of the generated catalog (book lists replaced where given).
    std::map<std::string, Document> documents(const Serving& serving,
                                              const std::map<std::size_t, std::string>& lists = {},
                                              const testing::generated_catalog* catalog = nullptr) const
    {
        const testing::generated_catalog& generated = catalog ? *catalog : *generated_;
        std::map<std::string, std::string> bodies;
        bodies[kHierarchyPath] = generated.tags;
        std::string urls;
        for (std::size_t i = 0; i < generated.book_lists.size(); ++i) {
            const auto changed = lists.find(i);
            bodies[list_path(i)] = changed != lists.end() ? changed->second : generated.book_lists[i];
            urls += (i ? "," : "") + server_->url(list_path(i));
        }
        bodies[kVersionPath] = nlohmann::json{{"urls", urls}}.dump();

        std::map<std::string, Document> out;
        for (const auto& [path, body] : bodies) {
            Document document(200, serving.coding.empty() ? body : test::compress(body, serving.coding));
            document.content_encoding = serving.coding;
            // A validator that changes with the body, as the service's do.
            const std::string tag = std::to_string(std::hash<std::string>{}(body));
            if (serving.etag)
                document.etag = "\"" + tag + "\"";
            if (serving.last_modified)
                document.last_modified = "Tue, 01 Dec 2026 08:00:00 GMT " + tag;
            out[path] = document;
        }
        return out;
    }

    service::Endpoints endpoints() const
    {
        service::Endpoints e;
        e.file_host = server_->host();
        return e;
    }

    // One start-up load against what the server serves now.
    ResourceMap load(const DocumentCache& cache, test::ScriptedDialogs& dialogs) const
    {
        return load_resource_list(*session_, endpoints(), dialogs, &cache);
    }

    // The statuses the server answered since it was last told what to serve, by path.
    static std::map<std::string, int> statuses()
    {
        std::map<std::string, int> out;
        for (const test::DocumentServer::Request& request : server_->answered())
            out[request.path] = request.status;
        return out;
    }
    static std::map<std::string, int> all(int status)
    {
        std::map<std::string, int> out{{kHierarchyPath, status}, {kVersionPath, status}};
        for (std::size_t i = 0; i < kLists; ++i)
            out[list_path(i)] = status;
        return out;
    }

    QTemporaryDir folder_;
    DocumentCache cache_{folder_.path()};

    static inline test::DocumentServer* server_ = nullptr;
    static inline net::Session* session_ = nullptr;
    static inline testing::generated_catalog* generated_ = nullptr;
    static inline std::string* reference_ = nullptr;
    static inline std::string* full_reference_ = nullptr;  // render_all of a fresh parse
};

TEST_F(CatalogCacheTest, CompressedPlainAndRevalidatedLoadsGiveTheSameTree)
{
    struct Case {
        const char* name;
        Serving serving;
    };
    const Case cases[] = {
        {"plain, ETag", {"", true, false}},
        {"gzip, ETag", {"gzip", true, false}},
        {"deflate, ETag", {"deflate", true, false}},
        {"gzip, Last-Modified only", {"gzip", false, true}},
        {"plain, both validators", {"", true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const DocumentCache cache(folder.path());
        test::ScriptedDialogs dialogs;

        server_->serve(documents(c.serving));
        EXPECT_EQ(render_all(load(cache, dialogs)), *full_reference_);
        EXPECT_EQ(statuses(), all(200));
        for (const test::DocumentServer::Request& request : server_->answered())
            EXPECT_TRUE(request.if_none_match.empty() && request.if_modified_since.empty()) << request.path;

        // The next start: every document confirmed, the same tree from the kept copies.
        server_->serve(documents(c.serving));
        EXPECT_EQ(render_all(load(cache, dialogs)), *full_reference_);
        EXPECT_EQ(statuses(), all(304));
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(CatalogCacheTest, ChangedDocumentsReplaceTheirKeptCopies)
{
    test::ScriptedDialogs dialogs;
    server_->serve(documents({}));
    EXPECT_EQ(render(load(cache_, dialogs)), *reference_);

    // Book list 2 loses its books (and so gets a new ETag): a fresh answer for it, the others
    // confirmed.
    const auto now = documents({}, {{2, "[]"}});
    server_->serve(now);
    const std::string without = render(load(cache_, dialogs));
    EXPECT_NE(without, *reference_);
    std::map<std::string, int> expected = all(304);
    expected[list_path(2)] = 200;
    EXPECT_EQ(statuses(), expected);

    // Afterwards the new version is the one kept.
    server_->serve(now);
    EXPECT_EQ(render(load(cache_, dialogs)), without);
    EXPECT_EQ(statuses(), all(304));
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A document is kept only once it has been read: a broken book list fails the load and leaves
// nothing to revalidate, while the documents that read are kept all the same.
TEST_F(CatalogCacheTest, ADocumentThatDoesNotReadIsNotKept)
{
    test::ScriptedDialogs dialogs;
    server_->serve(documents({}, {{2, "[{\"id\":"}}));
    EXPECT_TRUE(load(cache_, dialogs).empty());
    ASSERT_EQ(dialogs.boxes.size(), 1u);

    server_->serve(documents({}));
    EXPECT_EQ(render(load(cache_, dialogs)), *reference_);
    std::map<std::string, int> expected = all(304);
    expected[list_path(2)] = 200;
    EXPECT_EQ(statuses(), expected);
    for (const test::DocumentServer::Request& request : server_->answered()) {
        if (request.path == list_path(2)) {
            EXPECT_EQ(request.if_none_match, "") << "the broken list was kept";
        }
    }
}

// A caller that builds the tree through resource_helper itself gets the documents kept when the
// helper goes, as the load does.
TEST_F(CatalogCacheTest, TheHelperKeepsWhatItReadWhenItGoes)
{
    server_->serve(documents({}));
    EXPECT_EQ(render(resource_helper(*session_, endpoints(), {}, &cache_).fetch_resource_list()), *reference_);
    server_->serve(documents({}));
    test::ScriptedDialogs dialogs;
    EXPECT_EQ(render(load(cache_, dialogs)), *reference_);
    EXPECT_EQ(statuses(), all(304));
}

TEST_F(CatalogCacheTest, DocumentsAreKeptDecoded)
{
    test::ScriptedDialogs dialogs;
    server_->serve(documents({"gzip", true, false}));
    load(cache_, dialogs);
    for (const auto& [path, document] : documents({})) {
        SCOPED_TRACE(path);
        const std::optional<CachedDocument> kept = cache_.find(server_->url(path));
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->body, document.body) << "the text, not the compressed bytes";
    }
}

TEST_F(CatalogCacheTest, ACompressionBombFailsTheLoadWithinTheDocumentLimit)
{
    // 256 MiB of zeros in a quarter of a MB, against a limit of 4 MiB of decoded text.
    auto now = documents({"gzip", true, false});
    now[list_path(1)].body = test::gzip_of_zeros(std::size_t{256} << 20);
    server_->serve(now);
    net::SessionOptions options = test::test_session_options();
    options.max_document_bytes = std::size_t{4} << 20;
    const net::Session session(options);
    test::ScriptedDialogs dialogs;
    EXPECT_TRUE(load_resource_list(session, endpoints(), dialogs, &cache_).empty());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("警告"));
}

TEST_F(CatalogCacheTest, UnreadableKeptCopiesAreFetchedAgain)
{
    struct Case {
        const char* name;
        std::function<QByteArray(QByteArray)> spoil;
    };
    const Case cases[] = {
        {"a byte more", [](QByteArray b) { return b + " "; }},
        {"cut short", [](QByteArray b) { return b.left(b.size() / 2); }},
        {"empty", [](QByteArray) { return QByteArray(); }},
        {"no record line", [](QByteArray) { return QByteArray("[]"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const DocumentCache cache(folder.path());
        test::ScriptedDialogs dialogs;
        server_->serve(documents({}));
        load(cache, dialogs);

        const QStringList files = QDir(folder.path()).entryList({QStringLiteral("*.doc")}, QDir::Files);
        ASSERT_EQ(files.size(), kLists + 2);
        for (const QString& name : files)
            ASSERT_TRUE(test::write_file(folder.filePath(name), c.spoil(test::read_all(folder.filePath(name)))));

        server_->serve(documents({}));
        EXPECT_EQ(render(load(cache, dialogs)), *reference_);
        EXPECT_EQ(statuses(), all(200));
        for (const test::DocumentServer::Request& request : server_->answered())
            EXPECT_EQ(request.if_none_match, "") << request.path << ": a spoilt copy is not revalidated";

        // Written anew: the start after that revalidates every document again.
        server_->serve(documents({}));
        EXPECT_EQ(render(load(cache, dialogs)), *reference_);
        EXPECT_EQ(statuses(), all(304));
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// A copy whose record holds (size, checksum, the current validators) but whose text is not the
// document it names: the service confirms it, the reader refuses it, and the same start fetches
// the document again in full instead of failing.
TEST_F(CatalogCacheTest, AConfirmedCopyThatDoesNotReadIsFetchedAgainAtOnce)
{
    const auto served = documents({});
    for (const char* text : {"not json", R"({"neither":"tags nor urls nor books"})"}) {
        SCOPED_TRACE(text);
        QTemporaryDir folder;
        const DocumentCache cache(folder.path());
        for (const auto& [path, document] : served)
            cache.store(server_->url(path), {text, document.etag, ""});

        server_->serve(served);
        test::ScriptedDialogs dialogs;
        EXPECT_EQ(render_all(load(cache, dialogs)), *full_reference_);
        EXPECT_TRUE(dialogs.boxes.empty());
        std::map<std::string, std::vector<std::string>> asked;  // path: If-None-Match of each request
        for (const test::DocumentServer::Request& request : server_->answered())
            asked[request.path].push_back(request.if_none_match);
        for (const auto& [path, document] : served)
            EXPECT_EQ(asked[path], (std::vector<std::string>{document.etag, ""})) << path;

        // The copies are the service's documents now.
        server_->serve(served);
        EXPECT_EQ(render_all(load(cache, dialogs)), *full_reference_);
        EXPECT_EQ(statuses(), all(304));
    }
}

// A new version document decides which kept lists count, and in which order they are placed.
TEST_F(CatalogCacheTest, ANewVersionNamesTheListsThatArePlaced)
{
    struct Case {
        const char* name;
        std::vector<std::size_t> named;  // the lists the new version names, in its order
    };
    const Case cases[] = {
        {"fewer lists, in another order", {2, 0}},
        {"the same lists, reversed", {3, 2, 1, 0}},
        {"one list only", {kLists - 1}},
        {"one list twice", {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const DocumentCache cache(folder.path());
        test::ScriptedDialogs dialogs;
        server_->serve(documents({}));
        load(cache, dialogs);

        auto now = documents({});
        std::string urls;
        for (const std::size_t i : c.named)
            urls += (urls.empty() ? "" : ",") + server_->url(list_path(i));
        now[kVersionPath].body = nlohmann::json{{"urls", urls}}.dump();
        now[kVersionPath].etag = "\"another version\"";
        server_->serve(now);
        const std::string fresh = render_all(load_resource_list(*session_, endpoints(), dialogs));

        server_->serve(now);
        EXPECT_EQ(render_all(load(cache, dialogs)), fresh);
        std::map<std::string, int> expected{{kHierarchyPath, 304}, {kVersionPath, 200}};
        for (const std::size_t i : c.named)
            expected[list_path(i)] = 304;
        EXPECT_EQ(statuses(), expected) << "a list the version no longer names is not asked for";
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(CatalogCacheTest, AFailingServiceFailsTheLoadWhateverIsKept)
{
    struct Case {
        const char* name;
        Document answer;  // what book list 1 is answered now
    };
    const Case cases[] = {
        {"not found, an HTML page", {404, "<html>not found</html>"}},
        {"an error status with a body that is no book list", {500, R"({"code":"busy"})"}},
        {"a 304 although nothing was asked", {304, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const DocumentCache cache(folder.path());
        test::ScriptedDialogs dialogs;
        server_->serve(documents({}));
        load(cache, dialogs);
        // A 304 only counts as an answer to a question: this server sends it to anyone.
        if (c.answer.status == 304)
            cache.remove(server_->url(list_path(1)));

        auto now = documents({});
        now[list_path(1)] = c.answer;
        server_->serve(now);
        EXPECT_TRUE(load(cache, dialogs).empty());
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("警告"));
        EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("获取资源列表失败，请手动填写资源链接，或重新打开本程序"));
        EXPECT_EQ(cache.find(server_->url(list_path(1))), std::nullopt) << "the answer replaced the kept copy";
    }
}

TEST_F(CatalogCacheTest, ACacheFolderThatCannotBeWrittenOnlyCostsTheCache)
{
    // A folder below a plain file cannot be made, not even by root.
    QTemporaryDir parent;
    ASSERT_TRUE(test::write_file(parent.filePath("file"), "x"));
    for (const QString& place : {parent.filePath("file/catalog"), QString()}) {
        SCOPED_TRACE(place.toStdString());
        const DocumentCache cache(place);
        test::ScriptedDialogs dialogs;
        for (int start = 0; start < 2; ++start) {
            server_->serve(documents({}));
            EXPECT_EQ(render(load(cache, dialogs)), *reference_);
            EXPECT_EQ(statuses(), all(200));
        }
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(CatalogCacheTest, BookListsArrivingOutOfOrderArePlacedInDocumentOrder)
{
    // The last list is answered first, and each of the others only once the one after it has
    // been: the books of the later lists reach the program first.
    auto gated = documents({});
    for (std::size_t i = 0; i + 1 < kLists; ++i)
        gated[list_path(i)].answer_after = list_path(i + 1);
    server_->serve(gated);
    test::ScriptedDialogs dialogs;
    EXPECT_EQ(render_all(load_resource_list(*session_, endpoints(), dialogs)), *full_reference_);
}

// The readers of the book lists are held behind a gate (the progress they report, after each
// list) until the service has answered every conditional request: the requests must not wait
// for the readers. They share a few connections all the same.
TEST_F(CatalogCacheTest, TheKeptListsAreAskedAboutWhileTheirReadersWait)
{
    constexpr std::size_t kManyLists = 3 * kParallelFetches;
    const testing::generated_catalog many = testing::generate_catalog(kBooks, kManyLists);
    const auto served = documents({}, {}, &many);
    server_->serve(served);
    EXPECT_TRUE(try_load_resource_list(*session_, endpoints(), {}, &cache_));

    const auto all_confirmed = [](const std::vector<test::DocumentServer::Request>& answered) {
        std::size_t confirmed = 0;
        for (const test::DocumentServer::Request& request : answered)
            confirmed += request.path.starts_with("/books/") && request.status == 304 ? 1 : 0;
        return confirmed == kManyLists;
    };
    std::mutex mutex;
    bool gate_held = true;  // every reader that waited saw the gate open
    // The version document is counted on the loading thread, before any list is asked about:
    // what is counted before it (the tags, perhaps) passes, since the helper tells one count at
    // a time and the loading thread must get past its own.
    std::atomic<bool> version_counted{false};
    const std::thread::id loading = std::this_thread::get_id();
    const LoadProgress gate = [&](std::uint64_t) {
        if (std::this_thread::get_id() == loading) {
            version_counted = true;
            return;
        }
        if (!version_counted)
            return;
        const bool opened = server_->wait_for_answers(all_confirmed, std::chrono::seconds(10));
        std::lock_guard lock(mutex);
        gate_held = gate_held && opened;
    };
    server_->serve(served);
    const long connections_before = session_->connections_opened();
    const std::optional<ResourceMap> tree = try_load_resource_list(*session_, endpoints(), gate, &cache_);
    ASSERT_TRUE(tree);
    EXPECT_TRUE(gate_held) << "a conditional request waited for a reader";
    EXPECT_EQ(render_all(*tree), render_all(testing::generated_tree(kBooks, kManyLists)));
    std::map<std::string, int> expected{{kHierarchyPath, 304}, {kVersionPath, 304}};
    for (std::size_t i = 0; i < kManyLists; ++i)
        expected[list_path(i)] = 304;
    EXPECT_EQ(statuses(), expected);
    EXPECT_LE(session_->connections_opened() - connections_before, static_cast<long>(kParallelFetches + 2))
        << "the lists' questions share a few connections";

    // Every kept list changed (each now holds the next one's books): each answer's body waits
    // for its reader, in turn, and all of them come.
    std::map<std::size_t, std::string> rotated;
    for (std::size_t i = 0; i < kManyLists; ++i)
        rotated[i] = many.book_lists[(i + 1) % kManyLists];
    const auto changed = documents({}, rotated, &many);
    server_->serve(changed);
    test::ScriptedDialogs dialogs;
    const std::string fresh = render_all(load_resource_list(*session_, endpoints(), dialogs));
    server_->serve(changed);
    const std::optional<ResourceMap> again = try_load_resource_list(*session_, endpoints(), {}, &cache_);
    ASSERT_TRUE(again);
    EXPECT_EQ(render_all(*again), fresh);
    for (std::size_t i = 0; i < kManyLists; ++i)
        expected[list_path(i)] = 200;
    EXPECT_EQ(statuses(), expected);
}

TEST_F(CatalogCacheTest, AChangedDocumentAmongUnchangedOnesIsReadFromTheService)
{
    // The first and the last list.
    for (const std::size_t changed : {std::size_t{0}, kLists - 1}) {
        SCOPED_TRACE(changed);
        QTemporaryDir folder;
        const DocumentCache cache(folder.path());
        test::ScriptedDialogs dialogs;
        server_->serve(documents({}));
        load(cache, dialogs);

        const auto now = documents({}, {{changed, "[]"}});
        server_->serve(now);
        const std::string fresh = render_all(load_resource_list(*session_, endpoints(), dialogs));
        ASSERT_NE(fresh, *full_reference_);
        server_->serve(now);
        EXPECT_EQ(render_all(load(cache, dialogs)), fresh);
        std::map<std::string, int> expected = all(304);
        expected[list_path(changed)] = 200;
        EXPECT_EQ(statuses(), expected);

        // The kept copy now is the new version.
        server_->serve(now);
        EXPECT_EQ(render_all(load(cache, dialogs)), fresh);
        EXPECT_EQ(statuses(), all(304));
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST(CatalogLoadDeadlineTest, ATricklingBookListEndsInTheWarningWithinTheDeadline)
{
    test::RawTlsServer server;
    const auto whole = [](const std::string& body) {
        return test::RawTlsServer::Answer{
            {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
            std::chrono::milliseconds(0), test::RawTlsServer::Ending::close_notify};
    };
    server.answer(kHierarchyPath, whole(R"({"hierarchies":[{"children":[{"tag_id":"T","tag_name":"Top",
        "hierarchies":[{"children":[{"tag_id":"A","tag_name":"A","hierarchies":null}]}]}]}]})"));
    server.answer(kVersionPath, whole(nlohmann::json{{"urls", server.url("/0.json") + "," + server.url("/1.json")}}.dump()));
    server.answer("/0.json", whole(R"([{"id":"1","title":"t","tag_paths":["x/T/A"]}])"));
    // Its header block at once, then a byte of its body every 200 ms.
    const std::string book_list = R"([{"id":"2","title":"trickle","tag_paths":["x/T/A"]}])";
    test::RawTlsServer::Answer trickle{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(book_list.size()) + "\r\n\r\n"},
                                       std::chrono::milliseconds(200), test::RawTlsServer::Ending::close_notify};
    for (const char c : book_list)
        trickle.pieces.emplace_back(1, c);
    server.answer("/1.json", trickle);

    const net::SessionOptions options = test::test_session_options();
    const net::Session session(options);
    service::Endpoints endpoints;
    endpoints.file_host = server.host();
    test::ScriptedDialogs dialogs;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(load_resource_list(session, endpoints, dialogs).empty());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_LT(took, std::chrono::milliseconds(options.document_timeout_ms + 1500));
}

}  // namespace
}  // namespace venquil::catalog
