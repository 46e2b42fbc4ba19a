#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace venquil::service {

using HeaderMap = std::map<std::string, std::string>;

// Largest piece of a body handed to a sink at once.
inline constexpr std::size_t kChunkSize = 131072;

struct SessionOptions {
    // Empty: the system trust store. Tests pass the CA they generate.
    std::string ca_file;
    // A dead or unreachable host must not hold a batch for ever.
    long connect_timeout_ms = 30000;
    // A transfer that receives no byte for this long has stalled and fails.
    long stall_timeout_s = 60;
    // Bounds a redirect loop between misconfigured servers.
    int max_redirects = 10;
    // Metadata documents are a few MB; a hostile or broken answer must not exhaust memory.
    std::size_t max_document_bytes = std::size_t{64} << 20;
    // libcurl hands over one TLS record (16 KB) at a time; pieces are gathered into chunks of
    // kChunkSize, so that a sink's work per chunk (a write, the progress sums, a refresh of
    // the display) runs a fraction as often. Bytes are passed on once they have waited this
    // long (on an idle connection within about a second), so that a slow transfer still
    // reports promptly.
    std::chrono::milliseconds chunk_hold{50};
};

// Receives one streamed response.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    // Called once for the final response (after redirects), before any of its body.
    // content_length is the raw header value, nullopt when absent. Returning false stops the transfer.
    virtual bool on_response(long status, const std::optional<std::string>& content_length) = 0;
    // A piece of the body, at most kChunkSize bytes (all of them but the last, on a fast
    // transfer). Returning false stops the transfer.
    virtual bool on_chunk(const char* data, std::size_t size) = 0;
};

struct TransferResult {
    bool complete = false;   // the whole body arrived
    bool responded = false;  // on_response was called
    bool stopped = false;    // the sink asked to stop
    long status = 0;
    std::string error;       // what went wrong when not complete
};

// The one HTTP session of the process: every request of every thread goes through it and
// shares its connections and DNS cache. Certificate and host verification are
// always on, and only https is spoken.
class Session {
public:
    explicit Session(SessionOptions options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // GET a metadata document and return its whole body, whatever the status code.
    // nullopt when the request fails or the body exceeds max_document_bytes.
    std::optional<std::string> fetch_document(const std::string& url) const;

    // GET with extra headers, streaming the body into sink. Redirects are followed here, not by
    // libcurl, so that the extra headers never go to another origin than the url's own.
    TransferResult stream(const std::string& url, const HeaderMap& headers, StreamSink& sink) const;

    // New connections opened so far (every one a TLS handshake).
    long connections_opened() const { return connections_opened_.load(); }

    const SessionOptions& options() const { return options_; }

private:
    struct Shared;
    SessionOptions options_;
    std::unique_ptr<Shared> shared_;
    mutable std::atomic<long> connections_opened_{0};
};

}  // namespace venquil::service
