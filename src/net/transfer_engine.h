#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/rate_budget.h"

typedef void CURL;
typedef void CURLM;

namespace venquil::net {

// The receive limit's pacing of one file transfer. Its write callback asks admit() before it
// takes a block and returns CURL_WRITEFUNC_PAUSE when refused; the engine unpauses the transfer
// when its turn comes. libcurl keeps the refused block and hands it over again then. Every
// limited transfer takes its blocks from the engine's one RateBudget. Only the network thread
// touches it, but for hold() and release() (a held document's).
class ReceivePace {
public:
    // Unlimited, a block costs one comparison (and one more for hold()).
    bool admit(std::size_t bytes)
    {
        if (held_.load(std::memory_order_acquire)) {
            paused_ = true;
            return false;
        }
        return budget_ == nullptr || admit_paced(bytes);
    }
    // While held no block is taken: the document's reader is not ready for its body yet. Any
    // thread may hold and release; release() is followed by TransferEngine::wake().
    void hold() { held_.store(true, std::memory_order_release); }
    void release() { held_.store(false, std::memory_order_release); }
    // Never given a share of the limit: a document, held only until its reader is ready.
    void exempt() { limited_ = false; }

private:
    friend class TransferEngine;
    bool admit_paced(std::size_t bytes);

    std::atomic<bool> held_{false};
    RateBudget* budget_ = nullptr;  // the engine's, while a limit holds
    bool limited_ = true;
    bool paused_ = false;
};

// Requests that run at most a few at a time, in the order they were started: the others wait in
// the engine, not on a connection of their own, so that many short requests share a few
// connections instead of each opening one (every new connection a TLS handshake). A held
// request keeps its place until it is released, so held requests of one lane are released in
// the order they were started. Made by the caller, and kept until its requests have ended; only
// the network thread touches it.
class RequestLane {
public:
    explicit RequestLane(std::size_t at_once) : at_once_(at_once > 0 ? at_once : 1) {}

private:
    friend class TransferEngine;
    std::size_t at_once_;
    std::size_t running_ = 0;
};

// The one network thread of the process. It drives every request through one curl multi
// handle, which owns the connection cache, so connections are reused across requests and
// threads without any cross-thread sharing inside libcurl.
//
// Who waits for whom: a caller thread configures an easy handle, hands it over and waits until
// the network thread reports it done; the network thread waits for nobody but the sockets. The
// handle's callbacks run on the network thread and must not wait for another thread (a file's
// write to the page cache is all the waiting they do). A handle belongs to the caller before perform() or start() and again once it is done;
// in between only the network thread touches it.
class TransferEngine {
public:
    TransferEngine();
    // Ends the network thread at once: requests still running fail.
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Runs one request to its end on the network thread; returns libcurl's result code.
    // pace: a file transfer, which shares the receive limit with the others through it, or a
    // held document (an exempt pace); it must be the one the handle's write callback asks.
    int perform(CURL* easy, ReceivePace* pace = nullptr);
    // The same without waiting: done is called on the network thread with the result code once
    // the request has ended (also when the engine ends first).
    void start(CURL* easy, ReceivePace* pace, std::function<void(int)> done, RequestLane* lane = nullptr);
    // The network thread looks at its transfers again now (a held pace was released).
    void wake();

    // Bytes per second that the limited transfers may receive together (0: no limit). It
    // applies at once to them all, also to running ones, as one budget; it is raised to floor
    // for each transfer running where it would leave them less.
    void set_receive_limit(std::int64_t bytes_per_second, std::int64_t floor = 1);

private:
    struct Job;
    void run();
    void finish(Job& job, int code);
    // Hands job to libcurl, or parks it while its lane is full; false when libcurl refused it.
    bool add(Job* job, std::vector<Job*>& running);
    // A request of lane has ended: the first one parked in it runs.
    void leave_lane(RequestLane& lane, std::vector<Job*>& running);
    // Sets the budget and hands it to the limited jobs when the limit or their number changed.
    void share_limit(const std::vector<Job*>& running);
    // Unpauses the jobs paced out whose turn has come, taking turns from the one after the last
    // unpaused; returns the milliseconds until the next one's.
    int unpause_due(const std::vector<Job*>& running);

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::vector<Job*> incoming_;  // under mutex_
    bool stopping_ = false;       // under mutex_
    std::int64_t receive_limit_ = 0;  // under mutex_
    std::int64_t share_floor_ = 1;    // under mutex_
    // What the limited jobs were given last; the network thread's own.
    std::int64_t shared_limit_ = 0;
    std::size_t shared_among_ = 0;
    RateBudget budget_;
    std::size_t unpause_from_ = 0;
    std::vector<Job*> parked_;  // the network thread's own: jobs waiting for their lane, in order
    std::thread thread_;
};

}  // namespace venquil::net
