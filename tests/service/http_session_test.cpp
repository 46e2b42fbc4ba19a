/*
 * Runs Session against local stub servers to pin down where a request may go and how a response
 * body reaches its receiver. A test registers handlers, starts the server, then calls stream with
 * a CollectingSink or fetch_document with just an address. The sink keeps the status, length and
 * chunk sizes, so a test can check how a body was cut up as well as what it held. What the
 * handlers capture by reference is declared ahead of their server, so it outlives the server that
 * uses it.
 */
#include "service/http_session.h"
#include "stub_server.h"
#include "test_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace venquil::service {
namespace {

// Holds one transfer for later checks. Use a new sink for each transfer: sizes and body only grow,
// and nothing resets them.
class CollectingSink final : public StreamSink {
public:
    // Returns true whatever the status, so in these tests a sink stops a transfer only through
    // refuse_chunk.
    bool on_response(long status, const std::optional<std::string>& length) override
    {
        this->status = status;
        content_length = length;
        return true;
    }
    // Records the chunk before deciding on it, so a refused chunk is in sizes and body too. With
    // refuse_chunk at 6, five calls return true and the sixth returns false; with 0 no call is
    // refused, because sizes already holds at least one entry when it is compared.
    bool on_chunk(const char* data, std::size_t size) override
    {
        largest_chunk = std::max(largest_chunk, size);
        sizes.push_back(size);
        body.append(data, size);
        return sizes.size() != refuse_chunk;
    }
    std::vector<std::size_t> sizes;
    std::size_t refuse_chunk = 0;  // 1-based number of the chunk to refuse; 0: none
    long status = 0;
    std::optional<std::string> content_length;
    std::string body;
    std::size_t largest_chunk = 0;
};

// The auth header each path saw, recorded per server.
struct Recorder {
    // httplib runs handlers on its own worker threads, so entries are added under this lock.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;  // path, X-ND-AUTH ("" when absent)
    void record(const httplib::Request& request)
    {
        std::lock_guard lock(mutex);
        seen.emplace_back(request.path, request.get_header_value("X-ND-AUTH"));
    }
};

// Sends the same header through a redirect to another server and through one that stays on the
// same server. Both downloads must complete, but only the second may carry the header on to its
// target.
TEST(SessionTest, TokenHeaderNeverLeavesTheFileAddressOrigin)
{
    Recorder first_seen, second_seen;
    test::StubServer second;
    second.server().Get("/file.pdf", [&](const httplib::Request& request, httplib::Response& response) {
        second_seen.record(request);
        response.set_content("PDF-BYTES", "application/pdf");
    });
    second.start();

    // Started after second, because the /elsewhere handler builds its redirect target from
    // second.url.
    test::StubServer first;
    first.server().Get("/elsewhere", [&](const httplib::Request& request, httplib::Response& response) {
        first_seen.record(request);
        response.set_redirect(second.url("/file.pdf"));
    });
    first.server().Get("/here", [&](const httplib::Request& request, httplib::Response& response) {
        first_seen.record(request);
        response.set_redirect("/final");
    });
    first.server().Get("/final", [&](const httplib::Request& request, httplib::Response& response) {
        first_seen.record(request);
        response.set_content("FINAL", "application/pdf");
    });
    first.start();

    Session session(test::test_session_options());
    const HeaderMap headers{{"X-ND-AUTH", "MAC id=\"secret\",nonce=\"0\",mac=\"0\""}};

    CollectingSink cross;
    const TransferResult crossed = session.stream(first.url("/elsewhere"), headers, cross);
    EXPECT_TRUE(crossed.complete) << crossed.error;
    EXPECT_EQ(cross.body, "PDF-BYTES");

    CollectingSink same;
    const TransferResult stayed = session.stream(first.url("/here"), headers, same);
    EXPECT_TRUE(stayed.complete) << stayed.error;
    EXPECT_EQ(same.body, "FINAL");

    using Seen = std::vector<std::pair<std::string, std::string>>;
    // Order counts here: one request from the redirect that leaves, then two from the one that
    // stays. The lists are read without the lock, after both stream calls have returned; a handler
    // records its request before it sets the response.
    EXPECT_EQ(first_seen.seen, (Seen{{"/elsewhere", headers.at("X-ND-AUTH")},
                                     {"/here", headers.at("X-ND-AUTH")},
                                     {"/final", headers.at("X-ND-AUTH")}}));
    // The one entry shows that the redirect was followed, and its empty value that the header was
    // dropped. An empty list would prove nothing about the header.
    EXPECT_EQ(second_seen.seen, (Seen{{"/file.pdf", ""}}));
}

TEST(SessionTest, RefusesWhatItMustNotFollowOrTrust)
{
    test::PlainHttpServer plain;
    test::StubServer server;
    server.server().Get("/to-http", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(plain.url("/file.pdf"));
    });
    server.server().Get("/loop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop");
    });
    server.server().Get("/big", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(4096, 'x'), "application/json");
    });
    server.start();

    SessionOptions small = test::test_session_options();
    // The /big body has 4096 bytes, so this limit of 1000 is what makes its document request fail.
    small.max_document_bytes = 1000;
    Session session(small);
    Session system_trust;  // the system store does not know the test CA

    struct Case {
        const char* name;
        const Session& session;
        std::string url;
        // False means that stream is not tried for the row; it does not check that a file request
        // would succeed.
        bool file_request_fails;  // the size cap is for documents only
    };
    const std::vector<Case> cases = {
        {"redirect to plain http", session, server.url("/to-http"), true},
        {"endless redirects", session, server.url("/loop"), true},
        {"document over the size cap", session, server.url("/big"), false},
        {"certificate from an unknown CA", system_trust, server.url("/big"), true},
        {"plain http address", session, plain.url("/big"), true},
        {"refused connection", session, "https://127.0.0.1:" + std::to_string(test::unused_port()) + "/x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.session.fetch_document(c.url), std::nullopt);
        if (c.file_request_fails) {
            CollectingSink sink;
            EXPECT_FALSE(c.session.stream(c.url, {{"X-ND-AUTH", "secret"}}, sink).complete);
        }
        // Neither a document nor a file request, with its token header, went out over plain http.
        EXPECT_EQ(plain.hits(), 0);
    }
}

TEST(SessionTest, StreamsInBoundedChunksAndReportsBrokenBodies)
{
    const std::string payload(1 << 20, 'p');
    test::StubServer server;
    server.server().Get("/whole", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(payload, "application/pdf");
    });
    server.server().Get("/truncated", [](const httplib::Request&, httplib::Response& response) {
        // Promises 1000 bytes, sends 10, then drops the connection.
        response.set_content_provider(1000, "application/pdf", [](size_t offset, size_t, httplib::DataSink& sink) {
            // httplib calls the provider again until 1000 bytes are written. The first call has
            // offset 0 and writes 10 bytes; the second has offset 10 and returns false, which ends
            // the response 990 bytes short.
            if (offset > 0)
                return false;
            sink.write("0123456789", 10);
            return true;
        });
    });
    server.server().Get("/stall", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(1000, "application/pdf", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("0123456789", 10);
                return true;
            }
            // Reached on the second call, at offset 10: the connection stays open but silent,
            // unlike /truncated, where it ends at once.
            std::this_thread::sleep_for(std::chrono::seconds(4));
            return false;
        });
    });
    server.start();
    Session session(test::test_session_options());

    CollectingSink whole;
    const TransferResult ok = session.stream(server.url("/whole"), {}, whole);
    EXPECT_TRUE(ok.complete) << ok.error;
    EXPECT_EQ(whole.status, 200);
    // The length is kept as header text, so it is compared with the string 1048576 and not with a
    // number.
    EXPECT_EQ(whole.content_length, std::to_string(payload.size()));
    EXPECT_EQ(whole.body, payload);
    EXPECT_LE(whole.largest_chunk, kChunkSize);

    // In both cases the headers arrive before the body breaks off, so responded is true although
    // complete is false.
    for (const char* path : {"/truncated", "/stall"}) {
        SCOPED_TRACE(path);
        CollectingSink broken;
        const TransferResult result = session.stream(server.url(path), {}, broken);
        EXPECT_FALSE(result.complete);
        EXPECT_TRUE(result.responded);
        EXPECT_FALSE(result.error.empty());
    }
}

TEST(SessionTest, GathersPiecesIntoWholeChunksUnlessTheyWait)
{
    // Five whole chunks and a rest of 1000 bytes, so the gathered transfer must make exactly six
    // calls to on_chunk.
    const std::string payload(5 * kChunkSize + 1000, 'q');
    test::StubServer server;
    server.server().Get("/file", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(payload, "application/pdf");
    });
    server.start();

    // Held as long as it takes: every chunk is whole but the last.
    SessionOptions holding = test::test_session_options();
    // Far longer than a local transfer takes, so the waiting time does not force out a partly
    // filled chunk.
    holding.chunk_hold = std::chrono::seconds(30);
    CollectingSink gathered;
    const TransferResult whole = Session(holding).stream(server.url("/file"), {}, gathered);
    EXPECT_TRUE(whole.complete) << whole.error;
    EXPECT_EQ(gathered.body, payload);
    EXPECT_EQ(gathered.sizes, (std::vector<std::size_t>{kChunkSize, kChunkSize, kChunkSize, kChunkSize,
                                                         kChunkSize, 1000}));

    // Held not at all: pieces go on as libcurl hands them over (a TLS record at most).
    SessionOptions eager = test::test_session_options();
    eager.chunk_hold = std::chrono::milliseconds(0);
    CollectingSink pieces;
    EXPECT_TRUE(Session(eager).stream(server.url("/file"), {}, pieces).complete);
    EXPECT_EQ(pieces.body, payload);
    // Six is the count with full gathering, so more than six shows that pieces were passed on
    // before a chunk was full.
    EXPECT_GT(pieces.sizes.size(), 6u);
    EXPECT_LE(pieces.largest_chunk, kChunkSize);

    // The last chunk, passed on after the body has ended, can still stop the transfer.
    CollectingSink refusing;
    // Chunk 6 is the 1000-byte rest. The whole body has arrived by then, yet the refusal must
    // still be reported as stopped and not as complete.
    refusing.refuse_chunk = 6;
    const TransferResult refused = Session(holding).stream(server.url("/file"), {}, refusing);
    EXPECT_FALSE(refused.complete);
    EXPECT_TRUE(refused.stopped);
    EXPECT_FALSE(refused.error.empty());
}

TEST(SessionTest, SequentialRequestsShareOneConnectionAndThreadsShareTheSession)
{
    test::StubServer server;
    server.server().Get("/doc.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"ok":true})", "application/json");
    });
    server.start();
    Session session(test::test_session_options());

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(session.fetch_document(server.url("/doc.json")), R"({"ok":true})");
    // Read before the threads start, so it covers only the five requests made one after another.
    EXPECT_EQ(session.connections_opened(), 1);

    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                if (session.fetch_document(server.url("/doc.json")) == R"({"ok":true})")
                    ++good;
        });
    }
    // The threads use session, server and good by reference, and a std::thread destroyed while
    // joinable ends the program, so they are joined before the count is read.
    for (std::thread& t : threads)
        t.join();
    // 8 threads with 10 requests each; a single failed or mixed-up answer leaves the count below
    // 80.
    EXPECT_EQ(good.load(), 80);
}

}  // namespace
}  // namespace venquil::service
