#include "platform/web/internal/GuardedServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace tavrin::web::detail {
namespace {

using Clock = std::chrono::steady_clock;

// One connection's socket (and TLS session) with the deadlines applied to
// every wait.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int sock, const ConnectionLimits& limits) : sock_(sock), limits_(limits) {}

    void SetTls(SSL* ssl) { ssl_ = ssl; }
    void StartHeaderPhase() {
        inHeaders_ = true;
        headerDeadline_ = Clock::now() + limits_.headerDeadline;
    }
    void EndHeaderPhase() {
        if (!inHeaders_) return;
        inHeaders_ = false;
        bodyStart_ = Clock::now();
        bodyBytes_ = 0;
    }
    bool closeAfterAnswer = false;

    // Waits for the first byte of a request, no longer than `longest`.
    bool WaitForRequest(std::chrono::milliseconds longest) {
        if (ssl_ && SSL_pending(ssl_) > 0) return true;
        return Wait(POLLIN, Clock::now() + longest);
    }

    // The TLS handshake, within the header deadline.
    bool Handshake() {
        while (true) {
            const int r = SSL_accept(ssl_);
            if (r == 1) return true;
            const int e = SSL_get_error(ssl_, r);
            if (e == SSL_ERROR_WANT_READ) {
                if (!Wait(POLLIN)) return false;
            } else if (e == SSL_ERROR_WANT_WRITE) {
                if (!Wait(POLLOUT)) return false;
            } else {
                return false;
            }
        }
    }

    bool is_readable() const override {
        if (ssl_ && SSL_pending(ssl_) > 0) return true;
        return Wait(POLLIN);
    }
    bool is_writable() const override { return Wait(POLLOUT); }

    ssize_t read(char* ptr, size_t size) override {
        const ssize_t r = ssl_ ? TlsIo(ptr, size, false) : SocketRead(ptr, size);
        if (r > 0 && !inHeaders_) bodyBytes_ += static_cast<uint64_t>(r);
        return r;
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (ssl_) return TlsIo(const_cast<char*>(ptr), size, true);
        while (true) {
            const ssize_t r = ::send(sock_, ptr, size, MSG_NOSIGNAL);
            if (r >= 0) return r;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLOUT)) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    ssize_t SocketRead(char* ptr, size_t size) {
        while (true) {
            const ssize_t r = ::recv(sock_, ptr, size, 0);
            if (r >= 0) return r;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLIN, ReadDeadline())) return -1;
        }
    }

    ssize_t TlsIo(char* ptr, size_t size, bool writing) {
        const int n = static_cast<int>(std::min<size_t>(size, 1 << 30));
        while (true) {
            ERR_clear_error();
            const int r = writing ? SSL_write(ssl_, ptr, n) : SSL_read(ssl_, ptr, n);
            if (r > 0) return r;
            const int e = SSL_get_error(ssl_, r);
            if (e == SSL_ERROR_ZERO_RETURN) return 0;
            const Clock::time_point until = writing ? Deadline() : ReadDeadline();
            if (e == SSL_ERROR_WANT_READ) {
                if (!Wait(POLLIN, until)) return -1;
            } else if (e == SSL_ERROR_WANT_WRITE) {
                if (!Wait(POLLOUT, until)) return -1;
            } else {
                return -1;
            }
        }
    }

    Clock::time_point Deadline() const {
        const auto io = Clock::now() + limits_.ioTimeout;
        return inHeaders_ ? std::min(io, headerDeadline_) : io;
    }
    // Reading a body: its whole-body deadline as well, which moves on with
    // every byte that came at the least rate.
    Clock::time_point ReadDeadline() const {
        if (inHeaders_) return Deadline();
        const auto rate = std::max<uint64_t>(1, limits_.bodyMinBytesPerSecond);
        const auto earned = std::chrono::milliseconds(bodyBytes_ * 1000 / rate);
        return std::min(Deadline(), bodyStart_ + limits_.bodyDeadline + earned);
    }
    bool Wait(short events) const { return Wait(events, Deadline()); }
    bool Wait(short events, Clock::time_point until) const {
        if (inHeaders_) until = std::min(until, headerDeadline_);
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{sock_, events, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
            if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
            if (r < 0 && errno != EINTR) return false;
        }
    }

    void Address(bool local, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int r = local ? ::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len)
                            : ::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len);
        if (r != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            port = ntohs(a->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            port = ntohs(a->sin6_port);
        }
        ip = text;
    }

    int sock_;
    SSL* ssl_ = nullptr;
    const ConnectionLimits& limits_;
    bool inHeaders_ = true;
    Clock::time_point headerDeadline_;
    Clock::time_point bodyStart_;
    uint64_t bodyBytes_ = 0;
};

thread_local ConnectionStream* currentStream = nullptr;

}  // namespace

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {}

GuardedServer::~GuardedServer() {
    if (tls_) SSL_CTX_free(tls_);
}

bool GuardedServer::UseTls(const std::string& certificateFile, const std::string& keyFile, std::string& error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        error = "cannot create a TLS context";
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(ctx, certificateFile.c_str()) != 1) {
        error = "cannot read the certificate " + certificateFile;
    } else if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "cannot read the private key " + keyFile;
    } else if (SSL_CTX_check_private_key(ctx) != 1) {
        error = "the private key does not belong to the certificate";
    }
    if (!error.empty()) {
        SSL_CTX_free(ctx);
        return false;
    }
    if (tls_) SSL_CTX_free(tls_);
    tls_ = ctx;
    return true;
}

void GuardedServer::HeadersRead() {
    if (currentStream) currentStream->EndHeaderPhase();
}

void GuardedServer::CloseAfterAnswer() {
    if (currentStream) currentStream->closeAfterAnswer = true;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL, 0) | O_NONBLOCK);
    ConnectionStream stream(sock, limits_);
    stream.StartHeaderPhase();
    SSL* ssl = nullptr;
    bool ok = true;
    if (tls_) {
        ssl = SSL_new(tls_);
        ok = ssl && SSL_set_fd(ssl, sock) == 1;
        if (ok) {
            stream.SetTls(ssl);
            ok = stream.Handshake();
        }
    }
    bool ret = false;
    if (ok) {
        currentStream = &stream;
        const std::chrono::milliseconds keepAlive(keep_alive_timeout_sec_ * 1000);
        const std::function<void(httplib::Request&)> setup = [ssl](httplib::Request& req) { req.ssl = ssl; };
        for (size_t left = keep_alive_max_count_, served = 0; left > 0 && svr_sock_ != INVALID_SOCKET; --left, ++served) {
            if (served > 0) stream.StartHeaderPhase();
            // The first request may take the whole header deadline to
            // start; a kept-alive connection waits for the next one only
            // for the keep-alive time.
            if (!stream.WaitForRequest(served == 0 ? limits_.headerDeadline : keepAlive)) break;
            bool closed = false;
            ret = process_request(stream, left == 1, closed, ssl ? setup : nullptr);
            if (!ret || closed || stream.closeAfterAnswer) break;
        }
        currentStream = nullptr;
    }
    if (ssl) {
        if (ret) SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
}

}  // namespace tavrin::web::detail
