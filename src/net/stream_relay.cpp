/*
 * Passes a response and its body between two threads through one queue guarded by mutex_. The
 * network thread appends and signals; deliver() swaps the whole queue out and calls the target
 * without the lock, then returns the emptied buffers for refilling. A refusal by the target
 * travels back through refused_, which the network side checks before queuing more.
 */
#include "net/stream_relay.h"

#include "net/transfer_engine.h"

#include <chrono>
#include <utility>

namespace venquil::net {

namespace {

// Buffers kept for the network thread: as many as may wait at once, and one being filled.
constexpr std::size_t kSpareBuffers = StreamRelay::kQueuedBytes / kChunkSize + 1;

}  // namespace

bool StreamRelay::on_response(const Response& response)
{
    if (refused_.load())
        return false;
    std::lock_guard lock(mutex_);
    queued_.response = response;
    changed_.notify_one();
    return true;
}

bool StreamRelay::on_chunk(const char* data, std::size_t size)
{
    std::string chunk = spare();
    chunk.assign(data, size);
    return queue(std::move(chunk));
}

bool StreamRelay::pass_on(std::string& gathered)
{
    std::string chunk = spare();
    // The full buffer moves into chunk and the spare takes its place; with nothing gathered, no
    // chunk is queued.
    std::swap(chunk, gathered);
    return chunk.empty() || queue(std::move(chunk));
}

std::string StreamRelay::spare()
{
    std::string buffer;
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // Room for a whole chunk at once, rather than growing to it piece by piece.
    buffer.reserve(kChunkSize);
    return buffer;
}

bool StreamRelay::queue(std::string chunk)
{
    if (refused_.load())
        return false;
    std::lock_guard lock(mutex_);
    queued_.bytes += chunk.size();
    queued_.chunks.push_back(std::move(chunk));
    // Two full chunks (262144 bytes) reach the limit. The chunk that crosses it is still kept, and
    // held_ avoids repeated holds until deliver() takes the queue.
    if (queued_.bytes >= kQueuedBytes && !held_) {
        held_ = true;
        pace_.hold();
    }
    changed_.notify_one();
    return true;
}

void StreamRelay::end(int code)
{
    std::lock_guard lock(mutex_);
    ended_ = true;
    code_ = code;
    changed_.notify_one();
}

int StreamRelay::deliver()
{
    Queued taken;
    for (;;) {
        bool ended = false;
        int code = 0;
        bool released = false;
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(1),
                              [this] { return ended_ || queued_.response || !queued_.chunks.empty(); });
            std::swap(taken, queued_);
            // Read under the same lock as the swap, so an end seen here means taken holds
            // everything queued before it.
            ended = ended_;
            code = code_;
            released = std::exchange(held_, false);
        }
        // The network thread fills the queue again while these bytes are handed on.
        if (released) {
            // Released before the wake, since the engine skips a pace that is still held.
            pace_.release();
            engine_.wake();
        }
        hand_on(taken);
        if (!refused_.load() && !target_.keep_going())
            refused_.store(true);
        // A refusal alone does not leave the loop; the code is known only after end().
        if (ended)
            return code;
    }
}

void StreamRelay::hand_on(Queued& queued)
{
    if (queued.response && !refused_.load() && !target_.on_response(*queued.response))
        refused_.store(true);
    for (std::string& chunk : queued.chunks)
        if (!refused_.load() && !target_.on_chunk(chunk.data(), chunk.size()))
            refused_.store(true);
    // Locked only after the target's calls, so a slow write never blocks the network thread here.
    std::lock_guard lock(mutex_);
    for (std::string& chunk : queued.chunks) {
        if (spare_.size() == kSpareBuffers)
            break;
        chunk.clear();
        spare_.push_back(std::move(chunk));
    }
    // The next swap puts this object into queued_, so it must be empty.
    queued = Queued();
}

}  // namespace venquil::net
