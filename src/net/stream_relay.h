#pragma once

#include "net/http_session.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace venquil::net {

class ReceivePace;
class TransferEngine;

// Carries a file stream's calls from the network thread to the thread that asked for the file,
// which makes them on its sink there: the sink writes the file, and the network thread waits
// for no disk. The network thread queues the response and the body; once kQueuedBytes wait,
// the transfer is held (its pace refuses blocks) until the caller has taken them.
class StreamRelay final : public StreamSink {
public:
    static constexpr std::size_t kQueuedBytes = 2 * kChunkSize;

    StreamRelay(StreamSink& target, ReceivePace& pace, TransferEngine& engine)
        : target_(target), pace_(pace), engine_(engine)
    {
    }

    // The network thread's side: each queues, and refuses once the target has refused.
    bool on_response(const Response& response) override;
    bool on_chunk(const char* data, std::size_t size) override;
    // Queues gathered as a chunk without copying it; gathered is then an empty buffer to gather
    // the next one in (one the caller has written out, when there is one).
    bool pass_on(std::string& gathered);
    bool keep_going() override { return !refused_.load(); }
    // The request ended with libcurl's code.
    void end(int code);

    // The caller's side: hands everything on to the target as it comes and asks the target
    // whether to go on at least once a second; returns the request's code once it has ended
    // and all that came before was handed on.
    int deliver();
    // The target refused the response, a chunk or to go on.
    bool refused() const { return refused_.load(); }

private:
    struct Queued {
        std::optional<Response> response;
        std::vector<std::string> chunks;
        std::size_t bytes = 0;
    };
    // An empty buffer with room for a chunk, one written out already when there is one.
    std::string spare();
    bool queue(std::string chunk);
    // Hands the queued on to the target and keeps their emptied buffers for the network thread.
    void hand_on(Queued& queued);

    StreamSink& target_;
    ReceivePace& pace_;
    TransferEngine& engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Queued queued_;       // under mutex_
    std::vector<std::string> spare_;  // under mutex_: written out, to be filled again
    bool held_ = false;   // under mutex_
    bool ended_ = false;  // under mutex_
    int code_ = 0;        // under mutex_
    std::atomic<bool> refused_{false};
};

}  // namespace venquil::net
