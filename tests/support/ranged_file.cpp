/*
 * Builds the bytes of an HTTP answer for each request from the file's current body, its validators
 * and the faults a test has queued. The server calls the function from responder(), which runs
 * answer(): it records the header block, takes at most one matching fault, then settles on the
 * fault's own status, 304, 416, 206 or 200, in that order. The setters and answer() share one
 * mutex, so each request sees one consistent state. The responder holds a pointer to its
 * RangedFile, which must therefore outlive the server's use of it.
 */
#include "ranged_file.h"

#include <algorithm>
#include <cctype>

namespace venquil::test {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

void RangedFile::add_fault(Fault fault)
{
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

void RangedFile::clear_faults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void RangedFile::change(std::string body, std::string etag, std::string last_modified)
{
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    etag_ = std::move(etag);
    last_modified_ = std::move(last_modified);
}

void RangedFile::set_etag(std::string etag)
{
    std::lock_guard lock(mutex_);
    etag_ = std::move(etag);
}

void RangedFile::set_last_modified(std::string last_modified)
{
    std::lock_guard lock(mutex_);
    last_modified_ = std::move(last_modified);
}

void RangedFile::set_ranges(bool ranges)
{
    std::lock_guard lock(mutex_);
    ranges_ = ranges;
    // Also undoes ignore_ranges(), so that "Accept-Ranges: none" is really sent when ranges is
    // false.
    advertise_ = true;
}

void RangedFile::set_if_range(bool honoured)
{
    std::lock_guard lock(mutex_);
    if_range_ = honoured;
}

void RangedFile::ignore_ranges()
{
    std::lock_guard lock(mutex_);
    ranges_ = false;
    advertise_ = false;
}

RawTlsServer::Responder RangedFile::responder()
{
    return [this](const std::string& head) { return answer(head); };
}

std::vector<std::string> RangedFile::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::uint64_t RangedFile::body_bytes_sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

// The line break in front of the name keeps "Range" from matching inside "If-Range". Lowering a
// copy keeps every offset, so the value is cut from the original text with its case intact. A
// header with nothing after the colon gives start equal to end, and so an empty string.
std::string RangedFile::header(const std::string& head, const std::string& name)
{
    const std::string wanted = "\r\n" + lower(name) + ":";
    const std::string low = lower(head);
    const auto at = low.find(wanted);
    if (at == std::string::npos)
        return {};
    const auto start = head.find_first_not_of(' ', at + wanted.size());
    const auto end = head.find("\r\n", at + wanted.size());
    return start == std::string::npos || start >= end ? std::string() : head.substr(start, end - start);
}

RawTlsServer::Answer RangedFile::answer(const std::string& head)
{
    std::lock_guard lock(mutex_);
    requests_.push_back(head);
    const std::string range = header(head, "Range");
    const std::optional<std::uint64_t> asked_from = range.rfind("bytes=", 0) == 0
        ? std::optional<std::uint64_t>(std::stoull(range.substr(6)))
        : std::nullopt;
    Fault fault;
    // The first fault in queue order that fits is taken. One with range_from never fits a request
    // without a range, and waits in the queue while later faults may overtake it.
    const auto applies = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
        return !f.range_from || f.range_from == asked_from;
    });
    if (applies != faults_.end()) {
        // Copied first, because erase() destroys the element the iterator points to.
        fault = *applies;
        if (!applies->stays)
            faults_.erase(applies);
    }
    RawTlsServer::Answer out;
    out.ending = RawTlsServer::Ending::keep_alive;
    const std::string validators = (etag_.empty() ? "" : "ETag: " + etag_ + "\r\n")
        + (last_modified_.empty() ? "" : "Last-Modified: " + last_modified_ + "\r\n");
    if (!fault.status_line.empty()) {
        out.pieces.push_back(fault.status_line + "\r\n" + fault.extra_headers + "Content-Length: 0\r\n\r\n");
        return out;
    }

    const std::string if_none_match = header(head, "If-None-Match");
    const std::string if_modified_since = header(head, "If-Modified-Since");
    // The date counts only when no If-None-Match was sent, so a changed ETag wins over an
    // unchanged date.
    if ((!if_none_match.empty() && if_none_match == etag_)
        || (if_none_match.empty() && !if_modified_since.empty() && if_modified_since == last_modified_)) {
        out.pieces.push_back("HTTP/1.1 304 Not Modified\r\n" + validators + "\r\n");
        return out;
    }

    std::uint64_t from = 0;
    std::uint64_t until = body_.size();  // the answer's end: the file's, or that of a range a-b
    bool ranged = false;
    const std::string if_range = header(head, "If-Range");
    // An If-Range that matches neither validator leaves ranged false, and the whole file goes out
    // with a 200.
    if (ranges_ && asked_from && (if_range.empty() || !if_range_ || if_range == etag_ || if_range == last_modified_)) {
        ranged = true;
        from = *asked_from;
        // "bytes=100-199" gives last "199" and until 200, one past the end; "bytes=100-" leaves
        // last empty and until at the file's size.
        const std::string last = range.substr(range.find('-') + 1);
        if (!last.empty())
            until = std::min<std::uint64_t>(until, std::stoull(last) + 1);
        if (from >= body_.size()) {
            out.pieces.push_back("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */"
                                 + std::to_string(body_.size()) + "\r\nContent-Length: 0\r\n\r\n");
            return out;
        }
    }
    const std::uint64_t size = body_.size();
    std::string headers = validators;
    if (advertise_)
        headers += ranges_ ? "Accept-Ranges: bytes\r\n" : "Accept-Ranges: none\r\n";
    std::string status = "HTTP/1.1 200 OK\r\n";
    // A range that covers the whole file, such as "bytes=0-", is answered with 200. For
    // "bytes=100-199" of 1000 bytes the header reads "bytes 100-199/1000".
    if (from > 0 || (ranged && until < size)) {
        status = "HTTP/1.1 206 Partial Content\r\n";
        headers += "Content-Range: "
            + (fault.content_range.empty()
                   ? "bytes " + std::to_string(from) + "-" + std::to_string(until - 1) + "/" + std::to_string(size)
                   : fault.content_range)
            + "\r\n";
    }
    headers += "Content-Length: " + std::to_string(until - from) + "\r\n\r\n";
    std::uint64_t end = until;
    // The cut is an offset in the file, not in the answer: with range 100-199, cut_at 150 sends 50
    // bytes, 40 sends none and 500 cuts nothing. Content-Length above still announces all 100, so
    // the client can tell that bytes are missing.
    if (fault.cut_at)
        end = std::clamp<std::uint64_t>(*fault.cut_at, from, until);
    out.pieces.push_back(status + headers + body_.substr(from, end - from));
    sent_ += end - from;
    if (end < until) {
        // The server pauses only before pieces after the first, so this empty piece is what makes
        // the hold take effect.
        out.pieces.emplace_back();
        out.pause = fault.hold;
        out.ending = fault.ending;
        out.before_ending = fault.at_cut;
    }
    return out;
}

std::uint64_t RangedFile::range_start(const std::string& head)
{
    const std::string range = header(head, "Range");
    return range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
}

}  // namespace venquil::test
