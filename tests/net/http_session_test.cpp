/*
 * Checks the HTTPS session against local servers: where the token header goes, what is refused,
 * how bodies are cut into chunks and on which thread they arrive, connection reuse, document
 * deadlines and limits, and shutdown. A typical test registers answers, starts its server, builds
 * a Session from the test options and sends requests by one of two routes. Files go through stream
 * or start_stream into a StreamSink; documents come back whole from fetch_document or a
 * PendingDocument. Handlers run on server threads, so what they share with the test is locked,
 * atomic or left unchanged while they run.
 */
#include "net/http_session.h"
#include "net/transfer_engine.h"
#include "compression.h"
#include "document_server.h"
#include "raw_tls_server.h"
#include "stub_server.h"
#include "test_session.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <map>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace venquil::net {
namespace {

// Keeps everything a transfer delivers, so that a test can compare it once stream() has returned.
// It has no lock and is meant for one transfer: a second one would append to the same body and
// sizes.
class CollectingSink final : public StreamSink {
public:
    bool on_response(const Response& response) override
    {
        status = response.status;
        content_length = response.content_length;
        return true;
    }
    bool on_chunk(const char* data, std::size_t size) override
    {
        largest_chunk = std::max(largest_chunk, size);
        sizes.push_back(size);
        body.append(data, size);
        // sizes already counts the current chunk, so its length is that chunk's number. With
        // refuse_chunk at 6 the sixth call returns false, after its bytes have gone into body; 0
        // matches no chunk, as sizes has at least one entry here.
        return sizes.size() != refuse_chunk;
    }
    std::vector<std::size_t> sizes;
    std::size_t refuse_chunk = 0;  // 1-based number of the chunk to refuse; 0: none
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::string body;
    std::size_t largest_chunk = 0;
};

// The auth header each path saw, recorded per server.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;  // path, X-ND-AUTH ("" when absent)
    void record(const httplib::Request& request)
    {
        // Requests on different connections can be handled on different server threads. The test
        // reads seen without the lock, but only after the transfers have ended, and each handler
        // records before it answers.
        std::lock_guard lock(mutex);
        seen.emplace_back(request.path, request.get_header_value("X-ND-AUTH"));
    }
};

// The first server redirects /elsewhere to the second server and /here to its own /final. The
// session must follow both redirects, but repeat the header only where the target is still on the
// first server.
TEST(SessionTest, TokenHeaderNeverLeavesTheFileAddressOrigin)
{
    // Declared before the servers, whose handlers hold references to them, and so destroyed after
    // them. In the same way second outlives first, whose redirect asks it for its address.
    Recorder first_seen, second_seen;
    test::StubServer second;
    second.server().Get("/file.pdf", [&](const httplib::Request& request, httplib::Response& response) {
        second_seen.record(request);
        response.set_content("PDF-BYTES", "application/pdf");
    });
    second.start();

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
    // Comparing the whole list also fixes the order and shows that no request was sent twice: two
    // starts and one followed redirect here, a single request on the other server.
    EXPECT_EQ(first_seen.seen, (Seen{{"/elsewhere", headers.at("X-ND-AUTH")},
                                     {"/here", headers.at("X-ND-AUTH")},
                                     {"/final", headers.at("X-ND-AUTH")}}));
    EXPECT_EQ(second_seen.seen, (Seen{{"/file.pdf", ""}}));
}

// Each row is tried as a document and, where the refusal holds for both kinds, as a file too. A
// refused document comes back as nullopt, a refused file as a result that is not complete.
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
    // The 4096 bytes of /big are over this cap, so the document fails, while the same address
    // asked for as a file would not be measured against it.
    small.max_document_bytes = 1000;
    Session session(small);
    Session system_trust;  // the system store does not know the test CA

    struct Case {
        const char* name;
        // A reference, so both sessions must outlive the table. It lets one row use the session
        // that lacks the test CA while the others use the one that has it.
        const Session& session;
        std::string url;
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

// One transfer that completes, then two that break after the headers have arrived: one loses its
// connection, the other goes silent. Both must be reported as failures and not as short files.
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
            // Four seconds without a byte, and then the answer ends short, so the transfer cannot
            // complete however long the client waits.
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
    EXPECT_EQ(whole.content_length, payload.size());
    EXPECT_EQ(whole.body, payload);
    EXPECT_LE(whole.largest_chunk, kChunkSize);

    for (const char* path : {"/truncated", "/stall"}) {
        SCOPED_TRACE(path);
        CollectingSink broken;
        const TransferResult result = session.stream(server.url(path), {}, broken);
        EXPECT_FALSE(result.complete);
        // The status line and headers did arrive, so responded is true although the body failed;
        // that tells a broken answer from no answer.
        EXPECT_TRUE(result.responded);
        EXPECT_FALSE(result.error.empty());
    }
}

TEST(SessionTest, GathersPiecesIntoWholeChunksUnlessTheyWait)
{
    // Five whole chunks and a rest of 1000 bytes, so a fully gathered body takes exactly six sink
    // calls.
    const std::string payload(5 * kChunkSize + 1000, 'q');
    test::StubServer server;
    server.server().Get("/file", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(payload, "application/pdf");
    });
    server.start();

    // Held as long as it takes: every chunk is whole but the last.
    SessionOptions holding = test::test_session_options();
    holding.chunk_hold = std::chrono::seconds(30);
    CollectingSink gathered;
    // The temporary Session lives until the end of this statement, which is long enough because
    // stream() returns only when the transfer has ended.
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
    // Six calls are the fewest this body can take, so more than six shows that pieces were passed
    // on before a chunk was full.
    EXPECT_GT(pieces.sizes.size(), 6u);
    EXPECT_LE(pieces.largest_chunk, kChunkSize);

    // The last chunk, passed on after the body has ended, can still stop the transfer.
    CollectingSink refusing;
    // Chunk 6 is the 1000-byte rest. Refusing it shows that a body received in full still does not
    // count as complete when the sink turns down its end.
    refusing.refuse_chunk = 6;
    const TransferResult refused = Session(holding).stream(server.url("/file"), {}, refusing);
    EXPECT_FALSE(refused.complete);
    EXPECT_TRUE(refused.stopped);
    EXPECT_FALSE(refused.error.empty());
}

// A file's body is written where it arrives: the sink's calls and the end of start_stream all
// run on the network thread, none on the caller's, and under the receive limit the body comes
// whole and in order.
TEST(SessionTest, AFileSinkRunsOnTheNetworkThreadAlsoUnderTheLimit)
{
    // Running numbers ("0,1,2,...") instead of one repeated letter: a piece that was lost, doubled
    // or swapped would change the text, which the comparison of the bodies would then show.
    std::string payload;
    for (int i = 0; payload.size() < 8 * kChunkSize; ++i)
        payload += std::to_string(i) + ",";
    test::StubServer server;
    server.server().Get("/file", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(payload, "application/pdf");
    });
    server.start();
    Session session(test::test_session_options());
    // Set before the transfer starts, so that the whole body comes under the limit.
    session.set_file_speed_limit(8 << 20);

    // Notes the thread of each call. It needs no lock as long as the calls come from one thread
    // and the test reads the lists only after the end has been reported.
    class RecordingSink final : public StreamSink {
    public:
        bool on_response(const Response&) override
        {
            threads.push_back(std::this_thread::get_id());
            return true;
        }
        bool on_chunk(const char* data, std::size_t size) override
        {
            threads.push_back(std::this_thread::get_id());
            body.append(data, size);
            return true;
        }
        std::string body;
        std::vector<std::thread::id> threads;
    } sink;

    std::mutex mutex;
    std::condition_variable ended;
    std::optional<TransferResult> result;  // under mutex
    std::thread::id told_on;               // under mutex
    // The call does not wait for the transfer, so the sink and everything the callback refers to
    // must stay alive until the callback has run.
    session.start_stream(server.url("/file"), {}, sink, {}, [&](TransferResult r) {
        std::lock_guard lock(mutex);
        told_on = std::this_thread::get_id();
        result = std::move(r);
        ended.notify_one();
    });
    {
        std::unique_lock lock(mutex);
        // The predicate covers a transfer that ended before this wait began, when the notification
        // has already gone by. On a timeout the assertion leaves the test instead of reading an
        // empty result.
        ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(20), [&] { return result.has_value(); }));
    }

    EXPECT_TRUE(result->complete) << result->error;
    EXPECT_EQ(sink.body, payload);
    ASSERT_FALSE(sink.threads.empty());
    // told_on is the network thread, as it differs from this one. The loop below holds each sink
    // call to that same thread, so none can have run on the caller's.
    EXPECT_NE(told_on, std::this_thread::get_id());
    for (const std::thread::id id : sink.threads)
        EXPECT_EQ(id, told_on) << "a sink call ran off the network thread";
}

// Requests made one after another must reuse a single connection. Threads working at the same time
// may open more, but those must stay open for later use.
TEST(SessionTest, SequentialRequestsShareOneConnectionAndThreadsShareTheSession)
{
    test::StubServer server;
    server.server().Get("/doc.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"ok":true})", "application/json");
    });
    // The stand-in would otherwise close a connection after five requests.
    server.server().set_keep_alive_max_count(1000);
    server.start();
    Session session(test::test_session_options());

    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(session.fetch_document(server.url("/doc.json")), R"({"ok":true})");
    EXPECT_EQ(session.connections_opened(), 1);

    // The threads only count matching answers, and the test checks the sum after joining them: 8
    // threads with 10 requests each give 80, and the second round's 8 single requests bring it to
    // 88.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                if (session.fetch_document(server.url("/doc.json")) == R"({"ok":true})")
                    ++good;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 80);

    // A second round of the same size finds the first round's connections still open.
    const long warm = session.connections_opened();
    threads.clear();
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            if (session.fetch_document(server.url("/doc.json")) == R"({"ok":true})")
                ++good;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 88);
    EXPECT_EQ(session.connections_opened(), warm);
}

// Bytes keep coming in these answers, so a check for silence alone would not end them. One row
// must be ended by the total time, the other by the average speed.
TEST(SessionTest, TricklingDocumentsFailOnTheirDeadline)
{
    test::RawTlsServer server;
    // The document is 64 bytes and the header block 39. At one byte each 100 ms the body alone
    // takes over six seconds, well past the 3.5 seconds allowed below, so passing means that a
    // deadline cut it off.
    const std::string document = R"({"catalog":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]})";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(document.size()) + "\r\n\r\n";
    // Everything a byte at a time, or the header block at once and the body a byte at a time.
    test::RawTlsServer::Answer trickle{{}, std::chrono::milliseconds(100), test::RawTlsServer::Ending::close_notify};
    test::RawTlsServer::Answer trickling_body{{head}, std::chrono::milliseconds(100),
                                              test::RawTlsServer::Ending::close_notify};
    for (char c : head + document)
        trickle.pieces.emplace_back(1, c);
    for (char c : document)
        trickling_body.pieces.emplace_back(1, c);
    server.answer("/doc.json", trickle);
    server.answer("/body.json", trickling_body);
    // The empty first piece holds the answer back for 1500 ms; header and body then come in one
    // piece.
    server.answer("/late.json", {{"", head + document}, std::chrono::milliseconds(1500),
                                 test::RawTlsServer::Ending::close_notify});

    struct Case {
        const char* name;
        std::string path;
        // Each row leaves one rule to act: 0 sets no minimum speed, so only the 1500 ms total can
        // end the first, while the 60-second total of the second is far too long to be the cause.
        long min_speed;
        long timeout_ms;
        long grace_ms;
    };
    const Case cases[] = {
        {"whole within the total time", "/doc.json", 0, 1500, 0},
        {"at the minimum average speed", "/body.json", 1024, 60000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionOptions options = test::test_session_options();
        options.document_min_speed = c.min_speed;
        options.document_timeout_ms = c.timeout_ms;
        options.document_speed_grace_ms = c.grace_ms;
        Session session(options);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(session.fetch_document(server.url(c.path)), std::nullopt);
        const auto took = std::chrono::steady_clock::now() - before;
        // The earliest end allowed is the row's own deadline less 50 ms of tolerance: max(0, 1500)
        // gives 1450 ms for the first row and max(1000, 0) gives 950 ms for the second.
        EXPECT_GE(took, std::chrono::milliseconds(std::max(c.grace_ms, c.min_speed > 0 ? 0L : c.timeout_ms)) - std::chrono::milliseconds(50));
        EXPECT_LT(took, std::chrono::milliseconds(3500));
    }

    // A small document after a slow answer is no trickle: its body comes at once.
    SessionOptions options = test::test_session_options();
    // The answer begins after about 1500 ms, later than this grace time, and must still succeed,
    // so the wait for the first byte must not count against the average speed.
    options.document_speed_grace_ms = 1000;
    EXPECT_EQ(Session(options).fetch_document(server.url("/late.json")), document);
}

TEST(SessionTest, DocumentsComeCompressedAndRevalidatedFilesAsServed)
{
    const std::string body = R"({"urls":")" + std::string(5000, 'u') + R"("})";
    test::DocumentServer server;
    std::map<std::string, test::DocumentServer::Document> documents;
    // Gives three documents with the same content: /doc-.json as it is, /doc-gzip.json and
    // /doc-deflate.json compressed. The coding is part of the ETag as well, so a mixed-up answer
    // would show.
    for (const char* coding : {"", "gzip", "deflate"}) {
        test::DocumentServer::Document document;
        document.content_encoding = coding;
        document.body = *coding ? test::compress(body, coding) : body;
        document.etag = std::string("\"v1-") + coding + "\"";
        document.last_modified = "Tue, 01 Dec 2026 08:00:00 GMT";
        documents[std::string("/doc-") + coding + ".json"] = document;
    }
    server.serve(documents);
    Session session(test::test_session_options());

    for (const auto& [path, document] : documents) {
        SCOPED_TRACE(path);
        const std::optional<DocumentResponse> fresh = session.fetch_document(server.url(path), {});
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->status, 200);
        EXPECT_EQ(fresh->body, body) << "decoded whatever the coding";
        EXPECT_EQ(fresh->etag, document.etag);
        EXPECT_EQ(fresh->last_modified, document.last_modified);

        // Each validator is sent alone, so each must be enough to get a 304. The answer then has
        // no body but still carries the ETag.
        for (const HeaderMap& validators : {HeaderMap{{"If-None-Match", document.etag}},
                                            HeaderMap{{"If-Modified-Since", document.last_modified}}}) {
            const std::optional<DocumentResponse> again = session.fetch_document(server.url(path), validators);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->status, 304);
            EXPECT_EQ(again->body, "");
            EXPECT_EQ(again->etag, document.etag);
        }

    }
    // Covers the nine document requests so far, three for each path. It must run before the file
    // request below, which is expected to send no Accept-Encoding at all.
    for (const test::DocumentServer::Request& request : server.answered()) {
        EXPECT_NE(request.accept_encoding.find("gzip"), std::string::npos) << request.accept_encoding;
        EXPECT_NE(request.accept_encoding.find("deflate"), std::string::npos) << request.accept_encoding;
    }

    // A file is asked for as it is stored, and handed on as served.
    CollectingSink file;
    EXPECT_TRUE(session.stream(server.url("/doc-gzip.json"), {}, file).complete);
    // The expected bytes are the stored gzip data: a file must not be unpacked even if its answer
    // names a coding.
    EXPECT_EQ(file.body, documents["/doc-gzip.json"].body);
    EXPECT_EQ(server.answered().back().accept_encoding, "");
}

// Documents asked for at once and taken later: a held one's body goes into the buffer its
// release gives (no second copy), a 304 needs no release, a request nobody takes ends with its
// owner, and a lane's requests all come in their turn.
TEST(SessionTest, PendingDocumentsAreTakenLaterIntoTheBufferGiven)
{
    const std::string big(std::size_t{3} << 20, 'b');
    test::DocumentServer server;
    test::DocumentServer::Document large(200, big);
    large.etag = "\"big\"";
    test::DocumentServer::Document small(200, "[1]");
    small.etag = "\"small\"";
    server.serve({{"/big.json", large}, {"/small.json", small}});
    const Session session(test::test_session_options());

    // Its validator matches the ETag of /small.json, so the answer is a 304 with no body to place,
    // and it can be taken below without a release.
    PendingDocument confirmed = session.start_document(server.url("/small.json"), {{"If-None-Match", "\"small\""}}, true);
    PendingDocument held = session.start_document(server.url("/big.json"), {}, true);
    {
        // Never taken: stopped and waited for when it goes.
        PendingDocument dropped = session.start_document(server.url("/big.json"), {}, true);
    }
    std::string buffer;
    // Reserved larger than the body, so gathering it needs no new allocation. Moving a heap-held
    // string keeps its storage, so the address noted here must still be that of the answer's body;
    // a copy on the way would change it.
    buffer.reserve(big.size() + 1024);
    const char* const where = buffer.data();
    held.release(std::move(buffer));
    const std::optional<DocumentResponse> answer = held.take();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, big);
    EXPECT_EQ(answer->body.data(), where) << "gathered in the buffer given";
    // Started before the big one and taken after it: the order of taking is free.
    const std::optional<DocumentResponse> unchanged = confirmed.take();
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->status, 304);

    // Declared before turns, so the lane outlives the requests that point to it. Requests 0 and 2
    // ask for the small document and 1 for the big one, so an answer given to the wrong request
    // would show.
    RequestLane lane(1);
    std::vector<PendingDocument> turns;
    for (int i = 0; i < 3; ++i)
        turns.push_back(session.start_document(server.url(i % 2 ? "/big.json" : "/small.json"), {}, true, {}, &lane));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // These are held as well but get no release, and take() must still return their whole
        // body.
        const std::optional<DocumentResponse> turn = turns[static_cast<std::size_t>(i)].take();
        ASSERT_TRUE(turn);
        EXPECT_EQ(turn->body, i % 2 ? big : "[1]");
    }
    EXPECT_EQ(session.start_document("http://127.0.0.1/plain.json", {}).take(), std::nullopt) << "https only";
}

// The largest resident size this process has had so far, which Linux gives in KiB. It never falls,
// so the difference between two calls is the growth of the peak between them.
long peak_resident_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(SessionTest, CompressionBombFailsTheDocumentWithinItsLimit)
{
    // 256 MiB of zeros in about 0.25 MB; the limit is 4 MiB of decoded body.
    constexpr std::size_t kDecoded = std::size_t{256} << 20;
    test::DocumentServer server;
    test::DocumentServer::Document bomb;
    bomb.content_encoding = "gzip";
    bomb.body = test::gzip_of_zeros(kDecoded);
    // Keeps the compressed body below the 4 MiB limit too, so the refusal can only come from
    // counting decoded bytes.
    ASSERT_LT(bomb.body.size(), std::size_t{1} << 20);
    test::DocumentServer::Document within;
    within.content_encoding = "gzip";
    within.body = test::gzip_of_zeros(std::size_t{3} << 20);
    server.serve({{"/bomb.json", bomb}, {"/within.json", within}});
    SessionOptions options = test::test_session_options();
    options.max_document_bytes = std::size_t{4} << 20;
    Session session(options);

    // Read after the bomb has been built and handed to the server, so that this memory is not
    // counted against the session.
    const long before = peak_resident_kib();
    EXPECT_EQ(session.fetch_document(server.url("/bomb.json"), {}), std::nullopt);
    // 64 MiB is a quarter of the decoded size: unpacking everything first and checking the length
    // afterwards would go past it.
    EXPECT_LT(peak_resident_kib() - before, 64 * 1024) << "KiB more at the peak while the bomb was read";

    // 3 MiB decoded is under the limit and must pass, on the same session, which shows that the
    // failure before it did no lasting harm.
    const std::optional<DocumentResponse> small = session.fetch_document(server.url("/within.json"), {});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->body.size(), std::size_t{3} << 20);
}

// A transfer runs on the engine's thread while the caller waits in perform(). Destroying the
// engine must end both at once, with an error that the caller can recognise.
TEST(SessionTest, EndingTheEngineEndsRunningTransfersAtOnce)
{
    std::atomic<bool> release{false};
    test::StubServer server;
    server.server().Get("/hold", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(1000, "application/pdf", [&](size_t, size_t, httplib::DataSink&) {
            // Sends no body and holds the request for up to 1000 times 10 ms, about ten seconds,
            // unless release is set earlier.
            for (int i = 0; i < 1000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        });
    });
    server.start();

    auto engine = std::make_unique<TransferEngine>();
    CURL* easy = curl_easy_init();
    const std::string url = server.url("/hold");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, test::TestPki::shared().ca_file().c_str());
    // -1 is no curl result, so it means that perform() has not returned yet.
    std::atomic<int> code{-1};
    // The plain pointer is read here, on the test's thread, because the unique_ptr is reset while
    // perform() is still running on the other one.
    std::thread caller([&code, easy, running = engine.get()] { code = running->perform(easy); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(code.load(), -1) << "the transfer is still running";

    // As when the program ends mid-transfer: the network thread does not wait for the server.
    const auto before = std::chrono::steady_clock::now();
    engine.reset();
    // Two seconds is far less than the ten the server can hold on, so waiting for its answer would
    // fail this check.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    // The join comes before the cleanup because perform() uses the handle until it returns; it
    // also makes the code final before it is checked.
    caller.join();
    EXPECT_EQ(code.load(), CURLE_ABORTED_BY_CALLBACK);
    curl_easy_cleanup(easy);
    // Lets the handler leave its loop before the server is destroyed at the end of the test,
    // instead of sleeping out its ten seconds.
    release = true;
}

}  // namespace
}  // namespace venquil::net
