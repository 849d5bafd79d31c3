#pragma once
// A stand-in for the SMS gateway, for tests and benchmarks: a small HTTP
// server on a free loopback port that speaks the gateway's request forms and
// reply shapes, records every request it receives, and can be told to answer
// a request with a status code, an HTTP error, a delay or no answer at all.
//
//   GET  msg/QueryBalanceNew?account=..&pswd=..      "<time>,0" + "ID,balance,name" lines
//   POST msg/HttpBatchSendSM  account,pswd,mobile,msg,needstatus[,product][,sendTime]
//   POST msg/HttpVarSM        account,pswd,params,msg,needstatus[,product][,sendTime]
//   POST msg/ChangePswd       account,pswd,newPswd
//   GET  msg/QueryReport?account=..&pswd=..&startDate=..&endDate=..
//
// A wrong account answers status 101, a wrong password 102, a send without
// numbers or with a number that is not "1" and ten digits 107, a send whose
// product is unknown 112.
#include "platform/web/TestDriver.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tavrin::test {

struct StandInRequest {
    std::string method;  // "GET" or "POST"
    std::string path;    // "/msg/HttpBatchSendSM"
    std::string query;   // raw query text of a GET
    std::string body;    // raw body of a POST
    std::string contentType;
    // The parameters (of the query or the body) decoded, in order.
    std::vector<std::pair<std::string, std::string>> params;

    // The decoded value of a parameter, "" when absent.
    std::string Param(const std::string& name) const;
    bool Has(const std::string& name) const;
    // Parameter names in order ("account,pswd,mobile,...").
    std::string Names() const;
};

// What to answer instead of the gateway's own reply.
struct StandInReply {
    int status = 200;
    std::string body;  // the whole reply text
    std::string contentType = "text/plain; charset=utf-8";
    std::chrono::milliseconds delay{0};
    bool noAnswer = false;  // hold the request until the client gives up or the stand-in stops
    bool cutOff = false;    // read the request, then drop the connection in the middle of the answer

    // A status line with this code ("<time>,<code>").
    static StandInReply Status(const std::string& code);
};

struct StandInProduct {
    std::string id, balance, name;
};

class SmsStandIn {
public:
    SmsStandIn();
    ~SmsStandIn();
    SmsStandIn(const SmsStandIn&) = delete;
    SmsStandIn& operator=(const SmsStandIn&) = delete;

    // Listens on 127.0.0.1 (port 0: a free one); returns the port.
    int Start(int port = 0);
    void Stop();
    int Port() const noexcept { return port_; }
    // "127.0.0.1:<port>", the system parameter ServerIp.
    std::string HostPort() const;
    // "http://127.0.0.1:<port>/".
    std::string BaseUrl() const;

    void SetAccount(const std::string& account, const std::string& password);
    void SetProducts(std::vector<StandInProduct> products);
    // The next requests to `path` ("/msg/HttpBatchSendSM") get these replies,
    // one each, in order; after them the stand-in answers as the gateway.
    void Queue(const std::string& path, StandInReply reply);
    // Answers the n-th send request from now (1 = the next) with `reply`;
    // the ones before it as the gateway.
    void QueueNthSend(int n, StandInReply reply);

    std::vector<StandInRequest> Received() const;
    std::vector<StandInRequest> Received(const std::string& path) const;
    void ClearReceived();
    // Called with each request as it was recorded (the stand-in program
    // writes its log from it).
    void OnRequest(std::function<void(const StandInRequest&)> sink);
    // Keep only the count of requests, not their bodies (large benchmarks).
    void SetRecordBodies(bool on);

    static constexpr const char* kSend = "/msg/HttpBatchSendSM";
    static constexpr const char* kSendVar = "/msg/HttpVarSM";
    static constexpr const char* kBalance = "/msg/QueryBalanceNew";
    static constexpr const char* kChangePswd = "/msg/ChangePswd";
    static constexpr const char* kReport = "/msg/QueryReport";

private:
    StandInReply Answer(const StandInRequest& request);
    StandInReply GatewayAnswer(const StandInRequest& request);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::string account_ = "acct";
    std::string password_ = "pw";
    std::vector<StandInProduct> products_{{"P1", "100000", "标准通道"}};
    std::map<std::string, std::deque<StandInReply>> queued_;
    std::map<int, StandInReply> nthSend_;  // by the number of sends seen so far + n
    int sends_ = 0;
    bool recordBodies_ = true;
    std::vector<StandInRequest> received_;
    std::function<void(const StandInRequest&)> sink_;
};

// Decodes application/x-www-form-urlencoded text ("+" is a space).
std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& text);

// A call ajaxRequest("c12","Event",["k=v",...]) found in script text the
// server sent, as the browser would make it.
struct ScriptedAjax {
    std::string target;  // client id
    std::string event;
    std::vector<std::string> pairs;  // "k=v"
};
// The ajaxRequest a client call asks for, if it is one.
std::vector<ScriptedAjax> ScriptedAjaxCalls(const web::ClientCall& call);

// Makes the request a scripted call asks for, as the browser does.
inline void RequestScriptedAjax(web::TestDriver& d, const ScriptedAjax& a) {
    web::Params p;
    p.Set("event", a.event);
    for (const std::string& kv : a.pairs) {
        const size_t eq = kv.find('=');
        p.Set(kv.substr(0, eq), eq == std::string::npos ? std::string() : kv.substr(eq + 1));
    }
    d.Send(a.target, "ajax", std::move(p));
}

// Plays the browser's part of a send that goes one request per batch: from
// script `from` on, makes each `event` request the answers ask for until an
// answer asks for none. `onAnswer` runs after each of those answers.
inline void FollowScriptedAjax(web::TestDriver& d, size_t from, const std::string& event,
                               const std::function<void()>& onAnswer = {}) {
    for (;;) {
        std::vector<ScriptedAjax> asked;
        for (size_t i = from; i < d.Calls().size(); ++i)
            for (ScriptedAjax& a : ScriptedAjaxCalls(d.Calls()[i]))
                if (a.event == event) asked.push_back(std::move(a));
        from = d.Calls().size();
        if (asked.empty()) return;
        for (const ScriptedAjax& a : asked) {
            RequestScriptedAjax(d, a);
            if (onAnswer) onAnswer();
        }
    }
}

}  // namespace tavrin::test
