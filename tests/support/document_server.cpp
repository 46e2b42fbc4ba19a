#include "document_server.h"

namespace venquil::test {

DocumentServer::DocumentServer()
{
    server_.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        requested_.push_back(request.path);
        if (request.has_header("X-ND-AUTH"))
            ++auth_headers_seen_;
        const auto it = documents_.find(request.path);
        if (it == documents_.end()) {
            response.status = 404;
            response.set_content("<html>not found</html>", "text/html");
            return;
        }
        response.status = it->second.status;
        response.set_content(it->second.body, "application/json");
    });
    server_.start();
}

void DocumentServer::serve(std::map<std::string, Document> documents)
{
    std::lock_guard lock(mutex_);
    documents_ = std::move(documents);
    requested_.clear();
    auth_headers_seen_ = 0;
}

std::vector<std::string> DocumentServer::requested() const
{
    std::lock_guard lock(mutex_);
    return requested_;
}

int DocumentServer::auth_headers_seen() const
{
    std::lock_guard lock(mutex_);
    return auth_headers_seen_;
}

}  // namespace venquil::test
