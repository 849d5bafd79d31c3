// report_bench [--flowups 500000] [--customers N] [--runs 3] [--keep]
//
// The follow-up statistics report over a large generated database: the time
// from a click on "统计" to the grid's answer, through the test driver (in
// this process, no HTTP), side by side with its statement run bare through
// the client library on a separate connection, run after run in alternation.
// Prints medians and ratios; never fails on figures.
//
// Also prints, for comparison only, the plain form of the statement (names
// joined to every follow-up before grouping), the report's statement with
// the join order left to the database when a follow-up date range drives it
// ("db order"), and the plan of a date range.
//
// Fills the database "tavrincrm" of TAVRIN_TEST_DB_* (dropped and re-created
// unless --keep, which reuses the data of an earlier run). The customers'
// latest follow-ups are not rebuilt: the report never reads them.
#include "bench/support/BenchData.h"
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/StartPath.h"
#include "platform/sql/Connection.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "platform/web/TestDriver.h"
#include "reports/FlowupCountQuery.h"
#include "reports/FrameSumReportFlowupCustomerCount.h"
#include "server/App.h"
#include "session/FunctionCodes.h"
#include "session/LatestFlowups.h"
#include "shell/MainForm.h"
#include "tests/support/TestDb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tavrin;
using namespace tavrin::bench;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kPassword = "bench-Admin#1";

struct Options {
    int flowups = 500000;
    int customers = 0;  // 0: a fifth of the follow-ups
    int runs = 3;
    bool keep = false;
};

void Generate(const Options& o) {
    const int customers = o.customers > 0 ? o.customers : std::max(1, o.flowups / 5);
    std::printf("generating %d customers, %d follow-ups\n", customers, o.flowups);
    const auto start = Clock::now();
    test::ResetDatabase();
    sql::Connection db;
    db.Connect(BenchDatabase());
    db.Execute("insert into UserInfo (UserCode, RealName, UserPass) values ('admin', '管理员', '" +
               MD5Hex(kPassword) + "')");
    // 60 owners in 5 departments; every twelfth has left.
    db.Execute("insert into DepartmentInfo (ID, Name, OrderId) select seq, concat('部门', seq), seq from seq_1_to_5");
    db.Execute("insert into UserInfo (UserCode, RealName, UserPass, DepartmentId, Deleted) "
               "select concat('u', seq), concat('员工', seq), '', seq % 5 + 1, seq % 12 = 0 from seq_1_to_60");
    db.Execute("insert into SystemCodeInfo (Type, Code, Name) values (1,'1','电话'),(1,'2','拜访'),(1,'3','微信'),"
               "(1,'4','邮件'),(1,'5','成交'),(6,'1','工商银行'),(6,'2','建设银行'),(8,'1','软件'),(8,'2','硬件'),"
               "(8,'3','服务')");
    InsertInSlices(db, customers,
                   "insert into CustomerInfo (ID, Name, UserCode, CreateUserCode, CreateTime) "
                   "select seq, concat('客户', seq), concat('u', seq % 60 + 1), 'admin', '2020-01-01' + interval seq minute");
    // Row by row through the latest-follow-up triggers this would take
    // hours: they go while the rows come in bulk and are put back after.
    for (const char* trigger : {"LatestFlowupsAfterInsert", "LatestFlowupsAfterUpdate", "LatestFlowupsAfterDelete"})
        db.Execute(std::string("drop trigger if exists ") + trigger);
    // Four years of follow-ups; a tenth without a planned amount, a tenth
    // with NULL, a quarter without a sale amount, a third not paid.
    const std::string every = std::to_string(std::max(1, 4 * 365 * 24 * 60 / o.flowups));
    const double flowups = Ms([&] {
        InsertInSlices(
            db, o.flowups,
            "insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupType, PayBankCode, ProductType, "
            "PlanBuyMoney, SaleMoney, PayTime, BuyDate) select seq % " + std::to_string(customers) +
                " + 1, '2021-01-01' + interval seq * " + every + " minute, seq % 5 + 1, seq % 2 + 1, seq % 3 + 1, "
                "case seq % 10 when 0 then '' when 1 then null else concat(seq % 1000, '.', seq % 10) end, "
                "if(seq % 4 = 0, null, seq % 100), "
                "if(seq % 3 = 0, '1899-12-30', '2021-01-03' + interval seq * " + every + " minute), "
                "if(seq % 3 = 0, '1899-12-30', '2021-01-05' + interval seq * " + every + " minute)");
    });
    for (const std::string& statement : LatestFlowupTriggerStatements()) db.Execute(statement);
    for (const char* table : {"CustomerInfo", "CustomerFlowupInfo", "UserInfo"})
        sql::RunStatement(db, std::string("analyze table ") + table, {}, nullptr);
    std::printf("  follow-ups: %.1f s; in all %.1f s\n\n", flowups / 1000, MsSince(start) / 1000);
}

// The statement in its plain form: every follow-up joined to its names
// before the grouping. Only for comparison with the one the report runs.
std::string PlainStatement(const sql::Condition& where) {
    sql::Condition all("UserInfo.Deleted=0");
    all.And(where);
    return "select DepartmentInfo.Name as DepName,CustomerInfo.UserCode,max(UserInfo.RealName) as RealName,"
           "max(FlowupTypeInfo.Name) as FlowupTypeName,max(ProductInfo.Name) as ProductName,"
           "count(CustomerInfo.ID) as SumCount,"
           "sum(cast(case CustomerFlowupInfo.PlanBuyMoney when '' then '0' "
           "else ifnull(CustomerFlowupInfo.PlanBuyMoney,'0') end as decimal)) as SumMoney,"
           "sum(CustomerFlowupInfo.SaleMoney) as SaleMoney "
           "from CustomerFlowupInfo left join CustomerInfo on CustomerInfo.ID=CustomerFlowupInfo.CustomerId "
           "left join UserInfo on UserInfo.UserCode=CustomerInfo.UserCode "
           "left join DepartmentInfo on DepartmentInfo.ID=UserInfo.DepartmentId "
           "left join SystemCodeInfo FlowupTypeInfo on FlowupTypeInfo.Code=CustomerFlowupInfo.FlowupType and "
           "FlowupTypeInfo.Type=1 "
           "left join SystemCodeInfo ProductInfo on ProductInfo.Code=CustomerFlowupInfo.ProductType and "
           "ProductInfo.Type=8" +
           all.Where() + " group by CustomerFlowupInfo.FlowupType,CustomerInfo.UserCode order by CustomerInfo.UserCode";
}

struct Case {
    const char* what;
    std::function<void(web::TestDriver&, TFrameSumReportFlowupCustomerCount&)> criteria;
};

void Set(web::TestDriver& d, web::Control& control, const std::string& text) {
    d.QueueValue(control.ClientId(), web::ClientValue{text});
}

int64_t CountOf(const sql::DataSet& data) {
    int64_t n = 0;
    for (int r = 0; r < data.RecordCount(); ++r) n += data.Cell(r, "SumCount").AsInt64(0);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
        if (!std::strcmp(argv[i], "--flowups")) o.flowups = std::max(1, std::atoi(next()));
        else if (!std::strcmp(argv[i], "--customers")) o.customers = std::atoi(next());
        else if (!std::strcmp(argv[i], "--runs")) o.runs = std::max(1, std::atoi(next()));
        else if (!std::strcmp(argv[i], "--keep")) o.keep = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string folder = PrepareStartFolder(kPassword);
    try {
        if (!o.keep) Generate(o);
        sql::Connection db;
        db.Connect(BenchDatabase());

        web::TestDriver d(TavrinAppHooks());
        d.Start();
        d.SetText("edtUserId", "admin");
        d.SetText("edtUserPass", kPassword);
        d.Click("btnOK");
        auto& menu = d.Get<web::PopupMenu>("PopupMenuSumReport");
        auto* main = d.GetSession().FindForm<TMainForm>();
        if (!main) throw std::runtime_error("the sign-in did not reach the main window");
        const double openMs = Ms([&] {
            d.Send(menu.ClientId(), "menuclick", {{"item", main->mnuSumReportFlowupCustomerCount->ClientName()}});
        });
        auto* report = dynamic_cast<TFrameSumReportFlowupCustomerCount*>(
            main->FunctionFrame(funcSumReportFlowupCustomerCount));
        if (!report) throw std::runtime_error("the report did not open");
        std::printf("opening the report (computes once, every follow-up): %.0f ms, %d rows\n\n", openMs,
                    report->ReportData.RecordCount());

        const Case cases[] = {
            {"every follow-up", [](web::TestDriver&, TFrameSumReportFlowupCustomerCount&) {}},
            {"follow-ups of one month",
             [](web::TestDriver& d, TFrameSumReportFlowupCustomerCount& r) {
                 Set(d, *r.dtFlowupTimeStart, "2022-03-01");
                 Set(d, *r.dtFlowupTimeEnd, "2022-03-31");
             }},
            {"follow-ups of one year",
             [](web::TestDriver& d, TFrameSumReportFlowupCustomerCount& r) {
                 Set(d, *r.dtFlowupTimeStart, "2022-01-01");
                 Set(d, *r.dtFlowupTimeEnd, "2022-12-31");
             }},
            {"one month, paid, one kind",
             [](web::TestDriver& d, TFrameSumReportFlowupCustomerCount& r) {
                 Set(d, *r.dtFlowupTimeStart, "2022-03-01");
                 Set(d, *r.dtFlowupTimeEnd, "2022-03-31");
                 Set(d, *r.dtPayTimeStart, "2021-01-01");
                 d.QueueValue(r.cmbFlowupType->ClientId(), web::ClientValue{int64_t{2}});  // 拜访
             }},
        };

        std::printf("%-28s %10s %10s %7s %12s %12s %9s\n", "criteria", "统计 ms", "bare ms", "ratio", "plain SQL ms",
                    "db order ms", "counted");
        for (const Case& c : cases) {
            // Back to no criteria, then this case's.
            for (web::DatePicker* date : {report->dtFlowupTimeStart, report->dtFlowupTimeEnd, report->dtPayTimeStart})
                Set(d, *date, "");
            d.QueueValue(report->cmbFlowupType->ClientId(), web::ClientValue{int64_t{0}});
            c.criteria(d, *report);
            // Warms the caches for this case (the opening computed the first).
            if (&c != &cases[0]) d.Send(report->btnSearch->ClientId(), "click");
            const sql::Condition where = report->Criteria();
            const std::string statement = FlowupCountStatement(where, report->ByFlowupTime());
            std::vector<double> screen, bare, plain, ownOrder;
            bool same = true;
            for (int run = 0; run < o.runs; ++run) {
                screen.push_back(Ms([&] { d.Send(report->btnSearch->ClientId(), "click"); }));
                sql::DataSet rows;
                bare.push_back(Ms([&] { sql::RunStatement(db, statement, where.params, &rows); }));
                same = same && rows.RecordCount() == report->ReportData.RecordCount() &&
                       CountOf(rows) == CountOf(report->ReportData);
                if (run == 0) {
                    sql::DataSet plainRows;
                    plain.push_back(Ms([&] { sql::RunStatement(db, PlainStatement(where), where.params, &plainRows); }));
                    same = same && CountOf(plainRows) == CountOf(rows);
                    if (report->ByFlowupTime()) {
                        sql::DataSet ownOrderRows;
                        ownOrder.push_back(Ms([&] {
                            sql::RunStatement(db, FlowupCountStatement(where, false), where.params, &ownOrderRows);
                        }));
                        same = same && CountOf(ownOrderRows) == CountOf(rows);
                    }
                }
            }
            const double s = Median(screen), b = Median(bare);
            const std::string dbOrder = ownOrder.empty() ? "-" : std::to_string(static_cast<int>(Median(ownOrder)));
            std::printf("%-28s %10.0f %10.0f %7.2f %12.0f %12s %9lld%s\n", c.what, s, b, b > 0 ? s / b : 0,
                        Median(plain), dbOrder.c_str(), static_cast<long long>(CountOf(report->ReportData)),
                        same ? "" : "  RESULTS DIFFER");
            if (!d.Messages().empty()) {
                std::printf("  the screen reported: %s\n", d.TopMessage().text.c_str());
                d.AnswerMessage();
            }
            if (std::string(c.what) == "follow-ups of one month") {
                sql::DataSet plan;
                sql::RunStatement(db, "explain " + statement, where.params, &plan);
                for (int r = 0; r < plan.RecordCount(); ++r)
                    std::printf("  plan: table %-20s type %-7s key %-28s rows %s\n",
                                plan.Cell(r, "table").AsString().c_str(), plan.Cell(r, "type").AsString().c_str(),
                                plan.Cell(r, "key").AsString().c_str(), plan.Cell(r, "rows").AsString().c_str());
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench stopped: %s\n", e.what());
        return 1;
    }
    return 0;
}
