#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace venquil::net {

using HeaderMap = std::map<std::string, std::string>;

// Largest piece of a body handed to a sink at once.
inline constexpr std::size_t kChunkSize = 131072;

struct SessionOptions {
    // Empty: the system trust store. Tests pass the CA they generate.
    std::string ca_file;
    // A dead or unreachable host must not hold a batch for ever.
    long connect_timeout_ms = 30000;
    // A file that arrives slower than min_file_speed bytes/s for this long has stalled and
    // fails: a server that trickles must not hold a batch for ever either.
    long stall_timeout_s = 60;
    long min_file_speed = 1024;
    // A metadata document must arrive whole within this time, and its body, once
    // document_speed_grace_ms have passed since its first byte, at no less than
    // document_min_speed bytes/s on average: resolution and the catalog load wait for it,
    // start-up before any window is shown.
    long document_timeout_ms = 60000;
    long document_speed_grace_ms = 10000;
    long document_min_speed = 1024;
    // Bounds a redirect loop between misconfigured servers.
    int max_redirects = 10;
    // Metadata documents are a few MB; a hostile or broken answer must not exhaust memory.
    std::size_t max_document_bytes = std::size_t{64} << 20;
    // Offer HTTP/2 where the server speaks it (then a host's transfers share one connection).
    bool http2 = false;
    // libcurl hands over one TLS record (16 KB) at a time; a file's pieces are gathered into
    // chunks of kChunkSize, so that its sink's work per chunk (a write, the progress sums, a
    // refresh of the display, which wakes the UI thread) runs an eighth as often. Bytes are
    // passed on once they have waited this long (on an idle connection within about a second),
    // so that a slow transfer still reports promptly.
    std::chrono::milliseconds chunk_hold{50};
};

// The final response of a request (after redirects), as libcurl framed it.
struct Response {
    long status = 0;
    // The body's announced length; nullopt when none was announced.
    std::optional<std::uint64_t> content_length;
    // Content-Length values that are not plain digits or disagree, or a Content-Length beside
    // chunked coding: the body's end cannot be told for sure.
    bool ambiguous_length = false;
    // An HTTP/1 body without length or chunked coding, ended only by the connection's close.
    bool close_delimited = false;
    // The Content-Encoding header's value, lower case; empty when absent.
    std::string content_encoding;
    // The extra headers (the access token) went to the origin that answered.
    bool credentials_sent = false;
    // Validators of the body, raw header values; empty when absent.
    std::string etag;
    std::string last_modified;
    // Raw values of Accept-Ranges, Content-Range and Retry-After; empty when absent.
    std::string accept_ranges;
    std::string content_range;
    std::string retry_after;
};

// A metadata document as the service answered it.
struct DocumentResponse {
    long status = 0;
    std::string body;  // decoded when the service compressed it
    std::string etag;
    std::string last_modified;
};

// Why a request failed on the network side, as far as a caller has to tell it apart.
enum class NetworkFailure {
    none,         // no network failure (complete, or the sink stopped it)
    connect,      // no connection: name not found, refused, unreachable
    timeout,      // no answer, or the body stalled
    reset,        // the connection broke (reset, receive or send error)
    truncated,    // the body ended before its announced length
    tls,          // the TLS layer failed (not the certificate)
    certificate,  // the server's certificate was refused
    other,
};

// Receives one streamed response. Its calls run on the network thread, as the body arrives: they
// may write to a file (the page cache), but must not wait for another thread, the UI or a lock
// held for long, since every other request of the process waits meanwhile.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    // Called at most once, for the final response, before any of its body. Returning false
    // stops the transfer.
    virtual bool on_response(const Response& response) = 0;
    // A piece of the body, at most kChunkSize bytes (a file's: all of them but the last, on a
    // fast transfer). Returning false stops the transfer.
    virtual bool on_chunk(const char* data, std::size_t size) = 0;
    // Asked about once a second while the transfer runs, also while no data arrives. Returning
    // false stops the transfer (the user cancelled it).
    virtual bool keep_going() { return true; }
};

struct TransferResult {
    bool complete = false;   // the whole body arrived
    bool responded = false;  // on_response was called
    bool stopped = false;    // the sink asked to stop
    long status = 0;
    std::string error;       // what went wrong when not complete
    NetworkFailure failure = NetworkFailure::none;
};

class TransferEngine;
class RequestLane;
class Session;

// A document request that has left: its answer is taken later, on any thread but the network
// thread. A held request stops once its answer's head has come (a 304 is whole by then) and
// receives no body before release() or take(), so that many documents can be asked for at once
// without their bodies piling up in memory before anyone reads them. Held or not, the document's
// deadline runs from the start.
class PendingDocument {
public:
    PendingDocument(PendingDocument&&) noexcept;
    PendingDocument& operator=(PendingDocument&&) noexcept;
    // A request not taken is stopped (its body refused) and waited for.
    ~PendingDocument();

    // The body may come now, gathered into buffer when it has room (emptied first, its capacity
    // kept, and handed back as the answer's body).
    void release(std::string buffer = {});
    // The answer, waited for (released first); nullopt as for Session::fetch_document. Once only.
    std::optional<DocumentResponse> take();

private:
    friend class Session;
    struct State;
    explicit PendingDocument(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The one HTTP session of the process: every request of every thread goes through its network
// thread and shares its connections and DNS cache. Certificate and host verification are
// always on, and only https is spoken. The blocking calls may run on any thread but the
// network thread.
class Session {
public:
    explicit Session(SessionOptions options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // GET a metadata document and return its whole body, whatever the status code.
    // nullopt when the request fails, the body exceeds max_document_bytes or misses its deadline.
    std::optional<std::string> fetch_document(const std::string& url) const;

    // The same with extra request headers (If-None-Match, If-Modified-Since), answering the
    // status and the validators too. Documents are asked for compressed in every coding this
    // libcurl decodes; max_document_bytes bounds the decoded body.
    std::optional<DocumentResponse> fetch_document(const std::string& url, const HeaderMap& request_headers) const;

    // The same request, started at once and taken later; held: see PendingDocument. The body is
    // gathered into buffer (emptied first, its capacity kept), which comes back as the answer's
    // body, so that a caller reading many documents reuses one buffer. A redirect's next request
    // leaves when the answer is taken.
    // With a lane, the request leaves in its turn among the lane's (see RequestLane).
    PendingDocument start_document(const std::string& url, const HeaderMap& request_headers, bool held = false,
                                   std::string buffer = {}, RequestLane* lane = nullptr) const;

    // GET with extra headers, streaming the body into sink, and wait for its end. Redirects are
    // followed here, not by libcurl, so that the extra headers never go to another origin than
    // the url's own. conditions (Range, If-Range, If-None-Match, If-Modified-Since) describe the
    // file, not the user, and go with every hop. Any thread but the network thread may call it.
    TransferResult stream(const std::string& url, const HeaderMap& headers, StreamSink& sink,
                          const HeaderMap& conditions = {}) const;
    // The same without waiting: done is told the result once the last hop has ended, on the
    // network thread (at once on the caller's when the request cannot start). The sink must
    // last until then. Any thread may call it, the network thread too.
    void start_stream(const std::string& url, const HeaderMap& headers, StreamSink& sink, const HeaderMap& conditions,
                      std::function<void(TransferResult)> done) const;

    // Bytes per second that the file transfers may receive together, shared evenly among those
    // running and applied to them at once; 0: no limit (the start value). Documents are never
    // limited.
    void set_file_speed_limit(std::int64_t bytes_per_second);

    // New connections opened so far (every one a TLS handshake).
    long connections_opened() const { return connections_opened_.load(); }

    const SessionOptions& options() const { return options_; }

private:
    friend class PendingDocument;

    SessionOptions options_;
    std::unique_ptr<TransferEngine> engine_;
    mutable std::atomic<long> connections_opened_{0};
};

}  // namespace venquil::net
