#include "downloads/file_transfer.h"

#include "downloads/parted_fetch.h"
#include "downloads/part_file.h"
#include "downloads/resume_index.h"
#include "downloads/retry_policy.h"
#include "platform/owned_file.h"
#include "net/http_session.h"
#include "net/response_checks.h"
#include "token/token_store.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <random>
#include <thread>

namespace venquil::downloads {

// What the next request of a transfer asks for, learnt from the index or from an earlier attempt.
struct FileTransfer::Offer {
    // Resume: the validator of the bytes in the temporary file (a strong ETag, or else the
    // Last-Modified date) and the whole file's size. Empty: the file cannot be resumed.
    std::string if_range;
    std::string etag;
    std::string last_modified;
    std::uint64_t total = 0;
    // The finished file on disk is as we wrote it: ask whether it is still current.
    bool conditional = false;
    std::uint64_t whole_size = 0;
    // Fetched in parts: the temporary file has the full size, and these ranges are written.
    bool in_parts = false;
    ByteRanges written;

    bool range_resumable() const { return !if_range.empty() && total > 0; }

    // The index entry of file, a temporary file that a later attempt or run may resume.
    ResumeEntry partial_entry(const QString& save_path, const std::string& url, const PartFile& file) const
    {
        ResumeEntry entry;
        entry.save_path = save_path;
        entry.url = url;
        entry.etag = etag;
        entry.last_modified = last_modified;
        entry.total_size = total;
        entry.part_path = file.temporary_path();
        entry.in_parts = in_parts;
        entry.written = written.ranges();
        return entry;
    }
};

// What the attempts of one transfer carry from one to the next.
struct FileTransfer::Retry {
    int attempt = 1;
    int idle_failures = 0;  // failed attempts in a row that brought no bytes
    std::chrono::steady_clock::duration silence{};  // in attempts, since the last new byte
};

// The file's addresses as the attempts go through them. A round asks each address once, from
// the one that last served the file, and moves on at once after a failure that the next host
// may not share; only a round that every address failed waits before the next.
struct FileTransfer::Route {
    explicit Route(const std::vector<std::string>& addresses) : urls(addresses) {}

    const std::string& url() const { return urls[current]; }
    // After a failed attempt that wrote written bytes: true when the next address is asked at once.
    bool move_on(const AttemptFailure& failure, bool may_pass, std::uint64_t written)
    {
        round_may_pass = round_may_pass || may_pass;
        round_written = std::max(round_written, written);
        if (!another_host_may_serve(failure) || tried >= urls.size())
            return false;
        current = (current + 1) % urls.size();
        ++tried;
        return true;
    }
    void new_round()
    {
        current = served;
        tried = 1;
        round_may_pass = false;
        round_written = 0;
    }

    const std::vector<std::string>& urls;
    std::size_t current = 0;
    std::size_t served = 0;       // the address that last answered with the file (or its rest)
    std::size_t tried = 1;        // addresses asked in this round
    bool round_may_pass = false;  // a failure of this round may pass with time
    std::uint64_t round_written = 0;  // the most bytes an attempt of this round added
};

// Receives one attempt's response: refuses what is not the file (or the rest of it), writes the
// body to the temporary file and reports every chunk to the batch. The temporary file and the
// offer outlive the attempt. Its calls run on the network thread while the transfer's own
// waits in Session::stream: they write to the page cache, take the batch's lock only for sums
// and never wait for the UI.
class FileTransfer::Attempt final : public net::StreamSink {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    Attempt(PartFile& file, Offer& offer, TransferReport& report, ResumeIndex& index, const std::string& url,
            const QString& save_path, int attempt, const Clock& clock)
        : file_(file),
          offer_(offer),
          report_(report),
          index_(index),
          url_(url),
          save_path_(save_path),
          attempt_(attempt),
          clock_(clock),
          last_byte_(clock())
    {
        if (offer_.range_resumable() && file_.is_open()) {
            const qint64 on_disk = file_.size();
            if (on_disk > 0 && static_cast<std::uint64_t>(on_disk) < offer_.total)
                from_ = static_cast<std::uint64_t>(on_disk);
        }
    }

    net::HeaderMap conditions() const;
    bool on_response(const net::Response& response) override;
    // Asked also while no data arrives, so that a cancel stops an idle transfer too.
    bool keep_going() override { return !report_.stop_requested(); }
    bool on_chunk(const char* data, std::size_t size) override;

    // The body arrived and the temporary file holds the whole file.
    bool whole(const net::TransferResult& result) const
    {
        if (!result.complete || !accepted_)
            return false;
        return expected_ == 0 || static_cast<std::uint64_t>(file_.size()) == expected_;
    }
    // Bytes this attempt added to the temporary file.
    std::uint64_t written() const { return written_; }
    // The answer was taken as the file or its rest.
    bool accepted() const { return accepted_; }
    // No whole body that this attempt took from its first byte failed to begin as a PDF.
    bool looks_like_pdf() const { return !checking_head_; }
    // How long the attempt went on after its last new byte (or its start).
    std::chrono::steady_clock::duration silence() const { return clock_() - last_byte_; }

    // The parts of the file are written in place now.
    void took_parts(const PartsOutcome& parts);
    int number() const { return attempt_; }

    bool unauthorized = false;
    bool not_modified = false;
    bool go_parts = false;  // the answer allows parts: its connections take the file from here
    std::string retry_after;
    AttemptFailure failure;

private:
    bool whole_body(const net::Response& response);
    bool accept_rest(const net::Response& response);
    bool accept_whole(const net::Response& response);
    bool start_over();
    // Takes the first bytes of a whole body; false once they cannot be a PDF file's.
    bool check_head(const char* data, std::size_t size);
    // Written now, not at the end: closing the program ends the process at once.
    void remember_partial() { index_.put(offer_.partial_entry(save_path_, url_, file_)); }

    PartFile& file_;
    Offer& offer_;
    TransferReport& report_;
    ResumeIndex& index_;
    const std::string& url_;
    const QString& save_path_;
    const int attempt_;
    const Clock& clock_;
    std::chrono::steady_clock::time_point last_byte_;  // written on the transfer's thread only
    std::uint64_t from_ = 0;      // the Range asked for starts here (0: none)
    bool accepted_ = false;       // this attempt's answer is (the rest of) the file
    std::uint64_t expected_ = 0;  // the size the temporary file must reach; 0: unknown
    std::uint64_t written_ = 0;
    bool checking_head_ = false;  // a whole body whose PDF header has not been seen yet
    std::string head_;            // its first bytes meanwhile
};

net::HeaderMap FileTransfer::Attempt::conditions() const
{
    net::HeaderMap headers;
    if (from_ > 0) {
        headers["Range"] = "bytes=" + std::to_string(from_) + "-";
        headers["If-Range"] = offer_.if_range;
    } else if (offer_.conditional) {
        if (!offer_.etag.empty())
            headers["If-None-Match"] = offer_.etag;
        if (!offer_.last_modified.empty())
            headers["If-Modified-Since"] = offer_.last_modified;
    }
    return headers;
}

bool FileTransfer::Attempt::on_response(const net::Response& response)
{
    // The token path is only for a refusal by the origin the token went to; a 401 from any
    // other host is an ordinary failure.
    if (response.status == 401 && response.credentials_sent) {
        unauthorized = true;
        return false;
    }
    if (response.status == 304 && offer_.conditional && from_ == 0) {
        not_modified = true;
        return true;
    }
    retry_after = response.retry_after;
    if (response.status == 206 && from_ > 0)
        return accept_rest(response);
    if (response.status == 416 && from_ > 0) {
        // The server cannot serve the rest: start over.
        failure.bad_range = true;
        return start_over();
    }
    // Only a whole 200 answer is a file: an error page, a part of a file that was never asked
    // for (206) or a body whose end cannot be told for sure is refused before anything is
    // written.
    if (response.status != 200) {
        failure.status = response.status;
        return false;
    }
    if (!whole_body(response))
        return false;
    return accept_whole(response);
}

bool FileTransfer::Attempt::on_chunk(const char* data, std::size_t size)
{
    if (not_modified || report_.stop_requested())
        return false;
    if (checking_head_ && !check_head(data, size)) {
        // Not the file: an error or login page with status 200. Nothing of it is kept.
        failure.not_pdf = true;
        offer_ = Offer();
        return false;
    }
    if (!file_.write(data, size)) {
        failure.local = file_.disk_full() ? LocalFailure::disk_full : LocalFailure::write_failed;
        return false;
    }
    written_ += size;
    last_byte_ = clock_();
    report_.chunk(size);
    return true;
}

// Encoded bodies are refused rather than decoded: no encoding is asked for, and a compressed
// body would make the announced length and the progress figures those of the wire, not of the
// file. A body ended by the connection's close cannot be told from one cut short: libcurl does
// not tell whether the TLS close_notify came.
bool FileTransfer::Attempt::whole_body(const net::Response& response)
{
    if (response.ambiguous_length || response.close_delimited
        || (!response.content_encoding.empty() && response.content_encoding != "identity")) {
        failure.refused = true;
        return false;
    }
    return true;
}

namespace {

// Whether a 206 names the version of the first answer: it carries the validator the bytes on
// disk are known by (a server that ignores If-Range may send the rest of another version, and
// one that names none proves nothing), and no other validator of its own that differs.
bool same_version(const net::Response& response, const std::string& etag, const std::string& last_modified,
                  const std::string& if_range)
{
    const bool by_etag = !etag.empty() && if_range == etag;
    const bool named =
        by_etag ? response.etag == etag : !last_modified.empty() && response.last_modified == last_modified;
    return named && (response.etag.empty() || response.etag == etag)
        && (response.last_modified.empty() || response.last_modified == last_modified);
}

// Why the file may not go to save_path (LocalFailure::none: it may). Nothing but a regular
// file is ever replaced: renaming over a FIFO or a device node (as root, /dev/full) would
// replace the node. A path read back from a state file must be one the program would have
// chosen, and replaces only a PDF: a tampered file must not steer a write anywhere else.
LocalFailure unusable_target(const QString& save_path, bool stored)
{
    const QString path = QDir::fromNativeSeparators(save_path);
    const QFileInfo target(save_path);
    if (stored
        && (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path || target.fileName().isEmpty()
            || !QFileInfo(target.absolutePath()).isDir()))
        return LocalFailure::bad_path;
    if (!target.exists())
        return LocalFailure::none;
    if (!target.isFile())
        return LocalFailure::not_a_file;
    if (stored) {
        const std::optional<std::string> head = platform::read_regular_file(platform_path(save_path), net::kPdfHeaderWithin);
        if (!head || head->find("%PDF-") == std::string::npos)
            return LocalFailure::not_a_pdf;
    }
    return LocalFailure::none;
}

}  // namespace

// A 206 is the rest of our file only when it starts where the temporary file ends, belongs to
// a file of the size we know and names the version of the first answer; anything else starts
// over.
bool FileTransfer::Attempt::accept_rest(const net::Response& response)
{
    const std::optional<net::ContentRange> range = net::parse_content_range(response.content_range);
    if (!range || range->first != from_ || range->total != offer_.total || range->last + 1 != offer_.total
        || !same_version(response, offer_.etag, offer_.last_modified, offer_.if_range) || !whole_body(response)
        || response.content_length != offer_.total - from_) {
        failure.bad_range = true;
        return start_over();
    }
    accepted_ = true;
    expected_ = offer_.total;
    report_.sizes(from_, offer_.total, attempt_);
    remember_partial();
    return true;
}

bool FileTransfer::Attempt::accept_whole(const net::Response& response)
{
    const std::uint64_t length = response.content_length.value_or(0);
    if (file_.is_open()) {
        // A 200 to a range request, or after an attempt that cannot be resumed: the file starts
        // over, and its bytes leave the batch's figures.
        if (!file_.restart()) {
            failure.local = LocalFailure::write_failed;
            return false;
        }
    } else if (!file_.open()) {
        failure.local = LocalFailure::folder_unwritable;
        return false;
    }
    report_.sizes(0, length, attempt_);
    accepted_ = true;
    expected_ = length;
    checking_head_ = true;
    head_.clear();

    // Only a file whose bytes can be named (a strong ETag, or else a date) and whose server
    // takes ranges can be resumed.
    offer_ = Offer();
    offer_.etag = response.etag;
    offer_.last_modified = response.last_modified;
    const bool ranges = response.accept_ranges != "none" && length > 0;
    if (ranges && net::is_strong_etag(response.etag))
        offer_.if_range = response.etag;
    else if (ranges && !response.last_modified.empty())
        offer_.if_range = response.last_modified;
    offer_.total = length;
    if (offer_.range_resumable() && offer_.if_range == offer_.etag && parts_worthwhile(response, length)) {
        if (!file_.allocate(length)) {
            failure.local = file_.disk_full() ? LocalFailure::disk_full : LocalFailure::write_failed;
            return false;
        }
        offer_.in_parts = true;
        go_parts = true;
        remember_partial();
        return false;
    }
    if (offer_.range_resumable()) {
        remember_partial();
    } else {
        // Named while it is written, so that a run closed meanwhile does not leave it for good.
        ResumeEntry entry;
        entry.save_path = save_path_;
        entry.total_size = length;
        mark_abandoned_part(entry, file_.temporary_path());
        index_.put(std::move(entry));
    }
    return true;
}

bool FileTransfer::Attempt::check_head(const char* data, std::size_t size)
{
    head_.append(data, std::min(size, net::kPdfHeaderWithin - head_.size()));
    if (head_.find("%PDF-") != std::string::npos) {
        checking_head_ = false;
        head_.clear();
        return true;
    }
    return head_.size() < net::kPdfHeaderWithin;
}

void FileTransfer::Attempt::took_parts(const PartsOutcome& parts)
{
    unauthorized = parts.end == PartsOutcome::End::unauthorized;
    accepted_ = true;
    written_ = parts.added;
    if (parts.added > 0)
        last_byte_ = clock_();
    retry_after = parts.retry_after;
    if (parts.end == PartsOutcome::End::start_over) {
        failure.bad_range = true;
        start_over();
    } else {
        failure = parts.failure;
    }
}

bool FileTransfer::Attempt::start_over()
{
    from_ = 0;
    offer_.if_range.clear();
    offer_.in_parts = false;
    offer_.written = ByteRanges();
    if (file_.is_open())
        file_.restart();
    report_.restarted();
    return false;
}

FileTransfer::FileTransfer(const net::Session& session, token::TokenStore& tokens, ResumeIndex& index,
                           const TransferOptions& options, TransferSlots* connections)
    : session_(session),
      tokens_(tokens),
      index_(index),
      options_(options),
      connections_(connections),
      clock_(options.clock ? options.clock : [] { return std::chrono::steady_clock::now(); })
{
}

TransferOutcome FileTransfer::run(const std::vector<std::string>& urls, const QString& save_path,
                                  TransferReport& report) const
{
    if (const LocalFailure refused = unusable_target(save_path, report.stored_path()); refused != LocalFailure::none) {
        AttemptFailure failure;
        failure.local = refused;
        return {TransferOutcome::End::failed, classify(failure).reason, 1};
    }
    return attempts(urls, save_path, report);
}

// A file that has brought nothing new for kMaxSilence in all its attempts is given up as stalled.
FailureReason FileTransfer::judge(const Attempt& attempt, Retry& retry) const
{
    retry.silence += attempt.silence();
    if (retry.silence >= kMaxSilence)
        return {{Failure::timeout}, false};
    return classify(attempt.failure);
}

TransferOutcome FileTransfer::attempts(const std::vector<std::string>& urls, const QString& save_path,
                                       TransferReport& report) const
{
    const std::string& url = urls.front();  // names the file in the index
    PartFile file(save_path, options_.before_write);
    Offer offer = offer_from_index(url, save_path, file);
    Retry retry;
    Route route(urls);
    FailureReason why;
    bool unauthorized = false;
    for (;; ++retry.attempt) {
        Attempt attempt(file, offer, report, index_, url, save_path, retry.attempt, clock_);
        // A file fetched in parts goes on in parts; a whole answer may begin them.
        const bool in_parts = offer.in_parts && file.is_open();
        if (!in_parts) {
            // The token goes with every address: each is the service's own, and the session
            // sends it to the address's origin only.
            const net::TransferResult result =
                session_.stream(route.url(), tokens_.headers(), attempt, attempt.conditions());
            // The file on disk is the current one: nothing was written.
            if (attempt.not_modified && result.complete)
                return {TransferOutcome::End::up_to_date, {}, retry.attempt, offer.whole_size};
            if (!attempt.unauthorized && put_in_place(attempt, result, file, offer, url, save_path, report))
                return {TransferOutcome::End::saved, {}, retry.attempt};
        }
        if ((in_parts || attempt.go_parts) && parts_in_place(attempt, urls, route.current, file, offer, report, url, save_path))
            return {TransferOutcome::End::saved, {}, retry.attempt};
        if (attempt.unauthorized) {
            unauthorized = true;
            break;
        }
        if (attempt.accepted())
            route.served = route.current;
        why = judge(attempt, retry);
        if (!why.retry && !another_host_may_serve(attempt.failure))
            break;
        if (retry.attempt >= kMaxAttempts || report.stop_requested() || retry.silence >= kMaxSilence)
            break;
        // A 206 that cannot continue the file (another version there) has started it over:
        // the same address is asked for all of it at once.
        if (attempt.failure.bad_range || route.move_on(attempt.failure, why.retry, attempt.written())) {
            report.in_attempt(retry.attempt + 1, false);
            continue;
        }
        const std::optional<std::chrono::milliseconds> delay =
            route.round_may_pass ? next_wait(attempt, route.round_written, offer, retry) : std::nullopt;
        if (!delay || !wait_for_attempt(retry.attempt + 1, *delay, report))
            break;
        route.new_round();
    }
    leave(file, offer, url, save_path, report);
    if (unauthorized)
        return {TransferOutcome::End::unauthorized, {Failure::token_refused}, retry.attempt};
    // A file that came whole counts as done even when the cancel came too late to stop it.
    if (report.stop_requested())
        return {TransferOutcome::End::cancelled, {}, retry.attempt};
    return {TransferOutcome::End::failed, why.reason, retry.attempt};
}

bool FileTransfer::put_in_place(Attempt& attempt, const net::TransferResult& result, PartFile& file, Offer& offer,
                                const std::string& url, const QString& save_path, const TransferReport& report) const
{
    // A body shorter than its Content-Length, a broken or stalled connection, or a failed
    // write leaves the attempt incomplete; only a whole file replaces the target.
    if (attempt.whole(result)) {
        // A body shorter than the PDF header's reach that never showed it.
        if (!attempt.looks_like_pdf()) {
            attempt.failure.not_pdf = true;
            offer = Offer();
        } else if (const LocalFailure failed = commit(file, save_path, report); failed == LocalFailure::none) {
            remember_finished(url, save_path, offer);
            return true;
        } else {
            attempt.failure.local = failed;
            // Refused, the target stays as it is and nothing is kept to go on from.
            if (failed != LocalFailure::write_failed)
                offer = Offer();
        }
    }
    attempt.failure.network = result.failure;
    attempt.failure.responded = result.responded;
    return false;
}

bool FileTransfer::parts_in_place(Attempt& attempt, const std::vector<std::string>& urls, std::size_t first,
                                  PartFile& file, Offer& offer, TransferReport& report, const std::string& url,
                                  const QString& save_path) const
{
    PartedFetch::File parts{offer.etag, offer.total, offer.written};
    report.sizes(parts.written.covered(), parts.total, attempt.number());
    // Written now, not at the end: closing the program ends the process at once.
    const auto remember = [&](const ByteRanges& written) {
        offer.written = written;
        index_.put(offer.partial_entry(save_path, url, file));
    };
    PartedFetch fetch(session_, tokens_.headers(), file, report, connections_, remember);
    const PartsOutcome outcome = fetch.run(urls, first, parts);
    offer.written = parts.written;
    attempt.took_parts(outcome);
    if (outcome.end != PartsOutcome::End::whole)
        return false;
    // Verified as a whole answer is: its size, and a PDF header at its head.
    attempt.failure = {};
    if (static_cast<std::uint64_t>(file.size()) != offer.total
        || !file.head(net::kPdfHeaderWithin).contains(QByteArrayLiteral("%PDF-"))) {
        attempt.failure.not_pdf = true;
        offer = Offer();
        return false;
    }
    if (const LocalFailure failed = commit(file, save_path, report); failed != LocalFailure::none) {
        attempt.failure.local = failed;
        // Refused, the target stays as it is and nothing is kept to go on from.
        if (failed != LocalFailure::write_failed)
            offer = Offer();
        return false;
    }
    remember_finished(url, save_path, offer);
    return true;
}

LocalFailure FileTransfer::commit(PartFile& file, const QString& save_path, const TransferReport& report) const
{
    // Looked at again now: what is at the path when the file is put there counts.
    const LocalFailure refused = unusable_target(save_path, report.stored_path());
    if (refused != LocalFailure::none)
        return refused;
    return file.commit() ? LocalFailure::none : LocalFailure::write_failed;
}

bool FileTransfer::wait_for_attempt(int attempt, std::chrono::milliseconds delay, TransferReport& report) const
{
    report.in_attempt(attempt, true);
    const bool go_on = wait_before_retry(delay, report);
    report.in_attempt(attempt, false);
    return go_on;
}

std::optional<std::chrono::milliseconds> FileTransfer::next_wait(const Attempt& attempt, std::uint64_t written,
                                                                 const Offer& offer, Retry& retry) const
{
    // A round in which an attempt moved a resumable file on by a chunk or more shows a server
    // serving: the next round follows at once and the backoff starts afresh. Failures that
    // bring nothing wait ever longer.
    if (written >= net::kChunkSize && offer.range_resumable()) {
        retry.idle_failures = 0;
        return std::chrono::milliseconds(0);
    }
    thread_local std::mt19937 random(std::random_device{}());
    return retry_delay(++retry.idle_failures, parse_retry_after(attempt.retry_after, std::chrono::system_clock::now()),
                       std::uniform_real_distribution<double>(0.0, 1.0)(random));
}

FileTransfer::Offer FileTransfer::offer_from_index(const std::string& url, const QString& save_path,
                                                   PartFile& part) const
{
    Offer offer;
    const std::optional<ResumeEntry> entry = index_.find(save_path, url);
    if (!entry)
        return offer;
    if (entry->complete) {
        // Only a file that is still exactly as we wrote it may be kept on a 304.
        const QFileInfo file(save_path);
        if (file.isFile() && static_cast<std::uint64_t>(file.size()) == entry->total_size
            && file.lastModified().toMSecsSinceEpoch() == entry->modified_ms) {
            offer.conditional = true;
            offer.whole_size = entry->total_size;
            offer.etag = entry->etag;
            offer.last_modified = entry->last_modified;
        }
        return offer;
    }
    const qint64 size = QFileInfo(entry->part_path).size();
    // A file in parts has its full size; only the ranges recorded as written, within it, are
    // kept, and only of a file that a strong ETag names.
    if (entry->in_parts) {
        const bool fits = net::is_strong_etag(entry->etag) && static_cast<std::uint64_t>(size) == entry->total_size
            && (entry->bytes_on_disk == 0 || entry->bytes_on_disk == entry->total_size);
        if (!fits || !part.adopt(entry->part_path, true))
            return offer;
        offer.etag = entry->etag;
        offer.last_modified = entry->last_modified;
        offer.if_range = entry->etag;
        offer.total = entry->total_size;
        offer.in_parts = true;
        offer.written = ByteRanges::within(entry->written, entry->total_size);
        return offer;
    }
    // A temporary file is trusted only at a size the entry allows: no more than the file, and
    // what was recorded when the transfer ended, if it ended.
    const bool fits = size > 0 && static_cast<std::uint64_t>(size) <= entry->total_size
        && (entry->bytes_on_disk == 0 || entry->bytes_on_disk == static_cast<std::uint64_t>(size));
    if (!fits || !part.adopt(entry->part_path))
        return offer;
    offer.etag = entry->etag;
    offer.last_modified = entry->last_modified;
    offer.if_range = net::is_strong_etag(entry->etag) ? entry->etag : entry->last_modified;
    offer.total = entry->total_size;
    return offer;
}

bool FileTransfer::wait_before_retry(std::chrono::milliseconds delay, const TransferReport& report) const
{
    if (options_.wait)
        return options_.wait(delay) && !report.stop_requested();
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!report.stop_requested()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
    }
    return false;
}

void FileTransfer::remember_finished(const std::string& url, const QString& save_path, const Offer& offer) const
{
    if (offer.etag.empty() && offer.last_modified.empty()) {
        index_.remove(save_path);
        return;
    }
    const QFileInfo written(save_path);
    ResumeEntry entry;
    entry.save_path = save_path;
    entry.url = url;
    entry.etag = offer.etag;
    entry.last_modified = offer.last_modified;
    entry.total_size = static_cast<std::uint64_t>(written.size());
    entry.complete = true;
    entry.modified_ms = written.lastModified().toMSecsSinceEpoch();
    index_.put(std::move(entry));
}

void FileTransfer::leave(PartFile& file, const Offer& offer, const std::string& url, const QString& save_path,
                         TransferReport& report) const
{
    if (offer.range_resumable() && file.is_open() && file.size() > 0) {
        ResumeEntry entry = offer.partial_entry(save_path, url, file);
        entry.bytes_on_disk = static_cast<std::uint64_t>(file.size());
        file.keep();
        index_.put(std::move(entry));
    } else {
        file.discard();
        if (!offer.conditional)
            index_.remove(save_path);
        // Nothing is kept to continue from.
        report.restarted();
    }
}

}  // namespace venquil::downloads
