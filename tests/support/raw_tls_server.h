#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace venquil::test {

// A loopback TLS server (certificate from TestPki::shared()) that answers each request with
// bytes a test writes by hand, exactly as given, and ends the connection as told: the way a
// broken or hostile server would answer.
class RawTlsServer {
public:
    enum class Ending {
        keep_alive,    // read the next request on the same connection
        close_notify,  // TLS close_notify, then close
        tcp_close,     // close the TCP connection without close_notify
        reset,         // TCP reset
    };
    struct Answer {
        // Written one after another; with a pause, one pause before each piece after the first.
        std::vector<std::string> pieces;
        std::chrono::milliseconds pause{0};
        Ending ending = Ending::close_notify;
        // Runs once every piece is written, before the connection ends as told: a test's gate
        // (the client has taken the bytes) or its clock moved on.
        std::function<void()> before_ending = nullptr;
    };

    RawTlsServer();
    ~RawTlsServer();
    RawTlsServer(const RawTlsServer&) = delete;
    RawTlsServer& operator=(const RawTlsServer&) = delete;

    // The answer for a path; any other path gets a 404 with a length.
    void answer(const std::string& path, Answer answer);
    // An answer made for each request from its header block, for a path; called on the
    // connection's thread.
    using Responder = std::function<Answer(const std::string& head)>;
    void respond(const std::string& path, Responder responder);
    // The header blocks of the requests received so far, in order.
    std::vector<std::string> requests() const;
    // The most connections that were open at once.
    int most_connections() const;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return "https://" + host() + path; }

private:
    void accept_loop();
    void serve(int fd);
    void close_fd(int fd);

    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;  // under mutex_
    std::map<std::string, Responder> responders_;  // under mutex_
    std::vector<std::string> requests_;      // under mutex_
    std::vector<int> open_fds_;              // under mutex_
    int most_connections_ = 0;               // under mutex_
    std::vector<std::thread> connections_;   // under mutex_
    std::thread acceptor_;
};

}  // namespace venquil::test
