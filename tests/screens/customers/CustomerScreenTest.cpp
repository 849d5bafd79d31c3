// The customer screen and the customer dialog: add, edit, multi-edit and
// delete; text kept exactly as typed; the owner scope and the tabs by
// rights; a failing save keeps the dialog and its input.
#include "tests/screens/customers/CustomerFixture.h"

#include "customers/DialogCustomerInfo.h"
#include "platform/web/Html.h"

#include <algorithm>
#include <set>

namespace tavrin::test {
namespace {

using web::ModalResult;

// A name that must come back byte for byte and never become markup or SQL.
const std::string& kHostile = HostileText();

// One customer is taken through its whole life in a single session, and each step starts from the
// state the previous one left: the dialog that refused an empty name is the one filled in and
// saved, and the ID read after the save addresses the edit and delete links.
TEST_F(CustomerScreenTest, AddEditAndDeleteKeepTheTextExactly) {
    auto d = SignedIn();
    TFrameCustomerInfo* screen = Screen(*d);
    ASSERT_NE(screen, nullptr);
    TFrameFunctionTemplate& list = Customers(*d);
    EXPECT_EQ(list.ClientDataSet1.RecordCount(), 0);
    EXPECT_FALSE(Flowups(*d).PanelTools->Enabled()) << "no customer: no follow-up toolbar";

    d->Click(kCustomerList + ".btnAdd");
    ASSERT_EQ(TopName(*d), "DialogCustomerInfo");
    EXPECT_EQ(d->TopForm()->Title(), "添加客户信息");
    EXPECT_FALSE(d->Get("pnlMultiEdit").Visible());
    // OK with an empty name must be refused before anything is written, so the dialog is still on
    // top and the table still empty after the message is answered.
    d->Click("btnOK");
    EXPECT_EQ(d->TopMessage().text, "客户名称为必填项！");
    d->AnswerMessage();
    EXPECT_EQ(TopName(*d), "DialogCustomerInfo");
    EXPECT_EQ(Sql("select count(*) from CustomerInfo"), "0");

    d->SetText("fldName", kHostile);
    d->SetText("fldLinkPhone1", "13800000001");
    d->Click("btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    // No where clause is needed: the count above was 0, so the row just saved is the only one.
    const std::string id = Sql("select ID from CustomerInfo");
    // The server returns the stored bytes as plain hex digits, so a changed, dropped or escaped
    // byte shows up even where the text itself would look the same.
    EXPECT_EQ(Sql("select hex(Name) from CustomerInfo"), Hex(kHostile));
    // concat_ws skips NULL arguments, so a column left NULL shortens the joined string and fails
    // the comparison. The last part is 1 only when CreateTime was filled in.
    EXPECT_EQ(Sql("select concat_ws('|', UserCode, CreateUserCode, ModifyUserCode, TypeId, LinkPhone1, "
                  "CreateTime is not null) from CustomerInfo"),
              "admin|admin|admin|0|13800000001|1");
    EXPECT_EQ(Sql("select concat(FunctionCode, '|', hex(Note)) from UserLogs where Note like '添加客户%'"),
              "7|" + Hex("添加客户 " + kHostile));

    // The list, the cells sent to the browser (escaped there, the column is
    // plain text) and the read-only detail panel hold the exact text.
    ASSERT_EQ(Column(list, "Name"), std::vector<std::string>{kHostile});
    EXPECT_EQ(ShownCells(list, "Name"), std::vector<std::string>{kHostile});
    EXPECT_FALSE(list.UniDBGrid1->FindColumn("Name")->html);
    EXPECT_EQ(screen->sbCustomerDetail->Find<web::Edit>("fldName")->Text(), kHostile);
    // The new customer has become the current row without a click on it, which is what enables the
    // toolbar checked as disabled at the start.
    EXPECT_TRUE(Flowups(*d).PanelTools->Enabled());

    Link(*d, kCustomerList, "ModifyRecord", id);
    ASSERT_EQ(TopName(*d), "DialogCustomerInfo");
    EXPECT_EQ(d->TopForm()->Title(), "修改客户信息");
    EXPECT_EQ(d->Text("fldName"), kHostile);
    EXPECT_EQ(d->Text("fldLinkPhone1"), "13800000001");
    // The new name contains markup as well, so the update, its log entry and the detail panel are
    // checked for unchanged text just as the insert was.
    d->SetText("fldName", "改名 <i>后</i>");
    d->Click("btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(Sql("select concat_ws('|', Name, ModifyUserCode) from CustomerInfo"), "改名 <i>后</i>|admin");
    // The log entry of an edit carries the new name, not the one it replaced.
    EXPECT_EQ(Sql("select concat(FunctionCode, '|', Note) from UserLogs where Note like '修改客户%'"),
              "7|修改客户 改名 <i>后</i>");
    EXPECT_EQ(screen->sbCustomerDetail->Find<web::Edit>("fldName")->Text(), "改名 <i>后</i>");

    // A new dialog starts empty again.
    d->Click(kCustomerList + ".btnAdd");
    EXPECT_EQ(d->Text("fldName"), "");
    d->Click("btnCancel");
    ASSERT_EQ(TopName(*d), "MainForm");

    Link(*d, kCustomerList, "DeleteRecord", id);
    EXPECT_EQ(d->TopMessage().text, "确认要删除吗？");
    d->AnswerMessage(ModalResult::Yes);
    EXPECT_EQ(Sql("select count(*) from CustomerInfo"), "0");
    // Deleting the last customer leaves no current row, so the list, the detail panel and the
    // follow-up toolbar must all be back in the state the test began with.
    EXPECT_EQ(list.ClientDataSet1.RecordCount(), 0);
    EXPECT_EQ(screen->sbCustomerDetail->Find<web::Edit>("fldName")->Text(), "");
    EXPECT_FALSE(Flowups(*d).PanelTools->Enabled());
}

// The same dialog is opened several times with different ticks and a different choice in
// cmbSelectType: index 0 changes the ticked customers, index 1 all customers of the query. The
// stored classes are compared after each save or refusal, so every step relies on the values left
// by the one before.
TEST_F(CustomerScreenTest, MultiEditChangesTickedOrAllQueriedCustomers) {
    RunSql("insert into SystemCodeInfo (Type, Code, Name) values (2, '1', '大客户'), (2, '2', '小客户'),"
           " (3, '1', '制造'), (3, '2', '贸易')");
    auto d0 = SignedIn();  // creates "admin"
    // This session ends before the customers are inserted directly, so the later sign-in reads a
    // list that already contains them.
    d0.reset();
    // The creation times fall from 甲 to 丙 because the list shows the newest first. List order and
    // ID order are then the same, which lets the expected values below use one order throughout.
    const std::string a = AddCustomer("甲", "admin", "2024-01-03 00:00:00");
    const std::string b = AddCustomer("乙", "admin", "2024-01-02 00:00:00");
    const std::string c = AddCustomer("丙", "admin", "2024-01-01 00:00:00");
    // Each customer has its own industry, which a change of the class leaves alone.
    RunSql("update CustomerInfo set IndustryClass=case Name when '甲' then '1' else '2' end");
    // A customer of a departed salesperson is not in the list: a forged tick
    // of it changes nothing.
    AddUser("gone", "离职", 0, 1);
    const std::string hidden = AddCustomer("丁", "gone", "2024-01-04 00:00:00");
    // Customers owned by "gone" are left out here; the hidden one is checked separately by the
    // query without an owner condition.
    auto classes = [&] {
        return Rows("select concat(Name, '=', CustomerClass) from CustomerInfo where UserCode='admin' order by ID");
    };

    auto d = SignedIn();
    TFrameFunctionTemplate& list = Customers(*d);
    // 丁 has the newest creation time and would stand first if the list included it, so this also
    // proves that it is hidden.
    ASSERT_EQ(Column(list, "Name"), (std::vector<std::string>{"甲", "乙", "丙"}));

    // Ticked customers only (the opened one is not ticked).
    Tick(*d, kCustomerList, {b, c, hidden});
    // 甲 is opened while 乙, 丙 and the hidden 丁 are ticked. If the save used the opened customer
    // instead of the ticks, the class of 甲 would change.
    Link(*d, kCustomerList, "ModifyRecord", a);
    ASSERT_EQ(TopName(*d), "DialogCustomerInfo");
    ASSERT_TRUE(d->Get("pnlMultiEdit").Visible());
    EXPECT_EQ(d->Get<web::ComboBox>("cmbSelectType").ItemIndex(), 0);
    EXPECT_EQ(d->Caption("lblMultiEditNote"), "只改写改动过的字段");
    d->SetChecked("chkMultiEdit", true);
    EXPECT_FALSE(d->Get("fldName").Enabled()) << "only multi-edit fields stay enabled";
    EXPECT_TRUE(d->Get("fldCustomerClass").Enabled());
    EXPECT_TRUE(d->Get("fldIndustryClass").Enabled());
    // Nothing changed yet: told, nothing written.
    d->Click("btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{TDialogCustomerInfo::kNothingChanged});
    d->AnswerMessage();
    // The customers were inserted without "admin" as modifier, so this condition counts the rows
    // the dialog has written: 0 after the refused OK, and 2 after the save below, for 乙 and 丙 but
    // not for 丁.
    EXPECT_EQ(Sql("select count(*) from CustomerInfo where ModifyUserCode='admin'"), "0");
    // Index 1 stores code 1 and index 2 stores code 2, so one entry stands ahead of the two codes
    // in the drop-down.
    d->SelectIndex("fldCustomerClass", 1);
    d->Click("btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(classes(), (std::vector<std::string>{"甲=0", "乙=1", "丙=1"}));
    // The middle value is the industry: 1 for 甲 and 2 for 乙 and 丙, as set by the update above. 丁
    // was added after that update and keeps 0, and its class stays 0 although it was ticked.
    EXPECT_EQ(Rows("select concat(Name, '=', IndustryClass, '=', CustomerClass) from CustomerInfo order by ID"),
              (std::vector<std::string>{"甲=1=0", "乙=2=1", "丙=2=1", "丁=0=0"}));
    EXPECT_EQ(Sql("select count(*) from CustomerInfo where ModifyUserCode='admin'"), "2");

    // All customers of the query, the opened one included.
    Link(*d, kCustomerList, "ModifyRecord", a);
    EXPECT_TRUE(d->Get("fldName").Enabled()) << "a new opening starts without multi-edit";
    d->SetChecked("chkMultiEdit", true);
    d->SelectIndex("cmbSelectType", 1);
    // The count is 3, for 甲, 乙 and 丙: the query leaves out the customer of the departed user, so
    // the number announced is the number that will be changed.
    EXPECT_EQ(d->Caption("lblMultiEditNote"), "只改写改动过的字段，共3位客户");
    d->SelectIndex("fldCustomerClass", 2);
    d->Click("btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(classes(), (std::vector<std::string>{"甲=2", "乙=2", "丙=2"}));

    // Nothing ticked (the reload cleared the ticks): told, nothing saved.
    Link(*d, kCustomerList, "ModifyRecord", a);
    d->SetChecked("chkMultiEdit", true);
    d->SelectIndex("fldCustomerClass", 1);
    d->Click("btnOK");
    // One click raises two messages together, so both must be answered before the dialog can be
    // used again.
    EXPECT_EQ(MessageTexts(*d), (std::vector<std::string>{TDialogCustomerInfo::kNoCustomerTicked,
                                                          TDialogCustomerInfo::kChooseCustomers}));
    d->AnswerMessage();
    d->AnswerMessage();
    EXPECT_EQ(TopName(*d), "DialogCustomerInfo");
    EXPECT_EQ(classes(), (std::vector<std::string>{"甲=2", "乙=2", "丙=2"}));
    d->Click("btnCancel");

    // A whole page ticked preselects "all queried customers".
    d->Send(list.UniDBGrid1->ClientId(), "tickpage", {{"on", "true"}});
    Link(*d, kCustomerList, "ModifyRecord", a);
    EXPECT_EQ(d->Get<web::ComboBox>("cmbSelectType").ItemIndex(), 1);
}

TEST_F(CustomerScreenTest, WithoutMultiEditFieldsThePanelIsHidden) {
    // Signs in and ends the session at once, because the first sign-in creates "admin", the owner
    // of the customer added below.
    SignedIn().reset();
    // The flag is cleared for every field before the next sign-in, so the dialog opened there
    // finds no field that multi-edit could change.
    RunSql("update FieldDefines set IsMultiEdit=0");
    const std::string a = AddCustomer("甲", "admin");
    auto d = SignedIn();
    Link(*d, kCustomerList, "ModifyRecord", a);
    ASSERT_EQ(TopName(*d), "DialogCustomerInfo");
    EXPECT_FALSE(d->Get("pnlMultiEdit").Visible());
}

// Each user gets a different mix of rights and the table of cases states what it should open up.
// s1 and s2 share the group value 1 and s3 has 2; c4 belongs to a departed user of group 1 and
// must appear for nobody, not even for s2, who sees that group, or for admin.
TEST_F(CustomerScreenTest, OwnersScopeAndTabsFollowTheRights) {
    SignedIn().reset();
    AddUser("s1", "销售一", 1);
    AddUser("s2", "销售二", 1);
    AddUser("s3", "销售三", 2);
    AddUser("gone", "离职", 1, 1);
    AddCustomer("c1", "s1");
    AddCustomer("c2", "s2");
    AddCustomer("c3", "s3");
    AddCustomer("c4", "gone");
    // Action 1000 alone shows a user only their own customers. With 1900, s2 also sees c1 of the
    // same group, and with 1901, s3 sees the customers of both groups. Action 1001 is what gives
    // s1 the add button.
    Grant("s1", funcCustomer, "1000");
    Grant("s1", funcCustomer, "1001");
    Grant("s2", funcCustomer, "1000");
    Grant("s2", funcCustomer, "1900");
    GrantAll("s2", funcFlowup);
    Grant("s3", funcCustomer, "1000");
    Grant("s3", funcCustomer, "1901");
    Grant("s3", funcSmsRecords, "1000");

    // The names are held as a set because only the scope matters here, not the order of the list.
    struct Case {
        const char* user;
        std::set<std::string> customers;
        bool flowupTab, smsTab, addButton;
    };
    const Case cases[] = {
        {"s1", {"c1"}, false, false, true},
        {"s2", {"c1", "c2"}, true, false, false},
        {"s3", {"c1", "c2", "c3"}, false, true, false},
        {"admin", {"c1", "c2", "c3"}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        auto d = std::string(c.user) == "admin" ? SignedIn() : SignedIn(c.user, "pw");
        TFrameCustomerInfo* screen = Screen(*d);
        ASSERT_NE(screen, nullptr);
        auto names = Column(*screen->FrameCustomerList, "Name");
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.customers);
        EXPECT_EQ(screen->TabSheetFlowup->TabVisible(), c.flowupTab);
        EXPECT_EQ(screen->TabSheetSmsRecords->TabVisible(), c.smsTab);
        EXPECT_EQ(screen->FrameCustomerList->btnAdd->Visible(), c.addButton);
    }

    // A new customer belongs to whoever created it.
    auto d = SignedIn("s1", "pw");
    d->Click(kCustomerList + ".btnAdd");
    d->SetText("fldName", "s1 的新客户");
    d->Click("btnOK");
    EXPECT_EQ(Sql("select concat_ws('|', UserCode, CreateUserCode) from CustomerInfo where Name='s1 的新客户'"),
              "s1|s1");
    // The list already shows the new customer after the save, since its owner s1 is within the
    // scope s1 may see; c2 and c3 stay out.
    auto names = Column(Customers(*d), "Name");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"c1", "s1 的新客户"}));
}

TEST_F(CustomerScreenTest, DatabaseErrorKeepsTheDialogAndItsInput) {
    auto d = SignedIn();
    // The trigger makes the insert itself fail, after the dialog's own checks have passed, and
    // gives the error a recognisable text to search for in the answer.
    RunSql("create trigger CustomerInfoRefuse before insert on CustomerInfo for each row "
           "signal sqlstate '45000' set message_text = 'internal detail 42'");
    d->Click(kCustomerList + ".btnAdd");
    d->SetText("fldName", kHostile);
    d->SetText("fldLinkMan1", "联系人");
    d->Click("btnOK");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().text, "操作数据库失败！");
    EXPECT_EQ(d->TopMessage().kind, web::MessageKind::Error);
    // LastAnswer is checked before the message is answered, because that next request would
    // replace the answer that reported the failure.
    EXPECT_EQ(d->LastAnswer().find("internal detail"), std::string::npos);
    d->AnswerMessage();
    ASSERT_EQ(TopName(*d), "DialogCustomerInfo");
    EXPECT_EQ(d->Text("fldName"), kHostile);
    EXPECT_EQ(d->Text("fldLinkMan1"), "联系人");
    EXPECT_EQ(Sql("select count(*) from CustomerInfo"), "0");
    // A failed save must leave no log entry either, or the log would name a customer that does not
    // exist.
    EXPECT_EQ(Sql("select count(*) from UserLogs where Note like '添加客户%'"), "0");

    // Once the database accepts rows again the same input saves.
    RunSql("drop trigger CustomerInfoRefuse");
    d->Click("btnOK");
    EXPECT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(Sql("select hex(Name) from CustomerInfo"), Hex(kHostile));
}

// The text contains both kinds of quotes, a closing script tag and a line break, so it would be
// damaged if it were placed into script or markup on its way to the clipboard.
TEST_F(CustomerScreenTest, CopySmsContentCopiesTheClickedRecord) {
    SignedIn().reset();
    const std::string a = AddCustomer("甲", "admin");
    const std::string note = "您好'\"</script><b>优惠</b>\n第二行";
    // The same text written as an SQL literal: the quote is doubled, and the backslash and n reach
    // the server as two characters, which it turns into the line break of `note`.
    RunSql("insert into SmsRecords (UserCode, SendType, SendTime, TotalCount, SendCount, SmsNote) values "
           "('admin', '1', '2024-01-01 10:00:00', 1, 1, '短信一'), ('admin', '1', '2024-01-02 10:00:00', 1, 1, "
           "'" + std::string("您好''\"</script><b>优惠</b>\\n第二行") + "')");
    // Selecting from SmsRecords gives one detail row for each of the two messages, each with its
    // own RecordId and both for customer 甲.
    RunSql("insert into SmsRecordDetails (RecordId, CustomerId, SendTime, Success, MobileNumber) select ID, " + a +
           ", SendTime, '1', '13800000000' from SmsRecords");
    auto d = SignedIn();
    TFrameCustomerInfo* screen = Screen(*d);
    TFrameFunctionTemplate& sms = *screen->FrameSmsRecords;
    EXPECT_EQ(sms.ClientDataSet1.RecordCount(), 0) << "read when its tab is shown";
    ShowTab(*d, screen->TabSheetSmsRecords);
    ASSERT_EQ(sms.ClientDataSet1.RecordCount(), 2);
    // The right click stores the note of the clicked row on the screen, and the menu click below
    // names only the item. The two events must therefore be sent in this order.
    d->Send(sms.UniDBGrid1->ClientId(), "cellcontext", {{"row", "0"}, {"field", "SendTime"}, {"x", "40"}, {"y", "50"}});
    EXPECT_NE(d->LastAnswer().find("\"popup\""), std::string::npos);
    EXPECT_EQ(screen->SmsNoteToCopy(), note) << "newest first: row 0 is the second message";
    d->Send(screen->UniPopupMenuSmsNote->ClientId(), "menuclick", {{"item", "N1"}});
    ASSERT_FALSE(d->Calls().empty());
    EXPECT_EQ(d->Calls().back().function, "copyText");
    EXPECT_EQ(d->Calls().back().args, std::vector<std::string>{note}) << "the text travels as data, unchanged";
}

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

// A right taken away while the dialog is open stops the save.
TEST_F(CustomerScreenTest, SaveAsksTheRightsOfNow) {
    SignedIn().reset();
    AddUser("s1", "销售一", 1);
    Grant("s1", funcCustomer, "1000");
    // Action 1002 is the right to edit: it lets the dialog open, and its removal below is what
    // makes the save fail.
    Grant("s1", funcCustomer, "1002");
    const std::string a = AddCustomer("甲", "s1");
    auto d = SignedIn("s1", "pw");
    Link(*d, kCustomerList, "ModifyRecord", a);
    ASSERT_EQ(TopName(*d), "DialogCustomerInfo");
    // The right is removed directly in the database while the session and the dialog stay open, so
    // rights remembered from the sign-in or from the opening would still allow the save.
    RunSql("delete from UserFunctionActionInfo where UserCode='s1' and ActionCode='1002'");
    d->SetText("fldName", "改名");
    d->Click("btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{TDialogCustomerInfo::kNoRight});
    EXPECT_EQ(Sql("select Name from CustomerInfo where ID=" + a), "甲");
}

// The detail tabs and the toolbar act on a row the user can see: after a
// page turn or a search the first shown row is current; an empty result has
// no current customer.
TEST_F(CustomerScreenTest, CurrentCustomerIsAlwaysAShownRow) {
    SignedIn().reset();
    // With 20 rows a page and the newest first, the first page runs from c25 to c06 and the second
    // from c05 to c01. Row 3, counted from 0, is therefore c22, and page 1 starts with c05.
    for (int i = 1; i <= 25; ++i) {
        char name[8], time[32];
        std::snprintf(name, sizeof name, "c%02d", i);
        std::snprintf(time, sizeof time, "2024-01-01 10:%02d:00", i);
        AddCustomer(name, "admin", time);
    }
    // The only follow-up belongs to c01, the very last row, so the follow-up list can show it only
    // once the search has made c01 the current customer.
    AddFlowup(Sql("select ID from CustomerInfo where Name='c01'"), "2024-02-01 09:00:00", 1, "最早");
    auto d = SignedIn();
    TFrameCustomerInfo& screen = *Screen(*d);
    auto detailName = [&] { return screen.sbCustomerDetail->Find<web::Edit>("fldName")->Text(); };
    // This reads the customer name last handed to the follow-up list, which shows that the list
    // follows the current row even when that customer has no follow-ups.
    auto flowupsOf = [&] { return Flowups(*d).ParamValue("CustomerName").AsString(); };

    SelectRow(*d, kCustomerList, 3);
    EXPECT_EQ(detailName(), "c22");
    d->GridPage(kCustomerList + ".UniDBGrid1", 1);
    EXPECT_EQ(ShownCells(Customers(*d), "Name").front(), "c05");
    EXPECT_EQ(detailName(), "c05");
    EXPECT_EQ(flowupsOf(), "c05");

    d->SetText(kCustomerList + ".edtSearchText", "c01");
    d->Click(kCustomerList + ".btnSearch");
    EXPECT_EQ(ShownCells(Customers(*d), "Name"), std::vector<std::string>{"c01"});
    EXPECT_EQ(detailName(), "c01");
    EXPECT_EQ(Column(Flowups(*d), "FlowupMemo"), std::vector<std::string>{"最早"});

    d->SetText(kCustomerList + ".edtSearchText", "无此客户");
    d->Click(kCustomerList + ".btnSearch");
    EXPECT_TRUE(ShownCells(Customers(*d), "Name").empty());
    EXPECT_EQ(detailName(), "");
    EXPECT_FALSE(Flowups(*d).PanelTools->Enabled());
    // The edit button works on the current customer, and after an empty result there is none; a
    // customer kept from the earlier search would open the dialog here.
    d->Click(kCustomerList + ".btnEdit");
    EXPECT_EQ(TopName(*d), "MainForm") << "no customer to edit";
}

// A read that failed is neither "no such record" nor "no right", and a
// dialog that could not read its fields or its record never saves: the
// database is cut off by hiding one table while the dialog opens, and is
// back when 确定 is pressed.
TEST_F(CustomerScreenTest, ADialogWhoseReadFailedNeverSaves) {
    AddUser("s1", "销售一", 1);
    GrantAll("s1", funcCustomer);
    AddCustomer("c1", "s1");
    const std::string id = Sql("select ID from CustomerInfo where Name='c1'");
    struct Case {
        const char* what;
        const char* hiddenTable;
        bool edit;
    };
    const Case cases[] = {
        {"new customer, field definitions unreadable", "FieldDefines", false},
        {"new customer, code lists unreadable", "SystemCodeInfo", false},
        {"edit, field definitions unreadable", "FieldDefines", true},
        {"edit, the customer table unreadable", "CustomerInfo", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case signs in afresh while all tables are still readable, so only the reads made
        // on opening the dialog can fail.
        auto d = SignedIn("s1", "pw");
        RunSql(std::string("rename table ") + c.hiddenTable + " to HiddenForTest");
        if (c.edit) Link(*d, kCustomerList, "ModifyRecord", id);
        else d->Click(kCustomerList + ".btnAdd");
        // The table is put back before the first ASSERT, because a failing ASSERT returns from the
        // test and would leave the table renamed.
        RunSql(std::string("rename table HiddenForTest to ") + c.hiddenTable);
        ASSERT_EQ(TopName(*d), "DialogCustomerInfo");
        ASSERT_EQ(d->Messages().size(), 1u);
        EXPECT_EQ(d->TopMessage().text, "操作数据库失败！");
        d->AnswerMessage();
        // Without its field definitions the dialog may have no name field at all, so the text is
        // entered only where the field exists.
        if (d->Find("fldName")) d->SetText("fldName", "不该保存");
        d->Click("btnOK");
        ASSERT_EQ(d->Messages().size(), 1u);
        EXPECT_EQ(d->TopMessage().text, "操作数据库失败！");
        d->AnswerMessage();
        EXPECT_EQ(TopName(*d), "DialogCustomerInfo");
        // Joining all names into one value catches both kinds of unwanted write: a changed c1 and
        // an additional row.
        EXPECT_EQ(Sql("select group_concat(Name order by ID) from CustomerInfo"), "c1");
        d->Click("btnCancel");
    }

    // A rights check that cannot be made says so, instead of "no right".
    auto d = SignedIn("s1", "pw");
    d->Click(kCustomerList + ".btnAdd");
    d->SetText("fldName", "新客户");
    // Here the dialog was opened and filled in while everything was readable, and only the rights
    // table is missing during OK.
    RunSql("rename table UserFunctionActionInfo to HiddenForTest");
    d->Click("btnOK");
    RunSql("rename table HiddenForTest to UserFunctionActionInfo");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().text, "操作数据库失败！");
    d->AnswerMessage();
    // The same dialog saves on the second OK: a rights check that failed is made again, whereas a
    // failed read on opening, as in the cases above, blocks saving for as long as that dialog is
    // open.
    d->Click("btnOK");
    EXPECT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(Sql("select count(*) from CustomerInfo where Name='新客户'"), "1");
}

// With the database gone (here: the tables it would read), one click is one
// failure and shows one box, although the customer list and the two lists
// that follow its row each fail. A record dialog whose read failed says so
// on opening and again on OK, never that the record is gone, and writes
// nothing.
TEST_F(CustomerScreenTest, AFailedReadShowsOneBoxAndNeverARecordThatIsGone) {
    const std::string a = AddCustomer("甲", "admin");
    const std::string flowup = AddFlowup(a, "2024-03-01 10:00:00", 1, "跟进");
    auto d = SignedIn();
    ASSERT_EQ(Customers(*d).ClientDataSet1.RecordCount(), 1);
    // Reading the follow-up list here also shows its tab, so this list is in use and has to be
    // read again when the search below changes the current row.
    ASSERT_EQ(Flowups(*d).ClientDataSet1.RecordCount(), 1);
    // `away(true)` renames CustomerInfo to CustomerInfoAway and the other two likewise;
    // `away(false)` reverses it. Calls must come in pairs, since renaming a table that is already
    // away fails.
    const auto away = [](bool on) {
        for (const char* table : {"CustomerInfo", "CustomerFlowupInfo", "SmsRecords"}) {
            const std::string t(table);
            RunSql(on ? "rename table " + t + " to " + t + "Away" : "rename table " + t + "Away to " + t);
        }
    };
    away(true);
    d->Click(kCustomerList + ".btnSearch");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{"操作数据库失败！"});
    d->AnswerMessage();

    struct Case {
        std::string list, key, dialog;
    };
    for (const Case& c : {Case{kCustomerList, a, "DialogCustomerInfo"}, Case{kFlowupList, flowup, "DialogCustomerFlowupInfo"}}) {
        Link(*d, c.list, "ModifyRecord", c.key);
        ASSERT_EQ(TopName(*d), c.dialog);
        EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{"操作数据库失败！"}) << c.dialog;
        d->AnswerMessage();
        // The dialog name is put in front of the button because the loop runs through two
        // different dialogs. The tables are still away, so this OK must report the failure once
        // more.
        d->Click(c.dialog + ".btnOK");
        EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{"操作数据库失败！"}) << c.dialog;
        d->AnswerMessage();
        EXPECT_EQ(TopName(*d), c.dialog) << "a dialog that could not read its record cannot save";
        d->Click(c.dialog + ".btnCancel");
    }
    // The tables have to be back before the checks below, which read them directly. Both rows must
    // still hold exactly what was inserted at the start.
    away(false);
    EXPECT_EQ(Sql("select concat_ws('|', Name, UserCode) from CustomerInfo"), "甲|admin");
    EXPECT_EQ(Sql("select FlowupMemo from CustomerFlowupInfo"), "跟进");
}

}  // namespace
}  // namespace tavrin::test
