/*
 * Runs httplib servers on background threads, one over TLS and one over plain HTTP that counts the
 * GET requests reaching it. Both bind to a free loopback port before their thread starts, so the
 * port is known early, and then wait for the server to report that it is running. Stopping a
 * server makes its listening call return, which lets the thread be joined.
 */
#include "stub_server.h"

#include "test_pki.h"

#include <chrono>
#include <stdexcept>

namespace venquil::test {

StubServer::StubServer()
{
    const TestPki& pki = TestPki::shared();
    server_ = std::make_unique<httplib::SSLServer>(pki.cert_file().c_str(), pki.key_file().c_str());
    if (!server_->is_valid())
        throw std::runtime_error("TLS server could not be set up");
    // Each open connection holds one of the pool's threads, idle ones kept for reuse too: the
    // default pool of eight would make concurrent transfers wait for each other.
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
}

StubServer::~StubServer()
{
    stop();
}

void StubServer::start()
{
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("no free port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // At most 500 sleeps of 2 ms, about a second; after that start() returns anyway.
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void StubServer::stop()
{
    // This check makes stop() do nothing before start() or on a second call, such as the
    // destructor's after a test has stopped the server.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

}  // namespace venquil::test

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace venquil::test {

PlainHttpServer::PlainHttpServer()
{
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
        // Handlers run on the pool's threads, so the counter is atomic.
        ++hits_;
        response.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

PlainHttpServer::~PlainHttpServer()
{
    server_.stop();
    if (thread_.joinable())
        thread_.join();
}

int unused_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port zero lets the kernel choose; the socket never listens, and closing it releases the
    // number.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace venquil::test
