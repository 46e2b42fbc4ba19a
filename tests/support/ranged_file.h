#pragma once

#include "raw_tls_server.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace venquil::test {

// One file served the way a static file server does, with validators, byte ranges and
// conditional answers, and with the faults a test chooses: an answer can be cut at a chosen
// offset of the file, and its status or Content-Range replaced. Install it with
// raw.respond(path, file.responder()). Safe to use from the server's threads and the test.
class RangedFile {
public:
    struct Fault {
        std::optional<std::uint64_t> cut_at;  // the answer ends once the file's offset reaches this
        RawTlsServer::Ending ending = RawTlsServer::Ending::reset;
        std::string status_line;      // non-empty: answered instead of the file ("HTTP/1.1 503 ...")
        std::string extra_headers;    // with status_line, e.g. "Retry-After: 7\r\n"
        std::string content_range;    // non-empty: sent instead of the true Content-Range of a 206
        // How long the cut answer stays open before it ends, for the bytes to arrive.
        std::chrono::milliseconds hold{100};
        // Runs at the cut, before the answer ends (see RawTlsServer::Answer::before_ending).
        std::function<void()> at_cut = nullptr;
        // Set: the fault is only for a request whose range starts at this offset of the file.
        std::optional<std::uint64_t> range_from = std::nullopt;
        // The fault answers every such request, not only the next one, until clear_faults().
        bool stays = false;
    };

    explicit RangedFile(std::string body) : body_(std::move(body)) {}

    // The faults of the next requests, one per request, in order; later requests are served well.
    // A fault with range_from is for the next request of that range, wherever it comes.
    void add_fault(Fault fault);
    void clear_faults();
    // Replaces the file (its validator too), as a new version on the server would.
    void change(std::string body, std::string etag, std::string last_modified);
    // Empty: no ETag header (likewise no Last-Modified header for an empty date).
    void set_etag(std::string etag);
    void set_last_modified(std::string last_modified);
    // false: "Accept-Ranges: none" and ranges ignored; true: ranges served.
    void set_ranges(bool ranges);
    // Ranges not served, and no Accept-Ranges header either: every answer is the whole file.
    void ignore_ranges();
    // false: If-Range is not looked at, and a range is served of whatever version is there now,
    // as a broken server or cache does.
    void set_if_range(bool honoured);

    RawTlsServer::Responder responder();

    std::vector<std::string> requests() const;  // header blocks
    std::uint64_t body_bytes_sent() const;      // of every answer, whatever its status
    const std::string& body() const { return body_; }

    // A header's value in a request's header block, case-insensitive; empty when absent.
    static std::string header(const std::string& head, const std::string& name);
    // Where a request's Range (bytes=N-...) begins; 0 when it has none.
    static std::uint64_t range_start(const std::string& head);

private:
    RawTlsServer::Answer answer(const std::string& head);

    mutable std::mutex mutex_;
    std::string body_;
    std::string etag_ = "\"v1\"";
    std::string last_modified_ = "Wed, 01 Jan 2025 08:00:00 GMT";
    bool ranges_ = true;
    bool advertise_ = true;
    bool if_range_ = true;
    std::deque<Fault> faults_;
    std::vector<std::string> requests_;
    std::uint64_t sent_ = 0;
};

}  // namespace venquil::test
