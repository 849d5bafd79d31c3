// The listener over real loopback HTTP: sessions per page and their tokens,
// the page shell, gzip, downloads, callback URLs, cookies and the static
// folders.
#include "platform/web/Controls.h"
#include "platform/web/Server.h"
#include "platform/web/demo/DemoForm.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <atomic>
#include <thread>
#include <filesystem>
#include <fstream>
#include <regex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tavrin;
using nlohmann::json;

namespace {

// Window bits of 15 + 16 make zlib expect a gzip header and trailer. The data is unpacked in one
// call into a fixed buffer of 4 MiB (1 << 22) that is then cut to total_out, so an answer must not
// unpack to more than that. Broken input yields whatever came out before the error, which shows up
// in the caller's parse or comparison.
std::string Gunzip(const std::string& in) {
    z_stream zs{};
    inflateInit2(&zs, 15 + 16);
    std::string out(1u << 22, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

// Creates the missing parent folders and replaces an existing file. The stream is a temporary,
// closed at the end of the statement, so the content is on disk before the next request is sent.
void WriteFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// One browser tab: the session its page names, and the browser's cookie jar
// of what the server set.
struct Browser {
    // The scheme in the URL decides whether the client speaks TLS.
    explicit Browser(int port, bool tls = false)
        : http((tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port)) {
        // Bodies stay as they came over the wire, so the tests can check Content-Encoding and
        // unpack with Gunzip themselves.
        http.set_decompress(false);
        // The tests' certificate is self-signed: the server side is under test.
        if (tls) http.enable_server_certificate_verification(false);
    }

    // Loads a page and picks the token and the session id out of its boot data. A page without
    // them, such as a refusal, leaves the old values in place. A second Open starts another
    // session, but seq goes on counting.
    httplib::Result Open(const std::string& path = "/") {
        auto res = http.Get(path.c_str(), CookieHeaders());
        if (res) {
            TakeCookies(*res);
            std::smatch m;
            if (std::regex_search(res->body, m, std::regex("\"token\":\"([0-9A-F]{32})\""))) token = m[1];
            if (std::regex_search(res->body, m, std::regex("\"session\":\"([0-9A-F]{32})\""))) sessionId = m[1];
        }
        return res;
    }

    // Sends a ready-made body and leaves seq alone, so a caller can repeat a request exactly. The
    // token is a parameter so that a wrong one can be sent; an empty one leaves the header out.
    httplib::Result Post(const std::string& body, const std::string& tokenToSend, bool gzip = false) {
        auto headers = CookieHeaders();
        if (!tokenToSend.empty()) headers.emplace("X-Tavrin-Token", tokenToSend);
        if (gzip) headers.emplace("Accept-Encoding", "gzip, deflate, br");
        auto res = http.Post("/api/event", headers, body, "application/json");
        if (res) TakeCookies(*res);
        return res;
    }

    // Sends one event under the next sequence number, unpacks the answer if needed and records the
    // ids of newly created controls. A refusal must be JSON as well, because json::parse throws on
    // other text. If no answer comes, the test is marked failed, a null value is returned and
    // lastStatus keeps its old value.
    json Event(const std::string& id, const std::string& name, json params = json::object(), json values = json::object()) {
        json body = {{"seq", ++seq}, {"values", values}, {"event", {{"id", id}, {"name", name}, {"params", params}}}};
        auto res = Post(body.dump(), token);
        EXPECT_TRUE(res);
        if (!res) return json();
        lastStatus = res->status;
        std::string text = res->get_header_value("Content-Encoding") == "gzip" ? Gunzip(res->body) : res->body;
        json answer = json::parse(text);
        Learn(answer["ops"]);
        return answer;
    }

    // Walks the control tree of each "create" operation and files every control's id under its
    // name, a later control replacing an earlier one of the same name. An answer without
    // operations is null here and loops zero times.
    void Learn(const json& ops) {
        // A std::function, because a lambda held in an auto variable can't name itself to recurse.
        std::function<void(const json&)> walk = [&](const json& c) {
            ids[c["name"].get<std::string>()] = c["id"].get<std::string>();
            for (auto& child : c["children"]) walk(child);
        };
        for (auto& op : ops)
            if (op["op"] == "create") walk(op["control"]);
    }

    // Builds the headers that identify this tab: the jar joined as "a=1; b=2", and the session id
    // in a header of its own. Before the first Open both are empty and no header is added.
    httplib::Headers CookieHeaders() const {
        std::string cookie;
        for (auto& [k, v] : jar) cookie += (cookie.empty() ? "" : "; ") + k + "=" + v;
        httplib::Headers h;
        if (!cookie.empty()) h.emplace("Cookie", cookie);
        if (!sessionId.empty()) h.emplace("X-Tavrin-Session", sessionId);
        return h;
    }

    // Splits each Set-Cookie line at its first '=' and first ';'. In "Remember=abc; Path=/" eq is
    // 8 and semi is 12, so the name is the first 8 characters and the value the 12 - 8 - 1 = 3
    // after the '='. Without a ';' the length is huge and substr takes the rest. The value is kept
    // as encoded by the server.
    void TakeCookies(const httplib::Response& res) {
        auto range = res.headers.equal_range("Set-Cookie");
        for (auto it = range.first; it != range.second; ++it) {
            const std::string& c = it->second;
            const size_t eq = c.find('='), semi = c.find(';');
            jar[c.substr(0, eq)] = c.substr(eq + 1, semi - eq - 1);
            setCookies.push_back(c);
        }
    }

    httplib::Client http;
    // Holds the latest value for each cookie name, without attributes.
    std::map<std::string, std::string> jar;
    // Holds every Set-Cookie line whole and in order, so attributes such as Secure can still be
    // checked.
    std::vector<std::string> setCookies;
    // Control name to id, filled by Learn. Looking up an unknown name with [] gives an empty id
    // instead of an error.
    std::map<std::string, std::string> ids;
    std::string token;
    std::string sessionId;
    // The last sequence number used by Event. Tests that build their own body choose their numbers
    // without changing it.
    int64_t seq = 0;
    int lastStatus = 0;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where the callbacks of CallbackForm spool their files.
fs::path SpoolFolder() { return fs::temp_directory_path() / ("tavrin-web-spool-" + std::to_string(::getpid())); }

// A form with callback URLs (a roomy one and a small one) and a cookie round trip.
struct CallbackForm : web::Form {
    // Registers one handler under two URLs with different limits, so calls and lastCallback cover
    // both. The URLs are put into label captions, where the browser side finds them in the
    // "create" operation of its first answer.
    explicit CallbackForm(web::Session& s) : Form(s, "CallbackForm", web::FormKind::Main) {
        auto handler = [this](const web::CallbackRequest& req, web::CallbackResponse& res) {
            // The answer describes the request: a POST with a=1 and the body "raw text" gives
            // "POST;1|body:raw text", and each part of a multipart body adds
            // "|name:filename:content".
            std::string text = req.method + ";" + (req.query.count("a") ? req.query.at("a") : std::string());
            for (auto& p : req.parts) {
                // A file arrives on disk, never in memory.
                const std::string content = p.IsFile() ? ReadAll(p.path) : p.content;
                // Content of more than 64 bytes is replaced by its size, which keeps the answer to
                // a large upload short.
                text += "|" + p.name + ":" + p.filename + ":" + (content.size() > 64 ? std::to_string(content.size()) : content);
                if (p.IsFile()) {
                    // The path lets a test check afterwards that the file is gone, and the content
                    // has to be read here, while the handler still has the file.
                    spooled.push_back(p.path);
                    fileContent = content;
                }
            }
            if (!req.body.empty()) text += "|body:" + req.body;
            lastCallback = text;
            ++calls;
            res.body = "ok " + text;
            lblUrl->SetHint("called");
        };
        web::CallbackLimits roomy;
        // Both limits are 8 MiB, enough for the upload of about 3 MiB that the streaming test
        // sends.
        roomy.maxBodyBytes = roomy.maxFileBytes = 8u << 20;
        roomy.spoolFolder = SpoolFolder().string();
        web::CallbackLimits small;
        // 64 KiB for the body and 16 KiB for a file. A file of 20000 bytes breaks only the second
        // limit, one of 100000 bytes breaks both.
        small.maxBodyBytes = 64u << 10;
        small.maxFileBytes = 16u << 10;
        small.spoolFolder = SpoolFolder().string();
        lblUrl = Add<web::Label>("lblUrl");
        lblUrl->SetCaption(s.RegisterCallback(*this, handler, roomy));
        lblSmall = Add<web::Label>("lblSmall");
        lblSmall->SetCaption(s.RegisterCallback(*this, handler, small));
        btnSet = Add<web::Button>("btnSet");
        // The value contains non-ASCII text and the characters ';' and '=', which have a meaning
        // in cookie headers, so it comes back whole only if it is encoded on the way out and
        // decoded on the way in.
        btnSet->OnClick.Connect([this] { GetSession().SetCookie("Remember", "演示;=", 30); });
        btnRead = Add<web::Button>("btnRead");
        btnRead->OnClick.Connect([this] { lblUrl->SetHint("read:" + GetSession().Cookie("Remember") + ":" + GetSession().RemoteAddress()); });
    }
    web::Label* lblUrl;
    web::Label* lblSmall;
    web::Button *btnSet, *btnRead;
    std::string lastCallback;
    std::string fileContent;
    std::vector<std::string> spooled;
    // Atomic because the handler counts on a server thread while the test reads from its own.
    std::atomic<int> calls{0};
};

// Sends the head of a request (and `bodyStart`) on a raw socket and waits
// at most `wait` for the status line of the answer: "" when none came.
std::string StatusBeforeBody(int port, const std::string& head, const std::string& bodyStart,
                             std::chrono::milliseconds wait) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "";
    }
    // Only the head and the first bytes of the body are sent, and the connection stays open. A
    // server that waits for the rest gives no answer, and the receive below runs into its timeout.
    const std::string out = head + bodyStart;
    (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    // The wait is split into whole seconds and microseconds: 3000 ms becomes 3 and 0, 1500 ms
    // would become 1 and 500000.
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    // Zero means the server closed the connection, a negative value an error or the timeout; both
    // count as no status line.
    if (n <= 0) return "";
    std::string answer(buf, static_cast<size_t>(n));
    return answer.substr(0, answer.find("\r\n"));
}

// A folder that doesn't exist counts as empty, since the spool folder may not have been created
// yet. The error_code overloads keep a file system error from throwing; if the folder can't be
// examined, is_empty gives false.
bool FolderEmpty(const fs::path& folder) {
    std::error_code ec;
    return !fs::exists(folder, ec) || fs::is_empty(folder, ec);
}

// Runs a real server inside the test process, so a test can send requests over loopback and also
// look at the server's sessions and forms directly. Tests that need other settings fill root and
// server themselves and still rely on TearDown.
class Http : public ::testing::Test {
protected:
    // Lays out a small site and starts a server on it. It returns void because the ASSERT macros
    // leave the function with a plain return; a failed start ends this helper, not the test that
    // called it.
    void StartServer(web::AppHooks hooks) {
        // The process id keeps test programs that run side by side apart, and leftovers under the
        // same name are removed before the new files are written.
        root = fs::temp_directory_path() / ("tavrin-web-http-" + std::to_string(::getpid()));
        fs::remove_all(root);
        WriteFile(root / "web" / "index.html", "<html><head><title>t</title><!--TAVRIN:HEAD--></head><body></body></html>");
        WriteFile(root / "files" / "a.xlsx", "PK-not-really");
        WriteFile(root / "files" / "big.css", std::string(4000, 'a'));
        // Lies in the start folder beside "files" and "web", as the target for requests that try
        // to climb out of a served folder.
        WriteFile(root / "secret.txt", "secret");
        // The hook is copied before it is replaced. The wrapper holds that copy, counts the ended
        // session and then calls the application's own hook if there is one; calling
        // hooks.onSessionEnd from inside would lead back to the wrapper.
        auto end = hooks.onSessionEnd;
        hooks.onSessionEnd = [this, end](web::Session& s) {
            ++ended;
            if (end) end(s);
        };
        web::WebSettings settings;
        // Port 0 lets the system choose a free port, which the tests then ask for with
        // server->Port().
        settings.port = 0;
        settings.bindAddress = "127.0.0.1";
        settings.threads = 8;
        settings.startPath = root.string();
        settings.webRoot = (root / "web").string();
        server = std::make_unique<web::WebServer>(settings, std::move(hooks));
        ASSERT_TRUE(server->Start());
    }
    // A server whose first form is CallbackForm.
    void StartCallbackServer() {
        web::AppHooks hooks;
        hooks.showFirstForm = [](web::Session& s) { s.CreateForm<CallbackForm>()->Show(); };
        StartServer(std::move(hooks));
    }
    void TearDown() override {
        // The server goes first, while its files and the fixture are still there: the wrapped hook
        // writes to ended, and members are destroyed in reverse order, which would leave the
        // server until after ended and root.
        server.reset();
        fs::remove_all(root);
    }

    std::unique_ptr<web::WebServer> server;
    fs::path root;
    // Counts the sessions whose end hook has run. Atomic, as the hook may run on a server thread.
    std::atomic<int> ended{0};
};

}  // namespace

TEST_F(Http, PageStartsASessionNamedInItsBootData) {
    StartServer(webdemo::DemoHooks());
    Browser b(server->Port());
    auto res = b.Open("/?UserId=abc&UserPass=x%20y");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The body carries a session id and its token, so a stored copy of the page would bring them
    // back for a second page.
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_FALSE(res->has_header("Strict-Transport-Security"));  // plain HTTP
    // No cookie names the session (it would be shared by every tab), and the
    // boot values are a data block, not script.
    EXPECT_TRUE(b.setCookies.empty());
    EXPECT_NE(res->body.find("<script type=\"application/json\" id=\"tavrin-boot\">{"), std::string::npos);
    EXPECT_EQ(res->body.find("<script>"), std::string::npos);
    EXPECT_EQ(b.token.size(), 32u);
    // The browser only knows the id; the session object itself is fetched from the server in this
    // process to see that the query parameters arrived decoded.
    auto session = server->Sessions().Find(b.sessionId);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->PageParam("UserId"), "abc");
    EXPECT_EQ(session->PageParam("UserPass"), "x y");
    // The event carries no control id. It is the "start" that makes the server create the first
    // form, so the first operation in the answer describes that form, and it also reports the page
    // size.
    json answer = b.Event("", "start", {{"width", 1000}, {"height", 700}});
    EXPECT_EQ(answer["ops"][0]["control"]["name"], "DemoForm");
    EXPECT_EQ(session->PageWidth(), 1000);
}

TEST_F(Http, PostsWithoutTheSessionsTokenAreRefused) {
    StartServer(webdemo::DemoHooks());
    Browser a(server->Port()), other(server->Port());
    a.Open();
    other.Open();
    a.Event("", "start");
    // One body serves all the cases, so only the headers can make the difference. Its number 99
    // lies beyond the 1 used by "start", so the accepted click isn't taken for a repeat.
    const std::string click = json{{"seq", 99}, {"values", json::object()},
                                   {"event", {{"id", a.ids["btnHello"]}, {"name", "click"}, {"params", json::object()}}}}
                                  .dump();
    struct Case {
        const char* what;
        // Holds the session header as well as the cookies, because CookieHeaders adds both. An
        // empty map therefore names no session.
        httplib::Headers cookies;
        std::string token;
        int status;
    };
    const Case cases[] = {
        {"no session named", {}, a.token, 403},
        {"no token", a.CookieHeaders(), "", 403},
        {"wrong token", a.CookieHeaders(), std::string(32, '0'), 403},
        {"another session's token", a.CookieHeaders(), other.token, 403},
        {"another session named", other.CookieHeaders(), a.token, 403},
        {"own session and token", a.CookieHeaders(), a.token, 200},
    };
    for (auto& c : cases) {
        auto headers = c.cookies;
        if (!c.token.empty()) headers.emplace("X-Tavrin-Token", c.token);
        // Posts through the bare client, since Browser::Post would add this browser's own session
        // header to every case.
        auto res = a.http.Post("/api/event", headers, click, "application/json");
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        if (c.status == 403) {
            EXPECT_EQ(json::parse(res->body)["ops"][0]["reason"], "invalid") << c.what;
        }
    }
    auto session = server->Sessions().Find(a.sessionId);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->PendingMessages().size(), 1u);  // only the accepted click showed its box
}

TEST_F(Http, EveryTabKeepsItsOwnSessionUntilItsPageGoes) {
    StartServer(webdemo::DemoHooks());
    Browser first(server->Port());
    first.Open();
    first.Event("", "start");
    // A second tab of the same browser (same cookies) is a session of its
    // own; the first goes on.
    Browser second(server->Port());
    // The same cookies with no session id, as in a new tab. If a cookie decided the session, both
    // tabs would end up in one.
    second.jar = first.jar;
    second.Open();
    second.Event("", "start");
    EXPECT_NE(second.sessionId, first.sessionId);
    EXPECT_EQ(ended, 0);
    first.Event(first.ids["btnHello"], "click");
    EXPECT_EQ(first.lastStatus, 200);

    // The page's beacon when its tab closes ends only its own session, and
    // only with its token.
    struct Case {
        const char* what;
        std::string body;
        int endedAfter;
    };
    // The refused beacons come first because the last case really ends the session. endedAfter is
    // the running total, not the change made by one case.
    const Case cases[] = {
        {"wrong token", "session=" + first.sessionId + "&token=" + second.token, 0},
        {"no token", "session=" + first.sessionId, 0},
        {"unknown session", "session=" + std::string(32, 'A') + "&token=" + first.token, 0},
        {"its own token", "session=" + first.sessionId + "&token=" + first.token, 1},
    };
    for (auto& c : cases) {
        auto res = first.http.Post("/api/end", c.body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(res) << c.what;
        // The answer is 204 whether or not the token was right, so only the counter shows what
        // happened. It is compared as soon as the answer is in, which means that the session has
        // to be ended before the server replies.
        EXPECT_EQ(res->status, 204) << c.what;
        EXPECT_EQ(ended, c.endedAfter) << c.what;
    }
    EXPECT_EQ(server->Sessions().Find(first.sessionId), nullptr);
    first.Event(first.ids["btnHello"], "click");
    EXPECT_EQ(first.lastStatus, 403);
    second.Event(second.ids["btnHello"], "click");
    EXPECT_EQ(second.lastStatus, 200);
}

TEST_F(Http, AnswersOf512BytesAndMoreAreGzippedWhenAccepted) {
    StartServer(webdemo::DemoHooks());
    Browser b(server->Port());
    b.Open();
    // Built by hand with a fixed seq so that exactly the same request can be sent a second time
    // below.
    json body = {{"seq", 1}, {"values", json::object()}, {"event", {{"id", ""}, {"name", "start"}, {"params", json::object()}}}};
    auto big = b.Post(body.dump(), b.token, true);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->get_header_value("Content-Encoding"), "gzip");
    const json answer = json::parse(Gunzip(big->body));
    EXPECT_EQ(answer["ops"][0]["control"]["name"], "DemoForm");
    // Post doesn't read the answer the way Event does, so the ids have to be learned here before
    // btnHello can be clicked.
    b.Learn(answer["ops"]);
    // The same answer again (repeated seq) without gzip accepted: plain.
    auto plain = b.Post(body.dump(), b.token, false);
    EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(json::parse(plain->body), answer);
    // A small answer stays plain even when gzip is accepted.
    json click = {{"seq", 2}, {"values", json::object()},
                  {"event", {{"id", b.ids["btnHello"]}, {"name", "click"}, {"params", json::object()}}}};
    auto small = b.Post(click.dump(), b.token, true);
    // Shows that the answer really is under the threshold; otherwise the missing Content-Encoding
    // would prove nothing about small answers.
    EXPECT_LT(small->body.size(), 512u);
    EXPECT_EQ(small->get_header_value("Content-Encoding"), "");
    // Static files follow the same rule.
    auto css = b.http.Get("/files/big.css", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(css->get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(Gunzip(css->body), std::string(4000, 'a'));
}

TEST_F(Http, DownloadsGoOnceToTheirSessionAndTempFilesAreRemoved) {
    StartServer(webdemo::DemoHooks());
    Browser b(server->Port()), other(server->Port());
    b.Open();
    other.Open();
    b.Event("", "start");
    json answer = b.Event(b.ids["btnDownload"], "click");
    std::string url;
    for (auto& op : answer["ops"])
        if (op["op"] == "download") {
            url = op["url"];
            EXPECT_EQ(op["name"], "演示.txt");
        }
    ASSERT_FALSE(url.empty());
    auto session = server->Sessions().Find(b.sessionId);
    // The path is taken from the session before the download is fetched, because the test needs it
    // later to see the file disappear. at() throws if no download is pending.
    const std::string path = session->PendingDownloads().at(0).path;
    ASSERT_TRUE(fs::exists(path));
    ASSERT_NE(url.find("?s=" + b.sessionId), std::string::npos) << url;

    // The download's id is of no use to another session.
    const std::string foreignUrl = url.substr(0, url.find("?s=")) + "?s=" + other.sessionId;
    auto foreign = other.http.Get(foreignUrl.c_str(), other.CookieHeaders());
    // The refused attempt must not use the download up: the rightful request that follows still
    // has to get 200.
    EXPECT_EQ(foreign->status, 404);
    auto res = b.http.Get(url.c_str(), b.CookieHeaders());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "Tavrin demo\n");
    // (The client library percent-decodes header values it receives.)
    EXPECT_NE(res->get_header_value("Content-Disposition").find("filename*=UTF-8''演示.txt"), std::string::npos)
        << res->get_header_value("Content-Disposition");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    // The file goes once the server has finished with the answer.
    for (int i = 0; i < 200 && fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above waits up to 200 times 5 ms, one second in all, because the client can have
    // the whole body before the server removes the file.
    EXPECT_FALSE(fs::exists(path));
    // The same URL with the same session is refused the second time, as the download has been
    // used.
    EXPECT_EQ(b.http.Get(url.c_str(), b.CookieHeaders())->status, 404);
}

TEST_F(Http, StaticFoldersServeTheirFilesAndNothingElse) {
    StartServer(webdemo::DemoHooks());
    httplib::Client c("127.0.0.1", server->Port());
    auto xlsx = c.Get("/files/a.xlsx");
    ASSERT_TRUE(xlsx);
    EXPECT_EQ(xlsx->status, 200);
    EXPECT_EQ(xlsx->get_header_value("Content-Type"),
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(xlsx->body, "PK-not-really");
    // Repeated fetch with the ETag: not modified.
    auto again = c.Get("/files/a.xlsx", {{"If-None-Match", xlsx->get_header_value("ETag")}});
    // The server recognises the tag it gave out a moment ago and answers without the content.
    EXPECT_EQ(again->status, 304);

    // Tries to leave the folders with plain dots, encoded dots, an encoded slash and a detour
    // through a subfolder, and also asks for a folder itself, a missing file and a path that isn't
    // served. All of them have to look the same, a 404.
    for (const char* path : {"/files/../secret.txt", "/files/%2e%2e/secret.txt", "/files/..%2fsecret.txt",
                             "/files/sub/../../secret.txt", "/files/", "/files/missing.txt", "/secret.txt",
                             "/UploadFiles/../secret.txt", "/client/../../secret.txt"}) {
        auto res = c.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        // Several of the paths contain the word "secret" themselves, so an error page that repeats
        // the requested path would fail here too, not just one that leaks the file.
        EXPECT_EQ(res->body.find("secret"), std::string::npos) << path;
    }
    // Inside this test the name refers to the answer and hides the fixture's counter of ended
    // sessions.
    auto ended = c.Get("/ended");
    EXPECT_EQ(ended->status, 200);
    // Every answer forbids framing by other sites and type sniffing.
    // Every answer forbids framing by other sites and type sniffing, and
    // its pages run no inline script.
    for (const auto* res : {&*ended, &*xlsx}) {
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
        const std::string csp = res->get_header_value("Content-Security-Policy");
        EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
        // Cuts out the script-src directive up to its ';', so "default-src 'self'; script-src
        // 'self'; object-src 'none'" gives "script-src 'self'". The checks below then ignore what
        // other directives allow. If it is the last directive the rest of the text is taken, and
        // if it is absent substr throws and the test fails.
        const std::string scripts = csp.substr(csp.find("script-src"), csp.find(';', csp.find("script-src")) - csp.find("script-src"));
        EXPECT_EQ(scripts.rfind("script-src 'self'", 0), 0u) << csp;
        EXPECT_EQ(scripts.find("unsafe-inline"), std::string::npos) << csp;
        EXPECT_EQ(scripts.find("unsafe-eval"), std::string::npos) << csp;
        EXPECT_NE(csp.find("object-src 'none'"), std::string::npos) << csp;
    }
    EXPECT_NE(ended->body.find("重新登录"), std::string::npos);
    EXPECT_NE(c.Get("/invalid")->body.find("重新登录"), std::string::npos);
    EXPECT_NE(c.Get("/error")->body.find("Restart application"), std::string::npos);
}

// The URLs of the first form of a fresh browser, and the form.
struct CallbackSetup {
    std::string url, small;
};

// Opens the page, starts it and reads the two callback URLs from the captions of the labels in the
// first form. Event also fills the browser's ids, so the form's buttons can be clicked afterwards.
// A label that isn't found leaves its URL empty.
CallbackSetup OpenCallbackForm(Browser& b) {
    b.Open();
    json answer = b.Event("", "start");
    CallbackSetup setup;
    for (auto& c : answer["ops"][0]["control"]["children"]) {
        if (c["name"] == "lblUrl") setup.url = c["props"]["caption"];
        if (c["name"] == "lblSmall") setup.small = c["props"]["caption"];
    }
    return setup;
}

// Gives the live form object in the server so that a test can read what the handler recorded, or
// null if the session or the form isn't there. The pointer is used after the local session handle
// is gone, so it holds only as long as the server keeps the session.
CallbackForm* TheCallbackForm(web::WebServer& server, const Browser& b) {
    auto session = server.Sessions().Find(b.sessionId);
    return session ? session->FindForm<CallbackForm>() : nullptr;
}

TEST_F(Http, CallbackUrlsReachTheirFormWithTheRawRequest) {
    StartCallbackServer();
    Browser b(server->Port());
    const std::string url = OpenCallbackForm(b).url;
    ASSERT_EQ(url.rfind("/api/callback/", 0), 0u) << url;
    // A second header set with the token added. Requests below that use b.CookieHeaders() directly
    // have to bring the token some other way.
    auto headers = b.CookieHeaders();
    headers.emplace("X-Tavrin-Token", b.token);

    // The fields are name, content, file name and type, whereas the handler prints name, file name
    // and content. The note has no file name, hence the two colons in "note::plain field".
    httplib::MultipartFormDataItems items = {{"file", "hello", "a.txt", "text/plain"}, {"note", "plain field", "", ""}};
    auto withHeader = b.http.Post(url.c_str(), headers, items);
    ASSERT_TRUE(withHeader);
    EXPECT_EQ(withHeader->status, 200);
    EXPECT_NE(withHeader->body.find("file:a.txt:hello|note::plain field"), std::string::npos) << withHeader->body;

    // The token may also come in the query. The registered URL already has one, so more parameters
    // are joined with '&', and a=1 appears as the "1" in "POST;1".
    auto withQuery = b.http.Post((url + "&a=1&token=" + b.token).c_str(), b.CookieHeaders(), "raw text", "text/plain");
    EXPECT_EQ(withQuery->status, 200);
    EXPECT_NE(withQuery->body.find("POST;1|body:raw text"), std::string::npos);

    // The token is never looked for in the body: that would mean reading
    // the body before knowing who sends it.
    httplib::MultipartFormDataItems tokenInBody = {{"file", "hello", "a.txt", "text/plain"}, {"token", b.token, "", ""}};
    EXPECT_EQ(b.http.Post(url.c_str(), b.CookieHeaders(), tokenInBody)->status, 403);
    // Session and token are right here, so the 404 is about the unknown callback id alone.
    EXPECT_EQ(b.http.Post(("/api/callback/00ff?s=" + b.sessionId).c_str(), headers, "x", "text/plain")->status, 404);

    // What the handler changed reaches the browser with the next event.
    json next = b.Event(b.ids["btnRead"], "click");
    bool sawHint = false;
    for (auto& op : next["ops"])
        if (op["op"] == "update" && op["id"] == b.ids["lblUrl"]) sawHint = true;
    EXPECT_TRUE(sawHint);
}

TEST_F(Http, UploadedFilesAreStreamedToDiskAndGoneAfterTheHandler) {
    StartCallbackServer();
    // Removes what an earlier test may have left, so that the check for an empty folder at the end
    // speaks for this upload only.
    fs::remove_all(SpoolFolder());
    Browser b(server->Port());
    const std::string url = OpenCallbackForm(b).url;
    auto headers = b.CookieHeaders();
    headers.emplace("X-Tavrin-Token", b.token);

    // Several megabytes with every byte value, CR LF and runs of hyphens, as
    // a multipart reader meets them in pictures.
    std::string data;
    // A fixed seed gives the same data on every run, so a failure can be repeated. The unsigned
    // multiplication wraps by definition, and the top byte of each step is used.
    uint32_t x = 12345;
    while (data.size() < (3u << 20)) {
        x = x * 1103515245u + 12345u;
        data += static_cast<char>(x >> 24);
        // Whenever the length is a multiple of 4099, 12 more bytes are added that look like the
        // start of a multipart boundary. As 4099 is no power of two, they drift across the edges
        // of read buffers of the usual sizes.
        if (data.size() % 4099 == 0) data += "\r\n--\r\n------";
    }
    httplib::MultipartFormDataItems items = {{"Filedata", data, "photo.jpg", "image/jpeg"}};
    auto res = b.http.Post(url.c_str(), headers, items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    CallbackForm* form = TheCallbackForm(*server, b);
    ASSERT_NE(form, nullptr);
    // Compared inside EXPECT_TRUE so that a failure prints two sizes instead of megabytes of
    // binary data.
    EXPECT_TRUE(form->fileContent == data) << form->fileContent.size() << " of " << data.size();
    ASSERT_EQ(form->spooled.size(), 1u);
    // The handler has read this file, so it did exist. There is no waiting loop as for downloads:
    // the file has to be gone by the time the answer arrives.
    EXPECT_FALSE(fs::exists(form->spooled[0]));
    EXPECT_TRUE(FolderEmpty(SpoolFolder()));
}

TEST_F(Http, BodiesOverTheCapAreRefusedWithoutBeingWritten) {
    StartCallbackServer();
    fs::remove_all(SpoolFolder());
    Browser b(server->Port());
    const CallbackSetup setup = OpenCallbackForm(b);
    auto headers = b.CookieHeaders();
    headers.emplace("X-Tavrin-Token", b.token);
    CallbackForm* form = TheCallbackForm(*server, b);
    ASSERT_NE(form, nullptr);

    // The small URL takes 16384 bytes per file and 65536 per body. 10000 bytes pass both limits,
    // 20000 are too many for the file only, and 100000 are too many for both.
    struct Case {
        const char* what;
        std::string content;
        bool chunked;  // no length announced: the cap is met while reading
        int status;
    } cases[] = {
        {"a file under the cap", std::string(10000, 'a'), false, 200},
        {"a file over the file cap, body under the body cap", std::string(20000, 'b'), false, 413},
        {"a body over the body cap, announced", std::string(100000, 'c'), false, 413},
        {"a file over the file cap, not announced", std::string(20000, 'd'), true, 413},
        {"a body over the body cap, not announced", std::string(100000, 'e'), true, 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted anew for each case, because the accepted upload has already raised the number.
        const int callsBefore = form->calls;
        auto post = [&]() -> httplib::Result {
            if (!c.chunked)
                return b.http.Post(setup.small.c_str(), headers,
                                   httplib::MultipartFormDataItems{{"Filedata", c.content, "x.bin", "application/octet-stream"}});
            // The chunked variant needs its multipart text written by hand, since the content
            // provider delivers raw bytes. The boundary XyZ has to match the one in the content
            // type below.
            const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"x.bin\"\r\n"
                                     "Content-Type: application/octet-stream\r\n\r\n" + c.content + "\r\n--XyZ--\r\n";
            return b.http.Post(
                setup.small.c_str(), headers,
                [body](size_t offset, httplib::DataSink& sink) {
                    // The client calls this repeatedly with the offset reached so far. Each call
                    // writes at most 4096 bytes, and once the offset reaches the end done() closes
                    // the chunked body. No total is known in advance, so no Content-Length is
                    // sent.
                    if (offset < body.size()) sink.write(body.data() + offset, std::min<size_t>(4096, body.size() - offset));
                    else sink.done();
                    return true;
                },
                "multipart/form-data; boundary=XyZ");
        };
        httplib::Result res = post();
        if (c.status == 200) {
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 200);
            EXPECT_EQ(form->calls, callsBefore + 1);
        } else {
            // Refused: 413, or the connection closed while the client still wrote.
            EXPECT_TRUE(!res || res->status == 413) << (res ? res->status : 0);
            EXPECT_EQ(form->calls, callsBefore);
        }
        // Holds for the refused cases too: whatever was spooled before a limit was reached must
        // have been removed again.
        EXPECT_TRUE(FolderEmpty(SpoolFolder()));
    }
}

TEST_F(Http, CallbacksAreCheckedBeforeTheBodyIsRead) {
    StartCallbackServer();
    Browser b(server->Port());
    const CallbackSetup setup = OpenCallbackForm(b);
    // 50 MB announced, a few bytes sent: an answer can only come before the body.
    auto head = [&](const std::string& path, const std::string& token) {
        // The head has no X-Tavrin-Session header, so the session has to come from the URL. An
        // empty token leaves its header out altogether.
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
               (token.empty() ? "" : "X-Tavrin-Token: " + token + "\r\n") +
               "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 52428800\r\n\r\n";
    };
    const std::string start = "--XyZ\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"x.bin\"\r\n\r\n";
    const auto wait = std::chrono::milliseconds(3000);
    // The expected codes fix the order of the checks. 50 MB is far more than either URL accepts,
    // yet a missing or wrong token gives 403 and an unknown id gives 404; only with both right
    // does the size matter and give 413.
    struct Case {
        const char* what;
        std::string path, token, status;
    } cases[] = {
        {"no token", setup.url, "", "403"},
        {"a wrong token", setup.url, std::string(32, 'A'), "403"},
        {"an unknown callback id", "/api/callback/00ff?s=" + b.sessionId, b.token, "404"},
        {"over the cap of the URL", setup.small, b.token, "413"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string status = StatusBeforeBody(server->Port(), head(c.path, c.token), start, wait);
        // The spaces on both sides make sure the number is matched as the status field, as in
        // "HTTP/1.1 403 Forbidden", and not inside some other text. An empty status, meaning no
        // answer in time, fails as well.
        EXPECT_NE(status.find(" " + c.status + " "), std::string::npos) << status;
    }
    EXPECT_EQ(TheCallbackForm(*server, b)->calls, 0);
}

TEST_F(Http, UploadedFilesAreShownOnlyWhenTheyArePictures) {
    StartCallbackServer();
    // The length is given because the text contains NUL bytes; built from the bare literal, the
    // string would stop after 8 bytes.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    WriteFile(root / "UploadFiles" / "pic.png", png);
    // The name promises a picture and the content is HTML, so a server that judged by the
    // extension would send it as image/png and fail the case.
    WriteFile(root / "UploadFiles" / "page.png", "<html><script>alert(1)</script></html>");
    WriteFile(root / "UploadFiles" / "x.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>");
    WriteFile(root / "files" / "tinymce" / "upload" / "other" / "a.html", "<script>alert(1)</script>");
    WriteFile(root / "files" / "tinymce" / "upload" / "image" / "b.gif", "GIF89a....");
    httplib::Client c("127.0.0.1", server->Port());
    // What isn't recognised as a picture is still delivered with 200, but as a plain download, so
    // that the browser saves it instead of showing it as a page of this site. SVG is in that group
    // because it can carry script.
    struct Case {
        const char* path;
        const char* type;
        const char* disposition;
    } cases[] = {
        {"/UploadFiles/pic.png", "image/png", "inline"},
        {"/UploadFiles/page.png", "application/octet-stream", "attachment"},
        {"/UploadFiles/x.svg", "application/octet-stream", "attachment"},
        {"/files/tinymce/upload/other/a.html", "application/octet-stream", "attachment"},
        {"/files/tinymce/upload/image/b.gif", "image/gif", "inline"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        auto res = c.Get(k.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), k.type);
        // Only the beginning is compared, as a file name may follow the disposition.
        EXPECT_EQ(res->get_header_value("Content-Disposition").rfind(k.disposition, 0), 0u)
            << res->get_header_value("Content-Disposition");
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    }
}

TEST_F(Http, CookiesSetByTheServerComeBackDecoded) {
    StartCallbackServer();
    Browser b(server->Port());
    b.Open();
    b.Event("", "start");
    b.Event(b.ids["btnSet"], "click");
    // Without this check a cookie that was never set would only show up as a puzzling hint at the
    // end of the test.
    ASSERT_TRUE(b.jar.count("Remember"));
    // A new page of the same browser: the session reads the cookie.
    b.Open();
    b.Event("", "start");
    json answer = b.Event(b.ids["btnRead"], "click");
    // The handler joins "read:", the cookie, ":" and the address. The jar cuts a value at its
    // first ';', so the full text can return only because the server sent that character in
    // encoded form.
    EXPECT_EQ(answer["ops"][0]["props"]["hint"], "read:演示;=:127.0.0.1");
}

TEST_F(Http, MalformedAndOversizedEventsAreRefused) {
    StartServer(webdemo::DemoHooks());
    Browser b(server->Port());
    b.Open();
    // The token is valid, so the 400 comes from the body that can't be parsed and not from the
    // session check.
    EXPECT_EQ(b.Post("{not json", b.token)->status, 400);
    // Refused before the body is read: the client sees 413 or a closed connection.
    auto big = b.Post(std::string(9u << 20, ' '), b.token);
    EXPECT_TRUE(!big || big->status == 413);
    EXPECT_EQ(b.Event("", "start")["ops"][0]["op"], "create");  // the session still works
}

TEST_F(Http, VendorServesOnlyTheBuiltFilesOfThePagesLibraries) {
    StartServer(webdemo::DemoHooks());
    const fs::path modules = root / "web" / "node_modules";
    WriteFile(modules / "flatpickr" / "dist" / "flatpickr.min.js", "// picker");
    WriteFile(modules / "flatpickr" / "package.json", "{}");
    WriteFile(modules / "flatpickr" / "src" / "index.ts", "// source");
    WriteFile(modules / "left-pad" / "index.js", "// not ours");
    WriteFile(modules / "tinymce" / "skins" / "ui" / "oxide" / "skin.min.css", "/* skin */");
    httplib::Client c("127.0.0.1", server->Port());
    struct Case {
        const char* path;
        int status;
    };
    // Each path that expects 404 leads to a file that was written above, so the refusal comes from
    // the rule about what may be served and not from a missing file. The last two start in a
    // permitted folder and leave it again, one within the package and one into another package.
    const Case cases[] = {
        {"/vendor/flatpickr/dist/flatpickr.min.js", 200},
        {"/vendor/tinymce/skins/ui/oxide/skin.min.css", 200},
        {"/vendor/flatpickr/package.json", 404},
        {"/vendor/flatpickr/src/index.ts", 404},
        {"/vendor/left-pad/index.js", 404},
        {"/vendor/flatpickr/dist/../package.json", 404},
        {"/vendor/flatpickr/dist/../../left-pad/index.js", 404},
    };
    for (auto& k : cases) {
        auto res = c.Get(k.path);
        ASSERT_TRUE(res) << k.path;
        EXPECT_EQ(res->status, k.status) << k.path;
    }
}

TEST_F(Http, ChunkedEventBodiesAreCutOffAtTheCap) {
    StartServer(webdemo::DemoHooks());
    Browser b(server->Port());
    b.Open();
    // 64 MB offered in chunks of 64 KB: the server stops reading after its
    // cap, so the client gives up long before it has sent them all.
    std::atomic<size_t> sent{0};
    auto headers = b.CookieHeaders();
    headers.emplace("X-Tavrin-Token", b.token);
    // 65536 bytes, so the full 64 MB would take 1024 calls of the provider below.
    const std::string chunk(64 * 1024, ' ');
    auto res = b.http.Post(
        "/api/event", headers,
        [&](size_t, httplib::DataSink& sink) {
            if (sent >= (64u << 20)) {
                sink.done();
                return true;
            }
            sent += chunk.size();
            // The result is passed on: once the server has closed the connection the write fails,
            // and returning false makes the client stop sending.
            return sink.write(chunk.data(), chunk.size());
        },
        "application/json");
    EXPECT_TRUE(!res || res->status == 413);
    // The limit is much looser than the server's cap, because the client also counts data that is
    // still in socket buffers when the server stops reading. A server that swallowed the whole
    // body would reach 64 MB and fail.
    EXPECT_LT(sent.load(), 40u << 20);
    // Without a valid session and token nothing of the body is read at all.
    httplib::Client stranger("127.0.0.1", server->Port());
    // The body is only 1 MB, well within what the event route accepts, so it's the missing session
    // that leads to the refusal.
    auto refused = stranger.Post("/api/event", std::string(1 << 20, ' '), "application/json");
    EXPECT_TRUE(!refused || refused->status == 403);
    b.Event("", "start");
    EXPECT_EQ(b.lastStatus, 200);  // the session still works
}

TEST_F(Http, HeadersSentTooSlowlyCloseTheConnection) {
    web::WebSettings settings;
    settings.port = 0;
    settings.bindAddress = "127.0.0.1";
    // Two threads that may grow to four, against eight slow clients. If each slow connection held
    // a thread until its end, the normal request below would find none free.
    settings.threads = 2;
    settings.maxThreads = 4;
    settings.headerDeadline = std::chrono::milliseconds(800);
    root = fs::temp_directory_path() / ("tavrin-web-slow-" + std::to_string(::getpid()));
    WriteFile(root / "web" / "index.html", "<html><head><!--TAVRIN:HEAD--></head></html>");
    settings.startPath = root.string();
    settings.webRoot = (root / "web").string();
    server = std::make_unique<web::WebServer>(settings, webdemo::DemoHooks());
    ASSERT_TRUE(server->Start());

    // Eight clients dribble a header a byte at a time (more than the
    // threads there may be); each is cut off near the deadline.
    auto dribble = [&](std::chrono::milliseconds& lasted) {
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server->Port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const auto begin = std::chrono::steady_clock::now();
        // There is no blank line at the end, so the headers never become complete. The text is 236
        // bytes long and would take more than 23 seconds at 100 ms a byte, far beyond the
        // deadline.
        const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(200, 'a');
        for (char ch : request) {
            // A failed send is the expected way out, as it shows that the server has closed the
            // connection. MSG_NOSIGNAL turns that into a return value; otherwise SIGPIPE would end
            // the test program.
            if (::send(sock, &ch, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(5)) break;
        }
        lasted = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        ::close(sock);
    };
    // Created at its full size because the threads keep pointers to the elements; growing the
    // vector later would leave those pointers dangling.
    std::vector<std::chrono::milliseconds> lasted(8);
    std::vector<std::thread> clients;
    // p is captured by value so that each thread writes to its own element.
    for (auto& l : lasted) clients.emplace_back([&, p = &l] { dribble(*p); });
    // Meanwhile a normal request is answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    httplib::Client normal("127.0.0.1", server->Port());
    // Sent about 200 ms after the slow clients began, while they are still within their 800 ms.
    auto page = normal.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    for (auto& t : clients) t.join();
    // 3000 ms leaves room for a slow machine above the deadline of 800 ms, yet stays below the 5
    // seconds after which the client gives up by itself, so a server that never cut the connection
    // would fail.
    for (auto l : lasted) EXPECT_LT(l.count(), 3000);
}

TEST_F(Http, PagesBeyondTheCapsReplaceIdlePagesOrGetARefusalPageSayingWhy) {
    web::WebSettings settings;
    settings.port = 0;
    settings.bindAddress = "127.0.0.1";
    settings.sessions.maxSessions = 2;
    settings.sessions.maxSessionsPerAddress = 2;
    root = fs::temp_directory_path() / ("tavrin-web-cap-" + std::to_string(::getpid()));
    WriteFile(root / "web" / "index.html", "<html><head><!--TAVRIN:HEAD--></head></html>");
    settings.startPath = root.string();
    settings.webRoot = (root / "web").string();
    // Whoever starts counts as signed in here.
    web::AppHooks hooks = webdemo::DemoHooks();
    auto show = hooks.showFirstForm;
    // The demo's hook was copied into show first, so the wrapper can mark the session as signed in
    // and then let the demo show its form. Sessions are signed in by their "start" event and not
    // by loading the page.
    hooks.showFirstForm = [show](web::Session& s) {
        s.SetSignedIn(true);
        show(s);
    };
    server = std::make_unique<web::WebServer>(settings, hooks);
    ASSERT_TRUE(server->Start());
    Browser a(server->Port()), b(server->Port()), c(server->Port());
    EXPECT_EQ(a.Open()->status, 200);
    EXPECT_EQ(b.Open()->status, 200);
    // A page that never started gives way to a new one.
    EXPECT_EQ(c.Open()->status, 200);
    // Neither a nor b had started at this point, and it's the older page that had to go.
    EXPECT_EQ(server->Sessions().Find(a.sessionId), nullptr);
    EXPECT_EQ(server->Sessions().Count(), 2u);
    // Signed-in sessions do not.
    b.Event("", "start");
    c.Event("", "start");
    // Now b and c are both signed in, so nobody can be replaced. The refusal page has no boot
    // data, and a keeps its old, dead session id.
    auto refused = a.Open();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_NE(refused->body.find("服务器当前打开的页面过多"), std::string::npos);
    EXPECT_EQ(server->Sessions().Count(), 2u);
    // A closed tab makes room.
    b.http.Post("/api/end", "session=" + b.sessionId + "&token=" + b.token, "application/x-www-form-urlencoded");
    EXPECT_EQ(a.Open()->status, 200);
}

TEST_F(Http, HostileBodiesAreRefusedBeforeAByteOfThemIsRead) {
    StartCallbackServer();
    Browser b(server->Port());
    const CallbackSetup setup = OpenCallbackForm(b);
    // Ready-made header lines for the raw requests, so that a case with a valid session is refused
    // for its body and not for its identity.
    const std::string session = "X-Tavrin-Session: " + b.sessionId + "\r\nX-Tavrin-Token: " + b.token + "\r\n";
    // Each request announces far more than it sends; only an answer that
    // comes before the body can arrive.
    struct Case {
        // The heads show which check wins. An encoded body gets 415 even if it is also chunked,
        // and 500 MB to a callback without a session gets 413 before the session is asked for. The
        // sizes sit just past round numbers: 8388609 is 8 MiB plus one byte, 1025 is 1 KiB plus
        // one, and 52494337 is 50 MiB plus 64 KiB plus one.
        const char* what;
        // Ends after its last header line; the loop adds the Host header and the blank line that
        // completes the head.
        std::string head;
        const char* status;
    } cases[] = {
        {"gzip to a route without a body", "POST /nothing HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: 1048576\r\n", "415"},
        {"gzip to the event route", "POST /api/event HTTP/1.1\r\n" + session + "Content-Encoding: gzip\r\nContent-Length: 100\r\n", "415"},
        {"deflate, chunked, to a callback", "POST " + setup.url + " HTTP/1.1\r\n" + session + "Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n", "415"},
        {"chunked to the page", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", "413"},
        {"a body with a page load", "GET / HTTP/1.1\r\nContent-Length: 1000\r\n", "413"},
        {"a body to a static file", "GET /files/a.xlsx HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", "413"},
        {"chunked PUT to the event route", "PUT /api/event HTTP/1.1\r\n" + session + "Transfer-Encoding: chunked\r\n", "413"},
        {"500 MB PUT to a callback", "PUT " + setup.url + " HTTP/1.1\r\n" + session + "Content-Length: 524288000\r\n", "413"},
        {"500 MB to a callback without a session", "POST /api/callback/00ff HTTP/1.1\r\nContent-Length: 524288000\r\n", "413"},
        {"over the upload cap to a callback", "POST " + setup.url + " HTTP/1.1\r\n" + session + "Content-Length: 52494337\r\n", "413"},
        {"over the event cap", "POST /api/event HTTP/1.1\r\n" + session + "Content-Length: 8388609\r\n", "413"},
        {"over the cap of a closing tab", "POST /api/end HTTP/1.1\r\nContent-Length: 1025\r\n", "413"},
        {"a post without a length", "POST /nothing HTTP/1.1\r\n", "411"},
        {"an event without a length", "POST /api/event HTTP/1.1\r\n" + session, "411"},
        {"both a length and chunks", "POST /api/event HTTP/1.1\r\n" + session + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n", "400"},
        {"two lengths", "POST /api/end HTTP/1.1\r\nContent-Length: 10\r\nContent-Length: 20\r\n", "400"},
        {"a length that is no number", "POST /api/end HTTP/1.1\r\nContent-Length: 1e3\r\n", "400"},
        {"chunks under another coding", "POST /api/event HTTP/1.1\r\n" + session + "Transfer-Encoding: gzip, chunked\r\n", "501"},
        {"waiting for 100 Continue", "POST /nothing HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1048576\r\n", "413"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two bytes follow the head, and the connection stays open for three seconds. A server
        // that tried to read the announced body would still be waiting when the time is up, and
        // the status would be empty.
        const std::string status = StatusBeforeBody(server->Port(), c.head + "Host: 127.0.0.1\r\n\r\n", "\x1f\x8b",
                                                    std::chrono::milliseconds(3000));
        EXPECT_NE(status.find(std::string(" ") + c.status + " "), std::string::npos) << status;
    }
    EXPECT_EQ(TheCallbackForm(*server, b)->calls, 0);
    // The page still works, and so do bodies within their caps.
    b.Event(b.ids["btnRead"], "click");
    EXPECT_EQ(b.lastStatus, 200);
    auto headers = b.CookieHeaders();
    headers.emplace("X-Tavrin-Token", b.token);
    // Five bytes over the same callback URL that has just been refused in several ways, to show
    // that those refusals left nothing blocked.
    auto upload = b.http.Post(setup.url.c_str(), headers,
                              httplib::MultipartFormDataItems{{"Filedata", "hello", "x.txt", "text/plain"}});
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->status, 200);
}

TEST_F(Http, ABodyHasADeadlineAsAWhole) {
    web::WebSettings settings;
    settings.port = 0;
    settings.bindAddress = "127.0.0.1";
    // With 10 ms added for each byte, the slow sender has 600 + 10n ms after n bytes but needs
    // 50n, so its time is up after about 15 bytes. The other has earned 5000 ms more with its
    // first half and needs the second after only 300 ms.
    settings.bodyDeadline = std::chrono::milliseconds(600);
    settings.bodyMinBytesPerSecond = 100;  // each byte earns 10 ms
    root = fs::temp_directory_path() / ("tavrin-web-body-" + std::to_string(::getpid()));
    WriteFile(root / "web" / "index.html", "<html><head><!--TAVRIN:HEAD--></head></html>");
    settings.startPath = root.string();
    settings.webRoot = (root / "web").string();
    server = std::make_unique<web::WebServer>(settings, webdemo::DemoHooks());
    ASSERT_TRUE(server->Start());

    // A closing tab's form body, 1000 bytes announced. Sent a byte every
    // 50 ms it never keeps up with the least rate; sent in two halves it
    // earns its time.
    struct Case {
        const char* what;
        size_t step;  // bytes per send
        std::chrono::milliseconds pause;
        bool answered;
    } cases[] = {
        {"a byte every 50 ms", 1, std::chrono::milliseconds(50), false},
        {"two halves 300 ms apart", 500, std::chrono::milliseconds(300), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server->Port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const std::string head = "POST /api/end HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n";
        ASSERT_EQ(::send(sock, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        const auto begin = std::chrono::steady_clock::now();
        const std::string body(1000, 'a');
        bool sentAll = true;
        // The step has to divide 1000, as 1 and 500 do, because each send takes a full step from
        // the body and would otherwise read past its end.
        for (size_t at = 0; at < body.size(); at += c.step) {
            if (::send(sock, body.data() + at, c.step, MSG_NOSIGNAL) != static_cast<ssize_t>(c.step)) {
                sentAll = false;
                break;
            }
            std::this_thread::sleep_for(c.pause);
            // Sending 1000 single bytes would take 50 seconds, so the client gives up after 5 if
            // the server doesn't cut it off.
            if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(5)) break;
        }
        timeval tv{3, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[64] = {};
        // One byte less than the buffer is read, so the zeroed last byte ends the text when buf is
        // used as a C string below.
        const ssize_t n = ::recv(sock, buf, sizeof buf - 1, 0);
        const auto lasted = std::chrono::steady_clock::now() - begin;
        ::close(sock);
        // The body names no session, but the route answers 204 to any form it has read in full, so
        // this status shows that the whole body was accepted.
        const bool answered = n > 0 && std::string(buf).find(" 204 ") != std::string::npos;
        EXPECT_EQ(answered, c.answered) << buf;
        if (!c.answered) {
            // sentAll turns false only when a send fails. The slow client must therefore end with
            // a failed send or with no data received; having sent without trouble and still got an
            // answer would be wrong.
            EXPECT_FALSE(sentAll && n > 0);
            EXPECT_LT(lasted, std::chrono::seconds(3));
        }
    }
}

// ---- HTTPS -----------------------------------------------------------------

namespace {

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
void WriteSelfSignedCertificate(const fs::path& certificate, const fs::path& key) {
    // An elliptic curve key is generated almost at once, which matters as the tests create a new
    // one on each run.
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    ASSERT_NE(pkey, nullptr);
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    // Valid from now for 3600 seconds, long enough for a test run.
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Using the subject as the issuer makes the certificate self-signed. Key, dates and names have
    // to be set before X509_sign, because the signature covers them. The name belongs to the
    // certificate and isn't freed separately.
    X509_set_issuer_name(x, name);
    X509_sign(x, pkey, EVP_sha256());
    fs::create_directories(certificate.parent_path());
    FILE* f = std::fopen(certificate.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(key.c_str(), "w");
    // No cipher and no password are given, so the key is written unencrypted and the server can
    // load it without asking.
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(pkey);
}

}  // namespace

TEST_F(Http, WithACertificateOnlyTlsIsSpokenAndCookiesAreSecure) {
    root = fs::temp_directory_path() / ("tavrin-web-tls-" + std::to_string(::getpid()));
    fs::remove_all(root);
    WriteFile(root / "web" / "index.html", "<html><head><!--TAVRIN:HEAD--></head></html>");
    // Both files have to be written before the server starts, since it's Start that reports
    // whether they can be used.
    WriteSelfSignedCertificate(root / "cert.pem", root / "key.pem");
    web::WebSettings settings;
    settings.port = 0;
    settings.bindAddress = "127.0.0.1";
    settings.startPath = root.string();
    settings.webRoot = (root / "web").string();
    settings.certificateFile = (root / "cert.pem").string();
    settings.privateKeyFile = (root / "key.pem").string();
    web::AppHooks hooks;
    hooks.showFirstForm = [](web::Session& s) { s.CreateForm<CallbackForm>()->Show(); };
    server = std::make_unique<web::WebServer>(settings, std::move(hooks));
    ASSERT_TRUE(server->Start());

    Browser b(server->Port(), true);
    auto page = b.Open();
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 200);
    // The browser is told to come back over HTTPS only.
    EXPECT_EQ(page->get_header_value("Strict-Transport-Security"), "max-age=31536000");
    ASSERT_FALSE(b.sessionId.empty());
    b.Event("", "start");
    b.Event(b.ids["btnSet"], "click");
    // The loop below would pass on an empty list, so there has to be at least one cookie. Loading
    // the page sets none, which is why btnSet is clicked first.
    ASSERT_FALSE(b.setCookies.empty());
    for (const std::string& cookie : b.setCookies) EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;

    // Plain HTTP on the same port gets no page.
    httplib::Client plain("127.0.0.1", server->Port());
    // The server expects a TLS handshake and may simply wait for one, so both timeouts are limited
    // to 3 seconds to keep the test from hanging.
    plain.set_connection_timeout(3);
    plain.set_read_timeout(3);
    auto refused = plain.Get("/");
    EXPECT_TRUE(!refused || refused->status != 200);
}

TEST_F(Http, AKeyOfAnotherCertificateStopsTheStart) {
    root = fs::temp_directory_path() / ("tavrin-web-tls-bad-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Each certificate matches its own key, so the pair a.pem and b.key consists of two valid
    // files that only fail together.
    WriteSelfSignedCertificate(root / "a.pem", root / "a.key");
    WriteSelfSignedCertificate(root / "b.pem", root / "b.key");
    web::WebSettings settings;
    settings.port = 0;
    settings.bindAddress = "127.0.0.1";
    settings.startPath = root.string();
    // Covers a key that belongs to another certificate, a missing key and a missing certificate.
    // In each case Start has to return false instead of falling back to plain HTTP.
    for (const auto& [certificate, key] : {std::pair{"a.pem", "b.key"}, std::pair{"a.pem", "missing.key"},
                                           std::pair{"missing.pem", "a.key"}}) {
        settings.certificateFile = (root / certificate).string();
        settings.privateKeyFile = (root / key).string();
        // A new server for each pair, with empty hooks because no page is ever served.
        server = std::make_unique<web::WebServer>(settings, web::AppHooks{});
        EXPECT_FALSE(server->Start()) << certificate << " / " << key;
        server.reset();
    }
}
