// What the customer screen costs the database per user action: a page turn
// or a sort is the customer page (and the count when rows came or went),
// never the lists of the detail tabs nobody looks at.
#include "tests/screens/customers/CustomerFixture.h"

#include <functional>

namespace tavrin::test {
namespace {

TEST_F(CustomerScreenTest, PageTurnsAndSortsRunAtMostTwoStatements) {
    // More customers than the list counts ahead, so that it counts in SQL;
    // each with a follow-up and an SMS record for the detail tabs.
    RunSql("insert into CustomerInfo (Name, UserCode, CreateUserCode, CreateTime, LinkPhone1) select "
           "concat('客户', seq), 'admin', 'admin', '2024-01-01' + interval seq minute, concat('138', seq) from "
           "seq_1_to_700");
    RunSql("insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupType, FlowupMemo) select seq, "
           "'2024-02-01', '1', concat('跟进', seq) from seq_1_to_700");
    RunSql("insert into SmsRecordDetails (RecordId, CustomerId, SendTime, Success, MobileNumber) select 1, seq, "
           "'2024-03-01', '1', '13800000000' from seq_1_to_700");
    auto d = SignedIn();
    sql::Connection& connection = d->GetSession().Data<TUniMainModule>()->UniConnection1;
    const std::string grid = d->Get(kCustomerList + ".UniDBGrid1").ClientId();
    const auto statementsOf = [&](const std::function<void()>& act) {
        const uint64_t before = connection.StatementCount();
        act();
        return connection.StatementCount() - before;
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        uint64_t most;
    };
    const Case cases[] = {
        {"next page", [&] { d->Send(grid, "page", {{"page", "1"}}); }, 2},
        {"a page far on", [&] { d->Send(grid, "page", {{"page", "30"}}); }, 2},
        {"sort by name", [&] { d->Send(grid, "sort", {{"field", "Name"}, {"dir", "asc"}}); }, 2},
        {"sort by the latest follow-up", [&] { d->Send(grid, "sort", {{"field", "FlowupTime"}, {"dir", "desc"}}); }, 2},
        {"a row of the page", [&] { d->Send(grid, "row", {{"row", "3"}}); }, 0},
    };
    for (const Case& c : cases) {
        EXPECT_LE(statementsOf(c.act), c.most) << c.what;
        EXPECT_TRUE(d->Messages().empty()) << c.what;
    }
    // The follow-up tab shown: its list follows the current customer, and a
    // page turn reads it too (its page and count).
    ShowTab(*d, Screen(*d)->TabSheetFlowup);
    const std::string current = Screen(*d)->CurrentCustomerId();
    EXPECT_EQ(Column(Flowups(*d), "CustomerId"), std::vector<std::string>{current});
    EXPECT_LE(statementsOf([&] { d->Send(grid, "page", {{"page", "2"}}); }), 4u);
    EXPECT_EQ(Column(Flowups(*d), "CustomerId"), std::vector<std::string>{Screen(*d)->CurrentCustomerId()});
    EXPECT_NE(Screen(*d)->CurrentCustomerId(), current);
    // Back on the record tab the SMS records, never shown, were never read.
    ShowTab(*d, Screen(*d)->TabSheetCustomerDetails);
    EXPECT_EQ(Screen(*d)->FrameSmsRecords->ClientDataSet1.RecordCount(), 0);
    ShowTab(*d, Screen(*d)->TabSheetSmsRecords);
    EXPECT_EQ(Column(*Screen(*d)->FrameSmsRecords, "MobileNumber"), std::vector<std::string>{"13800000000"});
}

// A sign-in reads what its first page shows: the user, the menu's rights in
// one read, the customer list with its criteria. The follow-up and SMS
// lists of the detail tabs read their rights and columns when first shown.
TEST_F(CustomerScreenTest, SignInReadsWhatTheFirstPageShows) {
    RunSql("insert into CustomerInfo (Name, UserCode, CreateUserCode, CreateTime) select concat('客户', seq), "
           "'admin', 'admin', '2024-01-01' + interval seq minute from seq_1_to_30");
    SignedIn();  // the first sign-in creates the administrator
    auto d = std::make_unique<web::TestDriver>(ShellAppHooks());
    d->Start();
    sql::Connection& connection = d->GetSession().Data<TUniMainModule>()->UniConnection1;
    EXPECT_EQ(connection.StatementCount(), 0u) << "the sign-in form needs no database";
    d->SetText("edtUserId", "admin");
    d->SetText("edtUserPass", kAdminPassword);
    d->Click("btnOK");
    ASSERT_NE(Screen(*d), nullptr);
    EXPECT_LE(connection.StatementCount(), 19u);
    EXPECT_EQ(Customers(*d).ClientDataSet1.RecordCount(), 20);
    EXPECT_LE(Screen(*d)->FrmCustomerFlowup->FrameFlowupList->UniDBGrid1->Columns().size(), 1u);
    // Shown, the follow-up tab's list stands with its columns and buttons.
    Flowups(*d);
    EXPECT_GT(Flowups(*d).UniDBGrid1->Columns().size(), 1u);
    EXPECT_TRUE(Flowups(*d).btnAdd->Visible());
    EXPECT_TRUE(d->Messages().empty());
}

}  // namespace
}  // namespace tavrin::test
