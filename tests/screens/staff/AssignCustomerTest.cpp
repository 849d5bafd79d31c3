// Handing customers over from the customer screen's 分配: ticked customers,
// the whole query or a range of rows in the list's order, one staff member
// chosen in the embedded staff screen, the previous owner kept, and the
// right asked again at the moment of writing.
#include "tests/screens/staff/StaffFixture.h"

#include "customers/DialogAlertCustomer.h"

#include <algorithm>

namespace tavrin::test {
namespace {

using web::ModalResult;

class AssignCustomerTest : public StaffScreenTest {
protected:
    // 30 customers of "s1", the newest first in the list (c01 is the newest).
    void SetUp() override {
        StaffScreenTest::SetUp();
        SignedIn().reset();
        AddUser("s1", "销售一", "pw");
        AddUser("s2", "销售二", "pw");
        AddUser("gone", "离职", "pw", 1);
        for (int i = 1; i <= 30; ++i) {
            char name[8], time[32];
            std::snprintf(name, sizeof name, "c%02d", i);
            std::snprintf(time, sizeof time, "2024-01-01 10:%02d:00", 59 - i);
            ids_.push_back(AddCustomer(name, "s1", time));
        }
        hidden_ = AddCustomer("departed", "gone", "2024-02-01 00:00:00");
    }
    // Opens 分配 over the customer list of `d`.
    static void OpenAssign(web::TestDriver& d) {
        d.Click("FrameCustomerList.btnAlert");
        ASSERT_EQ(TopName(d), "DialogAlertCustomer");
    }
    static void ChooseStaff(web::TestDriver& d, const std::string& code) {
        d.GridTick("DialogAlertCustomer.FrameUserInfo.FrameUserList.UniDBGrid1", {UserId(code)});
    }
    static std::vector<std::string> NamesOf(const std::string& owner) {
        return Rows("select Name from CustomerInfo where UserCode='" + owner + "' order by Name");
    }
    std::vector<std::string> ids_;
    std::string hidden_;
};

TEST_F(AssignCustomerTest, TickedCustomersGoToTheChosenStaffMember) {
    auto d = SignedIn();
    TFrameFunctionTemplate& list = *CustomerScreen(*d).FrameCustomerList;
    ASSERT_EQ(list.RecordCount(), 30) << "the departed salesperson's customer is not listed";
    d->GridTick("FrameCustomerList.UniDBGrid1", {ids_[0], ids_[2]});
    OpenAssign(*d);
    // The embedded staff list: current staff only, without its tools and login names.
    TFrameFunctionTemplate& staff = *d->Get<TDialogAlertCustomer>("DialogAlertCustomer").FrameUserInfo->FrameUserList;
    EXPECT_FALSE(staff.PanelTools->Visible());
    EXPECT_FALSE(staff.UniDBGrid1->Columns()[1].visible);
    std::vector<std::string> codes = Column(staff, "UserCode");
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(d->Get<web::ComboBox>("cmbSelectType").ItemIndex(), TDialogAlertCustomer::kTicked);
    EXPECT_FALSE(d->Get("UniPanelSetRows").Visible());

    // No one chosen, or two: refused.
    d->Click("DialogAlertCustomer.btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{TDialogAlertCustomer::kChooseOneStaff});
    d->AnswerMessage();
    d->GridTick("DialogAlertCustomer.FrameUserInfo.FrameUserList.UniDBGrid1", {UserId("s1"), UserId("s2")});
    d->Click("DialogAlertCustomer.btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{TDialogAlertCustomer::kChooseOneStaff});
    d->AnswerMessage();
    d->GridTick("DialogAlertCustomer.FrameUserInfo.FrameUserList.UniDBGrid1", {UserId("s1")}, false);
    EXPECT_EQ(NamesOf("s2"), std::vector<std::string>{});

    d->Click("DialogAlertCustomer.btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(NamesOf("s2"), (std::vector<std::string>{"c01", "c03"}));
    EXPECT_EQ(Sql("select group_concat(distinct FromUserCode) from CustomerInfo where UserCode='s2'"), "s1");
    EXPECT_EQ(list.RecordCount(), 30) << "the list was reloaded";
    EXPECT_EQ(Sql("select count(*) from UserLogs where Note like '%分配%'"), "0") << "an assignment writes no audit row";

    // To the current owner: FromUserCode becomes that same owner. Nothing
    // ticked any more (the reload cleared the ticks): told, nothing changes.
    OpenAssign(*d);
    ChooseStaff(*d, "s2");
    d->Click("DialogAlertCustomer.btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{TDialogAlertCustomer::kNoCustomerTicked});
    d->AnswerMessage();
    d->Click("DialogAlertCustomer.btnCancel");
    d->GridTick("FrameCustomerList.UniDBGrid1", {ids_[0]});
    OpenAssign(*d);
    ChooseStaff(*d, "s2");
    d->Click("DialogAlertCustomer.btnOK");
    EXPECT_EQ(Sql("select concat(UserCode, '|', FromUserCode) from CustomerInfo where ID=" + ids_[0]), "s2|s2");
}

TEST_F(AssignCustomerTest, RowRangesFollowTheListsOrder) {
    auto d = SignedIn();
    TFrameFunctionTemplate& list = *CustomerScreen(*d).FrameCustomerList;
    // Sorted by name descending: row 1 is c30.
    d->GridSort("FrameCustomerList.UniDBGrid1", "Name", true);
    struct Case {
        std::string start, end;
        std::string message;               // refused with
        std::vector<std::string> handed;  // else: names now of s2
    };
    for (const Case& c : std::vector<Case>{
             {"3", "2", TDialogAlertCustomer::kBadRange, {}},
             {"0", "2", TDialogAlertCustomer::kBadRange, {}},
             {"31", "40", TDialogAlertCustomer::kRangeBeyondEnd, {}},
             {"2", "3", "", {"c28", "c29"}},
             {"28", "200", "", {"c01", "c02", "c03", "c28", "c29"}},
         }) {
        SCOPED_TRACE(c.start + ".." + c.end);
        OpenAssign(*d);
        d->SelectIndex("cmbSelectType", TDialogAlertCustomer::kRows);
        EXPECT_TRUE(d->Get("UniPanelSetRows").Visible());
        ChooseStaff(*d, "s2");
        d->SetText("edtRowStart", c.start);
        d->SetText("edtRowEnd", c.end);
        d->Click("DialogAlertCustomer.btnOK");
        if (!c.message.empty()) {
            EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{c.message});
            d->AnswerMessage();
            d->Click("DialogAlertCustomer.btnCancel");
        } else {
            EXPECT_EQ(TopName(*d), "MainForm");
        }
        EXPECT_EQ(NamesOf("s2"), c.handed);
    }
    EXPECT_EQ(list.RecordCount(), 30);
}

TEST_F(AssignCustomerTest, AWholePageTickedHandsOverTheWholeQuery) {
    auto d = SignedIn();
    d->GridTickPage("FrameCustomerList.UniDBGrid1");
    OpenAssign(*d);
    EXPECT_EQ(d->Get<web::ComboBox>("cmbSelectType").ItemIndex(), TDialogAlertCustomer::kWholeQuery);
    ChooseStaff(*d, "s2");
    d->Click("DialogAlertCustomer.btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(Sql("select count(*) from CustomerInfo where UserCode='s2' and FromUserCode='s1'"), "30")
        << "every customer of the query, not only the page";
    EXPECT_EQ(Sql("select UserCode from CustomerInfo where ID=" + hidden_), "gone") << "only customers of the query";
}

TEST_F(AssignCustomerTest, TheRightIsAskedAgainAndScopesWhatMayBeHandedOver) {
    AddUser("lead", "组长", "pw");
    for (const char* action : {"1000", "2000"}) Grant("lead", funcCustomer, action);
    for (const char* action : {"1000", "1901"}) Grant("lead", funcUser, action);
    AddCustomer("own", "lead", "2025-01-01 00:00:00");
    auto d = SignedIn("lead", "pw");
    TFrameFunctionTemplate& list = *CustomerScreen(*d).FrameCustomerList;
    ASSERT_EQ(Column(list, "Name"), std::vector<std::string>{"own"}) << "his own customers only";
    EXPECT_TRUE(list.btnAlert->Visible());
    // A forged tick of a customer he cannot see changes nothing.
    d->GridTickPage("FrameCustomerList.UniDBGrid1");
    list.UniDBGrid1->SetTicked(ids_[5], true);
    OpenAssign(*d);
    d->SelectIndex("cmbSelectType", TDialogAlertCustomer::kTicked);
    ChooseStaff(*d, "s2");
    // The right goes while the dialog is open.
    RunSql("delete from UserFunctionActionInfo where UserCode='lead' and ActionCode='2000'");
    d->Click("DialogAlertCustomer.btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{kNoRightText});
    d->AnswerMessage();
    EXPECT_EQ(NamesOf("s2"), std::vector<std::string>{});
    Grant("lead", funcCustomer, "2000");
    d->Click("DialogAlertCustomer.btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(NamesOf("s2"), std::vector<std::string>{"own"});
    EXPECT_EQ(Sql("select UserCode from CustomerInfo where ID=" + ids_[5]), "s1");
}

// A departed salesperson's customers stay out of the list until the 员工姓名
// filter names him (departed staff who own customers are offered, marked);
// then they can be handed over.
TEST_F(AssignCustomerTest, ADepartedSalespersonsCustomersAreFoundByNameAndHandedOver) {
    const std::string sales = AddDepartment("销售部");
    RunSql("update UserInfo set DepartmentId=" + sales + " where UserCode in ('s1','s2','gone')");
    AddUser("gone2", "离职无客户", "pw", 1, std::stoi(sales));
    auto d = SignedIn();
    TFrameFunctionTemplate& list = *CustomerScreen(*d).FrameCustomerList;
    ASSERT_EQ(list.RecordCount(), 30);
    auto& staff = d->Get<web::ComboBox>("FrameCustomerList.cmbUserRealName");
    d->SelectIndex("FrameCustomerList.cmbDepartment", 1);
    EXPECT_EQ(staff.Items(), (std::vector<std::string>{"", "销售一", "销售二", "离职（离职）"}));
    d->Click("FrameCustomerList.btnSearch");
    EXPECT_EQ(list.RecordCount(), 30) << "a department alone lists its current staff's customers";
    d->SelectIndex("FrameCustomerList.cmbUserRealName", 3);
    d->Click("FrameCustomerList.btnSearch");
    EXPECT_EQ(Column(list, "Name"), std::vector<std::string>{"departed"});
    d->GridTick("FrameCustomerList.UniDBGrid1", {hidden_});
    OpenAssign(*d);
    ChooseStaff(*d, "s2");
    d->Click("DialogAlertCustomer.btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(Sql("select concat(UserCode, '|', FromUserCode) from CustomerInfo where ID=" + hidden_), "s2|gone");
    // With nothing left to hand over he is no longer offered.
    d->SelectIndex("FrameCustomerList.cmbDepartment", 0);
    d->SelectIndex("FrameCustomerList.cmbDepartment", 1);
    EXPECT_EQ(staff.Items(), (std::vector<std::string>{"", "销售一", "销售二"}));
}

}  // namespace
}  // namespace tavrin::test
