#include "net/http_session.h"

#include "net/transfer_engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace venquil::net {

namespace {

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url)
{
    CURLU* u = curl_url();
    if (u == nullptr)
        return std::nullopt;
    std::optional<Origin> result;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
            && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK
            && curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            Origin o{scheme, host, port};
            std::transform(o.host.begin(), o.host.end(), o.host.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            result = o;
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return result;
}

// Resolves a Location header against the address that answered with it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location)
{
    CURLU* u = curl_url();
    if (u == nullptr)
        return std::nullopt;
    std::optional<std::string> result;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK
        && curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
            result = full;
        curl_free(full);
    }
    curl_url_cleanup(u);
    return result;
}

bool is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Every value of a header of the final response, as libcurl parsed them; trailers and the
// headers of 1xx and redirect answers are not among them.
std::vector<std::string> header_values(CURL* curl, const char* name)
{
    std::vector<std::string> values;
    curl_header* header = nullptr;
    if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
        return values;
    const std::size_t amount = header->amount;
    for (std::size_t i = 0; i < amount; ++i) {
        if (curl_easy_header(curl, name, i, CURLH_HEADER, -1, &header) == CURLHE_OK)
            values.emplace_back(header->value);
    }
    return values;
}

// The final response's framing, read from libcurl once its header block has ended.
Response read_response(CURL* curl, long status)
{
    Response response;
    response.status = status;

    const std::vector<std::string> lengths = header_values(curl, "Content-Length");
    for (const std::string& value : lengths) {
        // "-1", "+5", "12abc" or two different values: no length can be trusted.
        if (!all_digits(value) || value != lengths.front())
            response.ambiguous_length = true;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (!lengths.empty() && !response.ambiguous_length) {
        std::uint64_t parsed = 0;
        const std::string& text = lengths.front();
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (error != std::errc() || end != text.data() + text.size() || announced < 0
            || static_cast<std::uint64_t>(announced) != parsed)
            response.ambiguous_length = true;
        else
            response.content_length = parsed;
    }

    bool chunked = false;
    for (const std::string& value : header_values(curl, "Transfer-Encoding"))
        chunked = chunked || lower(value).find("chunked") != std::string::npos;
    if (chunked && !lengths.empty())
        response.ambiguous_length = true;

    long version = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
    const bool http1 = version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1;
    response.close_delimited = http1 && lengths.empty() && !chunked;

    for (const std::string& value : header_values(curl, "Content-Encoding")) {
        if (!response.content_encoding.empty())
            response.content_encoding += ", ";
        response.content_encoding += lower(trim(value));
    }

    // The last value of a header that should appear once.
    const auto last = [curl](const char* name) {
        const std::vector<std::string> values = header_values(curl, name);
        return values.empty() ? std::string() : std::string(trim(values.back()));
    };
    response.etag = last("ETag");
    response.last_modified = last("Last-Modified");
    response.accept_ranges = last("Accept-Ranges");
    response.content_range = last("Content-Range");
    response.retry_after = last("Retry-After");
    return response;
}

// State of one request (one hop of a redirect chain). Its callbacks run on the network thread.
struct Hop {
    CURL* curl = nullptr;
    StreamSink* sink = nullptr;
    bool credentials_sent = false;
    // Set once the response is known: at its first body byte, or at the end of the transfer.
    bool examined = false;
    bool redirect = false;   // this answer is a redirect: its body is discarded
    std::optional<std::string> location;
    std::size_t discarded = 0;
    bool delivered = false;  // the sink has been told of the response
    bool stopped = false;
    long status = 0;
    std::string error;       // why a callback ended the transfer
    // Documents: the minimum average speed of the body, checked once the grace time has passed
    // since its first byte.
    bool average_checked = false;
    long min_average = 0;
    std::chrono::milliseconds grace{0};
    std::chrono::steady_clock::time_point started;
    // A file's body bytes gathered for the next chunk, and when a chunk last went to the sink.
    bool gather = false;
    std::string pending;
    std::chrono::steady_clock::time_point last_chunk;
    std::chrono::milliseconds hold{0};
    ReceivePace pace;  // a file's share of the receive limit, or a held document's hold
    bool waited = false;  // the last block was refused: a document's average counts from its release

    // Decides what the answer is, once: a redirect to follow, or the final response.
    bool examine()
    {
        if (examined)
            return !stopped && error.empty();
        examined = true;
        started = std::chrono::steady_clock::now();
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (is_redirect(status)) {
            const std::vector<std::string> locations = header_values(curl, "Location");
            if (!locations.empty()) {
                redirect = true;
                location = locations.back();
                return true;
            }
        }
        // chunked is the one transfer coding HTTP/1.1 needs and the only one asked for; anything
        // else (curl takes "chunked, gzip" as chunked and drops the gzip) is a body that is not
        // the resource's.
        const std::vector<std::string> transfer_codings = header_values(curl, "Transfer-Encoding");
        if (!transfer_codings.empty()
            && (transfer_codings.size() > 1 || lower(trim(transfer_codings.front())) != "chunked")) {
            error = "a transfer coding that was not asked for";
            return false;
        }
        Response response = read_response(curl, status);
        response.credentials_sent = credentials_sent;
        delivered = true;
        if (!sink->on_response(response)) {
            stopped = true;
            return false;
        }
        return true;
    }

    bool pass_on(const char* data, std::size_t size)
    {
        last_chunk = std::chrono::steady_clock::now();
        if (!sink->on_chunk(data, size)) {
            stopped = true;
            return false;
        }
        return true;
    }
    bool pass_on_pending()
    {
        if (pending.empty())
            return true;
        const bool go_on = pass_on(pending.data(), pending.size());
        pending.clear();
        return go_on;
    }
};

// A redirect's own body is thrown away; a server must not make us read one for ever.
constexpr std::size_t kMaxRedirectBody = std::size_t{1} << 20;

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* hop = static_cast<Hop*>(user);
    const size_t bytes = size * count;
    if (!hop->examine())
        return 0;
    if (hop->redirect) {
        hop->discarded += bytes;
        if (hop->discarded > kMaxRedirectBody) {
            hop->error = "redirect body too large";
            return 0;
        }
        return bytes;
    }
    // Ahead of its share of the limit, or held: libcurl keeps the block until the engine resumes us.
    if (!hop->pace.admit(bytes)) {
        hop->waited = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (hop->waited) {
        hop->waited = false;
        if (hop->min_average > 0)
            hop->started = std::chrono::steady_clock::now();
    }
    // A document's sink only gathers the body: each block goes to it as it comes, without a
    // buffer of its own in between.
    if (!hop->gather)
        return hop->pass_on(data, bytes) ? bytes : 0;
    std::size_t offset = 0;
    while (offset < bytes) {
        if (hop->pending.empty() && bytes - offset >= kChunkSize) {
            if (!hop->pass_on(data + offset, kChunkSize))
                return 0;
            offset += kChunkSize;
            continue;
        }
        const std::size_t take = std::min(bytes - offset, kChunkSize - hop->pending.size());
        hop->pending.append(data + offset, take);
        offset += take;
        if (hop->pending.size() == kChunkSize && !hop->pass_on_pending())
            return 0;
    }
    if (std::chrono::steady_clock::now() - hop->last_chunk >= hop->hold && !hop->pass_on_pending())
        return 0;
    return bytes;
}

// Called by libcurl while a transfer runs, also when no data arrives (about once a second): the
// sink is asked whether to go on, gathered bytes that have waited long enough are passed on
// even while the connection is idle, and a document that arrives too slowly on average fails.
int on_progress(void* user, curl_off_t, curl_off_t now_bytes, curl_off_t, curl_off_t)
{
    auto* hop = static_cast<Hop*>(user);
    if (!hop->sink->keep_going()) {
        hop->stopped = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    // The average is that of the body: the wait for the answer is the total deadline's business,
    // so that a small document after a slow answer is not taken for a trickle.
    if (hop->min_average > 0 && hop->examined && !hop->average_checked && !hop->waited
        && now - hop->started >= hop->grace) {
        hop->average_checked = true;
        const double seconds = std::chrono::duration<double>(now - hop->started).count();
        if (static_cast<double>(now_bytes) / seconds < static_cast<double>(hop->min_average)) {
            hop->error = "document arrives too slowly";
            return 1;
        }
    }
    if (!hop->delivered || hop->redirect || hop->pending.empty() || now - hop->last_chunk < hop->hold)
        return 0;
    return hop->pass_on_pending() ? 0 : 1;
}

class DocumentSink final : public StreamSink {
public:
    DocumentSink(std::size_t limit, std::string buffer) : body(std::move(buffer)), limit_(limit) { body.clear(); }
    bool on_response(const Response& response) override
    {
        if (refused.load())
            return false;
        status = response.status;
        etag = response.etag;
        last_modified = response.last_modified;
        // A plain body of announced size goes into one buffer of that size (within the limit),
        // with room past its end for the JSON reader's padding, so that it is read where it lies.
        // A coded body is reserved at kCodedReserve times its announced size: growing a string
        // of MBs by doubling copies it into fresh pages again and again, while reserved pages
        // that are never written cost nothing. Reserved at the first byte: a held request's
        // buffer is given when it is released.
        if (response.content_length) {
            const std::uint64_t factor = response.content_encoding.empty() ? 1 : kCodedReserve;
            reserve_ = static_cast<std::size_t>(std::min<std::uint64_t>(*response.content_length * factor, limit_))
                + kReadSlack;
        }
        return true;
    }
    // libcurl hands over decoded bytes, a few KB at a time, so the limit holds for the decoded
    // size and a compression bomb fails here with at most a chunk over the limit in memory.
    bool on_chunk(const char* data, std::size_t size) override
    {
        if (refused.load() || body.size() + size > limit_)
            return false;
        if (reserve_ > 0) {
            body.reserve(reserve_);
            reserve_ = 0;
        }
        body.append(data, size);
        return true;
    }
    std::atomic<bool> refused{false};  // nobody takes the answer: the rest is not received
    long status = 0;
    std::string body;
    std::string etag;
    std::string last_modified;

private:
    static constexpr std::size_t kReadSlack = 64;
    static constexpr std::uint64_t kCodedReserve = 32;  // compressed JSON is mostly 5 to 30 times smaller
    std::size_t limit_;
    std::size_t reserve_ = 0;  // what the announced size asks for, once the body begins
};

NetworkFailure failure_of(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        return NetworkFailure::none;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return NetworkFailure::connect;
    case CURLE_OPERATION_TIMEDOUT:
        return NetworkFailure::timeout;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return NetworkFailure::reset;
    case CURLE_PARTIAL_FILE:
        return NetworkFailure::truncated;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return NetworkFailure::certificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return NetworkFailure::tls;
    default:
        return NetworkFailure::other;
    }
}

// Sets up one hop of a request; the caller owns header_list and hop until the transfer ends.
void configure_request(CURL* curl, const std::string& url, const SessionOptions& options, curl_slist* header_list,
                       Hop& hop)
{
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    // The authorities from the bundle file alone: libcurl then parses it once and keeps the store
    // in the multi handle for every later connection (CURLOPT_CA_CACHE_TIMEOUT, a day by
    // default). With a CA folder as well, as Debian's libcurl sets by default, it parses the
    // bundle again for each new connection. The folder holds the same certificates.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                     options.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    // Several transfers to one HTTP/2 host wait for its first connection instead of each
    // opening one of its own.
    if (options.http2)
        curl_easy_setopt(curl, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed by the caller, so that extra headers stay with their origin.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

// Appends one "name: value" line per header; null when libcurl could not append.
curl_slist* append_header_lines(curl_slist* list, const HeaderMap& lines)
{
    for (const auto& [name, value] : lines)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    return list;
}

// The limits of one attempt: a document has one deadline over all its redirects and a least
// average speed; a file only a least speed over the stall time.
void set_limits(CURL* curl, bool file, const SessionOptions& options, std::chrono::steady_clock::time_point deadline,
                Hop& hop)
{
    if (!file) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
        hop.min_average = options.document_min_speed;
        // JSON shrinks about tenfold; "" offers every coding this libcurl can decode, and
        // libcurl decodes the body before it reaches the sink.
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        hop.grace = std::chrono::milliseconds(options.document_speed_grace_ms);
    } else {
        // A file's blocks are gathered into chunks of this size anyway; a document keeps
        // libcurl's 16 KB buffer, one TLS record, the most a read hands over.
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkSize));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.min_file_speed);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
    }
}

// What a hop's end tells once the network thread is done with it: an answer without body is
// known only now, and what was gathered goes to the sink.
CURLcode hop_done(Hop& hop, CURLcode code)
{
    if (code == CURLE_OK && !hop.examine())
        code = CURLE_WRITE_ERROR;
    if (hop.delivered && !hop.stopped)
        hop.pass_on_pending();
    return code;
}

// The hop's settings before it is handed to the network thread.
void prepare_hop(const std::string& address, curl_slist* header_list, const SessionOptions& options,
                 std::chrono::steady_clock::time_point deadline, bool file, Hop& hop)
{
    hop.gather = file;
    hop.hold = options.chunk_hold;
    hop.last_chunk = std::chrono::steady_clock::now();
    configure_request(hop.curl, address, options, header_list, hop);
    set_limits(hop.curl, file, options, deadline, hop);
}

// One request of a document's redirect chain, run to its end on the network thread.
CURLcode perform_hop(TransferEngine& engine, const std::string& address, curl_slist* header_list,
                     const SessionOptions& options, std::chrono::steady_clock::time_point deadline, Hop& hop)
{
    prepare_hop(address, header_list, options, deadline, false, hop);
    return hop_done(hop, static_cast<CURLcode>(engine.perform(hop.curl)));
}

// What a hop tells the transfer's result; true when the transfer ends with it, whole or not.
bool hop_ended(const Hop& hop, CURLcode code, TransferResult& result)
{
    result.status = hop.status;
    result.responded = hop.delivered;
    result.stopped = hop.stopped;
    if (code != CURLE_OK || hop.stopped) {
        // A sink that refuses the last chunk stops the transfer like one that refuses any other.
        result.error = !hop.error.empty() ? hop.error : curl_easy_strerror(code != CURLE_OK ? code : CURLE_WRITE_ERROR);
        result.failure = hop.stopped ? NetworkFailure::none : failure_of(code);
        return true;
    }
    result.complete = !hop.redirect;
    return result.complete;
}

// The address a redirect leads to; nullopt, with the result's error, when the chain ends there.
std::optional<std::string> next_hop(const std::string& current, const Hop& hop, int hop_count, int max_redirects,
                                    TransferResult& result)
{
    if (hop_count >= max_redirects) {
        result.error = "too many redirects";
        return std::nullopt;
    }
    std::optional<std::string> next = resolve_location(current, *hop.location);
    if (!next)
        result.error = "malformed redirect";
    return next;
}

// The header lines of a hop to here: the extra headers (the access token) go to the first
// address's own origin only, the conditions everywhere. Null when there are none.
curl_slist* hop_headers(const Origin& home, const Origin& here, const HeaderMap& headers, const HeaderMap& conditions,
                        bool& credentials_sent)
{
    curl_slist* list = here == home ? append_header_lines(nullptr, headers) : nullptr;
    credentials_sent = list != nullptr;
    return append_header_lines(list, conditions);
}

void count_connections(CURL* curl, std::atomic<long>& connections)
{
    long new_connections = 0;
    if (curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &new_connections) == CURLE_OK)
        connections += new_connections;
}

// What a chain of requests keeps from hop to hop.
struct Chain {
    TransferEngine& engine;
    const SessionOptions& options;
    std::atomic<long>& connections;
    Origin home;
    const HeaderMap& headers;
    const HeaderMap& conditions;
    StreamSink& sink;
    std::chrono::steady_clock::time_point deadline;
};

// A document's hops from current on (hop_count of them done), each run to its end; curl is the
// caller's.
TransferResult follow(const Chain& chain, CURL* curl, std::string current, int hop_count)
{
    TransferResult result;
    for (;; ++hop_count) {
        const std::optional<Origin> here = origin_of(current);
        // Only https is spoken, also after a redirect.
        if (!here || here->scheme != "https") {
            result.error = "not an https address";
            break;
        }
        Hop hop;
        hop.curl = curl;
        hop.sink = &chain.sink;
        curl_slist* header_list = hop_headers(chain.home, *here, chain.headers, chain.conditions, hop.credentials_sent);
        const CURLcode code = perform_hop(chain.engine, current, header_list, chain.options, chain.deadline, hop);
        count_connections(curl, chain.connections);
        curl_slist_free_all(header_list);
        if (hop_ended(hop, code, result))
            break;
        std::optional<std::string> next = next_hop(current, hop, hop_count, chain.options.max_redirects, result);
        if (!next)
            break;
        current = std::move(*next);
    }
    return result;
}

// A file's chain of requests, hop by hop on the network thread: each hop's end starts the next,
// so that no thread waits for it. It ends itself once done has been told.
class FileStream {
public:
    FileStream(TransferEngine& engine, const SessionOptions& options, std::atomic<long>& connections, Origin home,
               HeaderMap headers, HeaderMap conditions, StreamSink& sink, std::function<void(TransferResult)> done,
               CURL* curl)
        : engine_(engine), options_(options), connections_(connections), home_(std::move(home)),
          headers_(std::move(headers)), conditions_(std::move(conditions)), sink_(sink), done_(std::move(done)),
          curl_(curl)
    {
    }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Hands the hop to url to the network thread, or ends the chain.
    void go(std::string url)
    {
        current_ = std::move(url);
        const std::optional<Origin> here = origin_of(current_);
        // Only https is spoken, also after a redirect.
        if (!here || here->scheme != "https") {
            result_.error = "not an https address";
            end();
            return;
        }
        hop_ = std::make_unique<Hop>();
        hop_->curl = curl_;
        hop_->sink = &sink_;
        header_list_ = hop_headers(home_, *here, headers_, conditions_, hop_->credentials_sent);
        prepare_hop(current_, header_list_, options_, {}, true, *hop_);
        // Last: the hop may end (and this with it) before start returns.
        engine_.start(curl_, &hop_->pace, [this](int code) { hop_over(code); });
    }

private:
    void hop_over(int result_code)
    {
        const CURLcode code = hop_done(*hop_, static_cast<CURLcode>(result_code));
        count_connections(curl_, connections_);
        curl_slist_free_all(std::exchange(header_list_, nullptr));
        if (hop_ended(*hop_, code, result_)) {
            end();
            return;
        }
        std::optional<std::string> next = next_hop(current_, *hop_, hop_count_++, options_.max_redirects, result_);
        if (!next) {
            end();
            return;
        }
        go(std::move(*next));
    }

    void end()
    {
        const std::unique_ptr<FileStream> owned(this);
        curl_easy_cleanup(curl_);
        done_(std::move(result_));
    }

    TransferEngine& engine_;
    const SessionOptions& options_;
    std::atomic<long>& connections_;
    const Origin home_;
    const HeaderMap headers_;
    const HeaderMap conditions_;
    StreamSink& sink_;
    const std::function<void(TransferResult)> done_;
    CURL* const curl_;
    std::unique_ptr<Hop> hop_;  // the hop running; a new one for each, for its own pace
    curl_slist* header_list_ = nullptr;
    std::string current_;
    int hop_count_ = 0;  // hops ended before the current one
    TransferResult result_;
};

}  // namespace

// A document request's state while the network thread runs its first hop.
struct PendingDocument::State {
    State(const SessionOptions& session_options, TransferEngine& transfer_engine, std::atomic<long>& opened,
          std::string address, HeaderMap request_headers, std::string buffer)
        : options(session_options), engine(transfer_engine), connections(opened), url(std::move(address)),
          headers(std::move(request_headers)), sink(session_options.max_document_bytes, std::move(buffer))
    {
    }
    ~State()
    {
        curl_slist_free_all(header_list);
        if (curl != nullptr)
            curl_easy_cleanup(curl);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    const SessionOptions& options;
    TransferEngine& engine;
    std::atomic<long>& connections;
    std::string url;
    HeaderMap headers;
    DocumentSink sink;
    std::optional<Origin> home;
    std::chrono::steady_clock::time_point deadline;
    CURL* curl = nullptr;
    curl_slist* header_list = nullptr;
    Hop hop;
    std::string error;     // why the request could not start
    bool running = false;  // the first hop was handed to the network thread
    bool held = false;
    bool taken = false;
    std::mutex mutex;
    std::condition_variable ended_changed;
    bool ended = false;    // under mutex
    int code = CURLE_OK;   // under mutex, once ended
};

PendingDocument::PendingDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingDocument::PendingDocument(PendingDocument&&) noexcept = default;

PendingDocument& PendingDocument::operator=(PendingDocument&& other) noexcept
{
    if (this != &other) {
        PendingDocument gone(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

PendingDocument::~PendingDocument()
{
    if (!state_ || !state_->running || state_->taken)
        return;
    state_->sink.refused = true;
    release();
    std::unique_lock lock(state_->mutex);
    state_->ended_changed.wait(lock, [this] { return state_->ended; });
}

void PendingDocument::release(std::string buffer)
{
    if (state_ && state_->held) {
        // No byte of the body has reached the sink yet; the network thread sees the buffer once
        // the hold is let go.
        if (buffer.capacity() > 0) {
            state_->sink.body = std::move(buffer);
            state_->sink.body.clear();
        }
        state_->held = false;
        state_->hop.pace.release();
        state_->engine.wake();
    }
}

std::optional<DocumentResponse> PendingDocument::take()
{
    State& s = *state_;
    release();
    TransferResult result;
    if (!s.running) {
        result.error = s.error;
    } else {
        int code = CURLE_OK;
        {
            std::unique_lock lock(s.mutex);
            s.ended_changed.wait(lock, [&s] { return s.ended; });
            code = s.code;
        }
        count_connections(s.curl, s.connections);
        if (!hop_ended(s.hop, hop_done(s.hop, static_cast<CURLcode>(code)), result)) {
            // A redirect: the rest of the chain runs here.
            if (std::optional<std::string> next = next_hop(s.url, s.hop, 0, s.options.max_redirects, result)) {
                const HeaderMap no_conditions;
                const Chain chain{s.engine, s.options, s.connections, *s.home, s.headers, no_conditions, s.sink,
                                  s.deadline};
                result = follow(chain, s.curl, std::move(*next), 1);
            }
        }
    }
    s.taken = true;
    if (!result.complete)
        return std::nullopt;
    return DocumentResponse{s.sink.status, std::move(s.sink.body), std::move(s.sink.etag), std::move(s.sink.last_modified)};
}

Session::Session(SessionOptions options) : options_(std::move(options)), engine_(std::make_unique<TransferEngine>())
{
}

Session::~Session() = default;

TransferResult Session::stream(const std::string& url, const HeaderMap& headers, StreamSink& sink,
                               const HeaderMap& conditions) const
{
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<TransferResult> result;
    start_stream(url, headers, sink, conditions, [&](TransferResult r) {
        std::lock_guard lock(mutex);
        result = std::move(r);
        ended.notify_one();
    });
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return result.has_value(); });
    return std::move(*result);
}

void Session::start_stream(const std::string& url, const HeaderMap& headers, StreamSink& sink,
                           const HeaderMap& conditions, std::function<void(TransferResult)> done) const
{
    TransferResult failed;
    std::optional<Origin> home = origin_of(url);
    CURL* curl = home ? curl_easy_init() : nullptr;
    if (curl == nullptr) {
        failed.error = home ? "out of memory" : "malformed address";
        done(std::move(failed));
        return;
    }
    auto* chain = new FileStream(*engine_, options_, connections_opened_, std::move(*home), headers, conditions, sink,
                                 std::move(done), curl);
    chain->go(url);
}

std::optional<std::string> Session::fetch_document(const std::string& url) const
{
    std::optional<DocumentResponse> response = fetch_document(url, {});
    if (!response)
        return std::nullopt;
    return std::move(response->body);
}

std::optional<DocumentResponse> Session::fetch_document(const std::string& url, const HeaderMap& request_headers) const
{
    return start_document(url, request_headers).take();
}

PendingDocument Session::start_document(const std::string& url, const HeaderMap& request_headers, bool held,
                                        std::string buffer, RequestLane* lane) const
{
    auto state = std::make_unique<PendingDocument::State>(options_, *engine_, connections_opened_, url, request_headers,
                                                          std::move(buffer));
    PendingDocument::State& s = *state;
    s.home = origin_of(url);
    s.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.document_timeout_ms);
    if (!s.home) {
        s.error = "malformed address";
        return PendingDocument(std::move(state));
    }
    if (s.home->scheme != "https") {
        s.error = "not an https address";
        return PendingDocument(std::move(state));
    }
    s.curl = curl_easy_init();
    if (s.curl == nullptr) {
        s.error = "out of memory";
        return PendingDocument(std::move(state));
    }
    s.hop.curl = s.curl;
    s.hop.sink = &s.sink;
    s.header_list = hop_headers(*s.home, *s.home, s.headers, {}, s.hop.credentials_sent);
    prepare_hop(url, s.header_list, options_, s.deadline, false, s.hop);
    // Held: the first block of a body waits in libcurl, and the connection with it, until release.
    s.hop.pace.exempt();
    if (held) {
        s.held = true;
        s.hop.pace.hold();
    }
    s.running = true;
    engine_->start(s.curl, &s.hop.pace, [&s](int code) {
        std::lock_guard lock(s.mutex);
        s.code = code;
        s.ended = true;
        s.ended_changed.notify_all();
    }, lane);
    return PendingDocument(std::move(state));
}

void Session::set_file_speed_limit(std::int64_t bytes_per_second)
{
    // A share paced below the stall limit would fail its transfer as stalled.
    engine_->set_receive_limit(bytes_per_second, 2 * static_cast<std::int64_t>(options_.min_file_speed));
}

}  // namespace venquil::net
