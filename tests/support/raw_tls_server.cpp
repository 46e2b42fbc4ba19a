/*
 * Accepts TLS connections on the loopback address and plays back prepared bytes. One thread polls
 * the listener and starts a thread for each connection, which reads header blocks, finds an answer
 * by path, writes its pieces and then reads on or ends the connection as the answer says. These
 * threads and the test share the answers, the request log and the open sockets under one mutex,
 * while stopping_ is atomic so that loops can check it without the lock.
 */
#include "raw_tls_server.h"

#include "test_pki.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace venquil::test {

namespace {

const RawTlsServer::Answer kNotFound{{"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"},
                                     std::chrono::milliseconds(0), RawTlsServer::Ending::keep_alive};

// The path of "GET /path HTTP/1.1".
std::string path_of(const std::string& head)
{
    // A query string stays part of the path, so an answer stored for /a is not found for /a?x=1.
    const auto first = head.find(' ');
    const auto second = head.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return {};
    return head.substr(first + 1, second - first - 1);
}

}  // namespace

RawTlsServer::RawTlsServer()
{
    // A client that hangs up mid-answer must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const TestPki& pki = TestPki::shared();
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr || SSL_CTX_use_certificate_file(context_, pki.cert_file().c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_use_PrivateKey_file(context_, pki.key_file().c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("TLS context could not be set up");

    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the kernel picks a free one and getsockname reads it back into
    // address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 64) != 0
        || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

RawTlsServer::~RawTlsServer()
{
    stopping_ = true;
    // Once the acceptor is joined, no connection can be added to the lists below.
    acceptor_.join();
    close(listener_);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // shutdown wakes a thread blocked in a read but keeps the descriptor number taken, so that
        // thread can still close it itself.
        for (int fd : open_fds_)
            shutdown(fd, SHUT_RDWR);
        connections.swap(connections_);
    }
    // Joined without the mutex, which each connection thread needs in close_fd() before it can
    // finish.
    for (std::thread& t : connections)
        t.join();
    for (int fd : open_fds_)
        close(fd);
    SSL_CTX_free(context_);
}

void RawTlsServer::answer(const std::string& path, Answer answer)
{
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
}

void RawTlsServer::respond(const std::string& path, Responder responder)
{
    std::lock_guard lock(mutex_);
    responders_[path] = std::move(responder);
}

std::vector<std::string> RawTlsServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int RawTlsServer::most_connections() const
{
    std::lock_guard lock(mutex_);
    return most_connections_;
}

void RawTlsServer::accept_loop()
{
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stopping_ when no client comes.
        if (poll(&waiting, 1, 50) <= 0)
            continue;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Held until the thread is stored, so a connection that ends at once waits in close_fd()
        // instead of racing with this bookkeeping.
        std::lock_guard lock(mutex_);
        open_fds_.push_back(fd);
        most_connections_ = std::max(most_connections_, static_cast<int>(open_fds_.size()));
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// Closes a connection's socket (the server's destructor closes the ones left open).
void RawTlsServer::close_fd(int fd)
{
    // Removal and close share the lock, so the destructor cannot shut down a number that was
    // already closed and given to another socket.
    std::lock_guard lock(mutex_);
    const auto it = std::find(open_fds_.begin(), open_fds_.end(), fd);
    if (it != open_fds_.end()) {
        open_fds_.erase(it);
        close(fd);
    }
}

void RawTlsServer::serve(int fd)
{
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    Ending ending = Ending::tcp_close;
    if (SSL_accept(ssl) == 1) {
        // Kept across requests: bytes read past one header block begin the next.
        std::string received;
        char buffer[16384];
        for (;;) {
            // One request's header block (the tool sends no request bodies).
            std::size_t end = received.find("\r\n\r\n");
            while (end == std::string::npos && received.size() < 65536) {
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                received.append(buffer, static_cast<std::size_t>(got));
                end = received.find("\r\n\r\n");
            }
            if (end == std::string::npos || stopping_) {
                ending = Ending::tcp_close;
                break;
            }
            const std::string head = received.substr(0, end + 4);
            received.erase(0, end + 4);
            Answer answer = kNotFound;
            Responder responder;
            {
                // The answer and responder are copied under the lock and the responder runs
                // outside it, so a slow one does not block other connections and it may call
                // requests() itself.
                std::lock_guard lock(mutex_);
                requests_.push_back(head);
                const auto it = answers_.find(path_of(head));
                if (it != answers_.end())
                    answer = it->second;
                const auto r = responders_.find(path_of(head));
                if (r != responders_.end())
                    responder = r->second;
            }
            if (responder)
                answer = responder(head);
            bool written = true;
            for (std::size_t i = 0; i < answer.pieces.size() && written && !stopping_; ++i) {
                if (i > 0 && answer.pause.count() > 0)
                    std::this_thread::sleep_for(answer.pause);
                const std::string& piece = answer.pieces[i];
                // An empty piece adds only its pause; SSL_write is skipped because its behaviour
                // for a zero length is undefined.
                written = piece.empty() || SSL_write(ssl, piece.data(), static_cast<int>(piece.size())) > 0;
            }
            if (written && answer.before_ending)
                answer.before_ending();
            // After a failed write the chosen ending is dropped for a plain close.
            ending = written ? answer.ending : Ending::tcp_close;
            if (ending != Ending::keep_alive)
                break;
        }
    }
    if (ending == Ending::close_notify) {
        SSL_shutdown(ssl);
    } else if (ending == Ending::reset) {
        // Lingering with a timeout of zero makes close() discard unsent data and send a reset, so
        // the option must be set before close_fd().
        const linger abort_on_close{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    }
    // SSL_free leaves the socket open, because SSL_set_fd does not hand over its ownership;
    // close_fd() closes it.
    SSL_free(ssl);
    ERR_clear_error();
    close_fd(fd);
}

}  // namespace venquil::test
