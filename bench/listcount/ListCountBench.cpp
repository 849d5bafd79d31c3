// list_count_bench [--customers 100000] [--runs 5] [--keep]
//
// The statement that counts the customer list and takes its fingerprint
// (ListSelection) as the list builds it, for the administrator (every owner)
// and for a salesperson (own customers), without a condition, with a
// keyword scanned over three columns and with a month of creation dates.
// Three statements alternate, each timed on the same connection:
//   count   count(*) alone over the same joins
//   before  count, greatest key and the checksum of key and modify time,
//           with the index of owner and modify time ignored (the rows are
//           read for their modify times, as before the index)
//   now     the list's own statement (key, modify time and owner, from the
//           index)
// Prints the medians, before/now and now/count; never fails on figures.
//
// Fills the database "tavrincrm" of TAVRIN_TEST_DB_* (dropped and re-created
// unless --keep) with the customers of 50 owners. At --customers 1000000 a
// "before" of the administrator takes tens of seconds: use --runs 1.
#include "bench/support/BenchData.h"
#include "customers/FrameCustomerInfo.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "platform/web/TestDriver.h"
#include "server/App.h"
#include "session/FunctionCodes.h"
#include "session/KeywordIndex.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/ListSelection.h"
#include "shell/MainForm.h"
#include "tests/support/TestDb.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace tavrin;
using namespace tavrin::bench;

namespace {

const char* const kPassword = "bench-Admin#1";
constexpr const char* kIndex = "Idx_UserCode_ModifyTime";

void Generate(int customers) {
    std::printf("generating %d customers\n", customers);
    const auto start = std::chrono::steady_clock::now();
    test::ResetDatabase();
    sql::Connection db;
    db.Connect(BenchDatabase());
    InsertBenchStaff(db, kPassword);
    // u7 signs in too and sees its own customers.
    db.Execute("update UserInfo set UserPass=:Pass where UserCode='u7'", {{"Pass", MD5Hex(kPassword)}});
    db.Execute("insert into UserFunctionActionInfo (UserCode, FunctionCode, ActionCode) values ('u7', :F, '1002')",
               {{"F", std::to_string(funcCustomer)}});
    InsertInSlices(db, customers,
                   "insert into CustomerInfo (Name, UserCode, LinkMan1, LinkPhone1, FlowupType, CustomerClass, "
                   "CreateUserCode, CreateTime, ModifyTime) select concat('客户', seq), concat('u', seq % 50 + 1), "
                   "concat('联系人', seq), concat('138', lpad(seq, 8, '0')), seq % 3 + 1, seq % 2 + 1, 'admin', "
                   "'2020-01-01' + interval seq minute, '2021-01-01' + interval seq second");
    db.Execute("analyze table CustomerInfo, UserInfo");
    std::printf("  generated in %.1f s\n", MsSince(start) / 1000);
}

TFrameFunctionTemplate& CustomerList(web::TestDriver& d) {
    auto* main = d.GetSession().FindForm<TMainForm>();
    auto* screen = main ? dynamic_cast<TFrameCustomerInfo*>(main->FunctionFrame(funcCustomer)) : nullptr;
    if (!screen) {
        std::string messages;
        for (const auto& m : d.Messages()) messages += " " + m.text;
        throw std::runtime_error("the customer screen did not open:" + messages);
    }
    return *screen->FrameCustomerList;
}

struct Statement {
    std::string sql;
    sql::Params params;
};

struct Figures {
    std::vector<double> count, before, now;
    int64_t rows = 0;
    bool same = true;  // before and now saw the same rows and greatest key
};

// Runs a statement; its first two cells (rows, greatest key) go to `cells`.
double Timed(sql::Connection& db, const Statement& s, std::vector<int64_t>* cells = nullptr) {
    sql::DataSet result;
    const double ms = Ms([&] { sql::RunStatement(db, s.sql, s.params, &result); });
    if (cells) {
        cells->clear();
        for (int c = 0; c < std::min(2, result.FieldCount()); ++c) cells->push_back(result.Cell(0, c).AsInt64(0));
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int customers = 100000, runs = 5;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
        if (!std::strcmp(argv[i], "--customers")) customers = std::atoi(next());
        else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(next()));
        else if (!std::strcmp(argv[i], "--keep")) keep = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PrepareStartFolder(kPassword);
    if (!keep) Generate(customers);
    sql::Connection db;
    db.Connect(BenchDatabase());

    const struct {
        const char* name;
        sql::Condition condition;
    } filters[] = {
        {"no condition", {}},
        {"keyword (scan)", CustomerKeywordScan({"CustomerInfo.Name", "CustomerInfo.LinkMan1", "CustomerInfo.LinkPhone1"},
                                              "户123")},
        {"created in a month", {"CustomerInfo.CreateTime>='2020-03-01' and CustomerInfo.CreateTime<'2020-04-01'"}},
    };
    std::printf("%-6s %-20s %9s %10s %10s %10s %12s %10s\n", "user", "condition", "rows", "count ms", "before ms",
                "now ms", "before/now", "now/count");
    try {
        for (const char* user : {"admin", "u7"}) {
            web::TestDriver d(TavrinAppHooks());
            d.Start();
            d.SetText("edtUserId", user);
            d.SetText("edtUserPass", kPassword);
            d.Click("btnOK");
            const TFrameFunctionTemplate& list = CustomerList(d);
            for (const auto& f : filters) {
                sql::Condition where = list.CurrentCondition();
                where.And(f.condition);
                const ListSelect& select = list.Select();
                const Statement count{"select count(*) from " + select.FromFor(where.sql) + where.Where(), where.params};
                std::string before = ListSelection::FingerprintStatement(select, where, "`CustomerInfo`.`ModifyTime`");
                const std::string table = " from CustomerInfo";
                before.replace(before.find(table), table.size(), table + " ignore index (" + kIndex + ")");
                const Statement old{before, where.params};
                const Statement now{list.TotalsStatement(where), where.params};
                Figures fig;
                for (int run = 0; run < runs; ++run) {
                    std::vector<int64_t> a, b;
                    fig.count.push_back(Timed(db, count));
                    fig.before.push_back(Timed(db, old, &a));
                    fig.now.push_back(Timed(db, now, &b));
                    fig.rows = b.empty() ? 0 : b[0];
                    fig.same = fig.same && a == b;
                }
                std::printf("%-6s %-20s %9lld %10.1f %10.1f %10.1f %12.1f %10.2f%s\n", user, f.name,
                            static_cast<long long>(fig.rows), Median(fig.count), Median(fig.before), Median(fig.now),
                            Median(fig.before) / Median(fig.now), Median(fig.now) / Median(fig.count),
                            fig.same ? "" : "  (before and now differ!)");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench stopped: %s\n", e.what());
        return 1;
    }
    return 0;
}
