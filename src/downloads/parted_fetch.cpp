#include "downloads/parted_fetch.h"

#include "downloads/file_transfer.h"
#include "downloads/part_file.h"
#include "downloads/transfer_slots.h"
#include "net/response_checks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace venquil::downloads {

bool parts_worthwhile(const net::Response& response, std::uint64_t size)
{
    return response.accept_ranges == "bytes" && net::is_strong_etag(response.etag) && size >= kPartsFrom;
}

// What the connections of one file share. Everything but halted is under mutex.
struct PartedFetch::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ByteRanges::Range> todo;  // parts no connection has taken
    PartedFetch::File* file = nullptr;
    std::uint64_t fresh = 0;   // bytes written that the batch has not been told of
    std::uint64_t added = 0;
    bool ranges_changed = false;  // the written ranges are to be recorded
    std::uint64_t unrecorded = 0;  // bytes written since they last were
    int running = 0;           // connections
    int retire = 0;            // extra connections to end after their part
    bool gave_up = false;      // a connection left after failing: no new ones are opened
    bool answered = false;     // a request has ended: its connection is to go on
    PartsOutcome::End halt = PartsOutcome::End::failed;  // with halted: why
    std::atomic<bool> halted{false};
    AttemptFailure failure;    // the last failed request's
    std::string retry_after;
    // The connections, made and read by the fetch's thread alone; their answers under mutex.
    std::vector<std::unique_ptr<Connection>> connections;

    void stop(PartsOutcome::End why)
    {
        if (!halted.exchange(true))
            halt = why;
    }
};

// One request for one part: takes only a 206 of exactly that range of the same version and
// writes it in place. Its calls run on the network thread, which alone writes the file while
// its parts come.
class PartedFetch::PartSink final : public net::StreamSink {
public:
    PartSink(Shared& shared, PartFile& part, const TransferReport& report, ByteRanges::Range range)
        : shared_(shared), part_(part), report_(report), range_(range), at_(range.first)
    {
    }

    bool on_response(const net::Response& response) override
    {
        if (response.status == 401 && response.credentials_sent) {
            unauthorized = true;
            return false;
        }
        retry_after = response.retry_after;
        // A whole answer to a range with If-Range, or a range the file no longer has: the file
        // changed on the server.
        if (response.status == 200 || response.status == 416) {
            start_over = true;
            return false;
        }
        if (response.status != 206) {
            failure.status = response.status;
            return false;
        }
        if (response.ambiguous_length || response.close_delimited
            || (!response.content_encoding.empty() && response.content_encoding != "identity")) {
            failure.refused = true;
            return false;
        }
        const std::optional<net::ContentRange> range = net::parse_content_range(response.content_range);
        // Another validator (or none), another size or another range than asked: not a part
        // of the file that the other parts belong to.
        if (!range || range->first != range_.first || range->last + 1 != range_.second
            || range->total != shared_.file->total || response.etag != shared_.file->etag
            || response.content_length != range_.second - range_.first) {
            start_over = true;
            return false;
        }
        return true;
    }

    bool on_chunk(const char* data, std::size_t size) override
    {
        if (!keep_going() || size > range_.second - at_)
            return false;
        if (!part_.write_at(at_, data, size)) {
            failure.local = part_.disk_full() ? LocalFailure::disk_full : LocalFailure::write_failed;
            shared_.stop(PartsOutcome::End::failed);
            return false;
        }
        bool record = false;
        {
            std::lock_guard lock(shared_.mutex);
            shared_.file->written.add(at_, at_ + size);
            shared_.fresh += size;
            shared_.added += size;
            // Recorded every hundredth of the file: a run that ends at once (closed, Ctrl+C)
            // fetches at most that much again, besides what was on its way.
            shared_.unrecorded += size;
            if (shared_.unrecorded >= shared_.file->total / 100) {
                shared_.unrecorded = 0;
                shared_.ranges_changed = record = true;
            }
        }
        at_ += size;
        // The fetch's thread tells the batch of the bytes a few times a second, and wakes for
        // the ranges to record.
        if (record)
            shared_.changed.notify_all();
        return true;
    }

    bool keep_going() override { return !shared_.halted.load() && !report_.stop_requested(); }

    std::uint64_t written_to() const { return at_; }

    bool unauthorized = false;
    bool start_over = false;
    std::string retry_after;
    AttemptFailure failure;

private:
    Shared& shared_;
    PartFile& part_;
    const TransferReport& report_;
    const ByteRanges::Range range_;
    std::uint64_t at_;
};

// One of the file's connections: its requests one after another, each started on the fetch's
// thread once the one before has ended.
struct PartedFetch::Connection {
    int index = 0;
    std::size_t address = 0;
    int failures = 0;  // failed requests in a row
    ByteRanges::Range range;
    std::unique_ptr<PartSink> sink;  // of the request on its way
    std::optional<net::TransferResult> ended;  // under Shared::mutex: that request's result
};

PartedFetch::PartedFetch(const net::Session& session, net::HeaderMap headers, PartFile& part,
                         TransferReport& report, TransferSlots* slots, std::function<void(const ByteRanges&)> remember)
    : session_(session),
      headers_(std::move(headers)),
      part_(part),
      report_(report),
      slots_(slots),
      remember_(std::move(remember))
{
}

// The part a connection asks for next; nullopt: the connection ends.
std::optional<ByteRanges::Range> PartedFetch::next_part(Shared& shared, int index, int failures) const
{
    std::lock_guard lock(shared.mutex);
    if (shared.halted || report_.stop_requested() || shared.todo.empty() || failures >= kPartFailuresInRow)
        return std::nullopt;
    if (index > 0 && shared.retire > 0) {
        --shared.retire;
        return std::nullopt;
    }
    const ByteRanges::Range range = shared.todo.front();
    shared.todo.pop_front();
    return range;
}

// What one request for range brought; true when the part is written whole.
bool PartedFetch::settle(Shared& shared, ByteRanges::Range range, const PartSink& sink,
                         const net::TransferResult& result) const
{
    const bool whole = sink.written_to() == range.second;
    std::lock_guard lock(shared.mutex);
    if (sink.written_to() > range.first) {
        shared.file->written.add(range.first, sink.written_to());
        shared.ranges_changed = true;
    }
    // The rest of the part goes first to the next free connection, this one or another.
    if (!whole)
        shared.todo.push_front({sink.written_to(), range.second});
    if (sink.unauthorized) {
        shared.stop(PartsOutcome::End::unauthorized);
    } else if (sink.start_over) {
        shared.stop(PartsOutcome::End::start_over);
    } else if (!whole) {
        shared.failure = sink.failure;
        shared.failure.network = result.failure;
        shared.failure.responded = result.responded;
        shared.retry_after = sink.retry_after;
    }
    return whole;
}

void PartedFetch::ask(Shared& shared, Connection& connection, const std::vector<std::string>& urls) const
{
    const std::optional<ByteRanges::Range> range = next_part(shared, connection.index, connection.failures);
    if (!range) {
        {
            std::lock_guard lock(shared.mutex);
            --shared.running;
            shared.gave_up = shared.gave_up || connection.failures >= kPartFailuresInRow;
        }
        if (connection.index > 0 && slots_ != nullptr)
            slots_->give_back_extra(1);
        return;
    }
    connection.range = *range;
    connection.sink = std::make_unique<PartSink>(shared, part_, report_, *range);
    const net::HeaderMap conditions = {
        {"Range", "bytes=" + std::to_string(range->first) + "-" + std::to_string(range->second - 1)},
        {"If-Range", shared.file->etag}};
    // Told on the network thread; the fetch's thread goes on with the connection.
    session_.start_stream(urls[connection.address], headers_, *connection.sink, conditions,
                          [&shared, &connection](net::TransferResult result) {
                              std::lock_guard lock(shared.mutex);
                              connection.ended = std::move(result);
                              shared.answered = true;
                              // Under the lock: once it is let go, the fetch may end and go.
                              shared.changed.notify_all();
                          });
}

void PartedFetch::go_on(Shared& shared, Connection& connection, const net::TransferResult& result,
                        const std::vector<std::string>& urls) const
{
    if (settle(shared, connection.range, *connection.sink, result)) {
        connection.failures = 0;
    } else {
        ++connection.failures;
        AttemptFailure failed;
        failed.network = result.failure;
        failed.status = connection.sink->failure.status;
        if (another_host_may_serve(failed))
            connection.address = (connection.address + 1) % urls.size();
    }
    connection.sink.reset();
    ask(shared, connection, urls);
}

void PartedFetch::open(Shared& shared, int wanted, const std::vector<std::string>& urls, std::size_t first_address) const
{
    // The file's own connection needs nothing more; the others are extra.
    const bool own = shared.connections.empty();
    const int extra = own ? wanted - 1 : wanted;
    const int got = (own ? 1 : 0) + (slots_ != nullptr ? slots_->take_extra(extra) : extra);
    for (int k = 0; k < got; ++k) {
        auto connection = std::make_unique<Connection>();
        connection->index = static_cast<int>(shared.connections.size());
        connection->address = (first_address + shared.connections.size()) % urls.size();
        Connection& made = *connection;
        {
            std::lock_guard lock(shared.mutex);
            shared.connections.push_back(std::move(connection));
            ++shared.running;
        }
        ask(shared, made, urls);
    }
}

PartsOutcome PartedFetch::run(const std::vector<std::string>& urls, std::size_t first_address, File& file)
{
    Shared shared;
    shared.file = &file;
    for (const auto& [begin, end] : file.written.missing(file.total)) {
        for (std::uint64_t at = begin; at < end; at += kPartSize)
            shared.todo.emplace_back(at, std::min(end, at + kPartSize));
    }
    const int parts = static_cast<int>(std::min<std::size_t>(shared.todo.size(), kMaxPartConnections));
    if (parts > 0)
        open(shared, parts, urls, first_address);
    // Returns once no request is on its way.
    watch(shared, urls, first_address);

    PartsOutcome outcome;
    outcome.added = shared.added;
    outcome.failure = shared.failure;
    outcome.retry_after = shared.retry_after;
    if (shared.halted && shared.halt != PartsOutcome::End::failed)
        outcome.end = shared.halt;
    else if (file.written.covers(file.total))
        outcome.end = PartsOutcome::End::whole;
    else if (report_.stop_requested())
        outcome.end = PartsOutcome::End::stopped;
    return outcome;
}

void PartedFetch::watch(Shared& shared, const std::vector<std::string>& urls, std::size_t first_address) const
{
    for (;;) {
        std::uint64_t fresh = 0;
        std::optional<ByteRanges> changed;
        std::vector<std::pair<Connection*, net::TransferResult>> answers;
        int running = 0;
        int could = 0;
        {
            std::unique_lock lock(shared.mutex);
            shared.changed.wait_for(lock, std::chrono::milliseconds(250),
                                    [&] { return shared.answered || shared.ranges_changed || shared.running == 0; });
            fresh = std::exchange(shared.fresh, 0);
            if (std::exchange(shared.ranges_changed, false))
                changed = shared.file->written;
            if (std::exchange(shared.answered, false)) {
                for (const std::unique_ptr<Connection>& connection : shared.connections) {
                    if (connection->ended)
                        answers.emplace_back(connection.get(), *std::exchange(connection->ended, std::nullopt));
                }
            }
            running = shared.running;
            if (!shared.gave_up)
                could = std::min(static_cast<int>(shared.todo.size()), kMaxPartConnections - running);
            // A file started and needs its connection: the next part to end gives one back.
            if (slots_ != nullptr && running > 1 && shared.retire == 0 && slots_->extras_over())
                shared.retire = 1;
        }
        // Recorded before the batch hears of the bytes: what the list shows is kept.
        if (changed)
            remember_(*changed);
        if (fresh > 0)
            report_.chunk(static_cast<std::size_t>(fresh));
        if (running == 0)
            return;
        for (auto& [connection, result] : answers)
            go_on(shared, *connection, result, urls);
        // Room came free (files ended): the parts left may take more connections.
        if (could > 0 && slots_ != nullptr && !shared.halted && !report_.stop_requested())
            open(shared, could, urls, first_address);
    }
}

}  // namespace venquil::downloads
