// load_bench [--sessions 100] [--seconds 60] [--customers 100000] [--flowups N]
//            [--think 1000] [--reference-seconds 10] [--grace 60] [--keep]
//            [--program PATH]
//
// Many signed-in sessions working the customer list of the real server
// program, over real HTTP on 127.0.0.1, speaking the page/event protocol as
// the browser client does. Prints the latency of every event (p50, p90,
// p99, max, by kind and in all), events/s, errors, and the server's memory
// (VmRSS / VmHWM) before, after every session signed in and at the end,
// side by side with the same event mix run by one session alone first
// (unloaded latency). Never fails on figures: exit 0 unless the setup fails.
//
// Set-up: fills the database "tavrincrm" of TAVRIN_TEST_DB_* (dropped and
// re-created unless --keep, which reuses an earlier run's data) with the
// customers, two follow-ups each by default and 50 owners, in bulk
// statements; runs the server's start-up checks of the latest follow-ups
// and the keyword index on it (also on kept data, which a run cut short may
// have left half rebuilt), so that the server's own check finds nothing to
// rebuild under load; copies tavrin-crm from the build folder (TAVRIN_BUILD_DIR or
// the folder of this program's build) into a start folder of its own with
// web/ linked in and config.ini written by tavrin-admin, and starts it on a
// free loopback port (--program: another build of it, for A/B runs).
//
// Each session: GET / (the boot data holds session id and token), "start",
// the sign-in form's window size, then admin's name and password with a
// click on 登录 (the answer renews id and token). Once every session is in,
// each works the customer list in rounds, one request at a time, with a
// think time between events (uniform 0.5..1.5 x --think ms; 0 = none,
// which measures capacity rather than a working office):
//   next page, next page, previous page, a click on a column title (sort,
//   cycling through the sortable columns), a keyword + 查询, a click on a
//   row, 修改 (every other round: the row's 修改 link) which opens the
//   customer dialog, 取消 which closes it, the keyword cleared + 查询;
// each session starts at a step of its own after a pause of its own (in
// lockstep every session would search at the same moment). The reference
// session works the same mix alone, without think time, before the others.
// Events still unanswered --grace seconds after the end are cut off and
// counted, so that a run stays bounded however slow the server is.
// Errors: a transport failure or HTTP status other than 200, an "end" op,
// a message box of kind "error", or an answer without what the step needs
// (the dialog did not open or close, a control is missing). Other message
// boxes are counted and shown, and answered with 确定 like a user would.
//
// Also prints the CPU seconds the server, MariaDB (when its pid file is
// readable) and this program used during the run, and the load average:
// on a shared two-core machine every figure depends on it.
#include "bench/support/BenchData.h"
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/sql/Connection.h"
#include "session/KeywordIndex.h"
#include "session/LatestFlowups.h"
#include "tests/support/Processes.h"
#include "tests/support/TestDb.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace tavrin;
using namespace tavrin::bench;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const char* const kPassword = "bench-Admin#1";

struct Options {
    int sessions = 100;
    int seconds = 60;
    int customers = 100000;
    int flowups = -1;  // two per customer unless given
    int thinkMs = 1000;
    int referenceSeconds = 10;
    int graceSeconds = 60;  // for the events in flight at the end
    bool keep = false;
    std::string program;  // another build of tavrin-crm, for A/B runs
};

// ---- the database ---------------------------------------------------------------

void Generate(const Options& o) {
    std::printf("generating %d customers, %d follow-ups\n", o.customers, o.flowups);
    const auto start = Clock::now();
    test::ResetDatabase();
    sql::Connection db;
    db.Connect(BenchDatabase());
    InsertBenchStaff(db, kPassword);
    db.Execute("insert into SystemCodeInfo (Type, Code, Name) values (1,'1','电话'),(1,'2','拜访'),(1,'3','成交'),"
               "(2,'1','大客户'),(2,'2','小客户'),(6,'1','工商银行')");
    InsertInSlices(db, o.customers,
                   "insert into CustomerInfo (ID, Name, UserCode, LinkMan1, LinkPhone1, FlowupType, CustomerClass, "
                   "CreateUserCode, CreateTime) select seq, concat('客户', seq), concat('u', seq % 50 + 1), "
                   "concat('联系人', seq), concat('138', lpad(seq, 8, '0')), seq % 3 + 1, seq % 2 + 1, 'admin', "
                   "'2020-01-01' + interval seq minute");
    // Row by row through the latest-follow-up triggers the bulk insert would
    // crawl: the triggers go, the rows come in bulk, and the same repair the
    // server runs at start-up re-creates the triggers and the latest rows
    // (so that the server's own check finds nothing to do under load).
    for (const char* trigger : {"LatestFlowupsAfterInsert", "LatestFlowupsAfterUpdate", "LatestFlowupsAfterDelete"})
        db.Execute(std::string("drop trigger if exists ") + trigger);
    if (o.flowups > 0)
        InsertInSlices(db, o.flowups,
                       "insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupType, FlowupMemo, "
                       "PlanBuyMoney, SaleMoney, PayBankCode) select seq % " + std::to_string(o.customers) +
                           " + 1, '2021-01-01' + interval seq minute, seq % 3 + 1, concat('跟进内容', seq), "
                           "seq % 1000, seq % 100, 1");
    for (const char* table : {"CustomerInfo", "CustomerFlowupInfo", "tmpCustomerFlowupInfo", "UserInfo"})
        db.Execute(std::string("analyze table ") + table);
    std::printf("  generated in %.1f s\n", MsSince(start) / 1000);
}

// The server's start-up checks, run before it starts: a rebuild of the
// keyword index (the bulk rows came without its postings) would otherwise
// run in the server's background during the load, hold one of its database
// connections and leave searches to the scan until it ends.
void CheckDerivedTables() {
    const auto start = Clock::now();
    sql::Connection db;
    db.Connect(BenchDatabase());
    const LatestFlowupRepair latest = CheckLatestFlowups(db);
    const KeywordIndexRepair keywords = CheckKeywordIndex(db);
    db.Execute("analyze table tmpCustomerFlowupInfo, KeywordGrams, KeywordGramRows");
    std::printf("start-up checks before the server starts: %.1f s (latest follow-ups repaired: %s, keyword index "
                "rows rebuilt: %lld)\n",
                MsSince(start) / 1000, latest.Any() ? "yes" : "no", static_cast<long long>(keywords.driftRows));
}

// The pid of the database server when its pid file can be read here.
int DatabasePid() {
    try {
        const std::string file = test::RunSql("select @@pid_file", "");
        std::ifstream in(file.substr(0, file.find_first_of("\r\n")));
        int pid = 0;
        in >> pid;
        return pid;
    } catch (const std::exception&) {
        return 0;
    }
}

// Waits until no other connection runs a statement on the database: the
// server's start-up check of the latest follow-ups runs in the background
// and would otherwise be timed with the first events.
void WaitForQuietDatabase() {
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    for (int quiet = 0; quiet < 3 && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string busy = test::RunSql(
            "select count(*) from information_schema.PROCESSLIST where DB='tavrincrm' and COMMAND='Query' "
            "and ID<>connection_id()");
        quiet = std::atoi(busy.c_str()) == 0 ? quiet + 1 : 0;
    }
}

// ---- the server process ------------------------------------------------------------

std::string BuildDir() {
    if (const char* b = std::getenv("TAVRIN_BUILD_DIR"); b && *b) return b;
    // This program lives in <build>/bench/load.
    return fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path().string();
}

bool PortOpen(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return open;
}

int Run(const std::vector<std::string>& args) {
    std::string cmd;
    for (auto& a : args) cmd += "'" + a + "' ";
    return std::system(cmd.c_str());
}

struct ServerProcess {
    pid_t pid = 0;
    int port = 0;
    std::string folder;

    // In a start folder of its own, as the browser journeys start it: the
    // program copied there, web/ linked in, config.ini from tavrin-admin.
    void Start(const Options& o) {
        const std::string build = BuildDir();
        folder = test::TempFolder();
        port = test::FreePort();
        fs::copy_file(o.program.empty() ? build + "/server/tavrin-crm" : o.program, folder + "/tavrin-crm");
        fs::permissions(folder + "/tavrin-crm", fs::perms::owner_all);
        fs::create_directory_symlink(test::SourcePath("web"), folder + "/web");
        const test::DbSettings db = test::TestDb();
        setenv("TAVRIN_LOAD_ADMIN_PASSWORD", kPassword, 1);
        const std::string config = folder + "/config.ini";
        if (Run({build + "/server/tavrin-admin", "--config", config, "--port", std::to_string(port), "--db-server",
                 db.host, "--db-port", std::to_string(db.port), "--db-user", db.user, "--db-password-env",
                 "TAVRIN_TEST_DB_PASSWORD", "--admin-password-env", "TAVRIN_LOAD_ADMIN_PASSWORD"}) != 0)
            throw std::runtime_error("tavrin-admin failed");
        // The sessions all come from 127.0.0.1 and sign in at once: more
        // pages of one address than the default (30) that nobody has signed
        // in to yet would push each other out.
        if (o.sessions + 10 > 30)
            IniWriteValue(config, "Params", "MaxSessionsPerAddress", std::to_string(o.sessions + 10));
        const std::string lock = "tavrin-load-" + std::to_string(getpid()) + "-" + std::to_string(port);
        pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            // The server ends with this program, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (chdir(folder.c_str()) != 0) _exit(127);
            setenv("TAVRIN_INSTANCE_LOCK", lock.c_str(), 1);
            const std::string out = folder + "/output.txt";
            if (!freopen(out.c_str(), "w", stdout) || !freopen(out.c_str(), "a", stderr)) _exit(127);
            execl((folder + "/tavrin-crm").c_str(), "tavrin-crm", static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!PortOpen(port)) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                throw std::runtime_error("tavrin-crm ended early; see " + folder);
            }
            if (Clock::now() > deadline) throw std::runtime_error("tavrin-crm did not listen");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }

    ~ServerProcess() { Stop(); }
};

// A "VmRSS:" / "VmHWM:" line of /proc/<pid>/status, in kB.
long StatusKb(int pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return 0;
}

// User + system CPU seconds of a process.
double CpuSeconds(int pid) {
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(f);
        if (i == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---- figures -------------------------------------------------------------------------

struct Sample {
    std::string kind;
    double ms;
};

struct Recorder {
    std::mutex mutex;
    std::vector<Sample> samples;
    std::map<std::string, int> errors;    // by cause
    std::map<std::string, int> messages;  // other message boxes, by text
    std::atomic<bool> cutting{false};     // the run is over: requests still out are cut off
    std::atomic<int> cut{0};
    void Add(std::vector<Sample>& local) {
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), local.begin(), local.end());
        local.clear();
    }
    void Error(const std::string& cause) {
        std::lock_guard lock(mutex);
        ++errors[cause];
    }
    void Message(const std::string& text) {
        std::lock_guard lock(mutex);
        ++messages[text];
    }
    int ErrorCount() {
        std::lock_guard lock(mutex);
        int n = 0;
        for (auto& [cause, count] : errors) n += count;
        return n;
    }
};

struct Stats {
    size_t n = 0;
    double p50 = 0, p90 = 0, p99 = 0, max = 0;
};

Stats StatsOf(std::vector<double> v) {
    Stats s;
    s.n = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(q * v.size())) - 1)]; };
    s.p50 = at(0.50);
    s.p90 = at(0.90);
    s.p99 = at(0.99);
    s.max = v.back();
    return s;
}

std::map<std::string, std::vector<double>> ByKind(const std::vector<Sample>& samples, bool all) {
    std::map<std::string, std::vector<double>> by;
    for (auto& s : samples) {
        by[s.kind].push_back(s.ms);
        if (all) by["(all events)"].push_back(s.ms);
    }
    return by;
}

// The printf width that pads `text` to `width` columns on a terminal: a
// Chinese character takes three bytes and two columns.
int Column(const std::string& text, int width) {
    int wide = 0;
    for (unsigned char c : text) wide += (c & 0xF0) == 0xE0;
    return width + wide;
}

// ---- one browser tab ------------------------------------------------------------------

// The client's copy of the controls the server created: enough to find a
// control by name inside another and to read a grid's page.
struct Ctl {
    std::string name, kind, parent;
    std::vector<std::string> children;
    json props;
};

class Tab {
public:
    Tab(int port, Recorder& recorder) : http_("127.0.0.1", port), rec_(recorder) {
        http_.set_keep_alive(true);
        http_.set_tcp_nodelay(true);
        http_.set_connection_timeout(10, 0);
        // A browser waits as long as it takes; a slow answer is a figure,
        // not an error (the bound is the run's own length).
        http_.set_read_timeout(600, 0);
        http_.set_write_timeout(10, 0);
        http_.set_decompress(true);
    }

    // Page, start, the window size the sign-in form asks for, sign-in.
    bool SignIn(std::vector<Sample>& out) {
        auto start = Clock::now();
        auto res = http_.Get("/", {{"Accept-Encoding", "gzip, deflate"}, {"User-Agent", kUserAgent}});
        out.push_back({"page (GET /)", MsSince(start)});
        if (!res || res->status != 200) return Fail(res ? "GET / status " + std::to_string(res->status) : "GET / failed");
        const std::string marker = "<script type=\"application/json\" id=\"tavrin-boot\">";
        const size_t at = res->body.find(marker);
        const size_t end = at == std::string::npos ? at : res->body.find("</script>", at);
        if (end == std::string::npos) return Fail("no boot data in the page");
        try {
            const json boot = json::parse(res->body.substr(at + marker.size(), end - at - marker.size()));
            session_ = boot.at("session").get<std::string>();
            token_ = boot.at("token").get<std::string>();
        } catch (const std::exception&) {
            return Fail("unreadable boot data");
        }
        if (!Send("start", "", "start", {{"width", 1600}, {"height", 900}, {"userAgent", kUserAgent}}, out))
            return false;
        const std::string panel = Find("", "PanelLoginInfo");
        if (!panel.empty() &&
            !Send("window size", panel, "ajax", {{"event", "PostWindowSize"}, {"width", "1600"}, {"height", "900"}}, out))
            return false;
        const std::string user = Find("", "edtUserId"), pass = Find("", "edtUserPass"), ok = Find("FormSysLogin", "btnOK");
        if (user.empty() || pass.empty() || ok.empty()) return Fail("no sign-in form");
        values_[user] = "admin";
        values_[pass] = kPassword;
        const std::string oldSession = session_;
        if (!Send("sign-in (登录)", ok, "click", json::object(), out)) return false;
        if (session_ == oldSession) return Fail("the sign-in renewed no session id");
        list_ = Find("", "FrameCustomerList");
        grid_ = Find(list_, "UniDBGrid1");
        search_ = Find(list_, "btnSearch");
        edit_ = Find(list_, "btnEdit");
        keyword_ = Find(list_, "edtSearchText");
        if (grid_.empty() || search_.empty() || edit_.empty() || keyword_.empty())
            return Fail("the customer list did not open after the sign-in");
        return true;
    }

    static constexpr int kSteps = 7;

    // Step `n` of the mix (round n / kSteps), after a think time; false when
    // the session cannot go on.
    bool Step(int n, std::mt19937& rng, const std::function<bool()>& think, std::vector<Sample>& out) {
        if (!think()) return false;
        switch (n % kSteps) {
            case 0: return Page(+1, out);
            case 1: return Page(+1, out);
            case 2: return Page(-1, out);
            case 3: return Sort(n / kSteps, out);
            case 4: return Search(std::string("客户") + std::to_string(rng() % 900 + 100), out);
            case 5: return OpenAndCancel((n / kSteps) % 2 == 1, rng, think, out);
            default: return Search("", out);
        }
    }

    void End() {
        if (session_.empty()) return;
        http_.Post("/api/end", httplib::Headers{}, "session=" + session_ + "&token=" + token_, "application/x-www-form-urlencoded");
        session_.clear();
    }

    bool Ended() const { return ended_; }

    // Cuts off the request in flight (from another thread).
    void Stop() { http_.stop(); }

private:
    static constexpr const char* kUserAgent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 load_bench";

    bool Fail(const std::string& cause) {
        rec_.Error(cause);
        return false;
    }

    json& GridProps() { return ctls_[grid_].props; }

    int GridInt(const char* key, int fallback = 0) {
        const json& p = GridProps();
        auto it = p.find(key);
        return it != p.end() && it->is_number() ? it->get<int>() : fallback;
    }

    bool Page(int delta, std::vector<Sample>& out) {
        const int page = GridInt("page"), size = std::max(1, GridInt("pageSize", 20)), total = GridInt("total");
        const int pages = std::max(1, (total + size - 1) / size);
        int next = page + delta;
        if (next < 0 || next >= pages) next = page - delta;
        if (next < 0 || next >= pages) return true;  // a single page: nothing to page through
        if (!Send("page", grid_, "page", {{"page", next}}, out)) return false;
        if (GridInt("page") != next) return Fail("the page did not change");
        return true;
    }

    // A click on a column title: the next sortable column, ascending, or
    // descending when it is already sorted ascending (as the grid does).
    bool Sort(int round, std::vector<Sample>& out) {
        std::vector<std::string> fields;
        for (auto& c : GridProps().value("columns", json::array()))
            if (c.value("sortable", false)) fields.push_back(c.value("field", ""));
        if (fields.empty()) return Fail("no sortable column");
        const std::string field = fields[static_cast<size_t>(round) % fields.size()];
        const json sort = GridProps().value("sort", json::object());
        const bool asc = sort.is_object() && sort.value("field", "") == field && sort.value("dir", "") == "asc";
        return Send("sort", grid_, "sort", {{"field", field}, {"dir", asc ? "desc" : "asc"}}, out);
    }

    bool Search(const std::string& keyword, std::vector<Sample>& out) {
        values_[keyword_] = keyword;
        return Send(keyword.empty() ? "search (cleared)" : "search (keyword)", search_, "click", json::object(), out);
    }

    // A row click and 修改, or the row's 修改 link; then 取消.
    bool OpenAndCancel(bool byLink, std::mt19937& rng, const std::function<bool()>& think, std::vector<Sample>& out) {
        const json rows = GridProps().value("rows", json::array());
        if (rows.empty()) return true;  // nothing to open on an empty page
        const size_t pick = rng() % rows.size();
        const std::string key = rows[pick].value("key", "");
        const int row = GridInt("page") * std::max(1, GridInt("pageSize", 20)) + static_cast<int>(pick);
        const size_t modalsBefore = modals_.size();
        if (byLink) {
            if (!Send("open dialog (修改 link)", grid_, "ajax", {{"event", "ModifyRecord"}, {"ID", key}}, out))
                return false;
        } else {
            if (!Send("row click", grid_, "row", {{"row", row}}, out)) return false;
            if (!think()) return false;
            if (!Send("open dialog (修改)", edit_, "click", json::object(), out)) return false;
        }
        if (modals_.size() <= modalsBefore) return Fail("the customer dialog did not open");
        const std::string dialog = modals_.back();
        const std::string cancel = Find(dialog, "btnCancel");
        if (cancel.empty()) return Fail("the customer dialog has no 取消");
        if (!think()) return false;
        if (!Send("cancel dialog (取消)", cancel, "click", json::object(), out)) return false;
        if (std::find(modals_.begin(), modals_.end(), dialog) != modals_.end())
            return Fail("the customer dialog did not close");
        return true;
    }

    // The first control named `name` inside the control `scope` ("" = the
    // whole page; otherwise an id, or a name looked up first).
    std::string Find(const std::string& scope, const std::string& name) {
        std::vector<std::string> todo;
        if (scope.empty()) {
            todo = tops_;
        } else if (ctls_.count(scope)) {
            todo = ctls_[scope].children;
        } else {
            const std::string id = Find("", scope);
            if (id.empty()) return {};
            todo = ctls_[id].children;
        }
        for (size_t i = 0; i < todo.size(); ++i) {
            auto it = ctls_.find(todo[i]);
            if (it == ctls_.end()) continue;
            if (it->second.name == name) return todo[i];
            todo.insert(todo.end(), it->second.children.begin(), it->second.children.end());
        }
        return {};
    }

    void Register(const json& control, const std::string& parent) {
        const std::string id = control.value("id", "");
        Forget(id);
        Ctl c;
        c.name = control.value("name", "");
        c.kind = control.value("kind", "");
        c.parent = parent;
        c.props = control.value("props", json::object());
        for (auto& child : control.value("children", json::array())) {
            c.children.push_back(child.value("id", ""));
            Register(child, id);
        }
        ctls_[id] = std::move(c);
    }

    void Forget(const std::string& id) {
        auto it = ctls_.find(id);
        if (it == ctls_.end()) return;
        for (auto& child : std::vector<std::string>(it->second.children)) Forget(child);
        ctls_.erase(id);
    }

    void Unlink(const std::string& id) {
        auto it = ctls_.find(id);
        if (it == ctls_.end()) return;
        const std::string parent = it->second.parent;
        auto& list = parent.empty() ? tops_ : ctls_[parent].children;
        list.erase(std::remove(list.begin(), list.end(), id), list.end());
    }

    // Applies an answer's operations; false when the session is over.
    bool Apply(const json& ops, std::vector<std::string>& boxes) {
        for (auto& op : ops) {
            const std::string kind = op.value("op", "");
            if (kind == "create") {
                const json& control = op.at("control");
                const std::string id = control.value("id", "");
                const std::string parent = op.contains("parent") && op["parent"].is_string() ? op["parent"].get<std::string>() : "";
                Unlink(id);
                Register(control, parent);
                auto& list = parent.empty() ? tops_ : ctls_[parent].children;
                const int index = op.value("index", -1);
                if (index >= 0 && static_cast<size_t>(index) <= list.size()) list.insert(list.begin() + index, id);
                else list.push_back(id);
            } else if (kind == "update") {
                auto it = ctls_.find(op.value("id", ""));
                const json props = op.value("props", json::object());
                if (it != ctls_.end())
                    for (auto& [k, v] : props.items()) it->second.props[k] = v;
            } else if (kind == "remove") {
                const std::string id = op.value("id", "");
                Unlink(id);
                Forget(id);
                modals_.erase(std::remove(modals_.begin(), modals_.end(), id), modals_.end());
            } else if (kind == "show") {
                const std::string id = op.value("id", "");
                if (op.value("modal", false) && std::find(modals_.begin(), modals_.end(), id) == modals_.end())
                    modals_.push_back(id);
            } else if (kind == "hide") {
                const std::string id = op.value("id", "");
                modals_.erase(std::remove(modals_.begin(), modals_.end(), id), modals_.end());
            } else if (kind == "session") {
                if (op.contains("id")) session_ = op["id"].get<std::string>();
                if (op.contains("token")) token_ = op["token"].get<std::string>();
            } else if (kind == "message") {
                const std::string text = op.value("text", "");
                if (op.value("kind", "") == "error") rec_.Error("error message: " + text);
                else rec_.Message(op.value("kind", "") + ": " + text);
                boxes.push_back(op.value("id", ""));
            } else if (kind == "end") {
                ended_ = true;
                rec_.Error("end op (" + op.value("reason", "") + ")");
                return false;
            }
        }
        return true;
    }

    // One event: the pending values with it, the answer applied; the
    // latency is the request's round trip.
    bool Send(const std::string& label, const std::string& id, const std::string& name, const json& params,
              std::vector<Sample>& out) {
        json body = {{"seq", ++seq_}, {"values", values_}, {"event", {{"id", id}, {"name", name}, {"params", params}}}};
        values_ = json::object();
        const std::string text = body.dump();
        const httplib::Headers headers{{"X-Tavrin-Session", session_},
                                       {"X-Tavrin-Token", token_},
                                       {"Accept-Encoding", "gzip, deflate"},
                                       {"User-Agent", kUserAgent}};
        const auto start = Clock::now();
        auto res = http_.Post("/api/event", headers, text, "application/json");
        const double ms = MsSince(start);
        if (!res && rec_.cutting) {
            ++rec_.cut;
            return false;
        }
        out.push_back({label, ms});
        if (!res) return Fail("transport: " + httplib::to_string(res.error()));
        if (res->status != 200) return Fail("HTTP " + std::to_string(res->status));
        json answer;
        try {
            answer = json::parse(res->body);
        } catch (const std::exception&) {
            return Fail("unreadable answer");
        }
        std::vector<std::string> boxes;
        if (!Apply(answer.value("ops", json::array()), boxes)) return false;
        // The user closes every box with 确定 (the answer is not timed).
        for (auto& box : boxes) {
            std::vector<Sample> ignored;
            if (!Send("message answer", box, "answer", {{"result", "ok"}}, ignored)) return false;
        }
        return true;
    }

    httplib::Client http_;
    Recorder& rec_;
    std::string session_, token_;
    int64_t seq_ = 0;
    json values_ = json::object();
    std::unordered_map<std::string, Ctl> ctls_;
    std::vector<std::string> tops_, modals_;
    std::string list_, grid_, search_, edit_, keyword_;
    bool ended_ = false;
};

// ---- phases ---------------------------------------------------------------------------------

void PrintMemory(const char* when, int pid) {
    std::printf("  server memory %-34s VmRSS %8ld kB   VmHWM %8ld kB\n", when, StatusKb(pid, "VmRSS:"),
                StatusKb(pid, "VmHWM:"));
}

// One session alone working the mix without think time: the unloaded
// latency of each kind of event (and of its sign-in steps).
struct ReferenceRun {
    std::vector<Sample> work, signIn;
};

ReferenceRun Reference(const Options& o, int port) {
    Recorder rec;
    ReferenceRun run;
    Tab tab(port, rec);
    if (!tab.SignIn(run.signIn)) {
        std::printf("  reference session could not sign in\n");
        return run;
    }
    std::mt19937 rng(7);
    const auto end = Clock::now() + std::chrono::seconds(o.referenceSeconds);
    int steps = 0;
    try {
        while (Clock::now() < end && tab.Step(steps, rng, [] { return true; }, run.work)) ++steps;
    } catch (const std::exception& e) {
        rec.Error(std::string("answer not understood: ") + e.what());
    }
    tab.End();
    std::printf("  reference: %d rounds, %zu events in %d s, errors %d\n", steps / Tab::kSteps, run.work.size(), o.referenceSeconds,
                rec.ErrorCount());
    for (auto& [cause, count] : rec.errors) std::printf("  reference error x%d: %s\n", count, cause.c_str());
    for (auto& [text, count] : rec.messages) std::printf("  reference message box x%d: %s\n", count, text.c_str());
    return run;
}

void PrintTable(const std::vector<Sample>& reference, const std::vector<Sample>& load) {
    auto ref = ByKind(reference, true), under = ByKind(load, true);
    std::set<std::string> kinds;
    for (auto& [k, v] : ref) kinds.insert(k);
    for (auto& [k, v] : under) kinds.insert(k);
    std::printf("\n  %-30s | %-20s | %-46s | %s\n", "event", "1 session alone", "under load", "p50 load/alone");
    std::printf("  %-30s | %6s %6s %6s | %7s %7s %7s %7s %8s |\n", "", "n", "p50", "p99", "n", "p50", "p90", "p99",
                "max");
    for (auto& kind : kinds) {
        const Stats a = StatsOf(ref[kind]), b = StatsOf(under[kind]);
        std::printf("  %-*s | %6zu %6.1f %6.1f | %7zu %7.1f %7.1f %7.1f %8.1f | %6.1f\n", Column(kind, 30),
                    kind.c_str(), a.n, a.p50, a.p99, b.n, b.p50, b.p90, b.p99, b.max, a.p50 > 0 ? b.p50 / a.p50 : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
        if (!std::strcmp(argv[i], "--sessions")) o.sessions = std::clamp(std::atoi(next()), 1, 1000);
        else if (!std::strcmp(argv[i], "--seconds")) o.seconds = std::clamp(std::atoi(next()), 1, 3600);
        else if (!std::strcmp(argv[i], "--customers")) o.customers = std::max(1, std::atoi(next()));
        else if (!std::strcmp(argv[i], "--flowups")) o.flowups = std::max(0, std::atoi(next()));
        else if (!std::strcmp(argv[i], "--think")) o.thinkMs = std::max(0, std::atoi(next()));
        else if (!std::strcmp(argv[i], "--reference-seconds")) o.referenceSeconds = std::clamp(std::atoi(next()), 0, 600);
        else if (!std::strcmp(argv[i], "--grace")) o.graceSeconds = std::clamp(std::atoi(next()), 0, 600);
        else if (!std::strcmp(argv[i], "--keep")) o.keep = true;
        else if (!std::strcmp(argv[i], "--program")) o.program = next();
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (o.flowups < 0) o.flowups = 2 * o.customers;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);

    ServerProcess server;
    const int dbPid = DatabasePid();
    try {
        if (!o.keep) Generate(o);
        CheckDerivedTables();
        server.Start(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "set-up failed: %s\n", e.what());
        return 1;
    }
    std::printf("server pid %d on 127.0.0.1:%d (start folder %s)\n", server.pid, server.port, server.folder.c_str());
    std::printf("%d sessions, %d s, %d customers, think time %d ms (uniform 0.5..1.5x), load average at start %s\n",
                o.sessions, o.seconds, o.customers, o.thinkMs, LoadAverage().c_str());
    WaitForQuietDatabase();
    PrintMemory("after start", server.pid);

    ReferenceRun reference;
    if (o.referenceSeconds > 0) {
        std::printf("reference: 1 session, the same mix without think time\n");
        reference = Reference(o, server.port);
        PrintMemory("after the reference session", server.pid);
    }

    // Every session signs in at once, then all work until the deadline.
    Recorder rec;
    std::vector<std::unique_ptr<Tab>> tabs;
    for (int i = 0; i < o.sessions; ++i) tabs.push_back(std::make_unique<Tab>(server.port, rec));
    std::vector<std::vector<Sample>> signIns(tabs.size());
    std::vector<char> in(tabs.size(), 0);
    std::atomic<Clock::time_point> deadline{Clock::time_point::max()};
    std::barrier ready(o.sessions + 1);
    std::vector<int> rounds(tabs.size(), 0);
    std::atomic<int> finished{0};
    std::vector<std::jthread> threads;
    const double serverCpu0 = CpuSeconds(server.pid), dbCpu0 = CpuSeconds(dbPid), ownCpu0 = OwnCpuSeconds();
    const auto signInStart = Clock::now();
    for (size_t i = 0; i < tabs.size(); ++i)
        threads.emplace_back([&, i] {
            try {
                in[i] = tabs[i]->SignIn(signIns[i]);
            } catch (const std::exception& e) {
                rec.Error(std::string("sign-in: ") + e.what());
            }
            ready.arrive_and_wait();  // every session in
            ready.arrive_and_wait();  // the deadline is set
            if (!in[i]) {
                ++finished;
                return;
            }
            std::mt19937 rng(static_cast<unsigned>(1000 + i));
            std::uniform_int_distribution<int> pause(o.thinkMs / 2, o.thinkMs * 3 / 2);
            const auto end = deadline.load();
            if (o.thinkMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % o.thinkMs));
            auto think = [&] {
                if (o.thinkMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
                return Clock::now() < end;
            };
            std::vector<Sample> local;
            // Each session starts at its own step of the mix and after its
            // own pause, as people do: sessions in lockstep would all search
            // at the same moment.
            int n = static_cast<int>(rng() % Tab::kSteps);
            const int first = n;
            try {
                while (Clock::now() < end && tabs[i]->Step(n, rng, think, local)) {
                    ++n;
                    rounds[i] = (n - first) / Tab::kSteps;
                    rec.Add(local);
                }
            } catch (const std::exception& e) {
                rec.Error(std::string("answer not understood: ") + e.what());
            }
            rec.Add(local);
            ++finished;
        });
    ready.arrive_and_wait();
    const double signInWall = MsSince(signInStart);
    const int signedIn = static_cast<int>(std::count(in.begin(), in.end(), 1));
    std::vector<Sample> signInSamples;
    for (auto& s : signIns) signInSamples.insert(signInSamples.end(), s.begin(), s.end());
    const int signInErrors = rec.ErrorCount();
    std::printf("sign-in: %d of %d sessions in, %.1f s for all, errors %d\n", signedIn, o.sessions,
                signInWall / 1000, signInErrors);
    PrintMemory("after every session signed in", server.pid);

    const auto loadStart = Clock::now();
    deadline = loadStart + std::chrono::seconds(o.seconds);
    ready.arrive_and_wait();
    // Memory half-way and at the end, while the sessions still work.
    long peakRss = 0;
    while (Clock::now() < deadline.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        peakRss = std::max(peakRss, StatusKb(server.pid, "VmRSS:"));
    }
    const std::string loadAtEnd = LoadAverage();
    PrintMemory("at the end of the load", server.pid);
    // Each session finishes its event in flight, for at most the grace
    // time; what is still out then is cut off and counted.
    const auto graceEnd = Clock::now() + std::chrono::seconds(o.graceSeconds);
    while (Clock::now() < graceEnd && finished.load() < o.sessions)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rec.cutting = true;
    for (auto& tab : tabs) tab->Stop();
    threads.clear();  // joins
    const double loadSeconds = MsSince(loadStart) / 1000;
    const double serverCpu = CpuSeconds(server.pid) - serverCpu0, dbCpu = CpuSeconds(dbPid) - dbCpu0,
                 ownCpu = OwnCpuSeconds() - ownCpu0;
    for (auto& tab : tabs) tab->End();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    PrintMemory("after every session ended", server.pid);

    std::vector<Sample> load;
    {
        std::lock_guard lock(rec.mutex);
        load = rec.samples;
    }
    int totalRounds = 0;
    for (int r : rounds) totalRounds += r;
    const int errors = rec.ErrorCount();
    const Stats all = StatsOf([&] {
        std::vector<double> v;
        for (auto& s : load) v.push_back(s.ms);
        return v;
    }());

    std::printf("\nRESULT %d sessions x %.1f s, think %d ms: %zu events (%.1f events/s), %d rounds; "
                "p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms; errors %d (sign-in %d)\n",
                signedIn, loadSeconds, o.thinkMs, all.n, static_cast<double>(all.n) / loadSeconds, totalRounds,
                all.p50, all.p90, all.p99, all.max, errors, signInErrors);
    if (rec.cut > 0)
        std::printf("  %d events still unanswered %d s after the end were cut off (not in the figures)\n",
                    rec.cut.load(), o.graceSeconds);
    std::printf("  peak VmRSS sampled under load %ld kB\n", peakRss);
    char dbText[32] = "n/a";
    if (dbPid > 0) std::snprintf(dbText, sizeof dbText, "%.1f", dbCpu);
    std::printf("  CPU seconds during sign-in and load: server %.1f, MariaDB %s, load generator %.1f "
                "(wall %.1f s on %ld cores)\n",
                serverCpu, dbText, ownCpu, MsSince(signInStart) / 1000, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("  load average at the end: %s\n", loadAtEnd.c_str());
    PrintTable(reference.work, load);
    std::printf("\n  sign-in steps: 1 session alone | every session at once\n");
    auto signInAlone = ByKind(reference.signIn, false);
    for (auto& [kind, v] : ByKind(signInSamples, false)) {
        const Stats a = StatsOf(signInAlone[kind]), s = StatsOf(v);
        std::printf("    %-*s alone %7.1f ms | n %4zu  p50 %7.1f  p99 %7.1f  max %7.1f ms\n", Column(kind, 20),
                    kind.c_str(), a.p50, s.n, s.p50, s.p99, s.max);
    }
    {
        std::lock_guard lock(rec.mutex);
        for (auto& [cause, count] : rec.errors) std::printf("  error x%d: %s\n", count, cause.c_str());
        for (auto& [text, count] : rec.messages) std::printf("  message box x%d: %s\n", count, text.c_str());
    }
    // What the server logged meanwhile (errors of handlers land there).
    std::ifstream log(server.folder + "/tavrin-crm.log");
    int lines = 0;
    std::vector<std::string> last;
    for (std::string line; std::getline(log, line); ++lines) {
        last.push_back(line);
        if (last.size() > 5) last.erase(last.begin());
    }
    std::printf("  server log: %d lines; the last ones:\n", lines);
    for (auto& line : last) std::printf("    %s\n", line.c_str());
    server.Stop();
    return 0;
}
