#pragma once

#include "stub_server.h"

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
        int status = 200;
        std::string body;
    };

    DocumentServer();

    // Replaces the documents served and forgets the requests seen so far.
    void serve(std::map<std::string, Document> documents);
    // The paths requested since the last serve(), in order.
    std::vector<std::string> requested() const;
    // How many requests since the last serve() carried an X-ND-AUTH header.
    int auth_headers_seen() const;

    std::string host() const { return server_.host(); }
    std::string url(const std::string& path) const { return server_.url(path); }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Document> documents_;
    std::vector<std::string> requested_;
    int auth_headers_seen_ = 0;
    StubServer server_;  // last: it stops before the documents go
};

}  // namespace venquil::test
