// The listener over real loopback HTTP: sessions per page and their tokens,
// the page shell, gzip, downloads, callback URLs, cookies and the static
// folders.
#include "platform/web/Controls.h"
#include "platform/web/Server.h"
#include "platform/web/demo/DemoForm.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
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

void WriteFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// One browser tab: the session its page names, and the browser's cookie jar
// of what the server set.
struct Browser {
    explicit Browser(int port) : http("127.0.0.1", port) { http.set_decompress(false); }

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

    httplib::Result Post(const std::string& body, const std::string& tokenToSend, bool gzip = false) {
        auto headers = CookieHeaders();
        if (!tokenToSend.empty()) headers.emplace("X-Tavrin-Token", tokenToSend);
        if (gzip) headers.emplace("Accept-Encoding", "gzip, deflate, br");
        auto res = http.Post("/api/event", headers, body, "application/json");
        if (res) TakeCookies(*res);
        return res;
    }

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

    void Learn(const json& ops) {
        std::function<void(const json&)> walk = [&](const json& c) {
            ids[c["name"].get<std::string>()] = c["id"].get<std::string>();
            for (auto& child : c["children"]) walk(child);
        };
        for (auto& op : ops)
            if (op["op"] == "create") walk(op["control"]);
    }

    httplib::Headers CookieHeaders() const {
        std::string cookie;
        for (auto& [k, v] : jar) cookie += (cookie.empty() ? "" : "; ") + k + "=" + v;
        httplib::Headers h;
        if (!cookie.empty()) h.emplace("Cookie", cookie);
        if (!sessionId.empty()) h.emplace("X-Tavrin-Session", sessionId);
        return h;
    }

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
    std::map<std::string, std::string> jar;
    std::vector<std::string> setCookies;
    std::map<std::string, std::string> ids;
    std::string token;
    std::string sessionId;
    int64_t seq = 0;
    int lastStatus = 0;
};

// A form with a callback URL and a cookie round trip.
struct CallbackForm : web::Form {
    explicit CallbackForm(web::Session& s) : Form(s, "CallbackForm", web::FormKind::Main) {
        lblUrl = Add<web::Label>("lblUrl");
        lblUrl->SetCaption(s.RegisterCallback(*this, [this](const web::CallbackRequest& req, web::CallbackResponse& res) {
            std::string text = req.method + ";" + (req.query.count("a") ? req.query.at("a") : std::string());
            for (auto& p : req.parts) text += "|" + p.name + ":" + p.filename + ":" + p.content;
            if (!req.body.empty()) text += "|body:" + req.body;
            lastCallback = text;
            res.body = "ok " + text;
            lblUrl->SetHint("called");
        }));
        btnSet = Add<web::Button>("btnSet");
        btnSet->OnClick.Connect([this] { GetSession().SetCookie("Remember", "演示;=", 30); });
        btnRead = Add<web::Button>("btnRead");
        btnRead->OnClick.Connect([this] { lblUrl->SetHint("read:" + GetSession().Cookie("Remember") + ":" + GetSession().RemoteAddress()); });
    }
    web::Label* lblUrl;
    web::Button *btnSet, *btnRead;
    std::string lastCallback;
};

class Http : public ::testing::Test {
protected:
    void StartServer(web::AppHooks hooks) {
        root = fs::temp_directory_path() / ("tavrin-web-http-" + std::to_string(::getpid()));
        fs::remove_all(root);
        WriteFile(root / "web" / "index.html", "<html><head><title>t</title><!--TAVRIN:HEAD--></head><body></body></html>");
        WriteFile(root / "files" / "a.xlsx", "PK-not-really");
        WriteFile(root / "files" / "big.css", std::string(4000, 'a'));
        WriteFile(root / "secret.txt", "secret");
        auto end = hooks.onSessionEnd;
        hooks.onSessionEnd = [this, end](web::Session& s) {
            ++ended;
            if (end) end(s);
        };
        web::WebSettings settings;
        settings.port = 0;
        settings.bindAddress = "127.0.0.1";
        settings.threads = 8;
        settings.startPath = root.string();
        settings.webRoot = (root / "web").string();
        server = std::make_unique<web::WebServer>(settings, std::move(hooks));
        ASSERT_TRUE(server->Start());
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(root);
    }

    std::unique_ptr<web::WebServer> server;
    fs::path root;
    std::atomic<int> ended{0};
};

}  // namespace

TEST_F(Http, PageStartsASessionNamedInItsBootData) {
    StartServer(webdemo::DemoHooks());
    Browser b(server->Port());
    auto res = b.Open("/?UserId=abc&UserPass=x%20y");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    // No cookie names the session (it would be shared by every tab), and the
    // boot values are a data block, not script.
    EXPECT_TRUE(b.setCookies.empty());
    EXPECT_NE(res->body.find("<script type=\"application/json\" id=\"tavrin-boot\">{"), std::string::npos);
    EXPECT_EQ(res->body.find("<script>"), std::string::npos);
    EXPECT_EQ(b.token.size(), 32u);
    auto session = server->Sessions().Find(b.sessionId);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->PageParam("UserId"), "abc");
    EXPECT_EQ(session->PageParam("UserPass"), "x y");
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
    const std::string click = json{{"seq", 99}, {"values", json::object()},
                                   {"event", {{"id", a.ids["btnHello"]}, {"name", "click"}, {"params", json::object()}}}}
                                  .dump();
    struct Case {
        const char* what;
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
    const Case cases[] = {
        {"wrong token", "session=" + first.sessionId + "&token=" + second.token, 0},
        {"no token", "session=" + first.sessionId, 0},
        {"unknown session", "session=" + std::string(32, 'A') + "&token=" + first.token, 0},
        {"its own token", "session=" + first.sessionId + "&token=" + first.token, 1},
    };
    for (auto& c : cases) {
        auto res = first.http.Post("/api/end", c.body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(res) << c.what;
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
    json body = {{"seq", 1}, {"values", json::object()}, {"event", {{"id", ""}, {"name", "start"}, {"params", json::object()}}}};
    auto big = b.Post(body.dump(), b.token, true);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->get_header_value("Content-Encoding"), "gzip");
    const json answer = json::parse(Gunzip(big->body));
    EXPECT_EQ(answer["ops"][0]["control"]["name"], "DemoForm");
    b.Learn(answer["ops"]);
    // The same answer again (repeated seq) without gzip accepted: plain.
    auto plain = b.Post(body.dump(), b.token, false);
    EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(json::parse(plain->body), answer);
    // A small answer stays plain even when gzip is accepted.
    json click = {{"seq", 2}, {"values", json::object()},
                  {"event", {{"id", b.ids["btnHello"]}, {"name", "click"}, {"params", json::object()}}}};
    auto small = b.Post(click.dump(), b.token, true);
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
    const std::string path = session->PendingDownloads().at(0).path;
    ASSERT_TRUE(fs::exists(path));
    ASSERT_NE(url.find("?s=" + b.sessionId), std::string::npos) << url;

    // The download's id is of no use to another session.
    const std::string foreignUrl = url.substr(0, url.find("?s=")) + "?s=" + other.sessionId;
    auto foreign = other.http.Get(foreignUrl.c_str(), other.CookieHeaders());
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
    EXPECT_FALSE(fs::exists(path));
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
    EXPECT_EQ(again->status, 304);

    for (const char* path : {"/files/../secret.txt", "/files/%2e%2e/secret.txt", "/files/..%2fsecret.txt",
                             "/files/sub/../../secret.txt", "/files/", "/files/missing.txt", "/secret.txt",
                             "/UploadFiles/../secret.txt", "/client/../../secret.txt"}) {
        auto res = c.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body.find("secret"), std::string::npos) << path;
    }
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
        const std::string scripts = csp.substr(csp.find("script-src"), csp.find(';', csp.find("script-src")) - csp.find("script-src"));
        EXPECT_EQ(scripts.rfind("script-src 'self'", 0), 0u) << csp;
        EXPECT_EQ(scripts.find("unsafe-inline"), std::string::npos) << csp;
        EXPECT_NE(csp.find("object-src 'none'"), std::string::npos) << csp;
    }
    EXPECT_NE(ended->body.find("重新登录"), std::string::npos);
    EXPECT_NE(c.Get("/invalid")->body.find("重新登录"), std::string::npos);
    EXPECT_NE(c.Get("/error")->body.find("Restart application"), std::string::npos);
}

TEST_F(Http, CallbackUrlsReachTheirFormWithTheRawRequest) {
    web::AppHooks hooks;
    hooks.showFirstForm = [](web::Session& s) { s.CreateForm<CallbackForm>()->Show(); };
    StartServer(hooks);
    Browser b(server->Port());
    b.Open();
    json answer = b.Event("", "start");
    std::string url;
    for (auto& c : answer["ops"][0]["control"]["children"])
        if (c["name"] == "lblUrl") url = c["props"]["caption"];
    ASSERT_EQ(url.rfind("/api/callback/", 0), 0u) << url;

    httplib::MultipartFormDataItems items = {{"file", "hello", "a.txt", "text/plain"}, {"token", b.token, "", ""}};
    auto withField = b.http.Post(url.c_str(), b.CookieHeaders(), items);
    ASSERT_TRUE(withField);
    EXPECT_EQ(withField->status, 200);
    EXPECT_NE(withField->body.find("file:a.txt:hello"), std::string::npos) << withField->body;

    auto headers = b.CookieHeaders();
    headers.emplace("X-Tavrin-Token", b.token);
    auto withHeader = b.http.Post((url + "&a=1").c_str(), headers, "raw text", "text/plain");
    EXPECT_EQ(withHeader->status, 200);
    EXPECT_NE(withHeader->body.find("body:raw text"), std::string::npos);

    httplib::MultipartFormDataItems noToken = {{"file", "hello", "a.txt", "text/plain"}};
    EXPECT_EQ(b.http.Post(url.c_str(), b.CookieHeaders(), noToken)->status, 403);
    EXPECT_EQ(b.http.Post(("/api/callback/00ff?s=" + b.sessionId).c_str(), headers, "x", "text/plain")->status, 404);

    // What the handler changed reaches the browser with the next event.
    json next = b.Event(b.ids["btnRead"], "click");
    bool sawHint = false;
    for (auto& op : next["ops"])
        if (op["op"] == "update" && op["id"] == b.ids["lblUrl"]) sawHint = true;
    EXPECT_TRUE(sawHint);
}

TEST_F(Http, CookiesSetByTheServerComeBackDecoded) {
    web::AppHooks hooks;
    hooks.showFirstForm = [](web::Session& s) { s.CreateForm<CallbackForm>()->Show(); };
    StartServer(hooks);
    Browser b(server->Port());
    b.Open();
    b.Event("", "start");
    b.Event(b.ids["btnSet"], "click");
    ASSERT_TRUE(b.jar.count("Remember"));
    // A new page of the same browser: the session reads the cookie.
    b.Open();
    b.Event("", "start");
    json answer = b.Event(b.ids["btnRead"], "click");
    EXPECT_EQ(answer["ops"][0]["props"]["hint"], "read:演示;=:127.0.0.1");
}

TEST_F(Http, MalformedAndOversizedEventsAreRefused) {
    StartServer(webdemo::DemoHooks());
    Browser b(server->Port());
    b.Open();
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
    const std::string chunk(64 * 1024, ' ');
    auto res = b.http.Post(
        "/api/event", headers,
        [&](size_t, httplib::DataSink& sink) {
            if (sent >= (64u << 20)) {
                sink.done();
                return true;
            }
            sent += chunk.size();
            return sink.write(chunk.data(), chunk.size());
        },
        "application/json");
    EXPECT_TRUE(!res || res->status == 413);
    EXPECT_LT(sent.load(), 40u << 20);
    // Without a valid session and token nothing of the body is read at all.
    httplib::Client stranger("127.0.0.1", server->Port());
    auto refused = stranger.Post("/api/event", std::string(1 << 20, ' '), "application/json");
    EXPECT_TRUE(!refused || refused->status == 403);
    b.Event("", "start");
    EXPECT_EQ(b.lastStatus, 200);  // the session still works
}

TEST_F(Http, HeadersSentTooSlowlyCloseTheConnection) {
    web::WebSettings settings;
    settings.port = 0;
    settings.bindAddress = "127.0.0.1";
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
        const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(200, 'a');
        for (char ch : request) {
            if (::send(sock, &ch, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(5)) break;
        }
        lasted = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        ::close(sock);
    };
    std::vector<std::chrono::milliseconds> lasted(8);
    std::vector<std::thread> clients;
    for (auto& l : lasted) clients.emplace_back([&, p = &l] { dribble(*p); });
    // Meanwhile a normal request is answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    httplib::Client normal("127.0.0.1", server->Port());
    auto page = normal.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    for (auto& t : clients) t.join();
    for (auto l : lasted) EXPECT_LT(l.count(), 3000);
}

TEST_F(Http, PagesBeyondTheSessionCapGetARefusalPage) {
    web::WebSettings settings;
    settings.port = 0;
    settings.bindAddress = "127.0.0.1";
    settings.sessions.maxSessionsPerAddress = 2;
    root = fs::temp_directory_path() / ("tavrin-web-cap-" + std::to_string(::getpid()));
    WriteFile(root / "web" / "index.html", "<html><head><!--TAVRIN:HEAD--></head></html>");
    settings.startPath = root.string();
    settings.webRoot = (root / "web").string();
    server = std::make_unique<web::WebServer>(settings, webdemo::DemoHooks());
    ASSERT_TRUE(server->Start());
    Browser a(server->Port()), b(server->Port()), c(server->Port());
    EXPECT_EQ(a.Open()->status, 200);
    EXPECT_EQ(b.Open()->status, 200);
    auto refused = c.Open();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_NE(refused->body.find("当前打开的页面过多"), std::string::npos);
    EXPECT_EQ(server->Sessions().Count(), 2u);
    // A closed tab makes room.
    a.http.Post("/api/end", "session=" + a.sessionId + "&token=" + a.token, "application/x-www-form-urlencoded");
    EXPECT_EQ(c.Open()->status, 200);
}
