#pragma once
// The listener's connection loop with deadlines of our own.
//
// The listener library gives every connection a thread and waits for each
// byte with a per-read time-out only, so a client that sends its request a
// byte at a time holds a thread for as long as it likes. Here a connection
// has a deadline for its request line and headers (counted from the moment it
// may send them) and the whole keep-alive loop is ours; TLS, when configured,
// is done here as well.
#include <httplib.h>

#include <chrono>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace tavrin::web::detail {

struct ConnectionLimits {
    // From connection (or end of the previous answer) to the end of the
    // request's headers.
    std::chrono::milliseconds headerDeadline{std::chrono::seconds(10)};
    // Longest wait for any single read or write of a body.
    std::chrono::milliseconds ioTimeout{std::chrono::seconds(30)};
    // The whole body of a request: this long after its headers, plus a
    // second for every `bodyMinBytesPerSecond` bytes that came.
    std::chrono::milliseconds bodyDeadline{std::chrono::seconds(30)};
    size_t bodyMinBytesPerSecond = 8 * 1024;
};

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits = {});
    ~GuardedServer() override;

    // Serves TLS with this certificate chain and key (PEM files). False, with
    // `error` set, when they cannot be loaded.
    bool UseTls(const std::string& certificateFile, const std::string& keyFile, std::string& error);
    bool Tls() const noexcept { return tls_ != nullptr; }
    void SetLimits(ConnectionLimits limits) { limits_ = limits; }

    // Called on the request's thread once its headers are in: the rest of
    // the request is read under the body's deadline.
    static void HeadersRead();
    // Called on the request's thread: the connection closes after this
    // answer (a body that was not read whole leaves it unusable).
    static void CloseAfterAnswer();

private:
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits_;
    SSL_CTX* tls_ = nullptr;
};

}  // namespace tavrin::web::detail
