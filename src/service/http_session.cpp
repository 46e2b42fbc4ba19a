#include "service/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <charconv>
#include <mutex>
#include <string_view>

namespace venquil::service {

namespace {

std::once_flag g_curl_init;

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

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// State of one request (one hop of a redirect chain).
struct Hop {
    CURL* curl = nullptr;
    StreamSink* sink = nullptr;
    std::optional<std::string> content_length;
    std::optional<std::string> location;
    long status = 0;
    bool redirect = false;   // this answer is a redirect: its body is discarded
    bool delivered = false;  // the sink has been told of the response
    bool stopped = false;
    // Body bytes gathered for the next chunk, and when a chunk last went to the sink.
    std::string pending;
    std::chrono::steady_clock::time_point last_chunk;
    std::chrono::milliseconds hold{0};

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

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* hop = static_cast<Hop*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a 1xx): forget the previous one's headers.
        hop->content_length.reset();
        hop->location.reset();
        return bytes;
    }
    const std::string_view content = trim(line);
    if (content.empty()) {
        long status = 0;
        curl_easy_getinfo(hop->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200)
            return bytes;
        hop->status = status;
        hop->redirect = is_redirect(status) && hop->location.has_value();
        if (!hop->redirect) {
            hop->delivered = true;
            if (!hop->sink->on_response(status, hop->content_length)) {
                hop->stopped = true;
                return 0;
            }
        }
        return bytes;
    }
    const auto colon = content.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view name = trim(content.substr(0, colon));
        const std::string_view value = trim(content.substr(colon + 1));
        if (iequals(name, "Content-Length"))
            hop->content_length = std::string(value);
        else if (iequals(name, "Location"))
            hop->location = std::string(value);
    }
    return bytes;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* hop = static_cast<Hop*>(user);
    const size_t bytes = size * count;
    if (hop->redirect)
        return bytes;
    if (!hop->delivered)
        return 0;  // a body without a header block: nothing sane to do with it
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

// Called by libcurl while a transfer runs, also when no data arrives (about once a second):
// gathered bytes that have waited long enough are passed on even while the connection is idle.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* hop = static_cast<Hop*>(user);
    if (!hop->delivered || hop->redirect || hop->pending.empty())
        return 0;
    if (std::chrono::steady_clock::now() - hop->last_chunk < hop->hold)
        return 0;
    return hop->pass_on_pending() ? 0 : 1;
}

class DocumentSink final : public StreamSink {
public:
    explicit DocumentSink(std::size_t limit) : limit_(limit) {}
    bool on_response(long, const std::optional<std::string>& content_length) override
    {
        // Catalog documents run to several MB: one buffer of the announced size (within the
        // limit), with a little room past the end for readers that scan in wide blocks.
        if (content_length) {
            std::size_t announced = 0;
            const char* end = content_length->data() + content_length->size();
            if (std::from_chars(content_length->data(), end, announced).ptr == end && announced <= limit_)
                body.reserve(announced + kReadSlack);
        }
        return true;
    }
    bool on_chunk(const char* data, std::size_t size) override
    {
        if (body.size() + size > limit_)
            return false;
        body.append(data, size);
        return true;
    }
    std::string body;

private:
    static constexpr std::size_t kReadSlack = 64;
    std::size_t limit_;
};

}  // namespace

struct Session::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Shared*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<Shared*>(user)->locks[data].unlock();
    }
};

Session::Session(SessionOptions options) : options_(std::move(options)), shared_(std::make_unique<Shared>())
{
    std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    shared_->share = curl_share_init();
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    // TLS sessions are not shared: with this libcurl (7.88) and OpenSSL, one SSL_SESSION used
    // by connections on several threads at once is read while another thread changes or frees
    // it (a data race, seen under ThreadSanitizer). Shared connections already spare the
    // handshake wherever a connection can be reused.
}

Session::~Session()
{
    curl_share_cleanup(shared_->share);
}

TransferResult Session::stream(const std::string& url, const HeaderMap& headers, StreamSink& sink) const
{
    TransferResult result;
    const std::optional<Origin> home = origin_of(url);
    if (!home) {
        result.error = "malformed address";
        return result;
    }

    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.error = "out of memory";
        return result;
    }

    std::string current = url;
    for (int hop_count = 0;; ++hop_count) {
        const std::optional<Origin> here = origin_of(current);
        // Only https is spoken, also after a redirect.
        if (!here || here->scheme != "https") {
            result.error = "not an https address";
            break;
        }

        // The extra headers (the access token) go to the file address's own origin only.
        curl_slist* header_list = nullptr;
        if (*here == *home) {
            for (const auto& [name, value] : headers)
                header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
        }

        Hop hop;
        hop.curl = curl;
        hop.sink = &sink;
        hop.hold = options_.chunk_hold;
        hop.last_chunk = std::chrono::steady_clock::now();
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
        curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options_.ca_file.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options_.connect_timeout_ms);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options_.stall_timeout_s);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkSize));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

        const CURLcode code = curl_easy_perform(curl);
        // What arrived is passed on also when the transfer then failed.
        if (hop.delivered && !hop.stopped)
            hop.pass_on_pending();
        long new_connections = 0;
        if (curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &new_connections) == CURLE_OK)
            connections_opened_ += new_connections;
        curl_slist_free_all(header_list);

        result.status = hop.status;
        result.responded = hop.delivered;
        result.stopped = hop.stopped;
        if (code != CURLE_OK || hop.stopped) {
            // A sink that refuses the last chunk stops the transfer like one that refuses any other.
            result.error = curl_easy_strerror(code != CURLE_OK ? code : CURLE_WRITE_ERROR);
            break;
        }
        if (!hop.redirect) {
            result.complete = hop.delivered;
            if (!hop.delivered)
                result.error = "no response";
            break;
        }
        if (hop_count >= options_.max_redirects) {
            result.error = "too many redirects";
            break;
        }
        const std::optional<std::string> next = resolve_location(current, *hop.location);
        if (!next) {
            result.error = "malformed redirect";
            break;
        }
        current = *next;
    }
    curl_easy_cleanup(curl);
    return result;
}

std::optional<std::string> Session::fetch_document(const std::string& url) const
{
    DocumentSink sink(options_.max_document_bytes);
    const TransferResult result = stream(url, {}, sink);
    if (!result.complete)
        return std::nullopt;
    return std::move(sink.body);
}

}  // namespace venquil::service
