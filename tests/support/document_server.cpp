#include "document_server.h"

#include <algorithm>
#include <chrono>

namespace venquil::test {

DocumentServer::DocumentServer()
{
    server_.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Request seen{request.path, request.get_header_value("Accept-Encoding"), request.get_header_value("If-None-Match"),
                     request.get_header_value("If-Modified-Since")};
        std::unique_lock lock(mutex_);
        requested_.push_back(request.path);
        if (request.has_header("X-ND-AUTH"))
            ++auth_headers_seen_;
        const auto it = documents_.find(request.path);
        if (it == documents_.end()) {
            response.status = 404;
            response.set_content("<html>not found</html>", "text/html");
        } else {
            const Document document = it->second;
            // Bounded only so that a program that never asks for the other path fails the test
            // instead of hanging it; the order holds whatever the machine's load.
            if (!document.answer_after.empty())
                answered_more_.wait_for(lock, std::chrono::seconds(30), [&] {
                    return std::any_of(answered_.begin(), answered_.end(),
                                       [&](const Request& done) { return done.path == document.answer_after; });
                });
            // If-None-Match decides when it is sent; If-Modified-Since only without it.
            const bool unchanged = !seen.if_none_match.empty()
                ? !document.etag.empty() && seen.if_none_match == document.etag
                : !seen.if_modified_since.empty() && seen.if_modified_since == document.last_modified;
            if (!document.etag.empty())
                response.set_header("ETag", document.etag);
            if (!document.last_modified.empty())
                response.set_header("Last-Modified", document.last_modified);
            if (unchanged) {
                response.status = 304;
            } else {
                response.status = document.status;
                if (!document.content_encoding.empty())
                    response.set_header("Content-Encoding", document.content_encoding);
                // With a parameter, the type is one the stand-in never compresses on its own
                // (it would with brotli for "application/json"), so a test decides the coding.
                response.set_content(document.body, "application/json; charset=utf-8");
            }
        }
        seen.status = response.status;
        answered_.push_back(std::move(seen));
        answered_more_.notify_all();
    });
    server_.start();
}

void DocumentServer::serve(std::map<std::string, Document> documents)
{
    std::lock_guard lock(mutex_);
    documents_ = std::move(documents);
    requested_.clear();
    answered_.clear();
    auth_headers_seen_ = 0;
}

std::vector<std::string> DocumentServer::requested() const
{
    std::lock_guard lock(mutex_);
    return requested_;
}

std::vector<DocumentServer::Request> DocumentServer::answered() const
{
    std::lock_guard lock(mutex_);
    return answered_;
}

bool DocumentServer::wait_for_answers(const std::function<bool(const std::vector<Request>&)>& done,
                                      std::chrono::seconds bound) const
{
    std::unique_lock lock(mutex_);
    return answered_more_.wait_for(lock, bound, [&] { return done(answered_); });
}

int DocumentServer::auth_headers_seen() const
{
    std::lock_guard lock(mutex_);
    return auth_headers_seen_;
}

}  // namespace venquil::test
