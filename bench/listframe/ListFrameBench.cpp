// The audit list (template type 11) of 100,000 rows of today: opening it
// (session, configuration, first load, first page sent) and reloading it
// (刷新) through the list frame and the web layer's test driver, against the
// frame's own count and page statements run alone on a connection of their
// own in the same run. Prints times, memory and the ratios; passes or fails
// nothing.
//
// Needs TAVRIN_TEST_DB_HOST/PORT/USER/PASSWORD; the database "tavrincrm" of
// that server is dropped and re-created.
#include "bench/support/BenchData.h"
#include "platform/web/Form.h"
#include "platform/web/TestDriver.h"
#include "platform/base/DateTime.h"
#include "platform/base/StartPath.h"
#include "platform/sql/Connection.h"
#include "platform/sql/Statement.h"
#include "session/MainModule.h"
#include "shell/FrameFunctionTemplate.h"
#include "tests/support/TestDb.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace tavrin;
using namespace tavrin::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 100000;
constexpr int kRuns = 5;

long CurrentRssKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes the process holds on the heap now (RSS alone hides reuse of freed
// pages between runs).
double HeapMb() { return static_cast<double>(mallinfo2().uordblks) / 1048576.0; }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class BenchForm : public web::Form {
public:
    explicit BenchForm(web::Session& session) : Form(session, "BenchForm", web::FormKind::Main) {
        SetBounds(0, 0, 1280, 800);
        frame = Add<TFrameFunctionTemplate>("FrameFunctionTemplate17");
        frame->SetAlign(web::Align::Client);
        frame->SetRights(UniMainModule()->GetRights(funcUserLogs));
        frame->SetListKind(funcUserLogs);
        frame->ShowList();
    }
    TFrameFunctionTemplate* frame;
};

web::AppHooks BenchHooks() {
    web::AppHooks hooks;
    hooks.onSessionStart = [](web::Session& session) {
        auto module = std::make_shared<TUniMainModule>();
        session.SetData(module);
        SetCurrentMainModule(module.get());
        if (!module->SessionStart()) return false;
        module->UserCode = "admin";
        return true;
    };
    hooks.onRequestBegin = [](web::Session& s) { SetCurrentMainModule(s.Data<TUniMainModule>()); };
    hooks.onRequestEnd = [](web::Session&) { SetCurrentMainModule(nullptr); };
    hooks.showFirstForm = [](web::Session& s) { s.CreateForm<BenchForm>()->Show(); };
    return hooks;
}

// The statements a fresh read of the frame's first page comes down to: the
// count and the page, with their values.
struct Bare {
    std::string count, page;
    sql::Params countParams, pageParams;
};

Bare BareOf(const TFrameFunctionTemplate& frame) {
    const sql::Condition where = frame.CurrentCondition();
    Bare bare{frame.TotalsStatement(where), frame.PageStatement(where), where.params, where.params};
    bare.pageParams.emplace_back("PageRows", int64_t{TFrameFunctionTemplate::kPageSize});
    bare.pageParams.emplace_back("PageStart", int64_t{0});
    return bare;
}

struct Baseline {
    double ms = 0;
    double heapMb = 0;
    int64_t count = 0;
};

Baseline RunAlone(sql::Connection& db, const Bare& bare) {
    Baseline b;
    const double before = HeapMb();
    const auto start = Clock::now();
    sql::DataSet counted, page;
    sql::RunStatement(db, bare.count, bare.countParams, &counted);
    sql::RunStatement(db, bare.page, bare.pageParams, &page);
    b.ms = Ms(Clock::now() - start);
    b.heapMb = HeapMb() - before;
    b.count = counted.IsEmpty() ? 0 : counted.Cell(0, 0).AsInt64(0);
    return b;
}

}  // namespace

int main() {
    std::printf("preparing %d audit rows of today...\n", kRows);
    test::ResetDatabase();
    test::RunSql(
        "insert into UserInfo (UserCode, RealName) values ('admin', '管理员'), ('u1', '张一'), ('u2', '张二');"
        "insert into UserLogs (UserCode, FunctionCode, Note, OpDate, IP) "
        "select elt(1 + seq % 3, 'admin', 'u1', 'u2'), 1 + seq % 29, "
        "concat('删除客户 客户名称有限公司', seq), concat(curdate(), ' ', sec_to_time(seq % 86400)), "
        "concat('10.0.', seq % 256, '.', seq % 200) from seq_1_to_" + std::to_string(kRows) + ";");
    RegisterAuditLogList();
    const std::string folder = test::TempFolder();
    test::WriteConfigIni(folder);
    SetStartPath(folder);

    sql::Connection db;
    db.Connect(BenchDatabase());

    // Open: a new session each run (connect, configure, first load, first
    // page sent). The first run also gives the statements the baseline runs.
    std::vector<double> openMs, aloneMs, reloadMs;
    double openHeapMb = 0, reloadHeapMb = 0;
    const long rssStart = CurrentRssKb();
    long openRssKb = 0;
    Bare bare;
    int listCount = 0;
    size_t pageRows = 0, datasetBytes = 0;
    Baseline alone;
    for (int run = 0; run < kRuns; ++run) {
        const double heapBefore = HeapMb();
        const long rssBefore = CurrentRssKb();
        const auto start = Clock::now();
        auto driver = std::make_unique<web::TestDriver>(BenchHooks());
        driver->Start();
        openMs.push_back(Ms(Clock::now() - start));
        openHeapMb = std::max(openHeapMb, HeapMb() - heapBefore);
        openRssKb = std::max(openRssKb, CurrentRssKb() - rssBefore);
        auto& frame = *static_cast<BenchForm*>(driver->GetSession().FindFormByName("BenchForm"))->frame;
        listCount = frame.RecordCount();
        pageRows = static_cast<size_t>(frame.ClientDataSet1.RecordCount());
        datasetBytes = frame.ClientDataSet1.MemoryUsage();
        bare = BareOf(frame);
        driver.reset();
        // The statements alone, between the frame's runs.
        alone = RunAlone(db, bare);
        aloneMs.push_back(alone.ms);
    }

    // Reload: 刷新 in one open list, alternating with the statement alone.
    auto driver = std::make_unique<web::TestDriver>(BenchHooks());
    driver->Start();
    for (int run = 0; run < kRuns; ++run) {
        const double heapBefore = HeapMb();
        const auto start = Clock::now();
        driver->Click("btnRefresh");
        reloadMs.push_back(Ms(Clock::now() - start));
        reloadHeapMb = std::max(reloadHeapMb, HeapMb() - heapBefore);
        alone = RunAlone(db, bare);
        aloneMs.push_back(alone.ms);
    }
    const long sessionRssKb = CurrentRssKb();

    std::printf("count: %s\npage: %s\n", bare.count.c_str(), bare.page.c_str());
    std::printf("rows: list count %d (page %zu), count alone %lld; %d runs each\n", listCount, pageRows,
                static_cast<long long>(alone.count), kRuns);
    std::printf("statements alone:     median %7.1f ms (min %7.1f)  heap held %6.1f MB\n", Median(aloneMs),
                *std::min_element(aloneMs.begin(), aloneMs.end()), alone.heapMb);
    std::printf("list frame open:      median %7.1f ms (min %7.1f)  heap held %6.1f MB (RSS +%.1f MB)\n",
                Median(openMs), *std::min_element(openMs.begin(), openMs.end()), openHeapMb, openRssKb / 1024.0);
    std::printf("list frame reload:    median %7.1f ms (min %7.1f)  heap change %6.1f MB at most\n",
                Median(reloadMs), *std::min_element(reloadMs.begin(), reloadMs.end()), reloadHeapMb);
    std::printf("in-memory dataset %.1f MB; process RSS %.1f MB at start of the runs, %.1f MB with one open list\n",
                datasetBytes / 1048576.0, rssStart / 1024.0, sessionRssKb / 1024.0);
    std::printf("ratio open/alone:   time %.2f, memory %.2f\n", Median(openMs) / Median(aloneMs),
                openHeapMb / alone.heapMb);
    std::printf("ratio reload/alone: time %.2f\n", Median(reloadMs) / Median(aloneMs));
    driver.reset();
    SetStartPath("");
    return 0;
}
