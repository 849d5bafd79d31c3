// customer_bench [--customers 100000] [--flowups 500000] [--keep]
//
// Fills the database of TAVRIN_TEST_DB_* ("tavrincrm", dropped and re-created
// unless --keep) with generated customers and follow-ups, signs in as the
// administrator through the test driver (in this process, no HTTP) and
// reports: opening the customer screen, reloading its list, the same list
// SQL run alone through the client library, paging and sorting the grid,
// and the resident memory the list added. Not a test: it never fails on
// figures.
#include "customers/CustomerRecordScreens.h"
#include "customers/FrameCustomerInfo.h"
#include "platform/sql/Connection.h"
#include "platform/sql/Query.h"
#include "platform/sql/Statement.h"
#include "platform/web/TestDriver.h"
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/StartPath.h"
#include "session/MainModule.h"
#include "shell/Application.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/MainForm.h"
#include "tests/support/TestDb.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

using namespace tavrin;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

long RssKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void Generate(int customers, int flowups, const std::string& adminPassword) {
    std::printf("generating %d customers and %d follow-ups...\n", customers, flowups);
    test::ResetDatabase();
    test::RunSql("insert into UserInfo (UserCode, RealName, UserPass) values ('admin', '管理员', '" +
                 MD5Hex(adminPassword) + "')");
    const std::string n = std::to_string(customers);
    // 50 owners in 5 departments.
    test::RunSql(
        "insert into UserInfo (UserCode, RealName, UserPass, DepartmentId, Deleted) "
        "select concat('u', seq), concat('员工', seq), '', seq % 5 + 1, 0 from seq_1_to_50;"
        "insert into SystemCodeInfo (Type, Code, Name) values (1,'1','电话'),(1,'2','拜访'),(1,'3','成交'),"
        "(2,'1','大客户'),(2,'2','小客户'),(6,'1','工商银行');"
        "insert into CustomerInfo (Name, UserCode, LinkMan1, LinkPhone1, FlowupType, CustomerClass, CreateUserCode, "
        "CreateTime) select concat('客户', seq), concat('u', seq % 50 + 1), concat('联系人', seq), "
        "concat('138', lpad(seq, 8, '0')), seq % 3 + 1, seq % 2 + 1, 'admin', "
        "'2020-01-01' + interval seq minute from seq_1_to_" + n + ";");
    test::RunSql(
        "insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupType, FlowupMemo, PlanBuyMoney, SaleMoney, "
        "PayBankCode) select seq % " + n + " + 1, '2021-01-01' + interval seq minute, seq % 3 + 1, "
        "concat('跟进内容', seq), seq % 1000, seq % 100, 1 from seq_1_to_" + std::to_string(flowups) + ";");
}

}  // namespace

int main(int argc, char** argv) {
    int customers = 100000, flowups = 500000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--customers") && i + 1 < argc) customers = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--flowups") && i + 1 < argc) flowups = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep")) keep = true;
    }
    const char* password = "bench-Admin#1";
    const std::string folder = test::TempFolder();
    test::WriteConfigIni(folder);
    IniWriteValue(folder + "/config.ini", "Admin", "InitialPasswordDigest", MD5Hex(password));
    SetStartPath(folder);
    RegisterCustomerRecordScreens();
    RegisterListFrameFunctions();
    if (!keep) Generate(customers, flowups, password);

    const long rss0 = RssKb();
    web::TestDriver d(ShellAppHooks());
    d.Start();
    d.SetText("edtUserId", "admin");
    d.SetText("edtUserPass", password);
    // The sign-in opens the customer tab, whose filter loads the whole list.
    const double open = Ms([&] { d.Click("btnOK"); });
    auto* main = d.GetSession().FindForm<TMainForm>();
    auto* screen = main ? dynamic_cast<TFrameCustomerInfo*>(main->FunctionFrame(funcCustomer)) : nullptr;
    if (!screen) {
        std::fprintf(stderr, "the customer screen did not open\n");
        return 1;
    }
    TFrameFunctionTemplate& list = *screen->FrameCustomerList;
    const long rss1 = RssKb();
    const int rows = list.RecordCount();
    const double reload = Ms([&] { d.Send(list.btnRefresh->ClientId(), "click"); });

    // The same two statements (count, first page) alone through the client library.
    const test::DbSettings db = test::TestDb();
    sql::Connection connection;
    connection.Connect({db.host, db.port, db.user, db.password, "tavrincrm"});
    const sql::Condition where = list.CurrentCondition();
    const std::string fromWhere = " from " + list.Select.from + where.Where();
    sql::Params pageParams = where.params;
    pageParams.emplace_back("PageRows", int64_t{20});
    pageParams.emplace_back("PageStart", int64_t{0});
    double bareMs = 0;
    int bareRows = 0;
    for (int i = 0; i < 2; ++i) {  // the second run, as warm as the screen's reload
        bareMs = Ms([&] {
            sql::DataSet count, page;
            sql::RunStatement(connection, "select count(*)" + fromWhere, where.params, &count);
            sql::RunStatement(connection,
                              "select " + list.Select.columns + fromWhere + " order by " + list.Select.order + "," +
                                  list.Select.key + " desc limit :PageRows offset :PageStart",
                              pageParams, &page);
            bareRows = count.Cell(0, 0).AsInt();
        });
    }

    const std::string grid = list.UniDBGrid1->ClientId();
    double page = 0, sortName = 0, sortTime = 0;
    page = Ms([&] { d.Send(grid, "page", {{"page", std::to_string(rows / 40)}}); });
    sortName = Ms([&] { d.Send(grid, "sort", {{"field", "Name"}, {"dir", "asc"}}); });
    sortTime = Ms([&] { d.Send(grid, "sort", {{"field", "FlowupTime"}, {"dir", "desc"}}); });
    const double page2 = Ms([&] { d.Send(grid, "page", {{"page", "3"}}); });

    std::printf("customer list rows:           %d (bare SQL %d)\n", rows, bareRows);
    std::printf("sign-in + open screen:        %8.1f ms\n", open);
    std::printf("reload (刷新):                %8.1f ms\n", reload);
    std::printf("same SQL alone (client lib):  %8.1f ms   reload/bare = %.2f\n", bareMs, reload / bareMs);
    std::printf("page (middle):                %8.1f ms\n", page);
    std::printf("page (after sort):            %8.1f ms\n", page2);
    std::printf("sort by Name:                 %8.1f ms\n", sortName);
    std::printf("sort by FlowupTime:           %8.1f ms\n", sortTime);
    std::printf("RSS before / after open:      %ld / %ld kB (+%ld kB)\n", rss0, rss1, rss1 - rss0);
    std::printf("dataset memory (estimate):    %zu kB\n", list.ClientDataSet1.MemoryUsage() / 1024);
    return 0;
}
