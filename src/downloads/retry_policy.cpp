/*
 * Turns a failed transfer attempt into decisions: the reason to report, whether to try again,
 * whether another host may do better, and how long to wait. Each function works from its arguments
 * alone; the clock and the jitter come from the caller. Several fields of a failure may be set at
 * once, so the order of the tests decides, with local trouble first. The text of a Retry-After
 * becomes seconds in parse_retry_after, the form in which retry_delay weighs it against its own
 * backoff.
 */
#include "downloads/retry_policy.h"
#include "net/response_checks.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace venquil::downloads {

namespace {

// Statuses that say "try again later" rather than "no".
bool transient_status(long status)
{
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

}  // namespace

// The first field that matches wins: status 503 together with a network reset gives the status
// reason, with retry true.
FailureReason classify(const AttemptFailure& failure)
{
    using net::NetworkFailure;
    switch (failure.local) {
    case LocalFailure::disk_full:
        return {{Failure::disk_full}, false};
    case LocalFailure::folder_unwritable:
        return {{Failure::folder_unwritable}, false};
    case LocalFailure::write_failed:
        return {{Failure::file_unwritable}, false};
    case LocalFailure::not_a_file:
        return {{Failure::not_a_regular_file}, false};
    case LocalFailure::bad_path:
        return {{Failure::bad_save_path}, false};
    case LocalFailure::not_a_pdf:
        return {{Failure::existing_not_pdf}, false};
    case LocalFailure::none:
        break;
    }
    if (failure.unauthorized)
        return {{Failure::token_refused}, false};
    if (failure.status != 0)
        return {{Failure::status, failure.status}, transient_status(failure.status)};
    if (failure.refused)
        return {{Failure::not_whole}, false};
    if (failure.not_pdf)
        return {{Failure::not_pdf}, false};
    // Worth a retry because Transfer::start_over has cleared if_range by then, so the next attempt
    // sends no Range and asks for the whole file.
    if (failure.bad_range)
        return {{Failure::incomplete}, true};
    switch (failure.network) {
    case NetworkFailure::connect:
        return {{Failure::cannot_connect}, true};
    case NetworkFailure::timeout:
        return {{Failure::timeout}, true};
    case NetworkFailure::reset:
        return {{Failure::connection_lost}, true};
    case NetworkFailure::truncated:
        return {{Failure::incomplete}, true};
    case NetworkFailure::certificate:
        return {{Failure::bad_certificate}, false};
    case NetworkFailure::tls:
        // Once the answer has begun, a TLS failure is a broken connection like any other.
        if (failure.responded)
            return {{Failure::connection_lost}, true};
        return {{Failure::no_secure_connection}, false};
    case NetworkFailure::none:
    case NetworkFailure::other:
        break;
    }
    return {{Failure::transfer_error}, false};
}

bool another_host_may_serve(const AttemptFailure& failure)
{
    using net::NetworkFailure;
    if (failure.local != LocalFailure::none || failure.unauthorized)
        return false;
    // Differs from classify on purpose of the question: 404 is not retried but another host is
    // asked, while 429 is retried and gives false here.
    if (failure.status != 0)
        return failure.status == 404 || failure.status == 410 || (failure.status >= 500 && failure.status <= 599);
    if (failure.not_pdf)
        return true;
    switch (failure.network) {
    case NetworkFailure::connect:
    case NetworkFailure::timeout:
    case NetworkFailure::reset:
    case NetworkFailure::truncated:
    case NetworkFailure::tls:
    case NetworkFailure::certificate:
        return true;
    case NetworkFailure::none:
    case NetworkFailure::other:
        break;
    }
    return false;
}

std::optional<std::chrono::milliseconds> retry_delay(int failed_attempts, std::optional<std::chrono::seconds> retry_after,
                                                     double jitter)
{
    // Exactly 60 s is still waited for; 61 s gives nullopt.
    if (retry_after && *retry_after > kMaxRetryAfter)
        return std::nullopt;
    // The clamp keeps the shift within 0 to 3, so a count of 0 waits as 1 does, and 5 as 4 does.
    const int doublings = std::clamp(failed_attempts - 1, 0, 3);
    const double base_ms = 1000.0 * static_cast<double>(1 << doublings);
    // Three failures with jitter 0.5 give 4000 * 1.1 = 4400 ms; a Retry-After of 10 s then raises
    // that to 10000 ms.
    auto delay = std::chrono::milliseconds(static_cast<long long>(base_ms * (1.0 + 0.2 * std::clamp(jitter, 0.0, 1.0))));
    if (retry_after)
        delay = std::max<std::chrono::milliseconds>(delay, *retry_after);
    return delay;
}

std::optional<std::chrono::seconds> parse_retry_after(const std::string& value,
                                                      std::chrono::system_clock::time_point now)
{
    if (value.empty())
        return std::nullopt;
    // Capped before the cast, as a huge unsigned value could turn negative; the cap is still far
    // above kMaxRetryAfter, so retry_delay refuses it.
    if (const std::optional<std::uint64_t> seconds = net::parse_decimal(value))
        return std::chrono::seconds(static_cast<long long>(std::min<std::uint64_t>(*seconds, 1u << 30)));
    // IMF-fixdate, the one form servers send: "Wed, 21 Oct 2015 07:28:00 GMT".
    QDateTime date = QLocale::c().toDateTime(QString::fromStdString(value), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!date.isValid())
        return std::nullopt;
    // The quoted GMT is matched only as text, leaving the date in local time. This keeps the clock
    // reading and makes it UTC; without it the wait would be off by the local offset.
    date.setTimeZone(QTimeZone::utc());
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(date.toMSecsSinceEpoch()));
    // A date already past gives 0, not a negative wait.
    return std::max(std::chrono::seconds(0), std::chrono::duration_cast<std::chrono::seconds>(at - now));
}

}  // namespace venquil::downloads
