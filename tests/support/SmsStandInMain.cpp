// The SMS gateway stand-in as a program, for the browser journeys:
//
//   tavrin-sms-standin --port P [--account A --password W]
//       [--products "ID,balance,name;ID,balance,name"] [--reject-send N:CODE]...
//       [--delay-send N:MS]... [--log FILE]
//
// Listens on 127.0.0.1:P until it is stopped (SIGTERM/SIGINT). With --log,
// every request is appended to FILE as one JSON object per line: method,
// path, query, body and the decoded parameters.
#include "tests/support/SmsStandIn.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// A signal handler may write little else than a volatile sig_atomic_t; the loop in main polls it.
volatile std::sig_atomic_t g_stop = 0;

// Bytes are taken as unsigned, so those of multi-byte UTF-8 characters are not below 0x20 and pass
// through unchanged.
std::string Json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavrin::test;
    SmsStandIn standIn;
    int port = 0;
    std::string account = "acct", password = "pw", log;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--port") {
            port = std::atoi(value.c_str());
        } else if (opt == "--account") {
            account = value;
        } else if (opt == "--password") {
            password = value;
        } else if (opt == "--products") {
            std::vector<StandInProduct> products;
            size_t start = 0;
            while (start < value.size()) {
                size_t end = value.find(';', start);
                if (end == std::string::npos) end = value.size();
                const std::string p = value.substr(start, end - start);
                // Without a first comma, a + 1 wraps to 0 and the second search fails too. Entries
                // with fewer than two commas are skipped; further commas belong to the name, so
                // "P1,5,a,b" is named "a,b".
                const size_t a = p.find(','), b = p.find(',', a + 1);
                if (a != std::string::npos && b != std::string::npos)
                    products.push_back({p.substr(0, a), p.substr(a + 1, b - a - 1), p.substr(b + 1)});
                start = end + 1;
            }
            standIn.SetProducts(products);
        } else if (opt == "--reject-send") {
            // "2:101" refuses the second send with 101; a plain "2" uses 107.
            const size_t colon = value.find(':');
            standIn.QueueNthSend(std::atoi(value.substr(0, colon).c_str()),
                                 StandInReply::Status(colon == std::string::npos ? "107" : value.substr(colon + 1)));
        } else if (opt == "--delay-send") {
            const size_t colon = value.find(':');
            StandInReply slow;
            // "3:250" holds the third send for 250 ms, a plain "3" for one second.
            slow.delay = std::chrono::milliseconds(colon == std::string::npos ? 1000 : std::atoi(value.c_str() + colon + 1));
            // A scripted reply bypasses the gateway's checks, so the body of an accepted send is
            // spelled out here.
            slow.body = "20240101120000,0\n1234567890\n";
            standIn.QueueNthSend(std::atoi(value.substr(0, colon).c_str()), slow);
        } else if (opt == "--log") {
            log = value;
        } else {
            std::cerr << "unknown option " << opt << "\n";
            return 2;
        }
    }
    // Applied after the loop, so either option can be given alone or in any order.
    standIn.SetAccount(account, password);
    if (!log.empty()) {
        standIn.OnRequest([log](const StandInRequest& r) {
            std::string params = "[";
            // Pairs in an array, unlike an object, keep order and repeated names. The size test
            // sees whether anything follows the opening bracket.
            for (const auto& [k, v] : r.params) params += (params.size() > 1 ? "," : "") + std::string("[") + Json(k) + "," + Json(v) + "]";
            params += "]";
            // Opened and closed for each request, so its line is written out before the reply goes
            // back.
            std::ofstream out(log, std::ios::app);
            out << "{\"method\":" << Json(r.method) << ",\"path\":" << Json(r.path) << ",\"query\":" << Json(r.query)
                << ",\"body\":" << Json(r.body) << ",\"params\":" << params << "}\n";
        });
    }
    // Installed before the port is printed, so a caller that has read the port can already stop
    // the program cleanly.
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    standIn.Start(port);
    // With port 0 this is how the caller learns the port; endl flushes it even into a pipe.
    std::cout << standIn.Port() << std::endl;
    while (!g_stop) ::usleep(100 * 1000);
    // Wakes requests still held by a delay, so the exit need not wait for them.
    standIn.Stop();
    return 0;
}
