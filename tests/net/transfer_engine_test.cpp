#include "net/transfer_engine.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace venquil::net {
namespace {

// A request that libcurl refuses at once, without any network.
CURL* refused_request()
{
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, "unknown-scheme://nowhere");
    return easy;
}

// A request still waiting to be taken up when the engine ends is told so outside the engine's
// lock: its done may start the next request, which the ending engine refuses at once. Without
// that, done deadlocks in the engine's own lock and the wait below times out; the engine is left
// then (never joined), so that the suite fails instead of hanging.
TEST(TransferEngineTest, ADoneToldAtTheEndMayStartAnotherRequest)
{
    auto* engine = new TransferEngine();
    std::vector<CURL*> handles;
    const auto request = [&handles] { return handles.emplace_back(refused_request()); };

    // The first request's done holds the network thread until the next one has queued.
    std::promise<void> holding;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    engine->start(request(), nullptr, [&holding, opened](int) {
        holding.set_value();
        opened.wait();
    });
    ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    auto restarted = std::make_shared<std::promise<int>>();
    std::future<int> told = restarted->get_future();
    CURL* next = request();
    engine->start(request(), nullptr, [engine, next, restarted](int) {
        engine->start(next, nullptr, [restarted](int code) { restarted->set_value(code); });
    });

    // The engine ends; once a start is refused at once, the queued request stays for the end.
    std::thread ending([engine] { delete engine; });
    std::atomic<bool> refused{false};
    while (!refused) {
        engine->start(request(), nullptr, [&refused](int) { refused = true; });
        std::this_thread::yield();
    }
    gate.set_value();

    if (told.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ending.detach();  // the network thread is stuck in its own lock: left, not joined
        FAIL() << "a done that started another request deadlocked";
    }
    EXPECT_EQ(told.get(), CURLE_ABORTED_BY_CALLBACK);
    ending.join();
    for (CURL* easy : handles)
        curl_easy_cleanup(easy);
}

}  // namespace
}  // namespace venquil::net
