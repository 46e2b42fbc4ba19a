#pragma once

#include "downloads/fail_reason.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace venquil::net {
class Session;
struct TransferResult;
}
namespace venquil::token {
class TokenStore;
}

namespace venquil::downloads {

enum class LocalFailure;
struct FailureReason;
class PartFile;
class ResumeIndex;
class TransferSlots;

struct TransferOptions {
    // The resume index (see ResumeIndex); empty: nothing is kept between runs.
    QString resume_index;
    // The download list's history (see HistoryStore); empty: the list forgets earlier runs.
    QString history;
    // Waits before another attempt; false: the transfer is to stop. Empty: sleeps. Tests pass
    // one that does not.
    std::function<bool(std::chrono::milliseconds)> wait;
    // The time a transfer reckons its silences by. Empty: the steady clock. Tests pass one that
    // a stalling stand-in moves on.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // Called before each write to a temporary file, on the thread that writes (the network
    // thread). Empty: nothing. Tests pass one that stalls, as a disk that stops answering does.
    std::function<void()> before_write;
};

// The batch as one of its transfers sees it. Calls come from the transfer's worker, and from
// the network thread while its body arrives; none of them waits for anything but a short lock.
class TransferReport {
public:
    virtual ~TransferReport() = default;
    // The user asked to stop (cancel or pause) this file.
    virtual bool stop_requested() const = 0;
    // An answer was taken as the file (or its rest): total bytes (0: unknown), on_disk of them
    // already in the temporary file.
    virtual void sizes(std::uint64_t on_disk, std::uint64_t total, int attempt) = 0;
    // The temporary file starts over: its bytes leave the figures.
    virtual void restarted() = 0;
    // size more bytes are in the temporary file.
    virtual void chunk(std::size_t size) = 0;
    // The transfer waits for attempt (retrying), or that wait is over.
    virtual void in_attempt(int attempt, bool retrying) = 0;
    // The save path was read back from a state file (a row of an earlier run goes on): it is
    // taken only as an absolute, normalized path in a folder that exists, and a file already
    // there is replaced only when it is a PDF.
    virtual bool stored_path() const { return false; }
};

// How a file's transfer ended.
struct TransferOutcome {
    enum class End {
        saved,         // the whole file replaced the target
        up_to_date,    // the file on disk is the service's current one (304)
        failed,        // reason says why
        cancelled,     // the user stopped it (cancelled or paused)
        unauthorized,  // the origin refused the token
    };
    End end = End::failed;
    FailReason reason;
    int attempts = 1;
    std::uint64_t up_to_date_size = 0;  // the file's size, up_to_date
};

// One file of a batch: fetched with the access token and streamed to its save path through a
// temporary file, from the next of its addresses when one fails, tried again and resumed where
// that may help, skipped when the file on disk is still the service's. Runs as the transfer's
// task; its answers are taken, and its body written, on the network thread.
class FileTransfer {
public:
    // connections: the extra connections of files fetched in parts are taken from there; none:
    // each such file may have kMaxPartConnections.
    FileTransfer(const net::Session& session, token::TokenStore& tokens, ResumeIndex& index,
                 const TransferOptions& options, TransferSlots* connections = nullptr);

    // urls: the file's addresses in order, at least one; the first names the file in the
    // resume index, whichever address served it.
    TransferOutcome run(const std::vector<std::string>& urls, const QString& save_path, TransferReport& report) const;

private:
    struct Offer;
    class Attempt;
    struct Retry;
    struct Route;

    TransferOutcome attempts(const std::vector<std::string>& urls, const QString& save_path,
                             TransferReport& report) const;
    // Replaces the target with the finished temporary file, unless the target may not be replaced.
    LocalFailure commit(PartFile& file, const QString& save_path, const TransferReport& report) const;
    Offer offer_from_index(const std::string& url, const QString& save_path, PartFile& part) const;
    // The attempt's failure, judged with the silence of the attempts so far (which it adds to).
    FailureReason judge(const Attempt& attempt, Retry& retry) const;
    // The wait before the next round, after attempt ended one in which an attempt added at most
    // written bytes; nullopt: no further attempt.
    std::optional<std::chrono::milliseconds> next_wait(const Attempt& attempt, std::uint64_t written, const Offer& offer,
                                                       Retry& retry) const;
    // The attempt brought the whole file and it replaced the target; otherwise false, with the
    // attempt's failure complete.
    bool put_in_place(Attempt& attempt, const net::TransferResult& result, PartFile& file, Offer& offer,
                      const std::string& url, const QString& save_path, const TransferReport& report) const;
    // The file's missing parts over several connections, from the address at first on, as
    // attempt: true when they are all in and the verified file replaced the target; otherwise
    // the attempt's failure is set.
    bool parts_in_place(Attempt& attempt, const std::vector<std::string>& urls, std::size_t first, PartFile& file,
                        Offer& offer, TransferReport& report, const std::string& url, const QString& save_path) const;
    // Tells the batch of the wait for attempt and waits; false when the user stops it first.
    bool wait_for_attempt(int attempt, std::chrono::milliseconds delay, TransferReport& report) const;
    // The back-off sleep before another attempt (not the user's 暂停); false when the user
    // stops the transfer first.
    bool wait_before_retry(std::chrono::milliseconds delay, const TransferReport& report) const;
    // The file is in place: the index remembers how to ask whether it is still current.
    void remember_finished(const std::string& url, const QString& save_path, const Offer& offer) const;
    // No further attempt: a temporary file that a later run can resume is kept, with its entry.
    void leave(PartFile& file, const Offer& offer, const std::string& url, const QString& save_path,
               TransferReport& report) const;

    const net::Session& session_;
    token::TokenStore& tokens_;
    ResumeIndex& index_;
    const TransferOptions& options_;
    TransferSlots* const connections_;
    const std::function<std::chrono::steady_clock::time_point()> clock_;
};

}  // namespace venquil::downloads
