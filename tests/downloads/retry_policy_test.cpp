/*
 * Checks the decisions taken after a failed download attempt: which reason is shown, whether to
 * try again, whether to turn to another address and how long to wait. Each test runs a table of
 * cases through one decision, with the case's name or value in the trace. Failures are built by
 * setting fields of an AttemptFailure, and the clock and the jitter are passed in as values. No
 * case therefore needs a server or a real wait, and the results are the same at every run.
 */
#include "downloads/retry_policy.h"

#include <gtest/gtest.h>

namespace venquil::downloads {
namespace {

using net::NetworkFailure;
using namespace std::chrono_literals;

TEST(RetryPolicyTest, EachFailureHasItsReasonAndOnlyPassingOnesAreRetried)
{
    struct Case {
        const char* name;
        AttemptFailure failure;
        const char* reason;
        bool retry;
    };
    // responded tells whether an answer had begun, which can change the outcome for the same kind:
    // a TLS failure after that point counts as a lost connection and is retried, one in the
    // handshake is final.
    const auto network = [](NetworkFailure kind, bool responded = false) {
        AttemptFailure f;
        f.network = kind;
        f.responded = responded;
        return f;
    };
    const auto status = [](long code) {
        AttemptFailure f;
        f.status = code;
        f.responded = true;
        return f;
    };
    const auto local = [](LocalFailure kind) {
        AttemptFailure f;
        f.local = kind;
        f.network = NetworkFailure::none;
        return f;
    };
    AttemptFailure refused;
    refused.refused = true;
    AttemptFailure bad_range;
    bad_range.bad_range = true;
    // Kept apart from a plain status of 401: the flag gives the reason for a failed authorisation,
    // the status only the server's number. Neither is retried.
    AttemptFailure unauthorized;
    unauthorized.unauthorized = true;
    // A failed write stops the transfer, which libcurl then reports as well: the disk wins.
    AttemptFailure full_disk_while_reading = network(NetworkFailure::none, true);
    full_disk_while_reading.local = LocalFailure::disk_full;

    // Retrying goes by the single code, not by its class: 408 and 429 are retried but 403 and 404
    // are not, and 500 is but 501 is not.
    const Case cases[] = {
        {"reset", network(NetworkFailure::reset, true), "连接中断", true},
        {"stall", network(NetworkFailure::timeout, true), "服务器无响应（超时）", true},
        {"no answer in time", network(NetworkFailure::timeout), "服务器无响应（超时）", true},
        {"truncated body", network(NetworkFailure::truncated, true), "文件不完整", true},
        {"TLS failure after the answer began", network(NetworkFailure::tls, true), "连接中断", true},
        {"TLS failure in the handshake", network(NetworkFailure::tls), "无法建立安全连接", false},
        {"certificate refused", network(NetworkFailure::certificate), "服务器证书无效", false},
        {"no connection", network(NetworkFailure::connect), "无法连接服务器", true},
        {"408", status(408), "服务器返回 408", true},
        {"429", status(429), "服务器返回 429", true},
        {"500", status(500), "服务器返回 500", true},
        {"502", status(502), "服务器返回 502", true},
        {"503", status(503), "服务器返回 503", true},
        {"504", status(504), "服务器返回 504", true},
        {"404", status(404), "服务器返回 404", false},
        {"403", status(403), "服务器返回 403", false},
        {"501", status(501), "服务器返回 501", false},
        {"401 from another host", status(401), "服务器返回 401", false},
        {"401", unauthorized, "授权失败", false},
        {"disk full", full_disk_while_reading, "磁盘空间不足", false},
        {"folder not writable", local(LocalFailure::folder_unwritable), "无法写入文件夹", false},
        {"write failed", local(LocalFailure::write_failed), "无法写入文件", false},
        {"an answer that is no whole file", refused, "服务器的回答不是完整的文件", false},
        {"a 206 that does not fit", bad_range, "文件不完整", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FailureReason why = classify(c.failure);
        EXPECT_EQ(reason_text(why.reason), QString::fromUtf8(c.reason));
        EXPECT_EQ(why.retry, c.retry);
    }
}

// This is a separate question from retrying. A 404 or a refused certificate is not retried but
// does send the file to its next address, while 408, 429 and a 206 that does not fit are retried
// without leaving the host.
TEST(RetryPolicyTest, OnlyFailuresOfTheHostItselfSendTheFileToItsNextAddress)
{
    struct Case {
        const char* name;
        AttemptFailure failure;
        bool next_host;
    };
    const auto network = [](NetworkFailure kind) {
        AttemptFailure f;
        f.network = kind;
        return f;
    };
    const auto status = [](long code) {
        AttemptFailure f;
        f.status = code;
        f.responded = true;
        return f;
    };
    AttemptFailure not_pdf;
    not_pdf.not_pdf = true;
    AttemptFailure refused;
    refused.refused = true;
    AttemptFailure bad_range;
    bad_range.bad_range = true;
    AttemptFailure unauthorized;
    unauthorized.unauthorized = true;
    // A reset alone would move on to the next address. The full disk takes precedence, since
    // another host can't help with it.
    AttemptFailure disk_full = network(NetworkFailure::reset);
    disk_full.local = LocalFailure::disk_full;
    const Case cases[] = {
        {"no connection", network(NetworkFailure::connect), true},
        {"TLS failure", network(NetworkFailure::tls), true},
        {"certificate refused", network(NetworkFailure::certificate), true},
        {"reset", network(NetworkFailure::reset), true},
        {"stall", network(NetworkFailure::timeout), true},
        {"cut body", network(NetworkFailure::truncated), true},
        {"404", status(404), true},
        {"410", status(410), true},
        {"500", status(500), true},
        {"503", status(503), true},
        {"599", status(599), true},
        {"not a PDF", not_pdf, true},
        {"403", status(403), false},
        {"429: the same host is asked later", status(429), false},
        {"408", status(408), false},
        {"401 from another host", status(401), false},
        {"the token refused", unauthorized, false},
        {"disk full", disk_full, false},
        {"an answer that is no whole file", refused, false},
        {"a 206 that does not fit", bad_range, false},
        {"other", network(NetworkFailure::other), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(another_host_may_serve(c.failure), c.next_host);
    }
}

// The delay is 1000 ms doubled for each failure after the first, plus up to a fifth for jitter:
// the fourth failure gives 8000 ms, and 9600 ms at jitter 1.0.
TEST(RetryPolicyTest, DelaysDoubleFromOneSecondAndFollowRetryAfterUpToAMinute)
{
    struct Case {
        const char* name;
        int failed_attempts;
        // Retry-After can lengthen the backoff but not shorten it: 30 s beats 1000 ms, while 1 s
        // loses to 4000 ms. 60 s is still accepted; at 61 s there is no delay at all, rather than
        // one cut down to a minute.
        std::optional<std::chrono::seconds> retry_after;
        double jitter;
        std::optional<std::chrono::milliseconds> delay;
    };
    const Case cases[] = {
        {"first", 1, {}, 0.0, 1000ms},
        {"second", 2, {}, 0.0, 2000ms},
        {"third", 3, {}, 0.0, 4000ms},
        {"fourth", 4, {}, 0.0, 8000ms},
        {"most jitter", 4, {}, 1.0, 9600ms},
        {"some jitter", 1, {}, 0.5, 1100ms},
        {"Retry-After longer than the backoff", 1, 30s, 0.0, 30000ms},
        {"Retry-After shorter than the backoff", 3, 1s, 0.0, 4000ms},
        {"Retry-After of a minute", 1, 60s, 0.0, 60000ms},
        {"Retry-After beyond a minute", 1, 61s, 0.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(retry_delay(c.failed_attempts, c.retry_after, c.jitter), c.delay);
    }
}

// The value is either a number of seconds or an HTTP date, and a date is turned into the time left
// from now.
TEST(RetryPolicyTest, ReadsRetryAfter)
{
    // Wed, 01 Jan 2025 08:00:00 GMT
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1735718400));
    struct RetryCase {
        const char* value;
        std::optional<std::chrono::seconds> seconds;
    };
    // A date 30 seconds ahead gives 30s, and one an hour in the past gives 0s, not a negative
    // wait. A value that can't be read gives nullopt, which stays distinct from "0". The 23-digit
    // number exceeds 64 bits and must be rejected, not wrapped round to some other wait.
    const RetryCase retry_cases[] = {
        {"7", 7s},
        {"0", 0s},
        {"Wed, 01 Jan 2025 08:00:30 GMT", 30s},
        {"Wed, 01 Jan 2025 07:00:00 GMT", 0s},
        {"", std::nullopt},
        {"-3", std::nullopt},
        {"soon", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const RetryCase& c : retry_cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_retry_after(c.value, now), c.seconds);
    }
}

}  // namespace
}  // namespace venquil::downloads
