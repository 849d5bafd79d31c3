// The field definition dialogs: adding, renaming, deleting and moving
// fields, the tick columns, rights, and the columns behind custom fields.
#include "fields/CustomColumns.h"
#include "tests/screens/customfields/FieldsHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>

using namespace tavrin;
using namespace tavrin::test;
using web::MessageKind;
using web::ModalResult;

namespace {

// Fixture that drives the dialogs by control name through the test driver and then reads the
// effect back from the database: the definitions in FieldDefines, the real columns in
// information_schema and the audit rows in UserLogs. A check on the screen alone would not show
// whether a definition and its column still agree.
class FieldDialog : public FieldsTest {
protected:
    // Clears the clock a test may have set, so that it does not carry over into the next test.
    // This also runs when an ASSERT has ended the test early.
    void TearDown() override { SetCustomFieldClock({}); }

    // Sends the tab event by hand. Index 1 is the custom tab; the dialog opens on the basic
    // fields.
    static void ChooseTab(web::TestDriver& d, int index) {
        web::Params p;
        p.Set("index", std::to_string(index));
        d.Send(d.Get("UniTabControl1").ClientId(), "tab", p);
    }
    // Adds a field through 增加 on the custom tab (the dialog must be open).
    static void AddField(web::TestDriver& d, const std::string& name, bool date = false) {
        d.Click("btnAdd");
        // An ASSERT in a helper returns from the helper alone, not from the calling test, so
        // callers still have to check the form, titles or messages themselves.
        ASSERT_EQ(d.TopForm()->Name(), "DialogAddCustomField");
        d.SetText("edtName", name);
        // Text is preselected when the dialog opens, so the type needs a click just for a date.
        if (date) d.SetChecked("optDate", true);
        d.Click("DialogAddCustomField.btnOK");
    }
    // Gives the MySQL type of a column, or an empty string when there is no such column; the
    // delete test relies on the latter. Table names are compared in lower case because some MySQL
    // servers store them that way.
    static std::string ColumnType(const std::string& table, const std::string& column) {
        return Sql("select data_type from information_schema.columns where table_schema='tavrincrm' and "
                   "lower(table_name)=lower('" + table + "') and column_name='" + column + "'");
    }
    static std::vector<std::string> Titles(web::TestDriver& d) {
        std::vector<std::string> out;
        // Cell 1 of a row holds the caption, and the rows come in display order, so callers can
        // check content and order with one comparison.
        for (auto& row : d.GridRows("UniDBGrid1")) out.push_back(row.cells[1]);
        return out;
    }
};

// A column name is CF and 17 digits. regex_match has to cover the whole string, so a name carrying
// any part of the caption fails.
const std::regex kColumnName("CF[0-9]{17}");

}  // namespace

TEST_F(FieldDialog, AddsATextAndADateFieldThatTheNextEditorShows) {
    auto d = Open();
    d->Click("btnCustomerFields");
    ASSERT_EQ(d->TopForm()->Name(), "DlgCustomFields");
    EXPECT_EQ(d->TopForm()->Title(), "客户字段设置");
    // These 17 rows also give the numbers used elsewhere: the last basic row has index 16, and the
    // first custom field gets OrderId 18.
    EXPECT_EQ(d->GridRows("UniDBGrid1").size(), 17u) << "basic fields";
    EXPECT_FALSE(d->Get("btnAdd").Visible()) << "adding only on the custom tab";
    ChooseTab(*d, 1);
    EXPECT_TRUE(d->GridRows("UniDBGrid1").empty());
    EXPECT_TRUE(d->Get("btnAdd").Visible());
    EXPECT_TRUE(d->Get("btnDelete").Visible());

    d->Click("btnAdd");
    EXPECT_EQ(d->TopForm()->Title(), "添加 - 自定义字段");
    EXPECT_EQ(d->Text("edtName"), "");
    EXPECT_TRUE(d->Get<web::RadioButton>("optText").Checked());
    // Cancelling must add nothing; the title list below would otherwise have a third entry.
    d->Click("btnCancel");
    AddField(*d, "微信号");
    // The caption is typed with spaces around it and expected without them in the grid, in
    // FieldDefines and in the audit row.
    AddField(*d, "  生日  ", true);
    // The streamed text is evaluated only when the assertion fails, so taking element 0 does no
    // harm when there are no messages.
    ASSERT_EQ(d->TopForm()->Name(), "DlgCustomFields") << MessageTexts(*d)[0];
    EXPECT_EQ(Titles(*d), (std::vector<std::string>{"微信号", "生日"}));

    const std::string text = Sql("select FieldName from FieldDefines where IsCustom=1 and Title='微信号'");
    const std::string date = Sql("select FieldName from FieldDefines where IsCustom=1 and Title='生日'");
    EXPECT_TRUE(std::regex_match(text, kColumnName)) << text;
    EXPECT_TRUE(std::regex_match(date, kColumnName)) << date;
    EXPECT_EQ(ColumnType("CustomerInfo", text), "text");
    EXPECT_EQ(ColumnType("CustomerInfo", date), "datetime");
    // UpdateFieldName=FieldName is a comparison here and yields 1 when both are equal. Sql puts
    // tabs between columns and newlines between rows. The two types differ: the text field allows
    // a like search and is 120 wide, the date field does not and is 140 wide.
    EXPECT_EQ(Sql("select UpdateFieldName=FieldName, IsCustom, IsDate, IsLikeSearch, OrderId, ColWidth, IsUse, "
                  "IsDisplay from FieldDefines where IsCustom=1 order by OrderId"),
              "1\t1\t0\t1\t18\t120\t1\t1\n1\t1\t1\t0\t19\t140\t1\t1");
    EXPECT_EQ(Sql("select FunctionCode, Note from UserLogs order by ID"),
              "8\t添加字段 CustomerInfo 微信号\n8\t添加字段 CustomerInfo 生日");

    d->Click("btnCancel");
    // Leaving with Cancel still reports the change, because the fields were stored when they were
    // added and not when the dialog closes.
    EXPECT_EQ(d->Caption("lblResult"), "fields changed");

    // The next editor (after signing in again) has both fields.
    auto next = Open();
    // Controls are named after the column, with lbl or fld in front, so the generated column name
    // is the way to find them.
    EXPECT_EQ(next->Caption("lbl" + text), "微信号");
    EXPECT_EQ(next->Text("fld" + date), "") << "a new date field starts empty";
    next->SetText("fldName", "甲公司");
    next->SetText("fld" + text, "wx_001");
    next->SetText("fld" + date, "1990-05-01");
    next->Click("btnSave");
    ASSERT_TRUE(next->Messages().empty());
    // Just the day is compared, because a new record also stores the time of saving in its date
    // fields.
    EXPECT_EQ(Sql("select " + text + ", left(" + date + ",10) from CustomerInfo"), "wx_001\t1990-05-01");
}

TEST_F(FieldDialog, ANameWithQuotesBackticksAndSqlIsOnlyACaption) {
    // The caption holds each character that could end a string, a quoted identifier or a statement
    // if it were pasted into SQL text.
    const std::string name = "a'b`c\"; drop table CustomerInfo; -- `x`";
    auto d = Open();
    d->Click("btnCustomerFields");
    ChooseTab(*d, 1);
    AddField(*d, name);
    ASSERT_EQ(d->TopForm()->Name(), "DlgCustomFields");
    EXPECT_EQ(Titles(*d), (std::vector<std::string>{name}));
    std::string hex;
    // The caption goes into the check as a hex literal, so this query needs no quoting of its own.
    // An apostrophe becomes 27, for example. The unsigned char matters for bytes from 80 up: a
    // negative char would be widened and print more than two digits.
    for (unsigned char c : name) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", c);
        hex += b;
    }
    EXPECT_EQ(Sql("select count(*) from FieldDefines where Title=x'" + hex + "'"), "1");
    const std::string column = Sql("select FieldName from FieldDefines where IsCustom=1");
    EXPECT_TRUE(std::regex_match(column, kColumnName)) << column;
    EXPECT_EQ(Sql("select count(*) from CustomerInfo"), "0") << "the table is still there";
}

TEST_F(FieldDialog, TwoFieldsAddedInTheSameMillisecondGetDifferentColumns) {
    const auto moment = std::chrono::system_clock::now();
    // With the clock standing still, each added field starts from the same column name, so the
    // dialog has to find a free one itself.
    SetCustomFieldClock([moment] { return moment; });
    auto d = Open();
    d->Click("btnCustomerFields");
    ChooseTab(*d, 1);
    AddField(*d, "字段一");
    AddField(*d, "字段二", true);
    ASSERT_EQ(Titles(*d).size(), 2u) << (d->Messages().empty() ? "" : MessageTexts(*d)[0]);
    // The first field takes the name of the moment itself, the second finds it used and takes one
    // millisecond later. The column added below by plain SQL occupies the second millisecond and
    // has no definition, so the third field lands on the third. Looking in FieldDefines alone
    // would miss that column.
    EXPECT_EQ(Sql("select FieldName from FieldDefines where Title='字段一'"), CustomColumnName(moment));
    EXPECT_EQ(Sql("select FieldName from FieldDefines where Title='字段二'"),
              CustomColumnName(moment + std::chrono::milliseconds(1)));
    // A column of that name made by someone else is stepped over too.
    RunSql("alter table CustomerInfo add column " + CustomColumnName(moment + std::chrono::milliseconds(2)) + " text");
    AddField(*d, "字段三");
    EXPECT_EQ(Sql("select FieldName from FieldDefines where Title='字段三'"),
              CustomColumnName(moment + std::chrono::milliseconds(3)));
}

TEST_F(FieldDialog, RenameRules) {
    auto d = Open();
    d->Click("btnCustomerFields");
    const std::string nameId = Sql("select ID from FieldDefines where TableName='CustomerInfo' and FieldName='Name'");
    d->Click("btnEdit");  // nothing ticked
    EXPECT_EQ(d->TopForm()->Name(), "DlgCustomFields");

    // The tick outlasts a save: the later clicks on btnEdit open the same field without ticking it
    // again.
    d->GridTick("UniDBGrid1", {nameId});
    d->GridSelectRow("UniDBGrid1", 0);
    d->Click("btnEdit");
    ASSERT_EQ(d->TopForm()->Name(), "DialogAddCustomField");
    EXPECT_EQ(d->TopForm()->Title(), "修改 - 自定义字段");
    EXPECT_EQ(d->Text("edtName"), "客户名称");
    // The column already exists with its type, so a rename offers no choice between text and date.
    EXPECT_FALSE(d->Get("optText").Enabled());
    EXPECT_FALSE(d->Get("optDate").Enabled());

    struct Case {
        const char* typed;
        const char* message;  // nullptr: saved
        MessageKind kind;
    };
    // The order of the checks shows here. The name is trimmed first, so blanks count as empty, and
    // what is left is then compared with the table's other captions.
    const Case cases[] = {
        {"   ", "字段名称不能为空！", MessageKind::Info},
        {"联系人", "字段已添加！", MessageKind::Warning},   // another field's caption
        {" 联系人 ", "字段已添加！", MessageKind::Warning},  // the same once trimmed
    };
    for (const Case& c : cases) {
        d->SetText("edtName", c.typed);
        d->Click("DialogAddCustomField.btnOK");
        ASSERT_EQ(d->Messages().size(), 1u) << c.typed;
        EXPECT_EQ(d->TopMessage().text, c.message) << c.typed;
        EXPECT_EQ(d->TopMessage().kind, c.kind) << c.typed;
        // The message has to be answered before the next case can type into the dialog, which is
        // still the same one.
        d->AnswerMessage();
        EXPECT_EQ(d->TopForm()->Name(), "DialogAddCustomField") << "stays open";
    }
    EXPECT_EQ(Sql("select Title from FieldDefines where ID=" + nameId), "客户名称");

    // The duplicate check must leave out the field being edited, or pressing OK without a change
    // would be refused.
    d->SetText("edtName", "客户名称");  // its own caption
    d->Click("DialogAddCustomField.btnOK");
    EXPECT_EQ(d->TopForm()->Name(), "DlgCustomFields");
    EXPECT_TRUE(d->Messages().empty());

    d->Click("btnEdit");
    d->SetText("edtName", "  客户全称 ");
    d->Click("DialogAddCustomField.btnOK");
    EXPECT_EQ(Sql("select Title from FieldDefines where ID=" + nameId), "客户全称");
    EXPECT_EQ(d->GridRows("UniDBGrid1")[0].cells[1], "客户全称");
    EXPECT_EQ(Sql("select Note from UserLogs order by ID desc limit 1"), "修改字段 CustomerInfo 客户全称");
    // A caption of another table does not count.
    d->Click("btnEdit");
    d->SetText("edtName", "跟进时间");
    d->Click("DialogAddCustomField.btnOK");
    EXPECT_TRUE(d->Messages().empty());

    // Adding under a caption the table has is refused before any column is made.
    ChooseTab(*d, 1);
    // This caption belongs to a basic field while the custom tab is open, so the check has to
    // cover both kinds of field.
    AddField(*d, "联系人");
    EXPECT_EQ(d->TopMessage().text, "字段已添加！");
    EXPECT_EQ(Sql("select count(*) from information_schema.columns where table_schema='tavrincrm' and "
                  "column_name like 'CF%'"),
              "0");
}

TEST_F(FieldDialog, DeletingAFollowUpFieldDropsItsColumnAndTheCustomerListStillLoads) {
    auto d = Open();
    d->Click("btnFlowupFields");
    EXPECT_EQ(d->TopForm()->Title(), "跟进字段设置");
    EXPECT_EQ(d->Get<web::DBGrid>("UniDBGrid1").FindColumn("IsMultiEdit")->visible, false);
    ChooseTab(*d, 1);
    AddField(*d, "回访结果");
    // A second field stays behind, to show that deleting touches just the ticked one.
    AddField(*d, "保留字段");
    const std::string column = Sql("select FieldName from FieldDefines where Title='回访结果'");
    const std::string kept = Sql("select FieldName from FieldDefines where Title='保留字段'");
    // The latest-follow-up table carries the new columns at once.
    RunSql("insert into CustomerInfo (ID,Name,UserCode) values (1,'甲公司','admin');"
           "insert into CustomerFlowupInfo (CustomerId,FlowupTime," + column + "," + kept +
           ") values (1,'2024-01-01 10:00:00','满意','留')");
    // The test wrote to CustomerFlowupInfo alone, yet the row shows up here, so this table must
    // have the same custom columns.
    EXPECT_EQ(Sql("select " + column + " from tmpCustomerFlowupInfo"), "满意");

    d->Click("btnDelete");
    EXPECT_EQ(d->TopMessage().text, "请选择要删除记录！");
    EXPECT_EQ(d->TopMessage().kind, MessageKind::Info);
    d->AnswerMessage();
    const std::string id = Sql("select ID from FieldDefines where Title='回访结果'");
    d->GridTick("UniDBGrid1", {id});
    d->Click("btnDelete");
    EXPECT_EQ(d->TopMessage().text, "确认要删除吗？");
    // Answering No keeps the column and the tick; the next click on btnDelete asks again without a
    // new selection.
    d->AnswerMessage(ModalResult::No);
    EXPECT_EQ(ColumnType("CustomerFlowupInfo", column), "text");

    d->Click("btnDelete");
    // Yes has to remove three things together: the grid row, the definition and the column.
    d->AnswerMessage(ModalResult::Yes);
    EXPECT_EQ(Titles(*d), (std::vector<std::string>{"保留字段"}));
    EXPECT_EQ(ColumnType("CustomerFlowupInfo", column), "") << "column dropped";
    EXPECT_EQ(Sql("select count(*) from FieldDefines where Title='回访结果'"), "0");
    // The customer list's query over the latest follow-ups still runs and shows the rest.
    EXPECT_EQ(Sql("select CustomerInfo.Name, CustomerFlowupInfo." + kept +
                  " from CustomerInfo left join tmpCustomerFlowupInfo CustomerFlowupInfo on "
                  "CustomerFlowupInfo.CustomerId=CustomerInfo.ID"),
              "甲公司\t留");
    d->Click("btnCancel");
    EXPECT_EQ(d->Caption("lblResult"), "fields changed");
}

TEST_F(FieldDialog, ADefinitionThatCannotBeWrittenLeavesNoColumnBehind) {
    // The trigger makes every insert into FieldDefines fail. MySQL commits implicitly on ALTER
    // TABLE, so a rollback alone could not take back a column that had already been added.
    RunSql("create trigger NoNewFields before insert on FieldDefines for each row "
           "signal sqlstate '45000' set message_text='refused'");
    auto d = Open();
    d->Click("btnCustomerFields");
    ChooseTab(*d, 1);
    AddField(*d, "新字段");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().kind, MessageKind::Error);
    EXPECT_EQ(d->TopMessage().text, "保存失败！");
    d->AnswerMessage();
    EXPECT_EQ(d->TopForm()->Name(), "DialogAddCustomField") << "stays open";
    EXPECT_EQ(Sql("select count(*) from information_schema.columns where table_schema='tavrincrm' and "
                  "column_name like 'CF%'"),
              "0");
    EXPECT_EQ(Sql("select count(*) from UserLogs"), "0") << "the audit row went with the transaction";
}

TEST_F(FieldDialog, TickColumnsStoreAtOnceAndOnlyWithTheEditRight) {
    auto d = Open();
    d->Click("btnCustomerFields");
    const std::string id = Sql("select ID from FieldDefines where TableName='CustomerInfo' and FieldName='LinkMan1'");
    auto& grid = d->Get<web::DBGrid>("UniDBGrid1");
    EXPECT_TRUE(grid.FindColumn("IsDisplay")->checkbox);
    EXPECT_TRUE(grid.FindColumn("IsMultiEdit")->visible) << "customer fields only";
    // Row 1 is LinkMan1. The database is read right after the clicks, with no OK in between, so a
    // tick has to be stored by its own event.
    d->GridCellCheck("UniDBGrid1", 1, "IsDisplay", 0);
    d->GridCellCheck("UniDBGrid1", 1, "IsMultiEdit", 1);
    EXPECT_EQ(Sql("select IsDisplay, IsMultiEdit from FieldDefines where ID=" + id), "0\t1");
    EXPECT_EQ(d->GridRows("UniDBGrid1")[1].cells[3], "0");
    d->Click("btnCancel");
    // Ticks alone do not count as a change of the fields, unlike adding or moving in the other
    // tests.
    EXPECT_EQ(d->Caption("lblResult"), "fields unchanged");

    // A user who may only look at the definitions.
    RunSql("insert into UserInfo (UserCode,RealName) values ('u1','用户一')");
    // This right alone is enough to open the dialog, but not to tick, rename, move, add or delete.
    Grant("u1", funcCustomerFields, "1000");
    auto u = Open({.userCode = "u1"});
    u->Click("btnCustomerFields");
    ASSERT_EQ(u->TopForm()->Name(), "DlgCustomFields");
    auto& ugrid = u->Get<web::DBGrid>("UniDBGrid1");
    EXPECT_FALSE(ugrid.FindColumn("IsDisplay")->checkbox);
    // Without the edit right the cell shows a word instead of 0 or 1. Row 1 reads no because its
    // IsDisplay was cleared above; row 0 still reads yes.
    EXPECT_EQ(u->GridRows("UniDBGrid1")[1].cells[3], "否");
    EXPECT_EQ(u->GridRows("UniDBGrid1")[0].cells[3], "是");
    EXPECT_FALSE(ugrid.BoolProp("tickColumn", false));
    EXPECT_FALSE(u->Get("btnEdit").Visible());
    EXPECT_FALSE(u->Get("btnMoveUp").Visible());
    // This is the event of a tick box, sent by hand because this user gets no box. Hiding the box
    // is not enough: the handler has to check the right as well.
    web::Params forged;
    forged.Set("event", "CellCheck");
    forged.Set("row", "0");
    forged.Set("field", "IsUse");
    forged.Set("value", "0");
    u->Send(ugrid.ClientId(), "ajax", forged);
    EXPECT_EQ(Sql("select IsUse from FieldDefines where TableName='CustomerInfo' and FieldName='Name'"), "1");
    ChooseTab(*u, 1);
    EXPECT_FALSE(u->Get("btnAdd").Visible());
    EXPECT_FALSE(u->Get("btnDelete").Visible());
}

TEST_F(FieldDialog, MovingSwapsTheOrderAndKeepsTheMovedRowCurrent) {
    auto d = Open();
    d->Click("btnCustomerFields");
    auto& grid = d->Get<web::DBGrid>("UniDBGrid1");
    d->GridSelectRow("UniDBGrid1", 1);  // 联系人, order 2
    d->Click("btnMoveUp");
    EXPECT_EQ(Titles(*d)[0], "联系人");
    EXPECT_EQ(Titles(*d)[1], "客户名称");
    EXPECT_EQ(grid.CurrentRow(), 0);
    // Ordered by FieldName, LinkMan1 comes before Name, so the result means LinkMan1 now has order
    // 1 and Name has order 2.
    EXPECT_EQ(Sql("select OrderId from FieldDefines where TableName='CustomerInfo' and FieldName in ('LinkMan1','Name') "
                  "order by FieldName"),
              "1\n2");
    d->Click("btnMoveUp");  // already first
    EXPECT_EQ(Titles(*d)[0], "联系人");
    d->GridSelectRow("UniDBGrid1", 16);
    d->Click("btnMoveDown");  // already last
    EXPECT_EQ(grid.CurrentRow(), 16);
    d->GridSelectRow("UniDBGrid1", 0);
    d->Click("btnMoveDown");
    EXPECT_EQ(Titles(*d)[1], "联系人");
    EXPECT_EQ(grid.CurrentRow(), 1);
    d->Click("btnCancel");
    // The moves end in the order they began with, and the result still says changed: it records
    // that something was moved and does not compare the orders.
    EXPECT_EQ(d->Caption("lblResult"), "fields changed");
}

TEST_F(FieldDialog, WhoMayOpenAndWhatTheyMayDo) {
    RunSql("insert into UserInfo (UserCode,RealName) values ('u2','用户二')");
    // With these two rights and without 1000, the follow-up dialog opens and offers adding, but
    // neither deleting nor ticking.
    Grant("u2", funcFlowupFields, "1001");
    Grant("u2", funcFlowupFields, "1002");
    auto u = Open({.userCode = "u2"});
    u->Click("btnCustomerFields");  // no right on customer fields
    EXPECT_EQ(u->TopForm()->Name(), "HostForm");
    u->Click("btnUserFields");  // staff fields: "admin" only
    EXPECT_EQ(u->TopForm()->Name(), "HostForm");
    u->Click("btnFlowupFields");
    ASSERT_EQ(u->TopForm()->Name(), "DlgCustomFields");
    ChooseTab(*u, 1);
    EXPECT_TRUE(u->Get("btnAdd").Visible());
    EXPECT_FALSE(u->Get("btnDelete").Visible());
    EXPECT_FALSE(u->Get<web::DBGrid>("UniDBGrid1").BoolProp("tickColumn", true));
    // With nothing ticked, a working button would ask for a selection, so the absence of a message
    // shows that the click never reached the handler.
    u->Click("btnDelete");  // hidden: ignored
    EXPECT_TRUE(u->Messages().empty());

    auto admin = Open();
    admin->Click("btnUserFields");
    ASSERT_EQ(admin->TopForm()->Name(), "DlgCustomFields");
    EXPECT_EQ(admin->TopForm()->Title(), "用户字段设置");
    ChooseTab(*admin, 1);
    AddField(*admin, "工号");
    const std::string column = Sql("select FieldName from FieldDefines where Title='工号'");
    EXPECT_EQ(ColumnType("UserInfo", column), "text");
    // The same dialog serves several tables, so the new definition and its column must both go to
    // the table it was opened for.
    EXPECT_EQ(Sql("select TableName from FieldDefines where Title='工号'"), "UserInfo");
}
