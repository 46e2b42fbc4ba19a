#include "catalog/catalog_load.h"
#include "catalog/document_cache.h"
#include "catalog_testing.h"
#include "document_server.h"
#include "service/endpoints.h"
#include "net/http_session.h"
#include "test_session.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace venquil::catalog {
namespace {

const std::string kHierarchyPath = "/zxx/ndrs/tags/tch_material_tag.json";
const std::string kVersionPath = "/zxx/ndrs/resources/tch_material/version/data_version.json";

class CatalogLoadTest : public ::testing::Test {
protected:
    // The generated catalog; its book list waits for a request to release_path when gated.
    // With validators, every document has an ETag, so that a cache keeps it.
    void serve(bool gated, bool validators = false)
    {
        const testing::generated_catalog generated = testing::generate_catalog(200, 1);
        test::DocumentServer::Document list(200, generated.book_lists[0]);
        if (gated)
            list.answer_after = "/release";
        std::map<std::string, test::DocumentServer::Document> documents{
            {kHierarchyPath, {200, generated.tags}},
            {kVersionPath, {200, nlohmann::json{{"urls", server_.url("/books.json")}}.dump()}},
            {"/books.json", list}};
        total_bytes_ = 0;
        for (auto& [path, document] : documents) {
            document.etag = validators ? "\"" + path + "\"" : "";
            total_bytes_ += document.body.size();
        }
        server_.serve(documents);
        reference_ = testing::render_all(testing::tree_of(generated.tags, generated.book_lists));
    }
    service::Endpoints endpoints() const
    {
        service::Endpoints e;
        e.file_host = server_.host();
        return e;
    }

    test::DocumentServer server_;
    net::Session session_{test::test_session_options()};
    std::string reference_;
    std::uint64_t total_bytes_ = 0;  // of every document served
};

TEST_F(CatalogLoadTest, AWatcherFollowsTheLoadToItsEnd)
{
    serve(true);
    const service::Endpoints where = endpoints();
    CatalogLoad load(session_, where, nullptr);
    std::mutex mutex;
    std::vector<std::uint64_t> counts;
    std::promise<void> ended;
    load.watch(
        [&](std::uint64_t bytes) {
            std::lock_guard lock(mutex);
            counts.push_back(bytes);
        },
        [&] { ended.set_value(); });
    session_.fetch_document(server_.url("/release"));  // the book list may be answered now
    ended.get_future().wait();
    EXPECT_TRUE(load.finished());
    const std::optional<ResourceMap> tree = load.take();
    ASSERT_TRUE(tree);
    EXPECT_EQ(testing::render_all(*tree), reference_);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(counts.empty()) << "the book list's bytes came after the watch began";
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
}

TEST_F(CatalogLoadTest, ALoadThatHasEndedIsToldAtOnce)
{
    serve(false);
    const service::Endpoints where = endpoints();
    CatalogLoad load(session_, where, nullptr);
    const std::optional<ResourceMap> tree = load.take();
    ASSERT_TRUE(tree);
    EXPECT_EQ(testing::render_all(*tree), reference_);
    // A watcher that comes late is told the bytes that came before it, then the end.
    int done = 0;
    std::vector<std::uint64_t> counts;
    load.watch([&counts](std::uint64_t bytes) { counts.push_back(bytes); }, [&done, &counts] {
        EXPECT_EQ(counts.size(), 1u) << "the count comes before the end";
        ++done;
    });
    EXPECT_EQ(done, 1);
    EXPECT_EQ(counts, std::vector<std::uint64_t>{total_bytes_});
}

// The watchers may ask the load again: neither runs under the load's lock, while the load runs
// nor once it has ended. A watcher that deadlocked would leave the wait below to time out; the
// load is left then (never joined), so that the suite fails instead of hanging.
TEST_F(CatalogLoadTest, AWatcherMayAskTheLoadAgain)
{
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "watched once ended" : "watched while loading");
        serve(true);
        const service::Endpoints where = endpoints();
        auto load = std::make_unique<CatalogLoad>(session_, where, nullptr);
        auto asked = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = asked->get_future();
        const auto watch = [&load, asked] {
            load->watch([&load](std::uint64_t) { (void)load->finished(); },
                        [&load, asked] { asked->set_value(load->finished()); });
        };
        if (!late)
            watch();
        session_.fetch_document(server_.url("/release"));
        if (late) {
            ASSERT_TRUE(load->take());
            std::thread(watch).detach();  // may deadlock: waited for below, never joined
        }
        if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            (void)load.release();  // stuck in its own lock: left, not joined
            FAIL() << "a watcher that asked the load again deadlocked";
        }
        EXPECT_TRUE(answered.get());
    }
}

// The documents are written to the cache after the tree is handed over, and by the time the load
// is gone: the next start finds every one of them confirmed.
TEST_F(CatalogLoadTest, TheDocumentsAreKeptOnceTheLoadIsGone)
{
    serve(false, true);
    const service::Endpoints where = endpoints();
    QTemporaryDir folder;
    const DocumentCache cache(folder.path());
    {
        CatalogLoad load(session_, where, &cache);
        ASSERT_TRUE(load.take());
    }
    serve(false, true);  // the same documents; the first load's requests forgotten
    const std::optional<ResourceMap> again = try_load_resource_list(session_, where, {}, &cache);
    ASSERT_TRUE(again);
    EXPECT_EQ(testing::render_all(*again), reference_);
    const std::vector<test::DocumentServer::Request> asked = server_.answered();
    EXPECT_EQ(asked.size(), 3u);
    for (const test::DocumentServer::Request& request : asked)
        EXPECT_EQ(request.status, 304) << request.path;
}

TEST_F(CatalogLoadTest, AFailedLoadGivesNothing)
{
    server_.serve({});
    const service::Endpoints where = endpoints();
    CatalogLoad load(session_, where, nullptr);
    EXPECT_EQ(load.take(), std::nullopt);
}

}  // namespace
}  // namespace venquil::catalog
