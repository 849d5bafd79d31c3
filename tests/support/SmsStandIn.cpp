/*
 * Runs an HTTP server on its own thread, turns each request into a StandInRequest, records it and
 * chooses a reply. GET and POST share one handler. Answer looks first for a reply set for this
 * n-th send, then for one queued for the path, and last lets GatewayAnswer check the request
 * itself. Scripted replies, records and account data sit behind mutex_, because tests change them
 * while server threads read them. Stop wakes held requests before it joins the thread.
 */
#include "tests/support/SmsStandIn.h"

#include <httplib.h>

#include <cctype>

namespace tavrin::test {
namespace {

// -1 marks a character that is no hex digit; DecodeComponent tests for it before it computes a
// byte.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes one name or value. "%E4" becomes the byte 14 * 16 + 4 = 228, while an incomplete or
// invalid escape such as "%4" at the end or "%zz" is kept as it stands.
std::string DecodeComponent(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            // The loop's own ++i passes the "%", this the two digits.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool IsMobile(const std::string& n) {
    if (n.size() != 11 || n[0] != '1') return false;
    for (char c : n)
        if (c < '0' || c > '9') return false;
    return true;
}

// The time is fixed, so equal codes give equal replies.
std::string StatusLine(const std::string& code) { return "20240101120000," + code; }

}  // namespace

// Splits at "&" and "=" before decoding, so an escaped "%26" or "%3D" stays inside its value.
// "a=1&&b" gives (a,1) and (b,""): empty pieces are dropped, and a name without "=" gets an empty
// value.
std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t amp = text.find('&', start);
        if (amp == std::string::npos) amp = text.size();
        const std::string pair = text.substr(start, amp - start);
        if (!pair.empty()) {
            // Only the first "=" separates, so "k=v=w" has the value "v=w".
            const size_t eq = pair.find('=');
            if (eq == std::string::npos) out.emplace_back(DecodeComponent(pair), "");
            else out.emplace_back(DecodeComponent(pair.substr(0, eq)), DecodeComponent(pair.substr(eq + 1)));
        }
        start = amp + 1;
    }
    return out;
}

// The first of several equal names wins. An absent parameter and an empty one look the same here;
// Has tells them apart.
std::string StandInRequest::Param(const std::string& name) const {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    return {};
}

bool StandInRequest::Has(const std::string& name) const {
    for (const auto& p : params)
        if (p.first == name) return true;
    return false;
}

std::string StandInRequest::Names() const {
    std::string out;
    for (const auto& p : params) out += (out.empty() ? "" : ",") + p.first;
    return out;
}

// The first two arguments are target and event, the rest become the pairs. The result holds one
// entry or none, so callers can loop over it without a separate test.
std::vector<ScriptedAjax> ScriptedAjaxCalls(const web::ClientCall& call) {
    if (call.function != "ajaxRequest" || call.args.size() < 2) return {};
    return {ScriptedAjax{call.args[0], call.args[1], std::vector<std::string>(call.args.begin() + 2, call.args.end())}};
}

// The HTTP status stays 200: the gateway's code travels in the body. The line ends with a newline
// so that callers can append further lines.
StandInReply StandInReply::Status(const std::string& code) {
    StandInReply r;
    r.body = StatusLine(code) + "\n";
    return r;
}

SmsStandIn::SmsStandIn() = default;

// A std::thread destroyed while joinable ends the process, so the server thread is joined first.
SmsStandIn::~SmsStandIn() { Stop(); }

int SmsStandIn::Start(int port) {
    server_ = std::make_unique<httplib::Server>();
    // `body` is null for a GET, whose parameters come from the query, and set for a POST.
    auto handle = [this](const httplib::Request& req, httplib::Response& res, const std::string* body) {
        StandInRequest r;
        r.method = req.method;
        r.path = req.path;
        r.contentType = req.get_header_value("Content-Type");
        if (!body) {
            // Cut from the raw target, so the recorded query keeps its escapes.
            const size_t q = req.target.find('?');
            r.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
            r.params = DecodeForm(r.query);
        } else {
            r.body = *body;
            r.params = DecodeForm(r.body);
        }
        // Answer has recorded the request and released mutex_ before any wait below, so a test can
        // see a held request in Received.
        const StandInReply reply = Answer(r);
        if (reply.noAnswer || reply.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            const auto wait = reply.noAnswer ? std::chrono::milliseconds(120000) : reply.delay;
            // The wait gives up mutex_, so other requests are still answered. Stop ends it early;
            // a delayed reply is then sent at once, a noAnswer one becomes a 500.
            stopped_.wait_for(lock, wait, [this] { return stopping_; });
            if (reply.noAnswer) {
                res.status = 500;
                return;
            }
        }
        res.status = reply.status;
        if (reply.cutOff) {
            // Announces a body and gives none: the connection ends mid-answer.
            res.set_content_provider(
                64, reply.contentType.c_str(), [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        res.set_content(reply.body, reply.contentType.c_str());
    };
    server_->Get(R"(/.*)", [handle](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); });
    // Bodies are read here: the library's own form parsing refuses bodies
    // above 8 kB, and a batch of 50,000 numbers is far more.
    server_->Post(R"(/.*)", [handle](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
        std::string body;
        reader([&body](const char* data, size_t size) {
            body.append(data, size);
            return true;
        });
        handle(req, res, &body);
    });
    {
        // Needed for a second Start after Stop; otherwise delays would end immediately.
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    // A failed bind to a given port becomes -1, so the one check below covers both ways of
    // binding.
    port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) throw std::runtime_error("the SMS stand-in cannot listen");
    // listen_after_bind blocks until the server stops, so it needs a thread of its own. The wait
    // below is bounded at about two seconds.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket is bound already: requests wait in its backlog until the loop runs.
    for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
}

void SmsStandIn::Stop() {
    if (!server_) return;
    {
        // Set under the mutex, so a handler between testing stopping_ and going to sleep cannot
        // miss the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    server_->stop();
    // Not joinable when Start threw before it made the thread.
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

std::string SmsStandIn::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
std::string SmsStandIn::BaseUrl() const { return "http://" + HostPort() + "/"; }

void SmsStandIn::SetAccount(const std::string& account, const std::string& password) {
    std::lock_guard lock(mutex_);
    account_ = account;
    password_ = password;
}

void SmsStandIn::SetProducts(std::vector<StandInProduct> products) {
    std::lock_guard lock(mutex_);
    products_ = std::move(products);
}

void SmsStandIn::Queue(const std::string& path, StandInReply reply) {
    std::lock_guard lock(mutex_);
    queued_[path].push_back(std::move(reply));
}

void SmsStandIn::QueueNthSend(int n, StandInReply reply) {
    std::lock_guard lock(mutex_);
    // Keys are absolute: with 3 sends seen, n = 2 is stored under 5. A second reply for the same
    // send replaces the first.
    nthSend_[sends_ + n] = std::move(reply);
}

std::vector<StandInRequest> SmsStandIn::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<StandInRequest> SmsStandIn::Received(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<StandInRequest> out;
    for (const StandInRequest& r : received_)
        if (r.path == path) out.push_back(r);
    return out;
}

void SmsStandIn::ClearReceived() {
    // sends_ is left alone, so replies set with QueueNthSend keep their place.
    std::lock_guard lock(mutex_);
    received_.clear();
}

void SmsStandIn::OnRequest(std::function<void(const StandInRequest&)> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void SmsStandIn::SetRecordBodies(bool on) {
    std::lock_guard lock(mutex_);
    recordBodies_ = on;
}

StandInReply SmsStandIn::Answer(const StandInRequest& request) {
    std::lock_guard lock(mutex_);
    if (sink_) sink_(request);
    if (recordBodies_) {
        received_.push_back(request);
    } else {
        StandInRequest light;
        light.method = request.method;
        light.path = request.path;
        received_.push_back(std::move(light));
    }
    if (request.path == kSend || request.path == kSendVar) {
        // Both send paths share the count, and sends that are later refused count too.
        ++sends_;
        auto it = nthSend_.find(sends_);
        if (it != nthSend_.end()) {
            StandInReply r = std::move(it->second);
            nthSend_.erase(it);
            return r;
        }
    }
    // Reached only without an n-th reply, so such a reply leaves the path's queue untouched.
    auto q = queued_.find(request.path);
    if (q != queued_.end() && !q->second.empty()) {
        StandInReply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
    }
    return GatewayAnswer(request);
}

// The caller holds mutex_. The order of the checks decides which code a request with several
// errors gets: path, method, content type, account and password come before the content.
StandInReply SmsStandIn::GatewayAnswer(const StandInRequest& r) {
    const bool get = r.path == kBalance || r.path == kReport;
    const bool post = r.path == kSend || r.path == kSendVar || r.path == kChangePswd;
    if (!get && !post) {
        StandInReply notFound;
        notFound.status = 404;
        notFound.body = "<html><body>404 Not Found</body></html>";
        notFound.contentType = "text/html";
        return notFound;
    }
    if ((get && r.method != "GET") || (post && r.method != "POST")) {
        StandInReply wrong;
        wrong.status = 405;
        return wrong;
    }
    // Compares the start only, so a trailing "; charset=..." is accepted.
    if (post && r.contentType.rfind("application/x-www-form-urlencoded", 0) != 0) return StandInReply::Status("-9");
    if (r.Param("account") != account_) return StandInReply::Status("101");
    if (r.Param("pswd") != password_) return StandInReply::Status("102");
    if (r.path == kBalance) {
        StandInReply ok = StandInReply::Status("0");
        for (const StandInProduct& p : products_) ok.body += p.id + "," + p.balance + "," + p.name + "\n";
        return ok;
    }
    if (r.path == kChangePswd) {
        if (r.Param("newPswd").empty()) return StandInReply::Status("114");
        // Takes effect at once: the next request with the old password gets 102.
        password_ = r.Param("newPswd");
        return StandInReply::Status("0");
    }
    if (r.path == kReport) return StandInReply::Status("0");
    // The product may be left out, but one that is present and empty is still looked up.
    if (r.Has("product")) {
        bool known = false;
        for (const StandInProduct& p : products_) known = known || p.id == r.Param("product");
        if (!known) return StandInReply::Status("112");
    }
    // Only this form has its numbers checked; kSendVar goes straight on to the message.
    if (r.path == kSend) {
        const std::string mobiles = r.Param("mobile");
        if (mobiles.empty()) return StandInReply::Status("108");
        size_t start = 0;
        for (;;) {
            const size_t comma = mobiles.find(',', start);
            // A trailing or doubled comma yields an empty piece, which fails as 107; one bad
            // number refuses the whole batch.
            if (!IsMobile(mobiles.substr(start, comma == std::string::npos ? std::string::npos : comma - start)))
                return StandInReply::Status("107");
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    if (r.Param("msg").empty()) return StandInReply::Status("106");
    StandInReply ok = StandInReply::Status("0");
    ok.body += "1234567890\n";  // the message id
    return ok;
}

}  // namespace tavrin::test
