// flood_bench [--loads 2000] [--addresses 10] [--senders 20] [--hostile-mb 256]
//
// Starts the application (sign-in form, database of TAVRIN_TEST_DB_*) on
// 127.0.0.1 in this process, with the listener's default caps.
//
// 1. Hostile bodies: each is sent on a raw socket until the server closes the
//    connection or `hostile-mb` are out (a gzip bomb is sent whole); reports
//    the bytes the server took and the growth of the process's peak resident
//    memory, against the bytes offered.
// 2. Page loads that never start, `loads` of them from `addresses` loopback
//    addresses (127.0.0.2 ...), sent by `senders` threads; meanwhile a
//    newcomer from 127.0.0.200 loads the page and signs in as the
//    administrator, again and again. Reports the newcomer's time to the main
//    window alone and during the flood (median, worst and their ratio), what
//    the flood got (pages, refusals), and the most database connections open.
#include "bench/support/BenchData.h"
#include "platform/base/Crypto.h"
#include "platform/sql/Connection.h"
#include "platform/web/Server.h"
#include "server/App.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace tavrin;
using tavrin::bench::Median;
using tavrin::bench::MsSince;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the server and its clients in one process over real loopback sockets, so memory and open
// connections can be read directly while requests run. Ordinary requests go through Fetch, which
// opens a connection per request; SignIn chains three of them, passing on the session, token and
// control ids found in the answers. Send instead pushes raw bodies and counts how much is
// accepted. main needs the administrator's first sign-in before it measures anything; then sender
// threads share atomic counters with a watcher thread while the main thread keeps timing sign-ins.
const char* const kAdminPassword = "Flood#Bench1";

// A connection from `source` (a loopback address) to the server.
int Connect(const std::string& source, int port) {
    // The caller owns the returned descriptor and must close it; -1 means that nothing is left
    // open.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    // Binding before connecting fixes the client address the server sees. The port stays 0, so the
    // kernel picks a free one and many connections can share a source.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    // 20 seconds per blocking call, so a server that stops answering makes a request fail instead
    // of hanging its thread.
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

struct Answer {
    // Stays 0 when no HTTP answer came: connect failed, the request was not sent in full, or the
    // reply does not begin as HTTP/1.1. The flood counts that as lost.
    int status = 0;
    std::string body;
};

// One request on its own connection (closed after the answer).
Answer Fetch(const std::string& source, int port, const std::string& method, const std::string& path,
             const std::string& headers = "", const std::string& body = "") {
    Answer a;
    const int fd = Connect(source, port);
    if (fd < 0) return a;
    // Extra headers must each end in CRLF, because the length line or the blank line follows
    // directly. A GET without a body carries no Content-Length; a POST states one even for an
    // empty body.
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
                                (body.empty() && method == "GET" ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                                "\r\n" + body;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default SIGPIPE
    // would end the whole process, server included.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::string in;
        char buf[16384];
        // Reads until the server closes, which "Connection: close" asks for, so the answer's own
        // length is not parsed. A timeout also ends the loop and keeps what has arrived.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<size_t>(n));
        // The status starts after the nine characters of "HTTP/1.1 ": "HTTP/1.1 503 ..." gives
        // 503.
        if (in.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(in.c_str() + 9);
        const size_t split = in.find("\r\n\r\n");
        if (split != std::string::npos) a.body = in.substr(split + 4);
    }
    ::close(fd);
    return a;
}

// Returns the first capture group of the first match, or an empty string without a match, so a
// pattern needs one group. Callers test for empty instead of catching errors.
std::string Match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// A newcomer's page and sign-in as the administrator; true when the main
// window came.
bool SignIn(const std::string& source, int port) {
    const Answer page = Fetch(source, port, "GET", "/");
    const std::string session = Match(page.body, "\"session\":\"([0-9A-F]+)\"");
    const std::string token = Match(page.body, "\"token\":\"([0-9A-F]+)\"");
    // Without a session id the later events cannot be addressed, so a refused page ends the
    // attempt here.
    if (page.status != 200 || session.empty()) return false;
    const std::string headers = "X-Tavrin-Session: " + session + "\r\nX-Tavrin-Token: " + token +
                                "\r\nContent-Type: application/json\r\n";
    // The start event makes the server send the form. Its seq is 1 and the click below uses 2 in
    // the same session.
    const Answer form = Fetch(source, port, "POST", "/api/event", headers,
                              R"({"seq":1,"values":{},"event":{"id":"","name":"start","params":{"width":1280,"height":800}}})");
    // Control ids are looked up by name in the start answer. The pattern relies on id, kind and
    // name standing next to each other in that order; a change in the JSON layout makes sign-in
    // fail.
    auto idOf = [&](const char* name) { return Match(form.body, "\"id\":\"(c[0-9]+)\",\"kind\":\"[a-z]+\",\"name\":\"" + std::string(name) + "\""); };
    const std::string user = idOf("edtUserId"), pass = idOf("edtUserPass"), ok = idOf("btnOK");
    if (user.empty() || pass.empty() || ok.empty()) return false;
    // The click carries both field values with it, so no separate events are sent for typing. The
    // password is pasted in unescaped and must not contain a quote or backslash.
    const Answer signedIn = Fetch(source, port, "POST", "/api/event", headers,
                                  R"({"seq":2,"values":{")" + user + R"(":"admin",")" + pass + R"(":")" + kAdminPassword +
                                      R"("},"event":{"id":")" + ok + R"(","name":"click","params":{}}})");
    // Status 200 alone does not count as success; the answer must also mention the main form.
    return signedIn.status == 200 && signedIn.body.find("\"MainForm\"") != std::string::npos;
}

// ---- hostile bodies ----------------------------------------------------------------

std::string GzipBomb(size_t inflated) {
    z_stream zs{};
    // 15 + 16 selects the largest window with a gzip wrapper instead of a zlib one, to match the
    // Content-Encoding header sent with it.
    deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const std::string zeros(1 << 20, '\0');
    // The output buffer is never drained or enlarged, so the compressed result must fit in 4 MB.
    // Deflate shrinks zeros about a thousandfold, so 1 GB comes to roughly 1 MB.
    std::string out(4 << 20, '\0');
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // The size is rounded up to whole megabytes. For 1 GB there are 1024 rounds, and the last,
    // with done at 1023 MB, passes Z_FINISH to write the gzip trailer.
    for (size_t done = 0; done < inflated; done += zeros.size()) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = static_cast<uInt>(zeros.size());
        deflate(&zs, done + zeros.size() >= inflated ? Z_FINISH : Z_NO_FLUSH);
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct Hostile {
    const char* what;
    // Must end in CRLF, since Send appends the Host line straight after it.
    std::string head;     // request line and headers, without the blank line
    bool chunked;         // the body goes as chunks of 64 kB
    std::string whole;    // else: this body (empty: zeros up to the limit)
};

// Sends one hostile request; the bytes of body the server took before it
// closed or answered.
size_t Send(int port, const Hostile& h, size_t limit) {
    const int fd = Connect("127.0.0.1", port);
    if (fd < 0) return 0;
    // Shorter than the limit set in Connect: a server that keeps the connection open but stops
    // reading ends the sending after 5 seconds.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const std::string head = h.head + "Host: 127.0.0.1\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string block(64 * 1024, 'x');
    // 10000 is hexadecimal for 65,536, the size of the block. No closing zero-length chunk is ever
    // sent, so the body stays unfinished however much is taken.
    const std::string chunk = "10000\r\n" + block + "\r\n";
    size_t sent = 0;
    const auto start = Clock::now();
    // The limit is tested before a send, so the last one may pass it: 256 MB is exactly 4096 plain
    // blocks, but chunks carry 9 bytes of framing each. The minute bounds a server that reads
    // slowly.
    while (sent < limit && Clock::now() - start < std::chrono::seconds(60)) {
        std::string_view out = h.chunked ? chunk : block;
        if (!h.whole.empty()) {
            if (sent >= h.whole.size()) break;
            // Continues from what was really accepted, so a partial send loses nothing. A body of
            // 1,000,000 bytes goes as 15 slices of 65,536 and one of 16,960.
            out = std::string_view(h.whole).substr(sent, 64 * 1024);
        }
        const ssize_t w = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        // A reset, a closed connection or the send timeout all end up here; the count so far is
        // the result.
        if (w <= 0) break;
        sent += static_cast<size_t>(w);
    }
    // Wait for the server's answer or close.
    timeval rt{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof rt);
    char buf[256];
    (void)::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    return sent;
}

}  // namespace

int main(int argc, char** argv) {
    int loads = 2000, addresses = 10, senders = 20;
    size_t hostileMb = 256;
    // Options are read in pairs. An unknown name is skipped with its value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--loads") loads = std::atoi(argv[i + 1]);
        else if (k == "--addresses") addresses = std::atoi(argv[i + 1]);
        else if (k == "--senders") senders = std::atoi(argv[i + 1]);
        else if (k == "--hostile-mb") hostileMb = static_cast<size_t>(std::atol(argv[i + 1]));
    }

    test::ResetDatabase();
    const std::string folder = bench::PrepareStartFolder(kAdminPassword);
    sql::Connection::SetBudget(100);
    web::WebSettings settings;
    // Port 0 asks for any free port, so the real number is known only after Start().
    settings.port = 0;
    settings.bindAddress = "127.0.0.1";
    settings.startPath = folder;
    web::WebServer server(settings, TavrinAppHooks());
    if (!server.Start()) {
        std::fprintf(stderr, "cannot start the listener\n");
        return 1;
    }
    const int port = server.Port();
    // The first sign-in creates the administrator.
    if (!SignIn("127.0.0.1", port)) {
        std::fprintf(stderr, "the administrator cannot sign in\n");
        return 1;
    }

    // ---- 1. hostile bodies -------------------------------------------------
    const std::string page = Fetch("127.0.0.1", port, "GET", "/").body;
    const std::string session = Match(page, "\"session\":\"([0-9A-F]+)\"");
    const std::string token = Match(page, "\"token\":\"([0-9A-F]+)\"");
    const std::string signedHeaders = "X-Tavrin-Session: " + session + "\r\nX-Tavrin-Token: " + token + "\r\n";
    const std::string bomb = GzipBomb(size_t{1} << 30);
    // The bomb is copied into the table before the first measurement, so its own memory is part of
    // the baseline and not of the growth.
    const Hostile hostile[] = {
        {"1 GB gzip bomb to POST /nothing", "POST /nothing HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                                std::to_string(bomb.size()) + "\r\n", false, bomb},
        {"1 GB gzip bomb to POST /api/event, signed", "POST /api/event HTTP/1.1\r\n" + signedHeaders +
                                                          "Content-Encoding: gzip\r\nContent-Length: " +
                                                          std::to_string(bomb.size()) + "\r\n", false, bomb},
        {"chunked POST /", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", true, ""},
        {"Content-Length 500 MB, PUT to a callback", "PUT /api/callback/0a1b?s=" + session + " HTTP/1.1\r\n" +
                                                          signedHeaders + "Content-Length: 524288000\r\n", false, ""},
        {"Content-Length 500 MB, POST to a callback", "POST /api/callback/0a1b?s=" + session + " HTTP/1.1\r\n" +
                                                           signedHeaders + "Content-Length: 524288000\r\n", false, ""},
        {"chunked PUT /api/event", "PUT /api/event HTTP/1.1\r\n" + signedHeaders + "Transfer-Encoding: chunked\r\n", true, ""},
        {"chunked POST /api/event, signed", "POST /api/event HTTP/1.1\r\n" + signedHeaders + "Transfer-Encoding: chunked\r\n",
         true, ""},
        {"POST /nothing without a length", "POST /nothing HTTP/1.1\r\n", false, ""},
    };
    std::printf("hostile bodies (up to %zu MB offered each)\n", hostileMb);
    std::printf("  %-48s %12s %14s\n", "request", "taken MB", "peak growth MB");
    for (const Hostile& h : hostile) {
        // Freed pages of the previous request go back to the system first, then the peak is reset
        // and read. In another order, one request's memory could hide the growth of the next.
        malloc_trim(0);
        bench::ResetPeak();
        const long before = bench::StatusKb("VmHWM:");
        const size_t taken = Send(port, h, hostileMb << 20);
        // Server threads may still be working on the request after Send returns; the pause lets
        // that show in the peak.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long peak = bench::StatusKb("VmHWM:");
        std::printf("  %-48s %12.1f %14.1f\n", h.what, static_cast<double>(taken) / (1 << 20),
                    static_cast<double>(peak - before) / 1024);
    }

    // ---- 2. a flood of page loads ----------------------------------------------
    auto timeSignIn = [&](std::vector<double>& times, int& failed) {
        // Only successful sign-ins give a time. Failures are counted apart, so a quick refusal
        // cannot lower the median.
        const auto start = Clock::now();
        if (SignIn("127.0.0.200", port)) times.push_back(MsSince(start));
        else ++failed;
    };
    std::vector<double> alone;
    int aloneFailed = 0;
    for (int i = 0; i < 5; ++i) timeSignIn(alone, aloneFailed);

    std::atomic<int> next{0}, served{0}, refused{0}, lost{0};
    std::atomic<bool> flooding{true};
    // Starts from the connections already open, so the maximum holds even if the flood adds none.
    std::atomic<size_t> mostConnections{sql::Connection::OpenCount()};
    const auto floodStart = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t) {
        threads.emplace_back([&] {
            // The shared counter hands out each load once. Every sender takes one number too many
            // before stopping, so 2000 loads and 20 senders leave it at 2020.
            for (int i; (i = next++) < loads;) {
                const std::string source = "127.0.0." + std::to_string(2 + i % addresses);
                const int status = Fetch(source, port, "GET", "/").status;
                (status == 200 ? served : status == 503 ? refused : lost)++;
            }
        });
    }
    std::thread watcher([&] {
        while (flooding) {
            // Sampled about every 5 ms, so a shorter burst between two samples can go unseen.
            size_t open = sql::Connection::OpenCount(), seen = mostConnections;
            while (open > seen && !mostConnections.compare_exchange_weak(seen, open)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<double> during;
    int duringFailed = 0;
    // Ends when the last load is handed out, not answered, so the final sign-in may outlast the
    // flood.
    while (next < loads) {
        timeSignIn(during, duringFailed);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Senders are joined before the watcher is told to stop, so connections opened for the last
    // loads are still sampled.
    for (auto& t : threads) t.join();
    const double floodMs = MsSince(floodStart);
    flooding = false;
    watcher.join();

    auto worst = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    std::printf("\nflood: %d page loads that never start, from %d addresses, %d senders, in %.0f ms\n", loads,
                addresses, senders, floodMs);
    // The session count is taken before Stop() and includes the newcomer's sessions as well as
    // those of the flood.
    std::printf("  flood pages served %d, refused %d, lost %d; sessions left %zu; most database connections %zu\n",
                served.load(), refused.load(), lost.load(), server.Sessions().Count(), mostConnections.load());
    std::printf("  newcomer sign-in alone:        median %7.1f ms, worst %7.1f ms (%zu ok, %d failed)\n",
                alone.empty() ? 0.0 : Median(alone), worst(alone), alone.size(), aloneFailed);
    std::printf("  newcomer sign-in during flood: median %7.1f ms, worst %7.1f ms (%zu ok, %d failed)\n",
                during.empty() ? 0.0 : Median(during), worst(during), during.size(), duringFailed);
    if (!alone.empty() && !during.empty())
        std::printf("  ratio during/alone: median %.2f, worst %.2f\n", Median(during) / Median(alone),
                    worst(during) / worst(alone));
    server.Stop();
    return 0;
}
