#pragma once
// The HTTP listener: pages, the event API, downloads, callback URLs and the
// static folders. One WebServer per process.
#include "platform/web/SessionManager.h"

#include <memory>
#include <string>
#include <vector>

namespace tavrin::web {

struct WebSettings {
    int port = 8088;                       // 0: any free port (tests)
    std::string bindAddress = "0.0.0.0";
    int threads = 64;                      // request threads kept ready
    // A kept-alive connection holds its thread until it goes idle; while all
    // threads are busy more are started, up to this many.
    int maxThreads = 1024;
    std::string startPath;                 // the program's folder ("" = StartPath())
    std::string webRoot;                   // page shell and client files ("" = <start>/web, else the source tree's web/)
    std::string filesFolder = "files";     // under the start folder, served as /files/
    SessionSettings sessions;
    std::chrono::milliseconds sweepInterval{std::chrono::seconds(30)};
    std::string title = "Tavrin营销CRM";
    std::string supportContact = "如需帮助，请联系系统管理员。";
    size_t gzipMinBytes = 512;
    // A connection must have sent a request's headers this long after it
    // opened (or after the previous answer); slower ones are closed.
    std::chrono::milliseconds headerDeadline{std::chrono::seconds(10)};
    // A request's body must have arrived within this long after its headers,
    // plus a second for every `bodyMinBytesPerSecond` bytes of it that came:
    // a slow upload goes on, a body sent a byte at a time is cut off.
    std::chrono::milliseconds bodyDeadline{std::chrono::seconds(30)};
    size_t bodyMinBytesPerSecond = 8 * 1024;
    // The largest body a callback URL takes: the largest upload (50 MB) and
    // its part headers. Each URL has its own, smaller or equal, cap.
    size_t maxUploadBody = (50u << 20) + (64u << 10);
    // HTTPS with these PEM files when both are set; the session cookies of
    // the application are then marked Secure.
    std::string certificateFile;
    std::string privateKeyFile;
    // Behind reverse proxies (balancers): requests from these addresses
    // carry the browser's address in X-Forwarded-For. Empty: the header is
    // ignored, as anybody can send it.
    std::vector<std::string> trustedProxies;
};

// Script and style sheet addresses every page loads (registered at start).
void RegisterClientScript(std::string url);
void RegisterClientStyle(std::string url);
std::vector<std::string> ClientScripts();
std::vector<std::string> ClientStyles();

// MIME type of a file name by its extension ("application/octet-stream"
// when unknown); text types carry "; charset=utf-8".
std::string MimeTypeOf(std::string_view fileName);

class WebServer {
public:
    WebServer(WebSettings settings, AppHooks hooks);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds and serves on a background thread; false when the port cannot
    // be bound or the certificate and key cannot be loaded.
    bool Start();
    // The bound port (useful with port 0).
    int Port() const noexcept;
    // Blocks until Stop() is called (from another thread or a signal).
    void Wait();
    void Stop();

    SessionManager& Sessions() noexcept;
    const WebSettings& Settings() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::web
