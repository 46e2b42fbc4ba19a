#pragma once

#include <httplib.h>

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


}  // namespace venquil::test

namespace venquil::test {

// A loopback port on which nothing listens (it was free a moment ago).
int unused_port();

}  // namespace venquil::test
