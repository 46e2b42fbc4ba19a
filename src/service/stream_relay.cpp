#include "service/stream_relay.h"

#include "service/transfer_engine.h"

#include <chrono>
#include <utility>

namespace venquil::service {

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
    if (refused_.load())
        return false;
    std::lock_guard lock(mutex_);
    queued_.body.append(data, size);
    queued_.chunks.push_back(size);
    if (queued_.body.size() >= kQueuedBytes && !held_) {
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
            ended = ended_;
            code = code_;
            released = std::exchange(held_, false);
        }
        // The network thread fills the queue again while these bytes are handed on.
        if (released) {
            pace_.release();
            engine_.wake();
        }
        hand_on(taken);
        if (!refused_.load() && !target_.keep_going())
            refused_.store(true);
        if (ended)
            return code;
        taken.response.reset();
        taken.body.clear();
        taken.chunks.clear();
    }
}

void StreamRelay::hand_on(const Queued& queued)
{
    if (queued.response && !refused_.load() && !target_.on_response(*queued.response))
        refused_.store(true);
    std::size_t at = 0;
    for (const std::size_t size : queued.chunks) {
        if (refused_.load())
            return;
        if (!target_.on_chunk(queued.body.data() + at, size))
            refused_.store(true);
        at += size;
    }
}

}  // namespace venquil::service
