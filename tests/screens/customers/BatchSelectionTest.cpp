// Batch actions act on the customers the list showed: when another user
// added, removed or edited customers of the query after the list was read,
// an assignment or multi-edit over the whole query or a row range acts on
// nothing and asks for a reload; ticked customers are named by their keys
// and go as ticked.
#include "tests/screens/customers/CustomerFixture.h"

#include "customers/DialogAlertCustomer.h"
#include "customers/DialogCustomerInfo.h"
#include "shell/ListSelection.h"
#include "staff/StaffFunctions.h"

namespace tavrin::test {
namespace {

class BatchSelectionTest : public CustomerScreenTest {
protected:
    // The assignment dialog chooses the new owner in the staff screen.
    static void SetUpTestSuite() {
        CustomerScreenTest::SetUpTestSuite();
        RegisterStaffFunctions();
    }
    // `count` customers of "s1", c0001 the newest (row 1 of the list).
    static std::vector<std::string> AddCustomers(int count) {
        RunSql("insert into CustomerInfo (Name, UserCode, CreateUserCode, CreateTime, ModifyTime) select "
               "concat('c', lpad(seq, 4, '0')), 's1', 's1', '2024-06-01' - interval seq minute, "
               "'2024-06-01 00:00:00' from seq_1_to_" + std::to_string(count));
        return Rows("select ID from CustomerInfo order by CreateTime desc");
    }
    static void OpenAssign(web::TestDriver& d, int type) {
        d.Click("FrameCustomerList.btnAlert");
        ASSERT_EQ(TopName(d), "DialogAlertCustomer");
        d.SelectIndex("cmbSelectType", type);
        d.GridTick("DialogAlertCustomer.FrameUserInfo.FrameUserList.UniDBGrid1",
                   {Sql("select ID from UserInfo where UserCode='s2'")});
    }
    static std::vector<std::string> NamesOf(const std::string& owner) {
        return Rows("select Name from CustomerInfo where UserCode='" + owner + "' order by Name");
    }
};

// Another user's work between the list's read and the click on 分配.
struct Meanwhile {
    const char* what;
    const char* sql;  // "" for nothing
};
constexpr Meanwhile kNothing{"nothing", ""};
constexpr Meanwhile kChanges[] = {
    {"two newer customers added",
     "insert into CustomerInfo (Name, UserCode, CreateTime) values ('new1', 's1', '2025-01-01'), "
     "('new2', 's1', '2025-01-02')"},
    {"a customer deleted", "delete from CustomerInfo where Name='c0005'"},
    {"a customer edited", "update CustomerInfo set CreateTime='2025-01-01', ModifyTime='2024-06-02 00:00:00' "
                          "where Name='c0009'"},
    {"a customer moved out of the query", "update CustomerInfo set UserCode='gone' where Name='c0002'"},
    // A hand-over writes the owner only: the customer stays in the query with
    // its modify time.
    {"a customer handed to another owner of the query", "update CustomerInfo set UserCode='s3' where Name='c0004'"},
};

TEST_F(BatchSelectionTest, AssignmentOfARangeOrTheWholeQueryNeedsTheRowsTheListShowed) {
    SignedIn().reset();
    AddUser("s1", "销售一", 0);
    AddUser("s2", "销售二", 0);
    AddUser("s3", "销售三", 0);
    AddUser("gone", "离职", 0, 1);
    struct Case {
        int rows;  // customers of the query; beyond 500 the list counts in SQL
        int type;
        Meanwhile meanwhile;
        std::vector<std::string> handed;  // names s2 has afterwards; refused when empty
    };
    std::vector<Case> cases;
    for (int rows : {12, 520}) {
        cases.push_back({rows, TDialogAlertCustomer::kRows, kNothing, {"c0001", "c0002", "c0003"}});
        cases.push_back({rows, TDialogAlertCustomer::kWholeQuery, kNothing, {}});
        for (const Meanwhile& m : kChanges) {
            cases.push_back({rows, TDialogAlertCustomer::kRows, m, {}});
            cases.push_back({rows, TDialogAlertCustomer::kWholeQuery, m, {}});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, type " + std::to_string(c.type) + ", " + c.meanwhile.what);
        RunSql("delete from CustomerInfo");
        AddCustomers(c.rows);
        auto d = SignedIn();
        ASSERT_EQ(Customers(*d).RecordCount(), c.rows);
        OpenAssign(*d, c.type);
        d->SetText("edtRowStart", "1");
        d->SetText("edtRowEnd", "3");
        if (*c.meanwhile.sql) RunSql(c.meanwhile.sql);
        d->Click("DialogAlertCustomer.btnOK");
        const bool changed = *c.meanwhile.sql != '\0';
        if (changed) {
            EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{ListSelection::kChanged});
            d->AnswerMessage();
            EXPECT_EQ(TopName(*d), "DialogAlertCustomer");
            EXPECT_EQ(NamesOf("s2"), std::vector<std::string>{}) << "nothing was handed over";
            // After a reload the same choice acts on the rows shown now.
            d->Click("DialogAlertCustomer.btnCancel");
            d->Click("FrameCustomerList.btnRefresh");
            OpenAssign(*d, c.type);
            d->SetText("edtRowStart", "1");
            d->SetText("edtRowEnd", "3");
            d->Click("DialogAlertCustomer.btnOK");
        }
        ASSERT_EQ(TopName(*d), "MainForm") << (MessageTexts(*d).empty() ? "" : MessageTexts(*d)[0]);
        if (c.type == TDialogAlertCustomer::kWholeQuery) {
            EXPECT_EQ(NamesOf("s1"), std::vector<std::string>{});
            EXPECT_EQ(Sql("select count(*) from CustomerInfo where UserCode='gone' and ifnull(FromUserCode,'')<>''"),
                      "0")
                << "only customers of the query";
        } else if (!changed) {
            EXPECT_EQ(NamesOf("s2"), c.handed);
        } else {
            // The three rows shown first after the reload.
            EXPECT_EQ(Rows("select Name from CustomerInfo where UserCode='s2' order by CreateTime desc, ID desc"),
                      Rows("select Name from CustomerInfo where UserCode in ('s1','s2') order by CreateTime desc, "
                           "ID desc limit 3"));
        }
    }
}

// Ticked customers are named by their keys: customers added meanwhile do
// not stop their assignment and are not handed over.
TEST_F(BatchSelectionTest, TickedCustomersGoAsTickedWhateverElseChanged) {
    SignedIn().reset();
    AddUser("s1", "销售一", 0);
    AddUser("s2", "销售二", 0);
    const std::vector<std::string> ids = AddCustomers(6);
    auto d = SignedIn();
    Tick(*d, kCustomerList, {ids[1], ids[4]});
    OpenAssign(*d, TDialogAlertCustomer::kTicked);
    RunSql(kChanges[0].sql);
    d->Click("DialogAlertCustomer.btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(NamesOf("s2"), (std::vector<std::string>{"c0002", "c0005"}));
}

// Multi-edit over the whole query: a customer added meanwhile stops it,
// and nothing is written; after a reload it writes every shown customer.
TEST_F(BatchSelectionTest, MultiEditOfTheWholeQueryNeedsTheRowsTheListShowed) {
    SignedIn().reset();
    AddUser("s1", "销售一", 0);
    RunSql("insert into SystemCodeInfo (Type, Code, Name) values (2, '1', '大客户'), (2, '2', '小客户')");
    const std::vector<std::string> ids = AddCustomers(4);
    auto d = SignedIn();
    const auto edit = [&] {
        Link(*d, kCustomerList, "ModifyRecord", ids[0]);
        ASSERT_EQ(TopName(*d), "DialogCustomerInfo");
        d->SetChecked("chkMultiEdit", true);
        d->SelectIndex("cmbSelectType", 1);
        d->SelectIndex("fldCustomerClass", 2);
        d->Click("btnOK");
    };
    edit();
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(Sql("select count(*) from CustomerInfo where CustomerClass='2'"), "4");

    RunSql("update CustomerInfo set CustomerClass='0', ModifyTime='2024-07-01 00:00:00'");
    d->Click("FrameCustomerList.btnRefresh");
    RunSql(kChanges[0].sql);
    edit();
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{ListSelection::kChanged});
    d->AnswerMessage();
    EXPECT_EQ(TopName(*d), "DialogCustomerInfo");
    EXPECT_EQ(Sql("select count(*) from CustomerInfo where CustomerClass='2'"), "0");
}

}  // namespace
}  // namespace tavrin::test
