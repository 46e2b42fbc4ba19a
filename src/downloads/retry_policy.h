#pragma once

#include "downloads/fail_reason.h"
#include "net/http_session.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace venquil::downloads {

// A transfer is tried at most this often within a batch.
inline constexpr int kMaxAttempts = 5;
// The longest Retry-After we wait for; a server asking for more has the failure stand.
inline constexpr std::chrono::seconds kMaxRetryAfter{60};
// A file that brought no new byte for this long, summed over its attempts, fails whatever
// attempts it has left: a server that answers and then falls silent must not hold a batch for
// five stall limits.
inline constexpr std::chrono::minutes kMaxSilence{2};

// What went wrong on our side of an attempt.
enum class LocalFailure {
    none,
    disk_full,
    folder_unwritable,
    write_failed,
    not_a_file,     // the save path holds something else than a regular file (a FIFO, a device)
    bad_path,       // a save path read back from a state file that is not absolute and normalized
                    // in a folder that exists
    not_a_pdf,      // a file at such a path is not a PDF: it is never replaced
};

// One failed attempt, as the transfer saw it.
struct AttemptFailure {
    net::NetworkFailure network = net::NetworkFailure::none;
    bool responded = false;  // the final response had arrived
    long status = 0;         // a status that was not taken as the file; 0 when none
    bool unauthorized = false;
    bool refused = false;    // an answer that cannot be told to be the whole file
    bool bad_range = false;  // a 206 that does not continue the temporary file
    bool not_pdf = false;    // the body does not begin as a PDF file (an error or login page)
    LocalFailure local = LocalFailure::none;
};

// Why the attempt failed, and whether another attempt may help.
struct FailureReason {
    FailReason reason;
    bool retry = false;
};

FailureReason classify(const AttemptFailure& failure);

// A failure that lies with the host that answered (or did not): no connection, a TLS failure,
// a broken or stalled connection, a cut body, 404 or 410, a 5xx, an answer that is not a PDF.
// Another host of the same file may well serve it, so it is asked at once.
bool another_host_may_serve(const AttemptFailure& failure);

// The wait before the next attempt after failed_attempts attempts (1: 1 s, 2: 2 s, 3: 4 s,
// 4: 8 s), stretched by jitter (0 to 1, up to a fifth more) so that files cut together do not
// come back together; a Retry-After is waited for when longer. nullopt: the server asks for
// longer than kMaxRetryAfter.
std::optional<std::chrono::milliseconds> retry_delay(int failed_attempts, std::optional<std::chrono::seconds> retry_after,
                                                     double jitter);

// Retry-After as seconds from now: a number of seconds, or an HTTP date. nullopt when absent
// or not understood.
std::optional<std::chrono::seconds> parse_retry_after(const std::string& value,
                                                      std::chrono::system_clock::time_point now);

}  // namespace venquil::downloads
