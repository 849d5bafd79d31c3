// Follow-ups: the list follows the current customer, the dialog starts on
// the customer's follow-up type and saves it back in the same transaction,
// the customer list shows the latest follow-up after every save and
// deletion, and the follow-up query ("业务查询") with its scope and totals.
#include "session/SortKeys.h"
#include "tests/screens/customers/CustomerFixture.h"

#include <set>

namespace tavrin::test {
namespace {

using web::ModalResult;

class FlowupScreenTest : public CustomerScreenTest {
protected:
    void SetUp() override {
        CustomerScreenTest::SetUp();
        RunSql("insert into SystemCodeInfo (Type, Code, Name) values (1, '1', '电话'), (1, '2', '拜访'), (1, '3', '成交')");
    }
    // The drop-down entry carrying `code`.
    static int IndexOfCode(web::TestDriver& d, const std::string& combo, int64_t code) {
        auto& c = d.Get<web::ComboBox>(combo);
        for (int i = 0; i < c.Count(); ++i)
            if (c.ItemValue(i) == code) return i;
        return -1;
    }
    // The customer list's value of `field` on the row of customer `id`.
    static std::string CustomerCell(web::TestDriver& d, const std::string& id, const std::string& field) {
        const sql::DataSet& data = Customers(d).ClientDataSet1;
        for (int r = 0; r < data.RecordCount(); ++r)
            if (data.Cell(r, "ID").AsString() == id) return data.Cell(r, field).AsString();
        return "<no row>";
    }
};

TEST_F(FlowupScreenTest, ListFollowsTheCurrentCustomerAndItsLatestFollowup) {
    SignedIn().reset();
    const std::string a = AddCustomer("甲", "admin", "2024-01-02 00:00:00");
    const std::string b = AddCustomer("乙", "admin", "2024-01-01 00:00:00");
    RunSql("update CustomerInfo set FlowupType='3' where ID=" + a);
    const std::string old = AddFlowup(a, "2024-02-01 09:00:00", 1, "旧的跟进");

    auto d = SignedIn();
    TFrameFunctionTemplate& flowups = Flowups(*d);
    ASSERT_EQ(Column(Customers(*d), "Name"), (std::vector<std::string>{"甲", "乙"}));
    EXPECT_EQ(Column(flowups, "FlowupMemo"), std::vector<std::string>{"旧的跟进"});
    EXPECT_EQ(flowups.ParamValue("CustomerName").AsString(), "甲");
    SelectRow(*d, kCustomerList, 1);
    EXPECT_TRUE(Column(flowups, "FlowupMemo").empty());
    EXPECT_TRUE(flowups.PanelTools->Enabled());
    SelectRow(*d, kCustomerList, 0);
    EXPECT_EQ(Column(flowups, "FlowupMemo"), std::vector<std::string>{"旧的跟进"});

    // Add: the type starts on the customer's; the text is kept exactly.
    const std::string memo = "约了'周五' <img src=x onerror=alert(1)> 😀";
    d->Click(kFlowupList + ".btnAdd");
    ASSERT_EQ(TopName(*d), "DialogCustomerFlowupInfo");
    EXPECT_EQ(d->TopForm()->Title(), "添加客户跟进");
    EXPECT_EQ(d->Get<web::ComboBox>("fldFlowupType").SelectedValue(), 3);
    d->SetText("fldFlowupTime", "2024-03-01");
    d->SelectIndex("fldFlowupType", IndexOfCode(*d, "fldFlowupType", 2));
    d->SetText("fldFlowupMemo", memo);
    d->Click("btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(Sql("select count(*) from CustomerFlowupInfo where CustomerId=" + a + " and FlowupMemo='" +
                  std::string("约了''周五'' <img src=x onerror=alert(1)> 😀") + "' and FlowupTime like '2024-03-01 %'"),
              "1");
    EXPECT_EQ(Sql("select FlowupType from CustomerInfo where ID=" + a), "2");
    EXPECT_EQ(Sql("select FunctionCode from UserLogs where Note like '添加跟进 甲 2024-03-01 %'"), "7");
    EXPECT_EQ(CustomerCell(*d, a, "FlowupMemo"), memo);
    EXPECT_EQ(CustomerCell(*d, a, "FlowupTypeName"), "拜访");
    EXPECT_EQ(Column(flowups, "FlowupMemo"), (std::vector<std::string>{memo, "旧的跟进"}));

    // Editing the older one copies its type to the customer although a newer
    // follow-up exists; the latest columns stay on the newer one.
    Link(*d, kFlowupList, "ModifyRecord", old);
    ASSERT_EQ(TopName(*d), "DialogCustomerFlowupInfo");
    EXPECT_EQ(d->TopForm()->Title(), "修改客户跟进");
    EXPECT_EQ(d->Text("fldFlowupMemo"), "旧的跟进");
    EXPECT_EQ(d->Get<web::ComboBox>("fldFlowupType").SelectedValue(), 1);
    d->Click("btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(Sql("select FlowupType from CustomerInfo where ID=" + a), "1");
    EXPECT_EQ(CustomerCell(*d, a, "FlowupTypeName"), "电话");
    EXPECT_EQ(CustomerCell(*d, a, "FlowupMemo"), memo);
    EXPECT_EQ(Sql("select count(*) from UserLogs where Note like '修改跟进 甲 %' and FunctionCode='7'"), "1");

    // Deleting the newest one: the customer list falls back to the older one.
    const std::string newest = Sql("select ID from CustomerFlowupInfo where FlowupTime like '2024-03-01%'");
    Link(*d, kFlowupList, "DeleteRecord", newest);
    d->AnswerMessage(ModalResult::Yes);
    EXPECT_EQ(Column(flowups, "FlowupMemo"), std::vector<std::string>{"旧的跟进"});
    EXPECT_EQ(CustomerCell(*d, a, "FlowupMemo"), "旧的跟进");
    EXPECT_EQ(CustomerCell(*d, b, "FlowupMemo"), "");
}

TEST_F(FlowupScreenTest, FailedSaveRollsBackFollowupAndCustomerType) {
    SignedIn().reset();
    const std::string a = AddCustomer("甲", "admin");
    auto d = SignedIn();
    RunSql("create trigger CustomerInfoFrozen before update on CustomerInfo for each row "
           "signal sqlstate '45000' set message_text = 'frozen'");
    Flowups(*d);  // its tab shown, as the user adds there
    d->Click(kFlowupList + ".btnAdd");
    d->SetText("fldFlowupMemo", "不会保存");
    d->SelectIndex("fldFlowupType", IndexOfCode(*d, "fldFlowupType", 2));
    d->Click("btnOK");
    EXPECT_EQ(d->TopMessage().text, "操作数据库失败！");
    d->AnswerMessage();
    EXPECT_EQ(TopName(*d), "DialogCustomerFlowupInfo");
    EXPECT_EQ(d->Text("fldFlowupMemo"), "不会保存");
    EXPECT_EQ(Sql("select count(*) from CustomerFlowupInfo"), "0") << "the follow-up row is rolled back too";
    EXPECT_EQ(Sql("select count(*) from UserLogs where Note like '添加跟进%'"), "0");
}

// The follow-up tab reads its rights when first shown: a failed read is
// no grant, so the tab offers no 增加 and a click on it opens nothing.
TEST_F(FlowupScreenTest, AFollowUpTabWhoseRightsCannotBeReadOffersNothing) {
    SignedIn().reset();
    AddCustomer("甲", "admin");
    auto d = SignedIn();
    RunSql("rename table FunctionActionInfo to HiddenForTest");
    TFrameFunctionTemplate& flowups = Flowups(*d);
    RunSql("rename table HiddenForTest to FunctionActionInfo");
    EXPECT_EQ(d->TopMessage().text, "操作数据库失败！");
    d->AnswerMessage();
    EXPECT_FALSE(flowups.btnAdd->Visible());
    d->Click(kFlowupList + ".btnAdd");
    EXPECT_EQ(TopName(*d), "MainForm");
}

TEST_F(FlowupScreenTest, FlowupQueryListsScopeAndTotals) {
    SignedIn().reset();
    AddUser("s1", "销售一", 1);
    AddUser("s2", "销售二", 1);
    AddUser("s3", "销售三", 2);
    AddUser("gone", "离职", 1, 1);
    const std::string c1 = AddCustomer("c1", "s1");
    const std::string c2 = AddCustomer("c2", "s2");
    const std::string c3 = AddCustomer("c3", "s3");
    const std::string c4 = AddCustomer("c4", "gone");
    AddFlowup(c1, "2024-01-01 10:00:00", 1, "m1", "1000.50", "10.25");
    AddFlowup(c2, "2024-01-02 10:00:00", 1, "m2", "", "NULL");
    AddFlowup(c3, "2024-01-03 10:00:00", 1, "m3", "2000", "1000");
    AddFlowup(c4, "2024-01-04 10:00:00", 1, "m4", "99", "99");
    Grant("s1", funcFlowup, "1000");
    Grant("s1", funcCustomer, "1900");

    auto open = [](web::TestDriver& d) -> TFrameFunctionTemplate& {
        // The menu entry "业务查询".
        web::Control* entry = nullptr;
        for (int i = 1; i <= 10 && !entry; ++i) {
            web::Control* label = d.Find("MainForm.MainMenuBar" + std::to_string(i));
            if (label && label->Caption().find("业务查询") != std::string::npos) entry = label;
        }
        EXPECT_NE(entry, nullptr);
        if (entry) Click(d, *entry);
        auto* list = dynamic_cast<TFrameFunctionTemplate*>(Main(d).FunctionFrame(funcFlowupDetail));
        EXPECT_NE(list, nullptr);
        return *list;
    };
    {
        auto d = SignedIn();
        TFrameFunctionTemplate& list = open(*d);
        EXPECT_EQ(Column(list, "FlowupMemo"), (std::vector<std::string>{"m3", "m2", "m1"}));
        EXPECT_EQ(Column(list, "CustomerName"), (std::vector<std::string>{"c3", "c2", "c1"}));
        EXPECT_EQ(list.PagingText(), "每页20行，记录总数：3，总金额：3,000.50，营销费用：1,010.25");
        // No dialog of its own; deletion is logged under the query's function.
        d->Click(list.Name() + ".btnAdd");
        EXPECT_EQ(TopName(*d), "MainForm");
        Link(*d, list.Name(), "DeleteRecord", Sql("select ID from CustomerFlowupInfo where FlowupMemo='m3'"));
        d->AnswerMessage(ModalResult::Yes);
        EXPECT_EQ(Sql("select count(*) from CustomerFlowupInfo where FlowupMemo='m3'"), "0");
        EXPECT_EQ(Sql("select count(*) from UserLogs where FunctionCode='21'"), "1");
    }
    {
        auto d = SignedIn("s1", "pw");
        TFrameFunctionTemplate& list = open(*d);
        EXPECT_EQ(Column(list, "FlowupMemo"), (std::vector<std::string>{"m2", "m1"}));
        EXPECT_FALSE(list.btnAdd->Visible());
        EXPECT_FALSE(list.btnDelete->Visible());
    }
}


// A follow-up that was saved but whose lists could not be read afterwards is
// reported once, as saved: neither a failed read of its own list nor one of
// the customer list that follows it adds a box that reads as a failed save.
TEST_F(FlowupScreenTest, ASavedFollowUpWhoseListsCannotBeReadIsReportedOnceAsSaved) {
    struct Case {
        const char* hidden;  // a table the save does not read
        const char* why;
        const char* createTime;  // each case's customer is the newest, the list's first row
    };
    const Case cases[] = {
        {"SystemCodeInfo", "both lists join the code names", "2024-01-01 10:00:00"},
        {"UserInfo", "only the customer list joins the owners", "2024-01-02 10:00:00"},
    };
    // The sort keys' triggers read both tables on every save; without them
    // only the lists' reads fail.
    for (const std::string& statement : SortKeyTriggerStatements())
        if (statement.rfind("DROP ", 0) == 0) RunSql(statement);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string a = AddCustomer(c.hidden, "admin", c.createTime);
        auto d = SignedIn();
        Flowups(*d);  // its tab shown, as the user adds there
        d->Click(kFlowupList + ".btnAdd");
        ASSERT_EQ(TopName(*d), "DialogCustomerFlowupInfo");
        d->SetText("fldFlowupTime", "2024-03-01");
        d->SetText("fldFlowupMemo", "电话回访");
        RunSql(std::string("rename table ") + c.hidden + " to HiddenForTest");
        d->Click("btnOK");
        RunSql(std::string("rename table HiddenForTest to ") + c.hidden);
        EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{"已保存，但刷新列表失败，请稍后点击刷新。"});
        d->AnswerMessage();
        EXPECT_EQ(TopName(*d), "MainForm");
        EXPECT_EQ(Sql("select count(*) from CustomerFlowupInfo where CustomerId=" + a + " and FlowupMemo='电话回访'"),
                  "1");
    }
}

}  // namespace
}  // namespace tavrin::test
