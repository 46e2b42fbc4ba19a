#pragma once

// One attempt of one file transfer, the part of Downloader that runs on the network thread.
// Only downloader.cpp includes this.

#include "downloads/batch_table.h"
#include "downloads/downloader.h"
#include "downloads/part_file.h"
#include "downloads/resume_index.h"
#include "downloads/retry_policy.h"
#include "service/http_session.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace venquil::downloads {

// What the next request of a transfer asks for, learnt from the index or from an earlier attempt.
struct Downloader::Offer {
    // Resume: the validator of the bytes in the temporary file (a strong ETag, or else the
    // Last-Modified date) and the whole file's size. Empty: the file cannot be resumed.
    std::string if_range;
    std::string etag;
    std::string last_modified;
    std::uint64_t total = 0;
    // The finished file on disk is as we wrote it: ask whether it is still current.
    bool conditional = false;
    std::uint64_t whole_size = 0;

    bool resumable() const { return !if_range.empty() && total > 0; }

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
        return entry;
    }
};

// Receives one attempt's response: refuses what is not the file (or the rest of it), writes the
// body to the temporary file and keeps the transfer's record in the batch's table up to date
// after every chunk. The temporary file, the record and the offer outlive the attempt.
class Downloader::Transfer final : public service::StreamSink {
public:
    Transfer(Downloader& owner, BatchTable& batch, const std::string& url, const QString& save_path,
             const QString& title, PartFile& file, Offer& offer, std::shared_ptr<download_state>& record, int attempt,
             const std::function<bool()>& stop)
        : file_(file),
          offer_(offer),
          record_(record),
          owner_(owner),
          batch_(batch),
          url_(url),
          save_path_(save_path),
          title_(title),
          attempt_(attempt),
          stop_(stop)
    {
        if (offer_.resumable() && file_.is_open()) {
            const qint64 on_disk = file_.size();
            if (on_disk > 0 && static_cast<std::uint64_t>(on_disk) < offer_.total)
                from_ = static_cast<std::uint64_t>(on_disk);
        }
    }

    service::HeaderMap conditions() const
    {
        service::HeaderMap headers;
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

    bool on_response(const service::Response& response) override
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
        // Only a whole 200 answer is a file: an error page, a part of a file that was never
        // asked for (206) or a body whose end cannot be told for sure is refused before anything
        // is written.
        if (response.status != 200) {
            failure.status = response.status;
            return false;
        }
        if (!whole_body(response))
            return false;
        return accept_whole(response);
    }

    // Asked also while no data arrives, so that a cancel stops an idle transfer too.
    bool keep_going() override { return !stop_(); }

    bool on_chunk(const char* data, std::size_t size) override
    {
        if (not_modified || stop_())
            return false;
        if (!file_.write(data, size)) {
            failure.local = file_.disk_full() ? LocalFailure::disk_full : LocalFailure::write_failed;
            return false;
        }
        written_ += size;
        if (const std::optional<ProgressUpdate> update = batch_.add_chunk(*record_, size))
            owner_.refresh_.publish(update->sequence, update->figures);
        return true;
    }

    // The body arrived and the temporary file holds the whole file.
    bool whole(const service::TransferResult& result) const
    {
        if (!result.complete || !accepted_)
            return false;
        return expected_ == 0 || static_cast<std::uint64_t>(file_.size()) == expected_;
    }

    // Bytes this attempt added to the temporary file.
    std::uint64_t written() const { return written_; }

    bool unauthorized = false;
    bool not_modified = false;
    std::string retry_after;
    AttemptFailure failure;

private:
    // Encoded bodies are refused rather than decoded: no encoding is asked for, and a
    // compressed body would make the announced length and the progress figures those of the
    // wire, not of the file. A body ended by the connection's close cannot be told from one
    // cut short: libcurl does not tell whether the TLS close_notify came.
    bool whole_body(const service::Response& response)
    {
        if (response.ambiguous_length || response.close_delimited
            || (!response.content_encoding.empty() && response.content_encoding != "identity")) {
            failure.refused = true;
            return false;
        }
        return true;
    }

    // A 206 is the rest of our file only when it starts where the temporary file ends and
    // belongs to a file of the size we know; anything else starts over.
    bool accept_rest(const service::Response& response)
    {
        const std::optional<ContentRange> range = parse_content_range(response.content_range);
        if (!range || range->first != from_ || range->total != offer_.total || range->last + 1 != offer_.total
            || !whole_body(response) || response.content_length != offer_.total - from_) {
            failure.bad_range = true;
            return start_over();
        }
        accepted_ = true;
        expected_ = offer_.total;
        if (!record_)
            record_ = batch_.register_record(url_, save_path_, offer_.total, title_, from_, attempt_);
        else if (record_->total_size != offer_.total)
            batch_.reset_sizes(*record_, from_, offer_.total);
        remember_partial();
        return true;
    }

    bool accept_whole(const service::Response& response)
    {
        const std::uint64_t length = response.content_length.value_or(0);
        if (file_.is_open()) {
            // A 200 to a range request, or after an attempt that cannot be resumed: the file
            // starts over, and its bytes leave the batch's figures.
            if (!file_.restart()) {
                failure.local = LocalFailure::write_failed;
                return false;
            }
        } else if (!file_.open()) {
            failure.local = LocalFailure::folder_unwritable;
            return false;
        }
        if (!record_)
            record_ = batch_.register_record(url_, save_path_, length, title_, 0, attempt_);
        else
            batch_.reset_sizes(*record_, 0, length);
        accepted_ = true;
        expected_ = length;

        // Only a file whose bytes can be named (a strong ETag, or else a date) and whose server
        // takes ranges can be resumed.
        offer_ = Offer();
        offer_.etag = response.etag;
        offer_.last_modified = response.last_modified;
        const bool ranges = response.accept_ranges != "none" && length > 0;
        if (ranges && is_strong_etag(response.etag))
            offer_.if_range = response.etag;
        else if (ranges && !response.last_modified.empty())
            offer_.if_range = response.last_modified;
        offer_.total = length;
        if (offer_.resumable())
            remember_partial();
        else
            owner_.index_.remove(save_path_);
        return true;
    }

    bool start_over()
    {
        from_ = 0;
        offer_.if_range.clear();
        if (file_.is_open())
            file_.restart();
        if (record_)
            batch_.reset_sizes(*record_, 0, record_->total_size);
        return false;
    }

    // Written now, not at the end: closing the program ends the process at once.
    void remember_partial()
    {
        owner_.index_.put(offer_.partial_entry(save_path_, url_, file_));
    }

    PartFile& file_;
    Offer& offer_;
    std::shared_ptr<download_state>& record_;
    Downloader& owner_;
    BatchTable& batch_;
    const std::string& url_;
    const QString& save_path_;
    const QString& title_;
    const int attempt_;
    const std::function<bool()>& stop_;
    std::uint64_t from_ = 0;      // the Range asked for starts here (0: none)
    bool accepted_ = false;       // this attempt's answer is (the rest of) the file
    std::uint64_t expected_ = 0;  // the size the temporary file must reach; 0: unknown
    std::uint64_t written_ = 0;
};

}  // namespace venquil::downloads
