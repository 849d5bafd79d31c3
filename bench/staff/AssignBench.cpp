// assign_bench [--customers 50000] [--others 50000] [--runs 3]
//
// Hands `customers` customers of one salesperson to another through the
// customer screen's 分配 (the test driver, in this process, no HTTP): once as
// "当前查询的所有客户" (the list filtered to that salesperson) and once as
// "指定行" 1..N, each side by side with the bare UPDATE run through the
// client library on a separate connection. `others` customers of a third
// salesperson stay in the table and must not move. Prints medians, the
// ratios and the heap the assignment added; never fails on figures.
//
// Fills the database "tavrincrm" of TAVRIN_TEST_DB_* (dropped and re-created).
#include "bench/support/BenchData.h"
#include "customers/CustomerRecordScreens.h"
#include "customers/DialogAlertCustomer.h"
#include "customers/FrameCustomerInfo.h"
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/StartPath.h"
#include "platform/sql/Connection.h"
#include "platform/sql/Statement.h"
#include "platform/web/Session.h"
#include "platform/web/TestDriver.h"
#include "shell/Application.h"
#include "shell/FrameFilterCustomerInfo.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/MainForm.h"
#include "staff/StaffFunctions.h"
#include "tests/support/TestDb.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace tavrin;
using namespace tavrin::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Shared by the start folder, the admin's stored hash and the log-in form; the last two must agree
// for the log-in to work.
const char* const kPassword = "bench-Admin#14";

// Counts bytes in live malloc allocations rather than resident memory, so freed blocks drop out
// even while the process keeps their pages.
double HeapKb() { return static_cast<double>(mallinfo2().uordblks) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
    int customers = 50000, others = 50000, runs = 3;
    // Options are read as name and value pairs; a trailing name without a value is ignored and its
    // default stands.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--customers")) customers = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--others")) others = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    }
    const std::string folder = PrepareStartFolder(kPassword);
    test::ResetDatabase();
    RegisterStaffFunctions();
    RegisterCustomerRecordScreens();
    RegisterListFrameFunctions();

    sql::Connection db;
    db.Connect(BenchDatabase());
    db.Execute("insert into UserInfo (UserCode, RealName, UserPass) values ('admin', '管理员', '" + MD5Hex(kPassword) + "')");
    // 'from' and 'to' take turns holding the customers, while 'other' owns the rows that must stay
    // put.
    db.Execute("insert into UserInfo (UserCode, RealName, DepartmentId) values ('from', '甲', 1), ('to', '乙', 1), ('other', '丙', 1)");
    db.Execute("insert into DepartmentInfo (ID, Name) values (1, '销售部')");
    // seq_1_to_N is a virtual table of MariaDB's Sequence engine, so one statement creates all
    // rows. Their creation times lie one second apart: with 50000 customers the last is 13:53:20
    // on the first day.
    db.Execute("insert into CustomerInfo (Name, UserCode, CreateUserCode, CreateTime) select concat('客户', seq), 'from', "
               "'from', '2024-01-01' + interval seq second from seq_1_to_" + std::to_string(customers));
    db.Execute("insert into CustomerInfo (Name, UserCode, CreateUserCode, CreateTime) select concat('他人', seq), 'other', "
               "'other', '2024-01-01' + interval seq second from seq_1_to_" + std::to_string(others));
    // Refreshes the optimizer's statistics after the bulk load, so that plans rest on the real row
    // counts.
    sql::RunStatement(db, "analyze table CustomerInfo", {}, nullptr);
    std::printf("%d customers of one salesperson handed over, %d others in the table, %d runs\n", customers, others, runs);

    web::TestDriver d(ShellAppHooks());
    d.Start();
    d.SetText("edtUserId", "admin");
    d.SetText("edtUserPass", kPassword);
    d.Click("btnOK");
    auto* screen = dynamic_cast<TFrameCustomerInfo*>(d.GetSession().FindForm<TMainForm>()->FunctionFrame(funcCustomer));
    if (!screen) {
        std::fprintf(stderr, "no customer screen\n");
        return 1;
    }
    // The list shows the customers of the salesperson who currently holds them.
    auto showOwner = [&](const std::string& owner) {
        // The combo box is driven by index, so the owner's code is looked up in the filter's code
        // list. The department is picked first, and the index therefore refers to the list as it
        // stands after that choice.
        auto& filter = d.Get<TFrameFilterCustomerInfo>("FrameCustomerList.FrameFilterCustomerInfo");
        d.SelectIndex("FrameCustomerList.FrameFilterCustomerInfo.cmbDepartment", 1);
        int index = -1;
        const auto& codes = filter.Staff.UserCodes;
        for (size_t i = 0; i < codes.Count(); ++i)
            if (codes.items[i] == owner) index = static_cast<int>(i);
        d.SelectIndex("FrameCustomerList.FrameFilterCustomerInfo.cmbUserRealName", index);
        d.Click("FrameCustomerList.btnSearch");
    };
    // Works on the list as currently filtered, so showOwner must have run for the present owner.
    // All of it is timed, from opening the dialog to its OK, including the small key lookup.
    auto assign = [&](const std::string& to, bool range) {
        d.Click("FrameCustomerList.btnAlert");
        d.SelectIndex("DialogAlertCustomer.cmbSelectType",
                      range ? TDialogAlertCustomer::kRows : TDialogAlertCustomer::kWholeQuery);
        // Rows 1 to `customers` span the whole list, so both dialog modes move the same set and
        // their times can be compared.
        if (range) {
            d.SetText("DialogAlertCustomer.edtRowStart", "1");
            d.SetText("DialogAlertCustomer.edtRowEnd", std::to_string(customers));
        }
        // The grid ticks rows by UserInfo.ID, not by user code, hence the lookup.
        std::string key = FirstValue(db, "select ID from UserInfo where UserCode='" + to + "'");
        d.GridTick("DialogAlertCustomer.FrameUserInfo.FrameUserList.UniDBGrid1", {key});
        d.Click("DialogAlertCustomer.btnOK");
    };

    std::vector<double> whole, ranged, bare;
    double heapWhole = 0, heapRange = 0;
    // Whoever holds the customers now. Every mode passes them on, and three modes make an odd
    // number, so the direction of each mode alternates between runs: the whole-query mode goes
    // from→to in the first run and to→from in the second.
    std::string owner = "from";
    for (int run = 0; run < runs; ++run) {
        // Mode 0 assigns the whole query, 1 the row range, and 2 runs the bare UPDATE.
        for (int mode = 0; mode < 3; ++mode) {
            const std::string next = owner == "from" ? "to" : "from";
            if (mode < 2) {
                showOwner(owner);
                // Filtering stays outside the timing. A list of any other length would make the
                // assignment cover the wrong customers, so the run stops here.
                if (screen->FrameCustomerList->RecordCount() != customers) {
                    std::fprintf(stderr, "list shows %d rows\n", screen->FrameCustomerList->RecordCount());
                    return 1;
                }
                // Heap growth is the difference across one assignment, and the largest is kept; as
                // the maximum starts at 0, a run that ends with less heap never shows as negative.
                const double before = HeapKb();
                const double ms = Ms([&] { assign(next, mode == 1); });
                (mode == 0 ? whole : ranged).push_back(ms);
                (mode == 0 ? heapWhole : heapRange) = std::max(mode == 0 ? heapWhole : heapRange, HeapKb() - before);
            } else {
                // Connecting is part of the timed work, as the printed label says.
                bare.push_back(Ms([&] {
                    sql::Connection bareDb;
                    bareDb.Connect(BenchDatabase());
                    bareDb.Execute("start transaction");
                    // The order of assignments matters: MariaDB by default evaluates them left to
                    // right, so FromUserCode receives the old owner before UserCode changes.
                    // Swapped, both columns would hold the new owner.
                    bareDb.Execute("update CustomerInfo set FromUserCode=UserCode,UserCode=:To where UserCode=:From",
                                   {{"To", next}, {"From", owner}});
                    bareDb.Execute("commit");
                }));
            }
            // Checked after every mode, since the next one starts from the new owner holding all
            // customers. The third salesperson's count must also be unchanged, which catches an
            // assignment that reached too far.
            const std::string moved = FirstValue(db, "select count(*) from CustomerInfo where UserCode='" + next + "'");
            if (moved != std::to_string(customers) ||
                FirstValue(db, "select count(*) from CustomerInfo where UserCode='other'") != std::to_string(others)) {
                std::fprintf(stderr, "mode %d moved %s customers\n", mode, moved.c_str());
                return 1;
            }
            owner = next;
        }
    }
    // The bare median is the divisor of both ratios below, so x2.00 means the screen took twice as
    // long as the plain statement.
    const double b = Median(bare);
    std::printf("bare UPDATE (connect, one statement, commit): %8.1f ms\n", b);
    std::printf("分配, 当前查询的所有客户 (OK to closed):      %8.1f ms  x%.2f  heap added at most %.0f kB\n",
                Median(whole), Median(whole) / b, heapWhole);
    std::printf("分配, 指定行 1..%d:                      %8.1f ms  x%.2f  heap added at most %.0f kB\n", customers,
                Median(ranged), Median(ranged) / b, heapRange);
    return 0;
}
