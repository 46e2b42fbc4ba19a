#pragma once

#include "stub_server.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace venquil::test {

// The content service's metadata documents as a test lays them out: the stand-in answers each
// path it holds with its status and body, every other path with an HTML 404 page, and records
// what it was asked for.
class DocumentServer {
public:
    struct Document {
        Document() = default;
        Document(int status_code, std::string text) : status(status_code), body(std::move(text)) {}
        int status = 200;
        std::string body;
        // When set, body is already in this coding and is sent with it, as a server that
        // compresses would.
        std::string content_encoding;
        // Validators sent with the body; a request naming the current one is answered 304.
        std::string etag;
        std::string last_modified;
        // When set, the answer waits until the request for this path has been answered (a
        // gate, so that a test can make documents arrive in the order it means to show).
        std::string answer_after;
    };
    // What one request asked for.
    struct Request {
        std::string path;
        std::string accept_encoding;
        std::string if_none_match;
        std::string if_modified_since;
        int status = 0;  // what it was answered
    };

    DocumentServer();

    // Replaces the documents served and forgets the requests seen so far.
    void serve(std::map<std::string, Document> documents);
    // The paths requested since the last serve(), in order.
    std::vector<std::string> requested() const;
    // The requests answered since the last serve(), in the order their answers were sent.
    std::vector<Request> answered() const;
    // Waits until the requests answered since the last serve() satisfy done, or bound has passed
    // (so that a program that never gets there fails its test instead of hanging it); whether
    // they did.
    bool wait_for_answers(const std::function<bool(const std::vector<Request>&)>& done,
                          std::chrono::seconds bound = std::chrono::seconds(30)) const;
    // How many requests since the last serve() carried an X-ND-AUTH header.
    int auth_headers_seen() const;

    std::string host() const { return server_.host(); }
    std::string url(const std::string& path) const { return server_.url(path); }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable answered_more_;
    std::map<std::string, Document> documents_;
    std::vector<std::string> requested_;
    std::vector<Request> answered_;
    int auth_headers_seen_ = 0;
    StubServer server_;  // last: it stops before the documents go
};

}  // namespace venquil::test
