// customer_bench [--customers 100000] [--flowups 500000] [--logs 2000000]
//                [--runs 5] [--sessions 10] [--concurrent 50] [--parts deabcsw] [--keep]
//                [--database tavrincrm]
//
// The customer screen and the audit log over a large generated database,
// each step timed through the test driver (in this process, no HTTP; the
// sign-in included where a session opens) and side by side with the same
// statements run bare through the client library on a separate connection.
// Prints medians and ratios; never fails on figures.
//
// Parts, run in this order when asked for:
//   d  export of the whole customer list through the list's 导出 button:
//      time, workbook size, peak memory added (first, while the process is
//      still small, so that VmHWM speaks for the export)
//   a  customer screen: open, middle page, keyword search, sort by name,
//      middle page by name, sort by the latest follow-up
//   e  audit log: open (today), all dates, middle page, an early page
//   b  memory per signed-in session holding the customer screen
//   c  sessions signing in and opening the customer screen at once
//   s  sort keys: the keys added to the existing rows where missing, the
//      start-up check; the first page of the customer list and the
//      follow-up query by each sortable column, and page 25,000 by a few,
//      by the keys against the plain join's order
//   w  what the sort keys cost the writes: 50,000 customers inserted,
//      50,000 follow-ups added, 100,000 customers assigned to one staff
//      member and his rename, with the keys and then without them (their
//      triggers, indexes and columns dropped: the database is left as it was
//      before the keys)
//   s and w run on --database (default "tavrincrm"; with --keep an earlier
//   run's or another bench's data, such as bench1m of search_bench).
//
// Fills the database "tavrincrm" of TAVRIN_TEST_DB_* (dropped and re-created
// unless --keep, which reuses the data of an earlier run).
//
// On two cores: the default sizes take about 6 minutes in all (30 s of them
// generating); --customers 1000000 --flowups 5000000 --runs 3 --parts ae
// about 20 minutes (3.5 of them generating).
#include "bench/support/BenchData.h"
#include "customers/CustomerRecordScreens.h"
#include "customers/FrameCustomerInfo.h"
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/StartPath.h"
#include "platform/sql/Connection.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "platform/web/TestDriver.h"
#include "reports/ExcelExport.h"
#include "server/App.h"
#include "session/FunctionCodes.h"
#include "session/LatestFlowups.h"
#include "session/MainModule.h"
#include "session/SortKeys.h"
#include "shell/FrameFilterCustomerInfo.h"
#include "shell/FrameFilterUserLogs.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/MainForm.h"
#include "tests/support/TestDb.h"

#include <malloc.h>

#include <algorithm>
#include <barrier>
#include <cctype>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin;
using namespace tavrin::bench;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kPassword = "bench-Admin#1";
// The menu label of 操作日志 (the tenth entry of the main menu bar).
const char* const kAuditMenuLabel = "MainMenuBar10";
// Typed into the customer filter's 模糊查询: part of a customer name.
const char* const kKeyword = "客户1234";

struct Options {
    int customers = 100000;
    int flowups = 500000;
    int logs = 2000000;
    int runs = 5;
    int sessions = 10;       // part b
    int concurrent = 50;     // part c
    std::string parts = "deabc";
    bool keep = false;
    std::string database = "tavrincrm";  // part s
};

long RssKb() { return StatusKb("VmRSS:"); }
long HwmKb() { return StatusKb("VmHWM:"); }
// Bytes in use on the heap, over every arena (RSS alone hides reuse).
double HeapKb() { return static_cast<double>(mallinfo2().uordblks) / 1024.0; }

// ---- data ---------------------------------------------------------------------

// Statistics as a running server has them once its background updates
// have caught up with a bulk load.
void Analyze(sql::Connection& db, std::initializer_list<const char*> tables) {
    for (const char* table : tables) sql::RunStatement(db, std::string("analyze table ") + table, {}, nullptr);
}

void Generate(const Options& o) {
    std::printf("generating %d customers, %d follow-ups, %d audit rows\n", o.customers, o.flowups, o.logs);
    const auto start = Clock::now();
    test::ResetDatabase();
    sql::Connection db;
    db.Connect(BenchDatabase());
    InsertBenchStaff(db, kPassword);
    db.Execute("insert into SystemCodeInfo (Type, Code, Name) values (1,'1','电话'),(1,'2','拜访'),(1,'3','成交'),"
               "(2,'1','大客户'),(2,'2','小客户'),(6,'1','工商银行')");

    // Customers numbered 1..N: a bulk insert's own numbering leaves gaps,
    // and the follow-ups below would go to customers that never were.
    const double customers = Ms([&] {
        InsertInSlices(db, o.customers,
                       "insert into CustomerInfo (ID, Name, UserCode, LinkMan1, LinkPhone1, FlowupType, CustomerClass, "
                       "CreateUserCode, CreateTime) select seq, concat('客户', seq), concat('u', seq % 50 + 1), "
                       "concat('联系人', seq), concat('138', lpad(seq, 8, '0')), seq % 3 + 1, seq % 2 + 1, 'admin', "
                       "'2020-01-01' + interval seq minute");
    });
    std::printf("  customers:                  %9.1f s\n", customers / 1000);

    // Follow-ups arrive in time order, each customer's spread over the whole
    // period. Row by row through the latest-follow-up triggers this would
    // take hours: the triggers go, the rows come in bulk, and the start-up
    // repair re-creates the triggers and rebuilds the latest follow-ups.
    for (const char* trigger : {"LatestFlowupsAfterInsert", "LatestFlowupsAfterUpdate", "LatestFlowupsAfterDelete"})
        db.Execute(std::string("drop trigger if exists ") + trigger);
    const double flowups = Ms([&] {
        InsertInSlices(db, o.flowups,
                       "insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupType, FlowupMemo, "
                       "PlanBuyMoney, SaleMoney, PayBankCode) select seq % " + std::to_string(o.customers) +
                           " + 1, '2021-01-01' + interval seq minute, seq % 3 + 1, concat('跟进内容', seq), "
                           "seq % 1000, seq % 100, 1");
    });
    std::printf("  follow-ups (no triggers):   %9.1f s\n", flowups / 1000);

    // Fresh statistics first: planned on the counts of the empty tables, the
    // repair's comparison of the latest follow-ups runs for hours.
    const double analyze = Ms([&] { Analyze(db, {"CustomerInfo", "CustomerFlowupInfo", "tmpCustomerFlowupInfo"}); });
    std::printf("  analyze tables:             %9.1f s\n", analyze / 1000);
    LatestFlowupRepair repair;
    const double repairMs = Ms([&] { repair = CheckLatestFlowups(db); });
    std::printf("  start-up repair of the latest follow-ups: %.1f s (triggers re-created: %s, rows rebuilt: %lld)\n",
                repairMs / 1000, repair.triggers ? "yes" : "no", static_cast<long long>(repair.driftRows));
    const double checkMs = Ms([&] { repair = CheckLatestFlowups(db); });
    std::printf("  start-up check with nothing to repair:    %.1f s (repaired: %s)\n", checkMs / 1000,
                repair.Any() ? "yes" : "no");

    // The audit log: about 2,000 actions a day back from today.
    const double logs = Ms([&] {
        InsertInSlices(db, o.logs,
                       "insert into UserLogs (UserCode, FunctionCode, Note, OpDate, IP) select "
                       "if(seq % 51 = 0, 'admin', concat('u', seq % 51)), 1 + seq % 29, "
                       "concat('修改客户 客户', seq % 100000), curdate() + interval 1 day - interval seq * 43 second, "
                       "concat('10.0.', seq % 256, '.', seq % 200)");
    });
    std::printf("  audit rows:                 %9.1f s\n", logs / 1000);

    Analyze(db, {"tmpCustomerFlowupInfo", "UserLogs", "UserInfo"});
    std::printf("  generation in all:          %9.1f s\n\n", MsSince(start) / 1000);
}

// ---- sessions -------------------------------------------------------------------

TMainForm& MainFormOf(web::TestDriver& d) {
    auto* main = d.GetSession().FindForm<TMainForm>();
    if (!main) throw std::runtime_error("the sign-in did not reach the main window");
    return *main;
}

TFrameFunctionTemplate& CustomerList(web::TestDriver& d) {
    auto* screen = dynamic_cast<TFrameCustomerInfo*>(MainFormOf(d).FunctionFrame(funcCustomer));
    if (!screen) throw std::runtime_error("the customer screen did not open");
    return *screen->FrameCustomerList;
}

TFrameFunctionTemplate& AuditList(web::TestDriver& d) {
    auto* list = dynamic_cast<TFrameFunctionTemplate*>(MainFormOf(d).FunctionFrame(funcUserLogs));
    if (!list) throw std::runtime_error("the audit log did not open");
    return *list;
}

// Signs in as the administrator; the main window opens the customer screen.
void SignIn(web::TestDriver& d) {
    d.Start();
    d.SetText("edtUserId", "admin");
    d.SetText("edtUserPass", kPassword);
    d.Click("btnOK");
}

std::unique_ptr<web::TestDriver> NewSession() {
    auto d = std::make_unique<web::TestDriver>(TavrinAppHooks());
    SignIn(*d);
    return d;
}

void Click(web::TestDriver& d, web::Control& control) { d.Send(control.ClientId(), "click"); }

void GridPage(web::TestDriver& d, TFrameFunctionTemplate& list, int page) {
    d.Send(list.UniDBGrid1->ClientId(), "page", {{"page", std::to_string(page)}});
}

void GridSort(web::TestDriver& d, TFrameFunctionTemplate& list, const std::string& field, bool descending) {
    d.Send(list.UniDBGrid1->ClientId(), "sort", {{"field", field}, {"dir", descending ? "desc" : "asc"}});
}

int MiddlePage(const TFrameFunctionTemplate& list) {
    return list.RecordCount() / TFrameFunctionTemplate::kPageSize / 2;
}

// ---- the same statements, bare -------------------------------------------------------

std::string Quoted(const std::string& name) { return "`" + name + "`"; }

// The list's ORDER BY as it stands: the header sort (a column of a table by
// that column, else the alias) or the list's own order, the key last in the
// same direction.
std::string OrderOf(const TFrameFunctionTemplate& list) {
    std::string order;
    bool descending = false;
    if (!list.SortField().empty()) {
        const sql::FieldDef& def = list.ClientDataSet1.Field(list.ClientDataSet1.FieldIndex(list.SortField()));
        order = def.table.empty() || def.column.empty() ? Quoted(def.name) : Quoted(def.table) + "." + Quoted(def.column);
        descending = list.SortDescending();
        order += descending ? " desc" : " asc";
    } else if (!list.Select().order.empty()) {
        order = list.Select().order;
        std::string last = order.substr(order.rfind(',') == std::string::npos ? 0 : order.rfind(',') + 1);
        std::transform(last.begin(), last.end(), last.begin(), ::tolower);
        descending = last.find(" desc") != std::string::npos;
    }
    const std::string key = list.Select().key + (descending ? " desc" : " asc");
    return order.empty() ? key : order + "," + key;
}

struct BareRun {
    double ms = 0;
    double countMs = 0;
    double leanCountMs = 0;  // the list's own count statement (only the joins it needs)
    int count = 0;
    int leanCount = 0;
    std::vector<std::string> keys;  // of the page's rows
};

std::vector<std::string> PageKeys(const sql::DataSet& rows, const std::string& keyField) {
    std::vector<std::string> keys;
    const int field = rows.FieldIndex(keyField);
    for (int r = 0; field >= 0 && r < rows.RecordCount(); ++r) keys.push_back(rows.Cell(r, field).AsString());
    return keys;
}

// The count and the page the list shows now, run through the client library.
BareRun RunBare(sql::Connection& db, const TFrameFunctionTemplate& list) {
    const sql::Condition where = list.CurrentCondition();
    const std::string fromWhere = " from " + list.Select().from + where.Where();
    sql::Params pageParams = where.params;
    pageParams.emplace_back("PageRows", int64_t{TFrameFunctionTemplate::kPageSize});
    pageParams.emplace_back("PageStart", int64_t{list.PageFirstRow()});
    BareRun run;
    sql::DataSet count, page;
    const auto start = Clock::now();
    sql::RunStatement(db, "select count(*)" + fromWhere, where.params, &count);
    run.countMs = MsSince(start);
    sql::RunStatement(db,
                      "select " + list.Select().columns + fromWhere + " order by " + OrderOf(list) +
                          " limit :PageRows offset :PageStart",
                      pageParams, &page);
    run.ms = MsSince(start);
    run.count = count.Cell(0, 0).AsInt();
    sql::DataSet lean;
    const auto leanStart = Clock::now();
    sql::RunStatement(db, list.TotalsStatement(where), where.params, &lean);
    run.leanCountMs = MsSince(leanStart);
    run.leanCount = lean.Cell(0, 0).AsInt();
    run.keys = PageKeys(page, "ID");
    return run;
}

// ---- measuring ------------------------------------------------------------------------

// One step of a screen: does it once through the driver, returns its time and
// the list it left in the state to compare with.
struct Timed {
    double ms;
    TFrameFunctionTemplate* list;
};
using Step = std::function<Timed()>;

Timed TimeOn(TFrameFunctionTemplate& list, const std::function<void()>& action) { return {Ms(action), &list}; }

struct Result {
    std::string step;
    double screenMs = 0, bareMs = 0, countMs = 0, leanCountMs = 0;
    int rows = 0, offset = 0;
    bool same = true;  // the screen's count and page equal the bare ones in every run
};

// The median of "sign-in + open customer screen" of part a, for part c.
double openAloneMs = 0;

// The printf width that pads `text` to `width` columns on a terminal: a
// Chinese character takes three bytes and two columns.
int Column(const std::string& text, int width) {
    int wide = 0;
    for (unsigned char c : text) wide += (c & 0xF0) == 0xE0;
    return width + wide;
}

// Runs the step and the bare statements alternately, `runs` times each.
Result Measure(const std::string& step, int runs, sql::Connection& db, const Step& action) {
    std::vector<double> screen, bare, count, leanCount;
    Result r;
    r.step = step;
    for (int i = 0; i < runs; ++i) {
        const Timed t = action();
        const TFrameFunctionTemplate& list = *t.list;
        screen.push_back(t.ms);
        const BareRun b = RunBare(db, list);
        bare.push_back(b.ms);
        count.push_back(b.countMs);
        leanCount.push_back(b.leanCountMs);
        r.same = r.same && b.count == list.RecordCount() && b.leanCount == b.count && b.keys == PageKeys(list.ClientDataSet1, "ID");
        r.rows = list.RecordCount();
        r.offset = list.PageFirstRow();
    }
    r.screenMs = Median(screen);
    r.bareMs = Median(bare);
    r.countMs = Median(count);
    r.leanCountMs = Median(leanCount);
    std::printf("  %-*s %9.1f %9.1f %9.1f %9.1f %6.2f %6.2f %9d %8d %s\n", Column(r.step, 36), r.step.c_str(),
                r.screenMs, r.bareMs, r.countMs, r.leanCountMs, r.countMs / r.leanCountMs, r.screenMs / r.bareMs,
                r.rows, r.offset, r.same ? "same" : "DIFFERENT");
    std::fflush(stdout);
    return r;
}

void PrintTableHead(const char* title, int runs) {
    std::printf("%s (median of %d runs; bare = count over all joins + page statement through the client "
                "library; lean = the list's count over the joins it needs)\n",
                title, runs);
    std::printf("  %-36s %9s %9s %9s %9s %6s %6s %9s %8s %s\n", "step", "screen ms", "bare ms", "count ms", "lean ms",
                "c/lean", "ratio", "rows", "offset", "rows vs bare");
}

// ---- parts ------------------------------------------------------------------------

void ExportPart(sql::Connection& db) {
    std::printf("d. export of the customer list (the list's 导出 button)\n");
    auto d = NewSession();
    TFrameFunctionTemplate& list = CustomerList(*d);
    const long rss = RssKb(), hwm = HwmKb();
    const double heap = HeapKb();
    const double exportMs = Ms([&] { Click(*d, *list.btnExportToExcel); });
    const long hwmAfter = HwmKb();
    uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ExportFolder()))
        if (entry.path().extension() == ".xlsx") bytes = std::max(bytes, entry.file_size());
    // The same rows streamed bare and dropped: what reading them costs.
    const sql::Condition where = list.CurrentCondition();
    int64_t streamed = 0;
    const double streamMs = Ms([&] {
        streamed = sql::StreamStatement(
            db, "select " + list.Select().columns + " from " + list.Select().from + where.Where() + " order by " + OrderOf(list),
            where.params, [](std::vector<sql::FieldDef>) {}, [](std::span<const sql::Value>) {});
    });
    std::printf("  rows %d (streamed bare %lld), download offered: %s, workbook %.1f MB\n", list.RecordCount(),
                static_cast<long long>(streamed), d->DownloadUrls().empty() ? "no" : "yes", bytes / 1048576.0);
    std::printf("  export %.1f ms; the same rows streamed bare %.1f ms; ratio %.2f\n", exportMs, streamMs,
                exportMs / streamMs);
    std::printf("  memory: RSS before %ld kB, VmHWM before %ld kB, VmHWM after %ld kB -> peak added %ld kB "
                "(heap held after: %+.0f kB)\n\n",
                rss, hwm, hwmAfter, hwmAfter - std::max(rss, hwm), HeapKb() - heap);
}

void CustomerScreenPart(const Options& o, sql::Connection& db) {
    PrintTableHead("a. customer screen", o.runs);
    std::unique_ptr<web::TestDriver> d;
    openAloneMs = Measure("sign-in + open customer screen", o.runs, db, [&] {
        d.reset();
        const double ms = Ms([&] { d = NewSession(); });
        return Timed{ms, &CustomerList(*d)};
    }).screenMs;
    TFrameFunctionTemplate& list = CustomerList(*d);
    const int middle = MiddlePage(list);
    Measure("page " + std::to_string(middle) + " (list order)", o.runs, db,
            [&] { return TimeOn(list, [&] { GridPage(*d, list, middle); }); });
    auto& filter = dynamic_cast<TFrameFilterCustomerInfo&>(*list.Filter());
    Measure(std::string("keyword search '") + kKeyword + "'", o.runs, db, [&] {
        return TimeOn(list, [&] {
            d->QueueValue(filter.edtSearchText->ClientId(), std::string(kKeyword));
            Click(*d, *list.btnSearch);
        });
    });
    d->QueueValue(filter.edtSearchText->ClientId(), std::string());
    Click(*d, *list.btnSearch);
    Measure("sort by 客户名称 (Name)", o.runs, db, [&] { return TimeOn(list, [&] { GridSort(*d, list, "Name", false); }); });
    Measure("page " + std::to_string(middle) + " by 客户名称", o.runs, db,
            [&] { return TimeOn(list, [&] { GridPage(*d, list, middle); }); });
    Measure("sort by 最后跟进时间 (FlowupTime)", o.runs, db,
            [&] { return TimeOn(list, [&] { GridSort(*d, list, "FlowupTime", true); }); });
    std::printf("\n");
}

void AuditLogPart(const Options& o, sql::Connection& db) {
    PrintTableHead("e. audit log (操作日志, template type 11)", o.runs);
    std::unique_ptr<web::TestDriver> d;
    Measure("open (filter: today)", o.runs, db, [&] {
        d.reset();
        d = NewSession();  // not timed: the sign-in and the customer screen
        const double ms = Ms([&] { d->Click(kAuditMenuLabel); });
        return Timed{ms, &AuditList(*d)};
    });
    TFrameFunctionTemplate& list = AuditList(*d);
    auto& filter = dynamic_cast<TFrameFilterUserLogs&>(*list.Filter());
    Measure("all dates (search)", o.runs, db, [&] {
        return TimeOn(list, [&] {
            d->QueueValue(filter.dtStart->ClientId(), std::string());
            d->QueueValue(filter.dtEnd->ClientId(), std::string());
            Click(*d, *list.btnSearch);
        });
    });
    const int middle = MiddlePage(list);
    Measure("page " + std::to_string(middle) + " (middle)", o.runs, db,
            [&] { return TimeOn(list, [&] { GridPage(*d, list, middle); }); });
    Measure("page 2", o.runs, db, [&] { return TimeOn(list, [&] { GridPage(*d, list, 2); }); });
    std::printf("\n");
}

void SessionMemoryPart(const Options& o) {
    std::printf("b. memory per signed-in session holding the customer screen (%d sessions, one after another)\n",
                o.sessions);
    web::SessionManager manager(TavrinAppHooks());
    std::vector<std::unique_ptr<web::TestDriver>> sessions;
    auto open = [&] {
        sessions.push_back(std::make_unique<web::TestDriver>(manager));
        SignIn(*sessions.back());
        CustomerList(*sessions.back());
    };
    open();  // the first one also warms what every session shares
    const long rss = RssKb();
    const double heap = HeapKb();
    for (int i = 0; i < o.sessions; ++i) open();
    const long rssAfter = RssKb();
    const double heapAfter = HeapKb();
    std::printf("  RSS %ld -> %ld kB: %.0f kB per session; heap in use %.0f -> %.0f kB: %.0f kB per session\n",
                rss, rssAfter, static_cast<double>(rssAfter - rss) / o.sessions, heap, heapAfter,
                (heapAfter - heap) / o.sessions);
    std::printf("  of which the shown page's rows: %zu kB\n\n",
                CustomerList(*sessions.back()).ClientDataSet1.MemoryUsage() / 1024);
}

void ConcurrentPart(const Options& o, double aloneMs) {
    std::printf("c. %d sessions signing in and opening the customer screen at once (one thread each)\n",
                o.concurrent);
    web::SessionManager manager(TavrinAppHooks());
    std::vector<std::unique_ptr<web::TestDriver>> sessions(static_cast<size_t>(o.concurrent));
    std::vector<double> ms(sessions.size());
    std::vector<int> rows(sessions.size());
    std::barrier ready(o.concurrent + 1);
    std::vector<std::jthread> threads;
    const long rss = RssKb();
    const double heap = HeapKb();
    for (size_t i = 0; i < sessions.size(); ++i)
        threads.emplace_back([&, i] {
            sessions[i] = std::make_unique<web::TestDriver>(manager);
            ready.arrive_and_wait();
            const auto start = Clock::now();
            try {
                SignIn(*sessions[i]);
                rows[i] = CustomerList(*sessions[i]).RecordCount();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "session %zu: %s\n", i, e.what());
            }
            ms[i] = MsSince(start);
        });
    ready.arrive_and_wait();
    const auto start = Clock::now();
    threads.clear();  // joins
    const double wall = MsSince(start);
    const long rssAfter = RssKb();
    const double heapAfter = HeapKb();
    const int opened = static_cast<int>(std::count_if(rows.begin(), rows.end(), [](int n) { return n > 0; }));
    std::printf("  opened %d of %d; wall %.1f ms; per session median %.1f ms, slowest %.1f ms\n", opened,
                o.concurrent, wall, Median(ms), *std::max_element(ms.begin(), ms.end()));
    if (aloneMs > 0)
        std::printf("  one session alone (part a): %.1f ms; wall / (%d x alone) = %.2f\n", aloneMs, o.concurrent,
                    wall / (o.concurrent * aloneMs));
    std::printf("  RSS added %ld kB (%.0f kB per session); heap added %.0f kB\n\n", rssAfter - rss,
                static_cast<double>(rssAfter - rss) / o.concurrent, heapAfter - heap);
}


// ---- sort keys ----------------------------------------------------------------

// The database as it was before the sort keys: their triggers, columns and
// indexes go.
void StripSortKeys(sql::Connection& db) {
    for (const std::string& statement : SortKeyTriggerStatements())
        if (statement.rfind("DROP ", 0) == 0) db.Execute(statement);
    for (const char* table : {"CustomerInfo", "CustomerFlowupInfo", "tmpCustomerFlowupInfo"}) {
        sql::DataSet rows;
        sql::RunStatement(db,
                          "select distinct INDEX_NAME from information_schema.STATISTICS where TABLE_SCHEMA=database() "
                          "and lower(TABLE_NAME)=lower(:T) and INDEX_NAME like 'Idx\\_Sort%'",
                          {{"T", std::string(table)}}, &rows);
        std::string alter;
        for (int r = 0; r < rows.RecordCount(); ++r)
            alter += std::string(alter.empty() ? "" : ",") + " drop key " + rows.Cell(r, 0).AsString();
        sql::RunStatement(db,
                          "select COLUMN_NAME from information_schema.COLUMNS where TABLE_SCHEMA=database() and "
                          "lower(TABLE_NAME)=lower(:T) and COLUMN_NAME like 'Sort%'",
                          {{"T", std::string(table)}}, &rows);
        for (int r = 0; r < rows.RecordCount(); ++r)
            alter += std::string(alter.empty() ? "" : ",") + " drop column " + rows.Cell(r, 0).AsString();
        if (!alter.empty()) db.Execute(std::string("alter table ") + table + alter);
    }
}

// The four writes, each on rows of its own (`pass` numbers them; passes of
// other runs took other customers), in ms.
std::vector<double> TimeWrites(sql::Connection& db, int pass) {
    static const int run = static_cast<int>(std::time(nullptr) % 97);
    pass += 2 * run;
    const int64_t top = std::stoll(FirstValue(db, "select max(ID) from CustomerInfo"));
    const int64_t customers = std::stoll(FirstValue(db, "select count(*) from CustomerInfo"));
    const std::string owner = "sortbench" + std::to_string(pass);
    db.Execute("delete from UserInfo where UserCode=:U", {{"U", owner}});
    db.Execute("insert into UserInfo (UserCode, RealName) values (:U, '大户')", {{"U", owner}});
    std::vector<double> ms;
    ms.push_back(Ms([&] {
        db.Execute("insert into CustomerInfo (Name, UserCode, LinkMan1, LinkPhone1, FlowupType, CustomerClass, "
                   "CreateTime) select concat('新客户', seq), concat('u', seq % 50 + 1), '联系人', "
                   "concat('139', lpad(seq, 8, '0')), seq % 3 + 1, seq % 2 + 1, now() from seq_1_to_50000");
    }));
    ms.push_back(Ms([&] {
        db.Execute("insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupType, FlowupMemo, PlanBuyMoney, "
                   "PayBankCode) select (seq * 7919 + " + std::to_string(pass) + ") % " + std::to_string(top) +
                   " + 1, now() + interval seq second, seq % 3 + 1, '回访', seq % 1000, 1 from seq_1_to_50000");
    }));
    // 100,000 customers of the first million, a different slice per pass.
    const int64_t first = 1 + (pass * 100000) % std::max<int64_t>(customers - 100000, 1);
    ms.push_back(Ms([&] {
        db.Execute("update CustomerInfo set UserCode=:U where ID between :A and :B",
                   {{"U", owner}, {"A", first}, {"B", first + 99999}});
    }));
    ms.push_back(Ms([&] {
        db.Execute("update UserInfo set RealName='大户改名' where UserCode=:U", {{"U", owner}});
    }));
    return ms;
}

struct SortCase {
    uint8_t list;
    const char* field;
    const char* plain;  // what the plain join sorts by
    bool deep;          // page 25,000 too
};

// The keys of one page as the list asks for them: only the joins that the
// conditions and the order name.
// `ignore` (", ..." of index names of the listed table) is left out of
// the order's plan.
std::string PageKeysStatement(const ListSelect& select, const std::string& order, int64_t offset,
                              const std::string& ignore = {}) {
    std::string from = select.FromFor(select.where.sql + " " + order);
    if (!ignore.empty())
        from.insert(std::min(from.find(' '), from.size()), " ignore index for order by (" + ignore.substr(2) + ")");
    return "select " + select.key + " from " + from + select.where.Where() + " order by " + order +
           " limit 20 offset " + std::to_string(offset);
}

// The sort indexes of `table`, as PageKeysStatement's `ignore`: the plain
// order then runs as it did before them.
std::string SortIndexes(sql::Connection& db, const std::string& table) {
    sql::DataSet rows;
    sql::RunStatement(db,
                      "select distinct INDEX_NAME from information_schema.STATISTICS where TABLE_SCHEMA=database() and "
                      "lower(TABLE_NAME)=lower(:T) and INDEX_NAME like 'Idx\\_Sort%'",
                      {{"T", table}}, &rows);
    std::string names;
    for (int r = 0; r < rows.RecordCount(); ++r) names += ", " + rows.Cell(r, 0).AsString();
    return names;
}

// Median of up to `runs` runs; one run only when it takes over 2 s.
double PageMs(int runs, sql::Connection& db, const std::string& statement, const sql::Params& params,
              std::vector<std::string>& keys) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        sql::DataSet rows;
        ms.push_back(Ms([&] { sql::RunStatement(db, statement, params, &rows); }));
        keys.clear();
        for (int r = 0; r < rows.RecordCount(); ++r) keys.push_back(rows.Cell(r, 0).AsString());
        if (ms.back() > 2000) break;
    }
    return Median(ms);
}

void ConnectSortKeyDatabase(const Options& o, sql::Connection& db) {
    const test::DbSettings settings = test::TestDb();
    db.Connect({settings.host, settings.port, settings.user, settings.password, o.database});
    std::printf("sort keys on %s (%s customers, %s follow-ups)\n", o.database.c_str(),
                FirstValue(db, "select count(*) from CustomerInfo").c_str(),
                FirstValue(db, "select count(*) from CustomerFlowupInfo").c_str());
}

// The writes with the keys' triggers and indexes, then without them (the
// database as it was before the keys; left so). Each on rows of its own.
void SortKeyWritePart(const Options& o) {
    std::printf("w. ");
    sql::Connection db;
    ConnectSortKeyDatabase(o, db);
    // The triggers as built now; the rows' keys need not be exact to time writes.
    if (FirstValue(db, "select count(*) from information_schema.COLUMNS where TABLE_SCHEMA=database() and "
                       "TABLE_NAME='CustomerInfo' and COLUMN_NAME='SortOwnerName'") != "0")
        for (const std::string& statement : SortKeyTriggerStatements()) db.Execute(statement);
    const double addMs = Ms([&] { CheckSortKeys(db); });
    std::printf("  keys checked (added where missing): %.1f s\n", addMs / 1000);
    Analyze(db, {"CustomerInfo", "CustomerFlowupInfo", "tmpCustomerFlowupInfo"});
    const std::vector<double> keys = TimeWrites(db, 1);
    StripSortKeys(db);
    const std::vector<double> before = TimeWrites(db, 2);
    std::printf("  %-44s %10s %10s %7s\n", "write", "before ms", "keys ms", "ratio");
    const char* names[] = {"insert 50,000 customers (one statement)", "add 50,000 follow-ups (one statement)",
                           "assign 100,000 customers to one member", "rename the member owning 100,000"};
    for (size_t i = 0; i < before.size(); ++i)
        std::printf("  %-*s %10.1f %10.1f %7.2f\n", Column(names[i], 44), names[i], before[i], keys[i],
                    keys[i] / before[i]);
}

// The first page by each sortable column and page 25,000 by a few, by the
// keys against the plain join's order.
void SortKeyReadPart(const Options& o) {
    std::printf("s. ");
    sql::Connection db;
    ConnectSortKeyDatabase(o, db);
    SortKeyRepair repair;
    const double addMs = Ms([&] { repair = CheckSortKeys(db); });
    std::printf("  keys checked (added to the existing rows where missing: %s): %.1f s\n", repair.Any() ? "yes" : "no",
                addMs / 1000);
    const double checkMs = Ms([&] { repair = CheckSortKeys(db); });
    std::printf("  start-up check with nothing to repair: %.1f ms (repaired: %s)\n", checkMs,
                repair.Any() ? "yes" : "no");
    Analyze(db, {"CustomerInfo", "CustomerFlowupInfo", "tmpCustomerFlowupInfo"});

    RegisterCustomerLists();
    TUniMainModule administrator;
    administrator.UserCode = "admin";
    const std::vector<SortCase> cases = {
        {funcCustomer, "Name", "CustomerInfo.Name", false},
        {funcCustomer, "CreateTime", "CustomerInfo.CreateTime", false},
        {funcCustomer, "LinkMan1", "CustomerInfo.LinkMan1", true},
        {funcCustomer, "LinkPhone1", "CustomerInfo.LinkPhone1", false},
        {funcCustomer, "LinkPhone2", "CustomerInfo.LinkPhone2", false},
        {funcCustomer, "Telephone", "CustomerInfo.Telephone", false},
        {funcCustomer, "CustomerClassName", "CustomerClassInfo.Name", false},
        {funcCustomer, "IndustryClassName", "IndustryClassInfo.Name", false},
        {funcCustomer, "FlowupTypeName", "FlowupTypeInfo.Name", false},
        {funcCustomer, "FlowupTime", "CustomerFlowupInfo.FlowupTime", true},
        {funcCustomer, "NextFlowupTime", "CustomerFlowupInfo.NextFlowupTime", false},
        {funcCustomer, "PayTime", "CustomerFlowupInfo.PayTime", false},
        {funcCustomer, "PayBankName", "PayBankInfo.Name", false},
        {funcCustomer, "RealName", "UserInfo.RealName", true},
        {funcFlowupDetail, "CustomerName", "CustomerInfo.Name", true},
        {funcFlowupDetail, "UserName", "UserInfo.RealName", false},
        {funcFlowupDetail, "FlowupTime", "CustomerFlowupInfo.FlowupTime", false},
        {funcFlowupDetail, "FlowupTypeName", "SystemCodeInfo.Name", false},
        {funcFlowupDetail, "ProductName", "ProductInfo.Name", false},
        {funcFlowupDetail, "PlanBuyMoney", "CustomerFlowupInfo.PlanBuyMoney", false},
        {funcFlowupDetail, "PlanBuyCount", "CustomerFlowupInfo.PlanBuyCount", false},
        {funcFlowupDetail, "Price", "CustomerFlowupInfo.Price", false},
        {funcFlowupDetail, "SaleMoney", "CustomerFlowupInfo.SaleMoney", true},
        {funcFlowupDetail, "BuyDate", "CustomerFlowupInfo.BuyDate", false},
        {funcFlowupDetail, "PayTime", "CustomerFlowupInfo.PayTime", false},
        {funcFlowupDetail, "PayBankName", "PayBankInfo.Name", true},
        {funcFlowupDetail, "NextFlowupTime", "CustomerFlowupInfo.NextFlowupTime", false},
    };
    std::printf("\n  sorts as the administrator, ascending (median of up to %d runs of the page's key statement; "
                "plain = the same order over the plain join, without the sort indexes)\n", o.runs);
    std::printf("  %-8s %-18s %-6s %10s %10s %7s %s\n", "list", "column", "page", "keys ms", "plain ms", "ratio",
                "rows vs plain");
    for (const SortCase& c : cases) {
        const ListSelect select = SelectOfList(c.list, ListContext{administrator, {}, {}});
        const ListSelect::SortKey* key = select.SortKeyOf(c.field);
        const std::string plain = std::string(c.plain) + " asc," + select.key + " asc";
        const std::string order = key ? key->expression + " asc," + select.key + " asc" : plain;
        const std::string ignore = SortIndexes(db, select.from.substr(0, select.from.find(' ')));
        for (const int64_t page : {int64_t{0}, int64_t{25000}}) {
            if (page > 0 && !c.deep) continue;
            std::vector<std::string> keys, plainKeys;
            const double keyMs = PageMs(o.runs, db, PageKeysStatement(select, order, page * 20), select.where.params, keys);
            const double plainMs = PageMs(o.runs, db, PageKeysStatement(select, plain, page * 20, ignore),
                                          select.where.params, plainKeys);
            std::printf("  %-8s %-18s %-6lld %10.1f %10.1f %7.2f %s\n", c.list == funcCustomer ? "customer" : "flowup",
                        c.field, static_cast<long long>(page), keyMs, plainMs, keyMs / plainMs,
                        keys == plainKeys ? "same" : "DIFFERENT");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
        if (!std::strcmp(argv[i], "--customers")) o.customers = std::atoi(next());
        else if (!std::strcmp(argv[i], "--flowups")) o.flowups = std::atoi(next());
        else if (!std::strcmp(argv[i], "--logs")) o.logs = std::atoi(next());
        else if (!std::strcmp(argv[i], "--runs")) o.runs = std::max(1, std::atoi(next()));
        else if (!std::strcmp(argv[i], "--sessions")) o.sessions = std::clamp(std::atoi(next()), 1, 50);
        else if (!std::strcmp(argv[i], "--concurrent")) o.concurrent = std::clamp(std::atoi(next()), 1, 50);
        else if (!std::strcmp(argv[i], "--parts")) o.parts = next();
        else if (!std::strcmp(argv[i], "--keep")) o.keep = true;
        else if (!std::strcmp(argv[i], "--database")) o.database = next();
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string folder = PrepareStartFolder(kPassword);
    if (!o.keep) Generate(o);

    sql::Connection db;
    db.Connect(BenchDatabase());
    auto wants = [&](char part) { return o.parts.find(part) != std::string::npos; };
    try {
        if (wants('d')) ExportPart(db);
        if (wants('a')) CustomerScreenPart(o, db);
        if (wants('e')) AuditLogPart(o, db);
        if (wants('b')) SessionMemoryPart(o);
        if (wants('c')) ConcurrentPart(o, openAloneMs);
        if (wants('s')) SortKeyReadPart(o);
        if (wants('w')) SortKeyWritePart(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench stopped: %s\n", e.what());
        return 1;
    }
    return 0;
}
