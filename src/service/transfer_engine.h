#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef void CURL;
typedef void CURLM;

namespace venquil::service {

// The one network thread of the process. It drives every request through one curl multi
// handle, which owns the connection cache, so connections are reused across requests and
// threads without any cross-thread sharing inside libcurl.
//
// Who waits for whom: a caller thread configures an easy handle, hands it over and waits until
// the network thread reports it done; the network thread waits for nobody but the sockets. The
// handle's callbacks run on the network thread and must not wait for another thread (a short
// disk write is fine). A handle belongs to the caller before perform() and again after it;
// in between only the network thread touches it.
class TransferEngine {
public:
    TransferEngine();
    // Ends the network thread at once: requests still running fail.
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Runs one request to its end on the network thread; returns libcurl's result code.
    int perform(CURL* easy);

private:
    struct Job;
    void run();
    void finish(Job& job, int code);

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::vector<Job*> incoming_;  // under mutex_
    bool stopping_ = false;       // under mutex_
    std::thread thread_;
};

}  // namespace venquil::service
