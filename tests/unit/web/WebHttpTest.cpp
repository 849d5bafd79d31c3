// The listener over real loopback HTTP: session cookie and token, the page
// shell, gzip, downloads, callback URLs, cookies and the static folders.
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

// One browser: its cookie jar is the session cookie plus any cookie the
// server set.
struct Browser {
    explicit Browser(int port) : http("127.0.0.1", port) { http.set_decompress(false); }

    httplib::Result Open(const std::string& path = "/") {
        auto res = http.Get(path.c_str(), CookieHeaders());
        if (res) {
            TakeCookies(*res);
            std::smatch m;
            if (std::regex_search(res->body, m, std::regex("\"token\":\"([0-9A-F]{32})\""))) token = m[1];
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

TEST_F(Http, PageStartsASessionWithAHttpOnlyStrictCookie) {
    StartServer(webdemo::DemoHooks());
    Browser b(server->Port());
    auto res = b.Open("/?UserId=abc&UserPass=x%20y");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    ASSERT_EQ(b.setCookies.size(), 1u);
    EXPECT_TRUE(std::regex_match(b.setCookies[0],
                                 std::regex("TAVRINSID=[0-9A-F]{32}; Path=/; HttpOnly; SameSite=Strict")))
        << b.setCookies[0];
    EXPECT_EQ(b.token.size(), 32u);
    auto session = server->Sessions().Find(b.jar["TAVRINSID"]);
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
        {"no cookie", {}, a.token, 403},
        {"no token", a.CookieHeaders(), "", 403},
        {"wrong token", a.CookieHeaders(), std::string(32, '0'), 403},
        {"another session's token", a.CookieHeaders(), other.token, 403},
        {"another session's cookie", other.CookieHeaders(), a.token, 403},
        {"own cookie and token", a.CookieHeaders(), a.token, 200},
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
    auto session = server->Sessions().Find(a.jar["TAVRINSID"]);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->PendingMessages().size(), 1u);  // only the accepted click showed its box
}

TEST_F(Http, ANewPageEndsTheBrowsersPreviousSession) {
    StartServer(webdemo::DemoHooks());
    Browser b(server->Port());
    b.Open();
    b.Event("", "start");
    const std::string oldCookie = b.jar["TAVRINSID"], oldToken = b.token;
    b.Open();  // reload: the old cookie goes with it
    EXPECT_NE(b.jar["TAVRINSID"], oldCookie);
    EXPECT_EQ(server->Sessions().Find(oldCookie), nullptr);
    EXPECT_EQ(ended, 1);
    httplib::Headers h{{"Cookie", "TAVRINSID=" + oldCookie}, {"X-Tavrin-Token", oldToken}};
    auto res = b.http.Post("/api/event", h, R"({"seq":5,"event":{"id":"","name":"start"}})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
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
    auto session = server->Sessions().Find(b.jar["TAVRINSID"]);
    const std::string path = session->PendingDownloads().at(0).path;
    ASSERT_TRUE(fs::exists(path));

    auto foreign = other.http.Get(url.c_str(), other.CookieHeaders());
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
    for (const auto* res : {&*ended, &*xlsx}) {
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
        EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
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
    auto withHeader = b.http.Post((url + "?a=1").c_str(), headers, "raw text", "text/plain");
    EXPECT_EQ(withHeader->status, 200);
    EXPECT_NE(withHeader->body.find("body:raw text"), std::string::npos);

    httplib::MultipartFormDataItems noToken = {{"file", "hello", "a.txt", "text/plain"}};
    EXPECT_EQ(b.http.Post(url.c_str(), b.CookieHeaders(), noToken)->status, 403);
    EXPECT_EQ(b.http.Post("/api/callback/00ff", headers, "x", "text/plain")->status, 404);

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
