#pragma once

#include "downloads/byte_ranges.h"
#include "downloads/retry_policy.h"
#include "net/http_session.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace venquil::downloads {

class PartFile;
class TransferReport;
class TransferSlots;

// A file at least this big, from a server that takes byte ranges and names the file with a
// strong ETag, is fetched in parts over several connections at once.
inline constexpr std::uint64_t kPartsFrom = std::uint64_t{16} << 20;
// Connections of one file at most, its own included.
inline constexpr int kMaxPartConnections = 8;
// A part asked for in one request: small enough that a slow connection holds the file's end
// back briefly, large enough that the requests cost little.
inline constexpr std::uint64_t kPartSize = std::uint64_t{2} << 20;
// Failed requests in a row after which a connection leaves its part to the others.
inline constexpr int kPartFailuresInRow = 3;

// The answer to a whole request allows the file to be fetched in parts.
bool parts_worthwhile(const net::Response& response, std::uint64_t size);

// How a run of a file's parts ended.
struct PartsOutcome {
    enum class End {
        whole,         // every range is written
        start_over,    // an answer showed another version or size of the file
        failed,        // every connection gave up; failure is the last one's
        stopped,       // the user (or a lower 同时下载) stopped it
        unauthorized,  // the origin refused the token
    };
    End end = End::failed;
    AttemptFailure failure;
    std::string retry_after;
    std::uint64_t added = 0;  // bytes this run wrote
};

// One file's parts over up to kMaxPartConnections connections, spread over the file's
// addresses: each connection asks for the next missing part (Range with If-Range) and writes it
// in place into the temporary file, which has the file's full size already. A part that fails
// goes back to be fetched again by the next free connection. The connections beyond the
// file's own are taken from slots, and given back as files waiting for a slot need them.
// No connection has a thread: the network thread writes the parts as they come, and run()
// waits on the transfer's thread, which starts each connection's next request once the one
// before has ended and alone tells the batch of the bytes.
class PartedFetch {
public:
    struct File {
        std::string etag;  // the strong validator every part must carry
        std::uint64_t total = 0;
        ByteRanges written;  // what the temporary file holds already; grows as parts arrive
    };
    // remember: the written ranges changed (on the transfer's thread).
    PartedFetch(const net::Session& session, net::HeaderMap headers, PartFile& part, TransferReport& report,
                TransferSlots* slots, std::function<void(const ByteRanges&)> remember);

    // urls: the file's addresses; the first connection starts at first_address, the next ones
    // at the addresses after it.
    PartsOutcome run(const std::vector<std::string>& urls, std::size_t first_address, File& file);

private:
    struct Shared;
    class PartSink;
    struct Connection;
    std::optional<ByteRanges::Range> next_part(Shared& shared, int index, int failures) const;
    bool settle(Shared& shared, ByteRanges::Range range, const PartSink& sink, const net::TransferResult& result) const;
    // Starts the connection's request for the next part, or ends the connection.
    void ask(Shared& shared, Connection& connection, const std::vector<std::string>& urls) const;
    // The connection's request ended with result: the next one, from another address after a
    // failure another host may not share.
    void go_on(Shared& shared, Connection& connection, const net::TransferResult& result,
               const std::vector<std::string>& urls) const;
    // Opens up to wanted more connections (the first one is the file's own, the others extra).
    void open(Shared& shared, int wanted, const std::vector<std::string>& urls, std::size_t first_address) const;
    // Tells the batch of the bytes, records the ranges and takes the connections on from one
    // request to the next until every connection has ended.
    void watch(Shared& shared, const std::vector<std::string>& urls, std::size_t first_address) const;

    const net::Session& session_;
    const net::HeaderMap headers_;
    PartFile& part_;
    TransferReport& report_;
    TransferSlots* const slots_;
    const std::function<void(const ByteRanges&)> remember_;
};

}  // namespace venquil::downloads
