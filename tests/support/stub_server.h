#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace venquil::test {

// A loopback HTTPS stand-in of the content service, with a certificate from TestPki::shared().
// Register handlers on server() before start(); it listens on 127.0.0.1 on a free port.
class StubServer {
public:
    StubServer();
    ~StubServer();
    StubServer(const StubServer&) = delete;
    StubServer& operator=(const StubServer&) = delete;

    httplib::SSLServer& server() { return *server_; }
    void start();
    void stop();

    int port() const { return port_; }
    // "127.0.0.1:port", the form the service layer takes as a host.
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return "https://" + host() + path; }

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};


// A plain-HTTP loopback server that answers every GET with a small body and counts the
// requests it got: the tool must never reach it.
class PlainHttpServer {
public:
    PlainHttpServer();
    ~PlainHttpServer();
    PlainHttpServer(const PlainHttpServer&) = delete;
    PlainHttpServer& operator=(const PlainHttpServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int hits() const { return hits_.load(); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> hits_{0};
};

// A loopback port on which nothing listens (it was free a moment ago).
int unused_port();

}  // namespace venquil::test
