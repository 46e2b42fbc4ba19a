#include "catalog/catalog_load.h"
#include "catalog_testing.h"
#include "document_server.h"
#include "service/endpoints.h"
#include "service/http_session.h"
#include "test_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace venquil::catalog {
namespace {

const std::string kHierarchyPath = "/zxx/ndrs/tags/tch_material_tag.json";
const std::string kVersionPath = "/zxx/ndrs/resources/tch_material/version/data_version.json";

class CatalogLoadTest : public ::testing::Test {
protected:
    // The generated catalog; its book list waits for a request to release_path when gated.
    void serve(bool gated)
    {
        const testing::generated_catalog generated = testing::generate_catalog(200, 1);
        test::DocumentServer::Document list(200, generated.book_lists[0]);
        if (gated)
            list.answer_after = "/release";
        server_.serve({{kHierarchyPath, {200, generated.tags}},
                       {kVersionPath, {200, nlohmann::json{{"urls", server_.url("/books.json")}}.dump()}},
                       {"/books.json", list}});
        reference_ = testing::render_all(testing::tree_of(generated.tags, generated.book_lists));
    }
    service::Endpoints endpoints() const
    {
        service::Endpoints e;
        e.file_host = server_.host();
        return e;
    }

    test::DocumentServer server_;
    service::Session session_{test::test_session_options()};
    std::string reference_;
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
    int done = 0;
    load.watch({}, [&done] { ++done; });
    EXPECT_EQ(done, 1);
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
