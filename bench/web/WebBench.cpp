// web_bench [--threads 64] [--levels 1,10,100] [--requests 6000] [--seconds 20]
//           [--idle 1000] [--keepalive 1]
//
// Starts the demo on 127.0.0.1 in this process. For each level N, N clients
// (one thread, one session, its own cookie and token each) click the demo's
// "已选" button, which only rewrites a label; the run stops after `requests`
// clicks in all or `seconds`. Reports p50, p99 and throughput. Then opens
// `idle` further sessions (page + first event each), leaves them idle and
// reports the resident memory they added per session.
#include "bench/support/Figures.h"
#include "platform/web/Server.h"
#include "platform/web/demo/DemoForm.h"

#include <httplib.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin;
using tavrin::bench::Percentile;
using Clock = std::chrono::steady_clock;

namespace {

// One simulated browser tab. Open must succeed before Click, because Click sends the session,
// token and button id that Open has read from the server's answers. Nothing here is locked, so a
// client belongs to one thread at a time.
struct Client {
    explicit Client(int port, bool keepAlive) : http("127.0.0.1", port) {
        // With keep-alive off, each click also pays for a new connection, and its latency includes
        // that.
        http.set_keep_alive(keepAlive);
        http.set_tcp_nodelay(true);  // as browsers do
        // Bounds how long a stalled click can hold its worker past the deadline; after 30 seconds
        // without data it counts as a failure.
        http.set_read_timeout(30, 0);
    }
    bool Open() {
        auto res = http.Get("/");
        if (!res || res->status != 200) return false;
        // The page's boot data names the tab's session and its token.
        std::smatch m;
        if (!std::regex_search(res->body, m, std::regex("\"session\":\"([^\"]+)\""))) return false;
        session = m[1];
        if (!std::regex_search(res->body, m, std::regex("\"token\":\"([0-9A-F]{32})\""))) return false;
        token = m[1];
        // The start event carries the literal number 1 and leaves `seq` alone, so Open can run
        // again on the same client, as the idle part does.
        auto start = Post(R"({"seq":1,"values":{},"event":{"id":"","name":"start","params":{"width":1280,"height":800}}})");
        if (start.empty()) return false;
        // The button's client id from the first answer.
        std::smatch id;
        // The pattern needs id, kind and name next to each other in this order, so a change in how
        // the server writes its answer makes Open fail here.
        if (!std::regex_search(start, id, std::regex("\"id\":\"(c[0-9]+)\",\"kind\":\"button\",\"name\":\"btnTicked\"")))
            return false;
        button = id[1];
        return true;
    }
    // Gives the answer's body, or "" when the connection failed or the status is not 200. Callers
    // test only for empty, so an empty 200 answer counts as a failure too.
    std::string Post(const std::string& body) {
        httplib::Headers h{{"X-Tavrin-Session", session}, {"X-Tavrin-Token", token}};
        auto res = http.Post("/api/event", h, body, "application/json");
        return res && res->status == 200 ? res->body : std::string();
    }
    // The number goes up before sending, so the first click after Open is 2, and a failed click
    // still uses up its number.
    bool Click() {
        const std::string body = "{\"seq\":" + std::to_string(++seq) + ",\"values\":{},\"event\":{\"id\":\"" + button +
                                 "\",\"name\":\"click\",\"params\":{}}}";
        return !Post(body).empty();
    }
    httplib::Client http;
    std::string session, token, button;
    int64_t seq = 1;
};

long RssKb() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    // The second field of statm counts pages: with pages of 4096 bytes the factor is 4, so 1000
    // pages give 4000 kB. An unreadable file gives 0.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 64, requests = 6000, seconds = 20, idle = 1000;
    bool keepAlive = true;
    std::vector<int> levels{1, 10, 100};
    // Options are read as name and value pairs. An unknown name is skipped together with its
    // value, and a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--threads") threads = std::stoi(v);
        else if (k == "--requests") requests = std::stoi(v);
        else if (k == "--seconds") seconds = std::stoi(v);
        else if (k == "--idle") idle = std::stoi(v);
        else if (k == "--keepalive") keepAlive = v != "0";
        else if (k == "--levels") {
            levels.clear();
            std::stringstream ss(v);
            for (std::string part; std::getline(ss, part, ',');) levels.push_back(std::stoi(part));
        }
    }

    web::WebSettings settings;
    // Port 0 lets the system pick a free port; the clients ask server.Port() for the real one.
    settings.port = 0;
    settings.bindAddress = "127.0.0.1";
    settings.threads = threads;
    // Every session of this bench comes from the one loopback address.
    settings.sessions.maxSessionsPerAddress = settings.sessions.maxSessions = static_cast<size_t>(idle) + 1000;
    web::WebServer server(settings, webdemo::DemoHooks());
    if (!server.Start()) {
        std::fprintf(stderr, "cannot start the server\n");
        return 1;
    }
    std::printf("web event round trip, demo label click, server threads %d, keep-alive %s, %u cores\n", threads,
                keepAlive ? "on" : "off", std::thread::hardware_concurrency());
    std::printf("%9s %9s %10s %10s %10s %12s\n", "sessions", "requests", "p50 ms", "p99 ms", "max ms", "req/s");

    for (int n : levels) {
        // All sessions of a level are opened before the clock starts, so page loads and start
        // events stay out of the figures.
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<Client>(server.Port(), keepAlive));
            if (!clients.back()->Open()) {
                std::fprintf(stderr, "session %d did not open\n", i);
                return 1;
            }
        }
        // Integer division: 6000 requests over 100 clients give 60 each, while over 7 they give
        // 857 each, 5999 in all. With more clients than requests, each still clicks once.
        const int perClient = std::max(1, requests / n);
        // Each worker writes only to its own vector, so the timing needs no lock; they are merged
        // after the join.
        std::vector<std::vector<double>> latencies(static_cast<size_t>(n));
        std::atomic<int> failures{0};
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        const auto begin = Clock::now();
        std::vector<std::thread> workers;
        for (int i = 0; i < n; ++i) {
            workers.emplace_back([&, i] {
                auto& lat = latencies[static_cast<size_t>(i)];
                lat.reserve(static_cast<size_t>(perClient));
                // The deadline is checked before a click, never during one, so the run can outlast
                // it by the clicks still under way.
                for (int r = 0; r < perClient && Clock::now() < deadline; ++r) {
                    const auto t0 = Clock::now();
                    // A failed click is still timed and counted in the requests column; the row is
                    // then marked.
                    if (!clients[static_cast<size_t>(i)]->Click()) ++failures;
                    lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                }
            });
        }
        for (auto& w : workers) w.join();
        const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
        std::vector<double> all;
        for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
        const double maxMs = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
        const size_t count = all.size();
        // With 6000 figures these are the sorted ones at index 3000 and 5940.
        const double p50 = Percentile(all, 0.50), p99 = Percentile(all, 0.99);
        std::printf("%9d %9zu %10.3f %10.3f %10.3f %12.0f%s\n", n, count, p50, p99, maxMs,
                    static_cast<double>(count) / wall, failures ? "  (failures!)" : "");
        std::fflush(stdout);
        // Ends this level's sessions so that they do not weigh on the next level or on the memory
        // reading below.
        for (auto& c : clients) server.Sessions().End(c->session);
    }

    if (idle > 0) {
        // Hands freed heap back to the system first; otherwise new sessions could fill memory left
        // over from the levels and the growth would look too small.
        malloc_trim(0);
        const long before = RssKb();
        const size_t sessionsBefore = server.Sessions().Count();
        // One client opens every idle session, each Open overwriting the last session and token,
        // so little client memory enters the figure although both ends share this process.
        Client opener(server.Port(), true);
        for (int i = 0; i < idle; ++i) {
            if (!opener.Open()) {
                std::fprintf(stderr, "idle session %d did not open\n", i);
                return 1;
            }
            opener.http.stop();  // a new connection per browser
        }
        malloc_trim(0);
        const long after = RssKb();
        // Dividing by `idle` is right because a failed Open has already ended the run: 50000 KB
        // growing to 90000 KB over 1000 sessions gives 40.0 KB each.
        std::printf("idle sessions: %zu opened, RSS %ld KB -> %ld KB, %.1f KB per idle session\n",
                    server.Sessions().Count() - sessionsBefore, before, after,
                    static_cast<double>(after - before) / idle);
    }
    server.Stop();
    return 0;
}
