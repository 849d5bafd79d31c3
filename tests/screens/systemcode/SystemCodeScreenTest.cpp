// The code dialog as the code list and the field editors open it: numbering,
// the duplicate rules, the embedded form, and the code icons per right.
#include "platform/web/Layout.h"
#include "fields/DialogSystemCodeInfo.h"
#include "tests/screens/customfields/FieldsHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrin;
using namespace tavrin::test;
using web::MessageKind;
using web::ModalResult;

namespace {

// Each test opens a host form with Open(), works it through a TestDriver and checks two ends: what
// the dialog shows, and what Sql reads back from the tables. The dialog is reached either through
// OpenCodeDialog, which reports back in lblResult as "code ok" or "code cancel", or through the
// icons beside a field's combo box, where the combo itself shows the outcome. Rows a test needs
// must be inserted before the dialog opens, because the proposed number is worked out on opening.
class SystemCode : public FieldsTest {
protected:
    // Opens the code dialog the way the code list does.
    static void OpenCodeDialog(web::TestDriver& d, int type, const std::string& code = "") {
        // The button's handler works from these two edits, so they are filled before the click. An
        // empty code opens the dialog for a new entry, an existing one for editing.
        d.SetText("edtCodeType", std::to_string(type));
        d.SetText("edtCode", code);
        d.Click("btnCodeDialog");
        // A fatal assertion leaves only this helper, not the calling test, and it needs a function
        // that returns void.
        ASSERT_EQ(d.TopForm()->Name(), "DialogSystemCodeInfo");
    }
};

}  // namespace

TEST_F(SystemCode, ANewCodeGetsTheNextNumberOfItsType) {
    auto d = Open();
    OpenCodeDialog(*d, 8);
    EXPECT_EQ(d->TopForm()->Title(), "添加系统编码");
    EXPECT_EQ(d->Text("edtID"), "1") << "the first code of a type";
    EXPECT_EQ(d->Get<web::ComboBox>("cmbType").SelectedValue(), 8);
    EXPECT_TRUE(d->Get("cmbType").Enabled());
    EXPECT_TRUE(d->Get("edtID").Visible());
    EXPECT_FALSE(d->Get("edtNote").Visible());
    d->Click("DialogSystemCodeInfo.btnCancel");
    EXPECT_EQ(d->Caption("lblResult"), "code cancel");

    // Codes are stored as text, where '9' sorts after '12': a text maximum would propose 10. As
    // numbers the highest of type 8 is 12, which gives 13. The 40 belongs to type 6 and would give
    // 41 if types were mixed.
    RunSql("insert into SystemCodeInfo (Type,Code,Name) values (8,'9','硬件'),(8,'12','服务'),(6,'40','银行')");
    OpenCodeDialog(*d, 8);
    EXPECT_EQ(d->Text("edtID"), "13") << "numbers compare as numbers, per type";
    d->SetText("edtName", "软件");
    d->Click("DialogSystemCodeInfo.btnOK");
    EXPECT_EQ(d->Caption("lblResult"), "code ok");
    EXPECT_EQ(Sql("select Name from SystemCodeInfo where Type=8 and Code='13'"), "软件");

    // An existing code loads its row and locks the type, so an edit cannot move a code to another
    // type.
    OpenCodeDialog(*d, 8, "9");
    EXPECT_EQ(d->TopForm()->Title(), "修改编码信息");
    EXPECT_EQ(d->Text("edtName"), "硬件");
    EXPECT_FALSE(d->Get("cmbType").Enabled());
}

TEST_F(SystemCode, DuplicateAndIncompleteCodesAreRefused) {
    // Type 2 holds numbers 1 and 2, so 3 is free. The note on code 1 is there for the edit at the
    // end, and the type 3 row for the check that names only collide within their type.
    RunSql("insert into SystemCodeInfo (Type,Code,Name,Note) values (2,'1','大客户','重点'),(2,'2','小客户',''),"
           "(3,'1','制造业','')");
    auto d = Open();
    struct Case {
        const char* code;
        const char* name;
        const char* message;
        MessageKind kind;
    };
    // Each case breaks one rule and keeps the others: 3 is a free number where the name is at
    // fault, and the name is new where the number is at fault. A code of one blank counts as
    // missing.
    const Case refused[] = {
        {"3", "", "信息不完整！", MessageKind::Warning},
        {" ", "新客户", "信息不完整！", MessageKind::Warning},
        {"3", "大客户", "信息已经存在！", MessageKind::Warning},
        {"3", " 大客户  ", "信息已经存在！", MessageKind::Warning},  // compared without the blanks
        {"1", "新客户", "信息已经存在！", MessageKind::Warning},      // the number is taken
        {"x1", "新客户", "操作数据库失败！", MessageKind::Error},     // not a whole number
    };
    // One dialog serves all the cases, so each overwrites both edits and leaves nothing of the
    // case before.
    OpenCodeDialog(*d, 2);
    for (const Case& c : refused) {
        d->SetText("edtID", c.code);
        d->SetText("edtName", c.name);
        d->Click("DialogSystemCodeInfo.btnOK");
        // TopMessage needs a message to read, so the test stops here if none came.
        ASSERT_EQ(d->Messages().size(), 1u) << c.name;
        EXPECT_EQ(d->TopMessage().text, c.message) << c.code << "/" << c.name;
        EXPECT_EQ(d->TopMessage().kind, c.kind) << c.code << "/" << c.name;
        // A waiting message blocks the form beneath it; unanswered, it would swallow the next
        // case's click.
        d->AnswerMessage();
        EXPECT_EQ(d->TopForm()->Name(), "DialogSystemCodeInfo") << "stays open with the input";
    }
    // Still the two rows inserted at the start: no refused attempt wrote anything.
    EXPECT_EQ(Sql("select count(*) from SystemCodeInfo where Type=2"), "2");

    // A name of another type is free; blanks are kept as entered.
    d->SetText("edtID", "3");
    d->SetText("edtName", "制造业");
    d->Click("DialogSystemCodeInfo.btnOK");
    EXPECT_EQ(d->Caption("lblResult"), "code ok");
    OpenCodeDialog(*d, 2);
    EXPECT_EQ(d->Text("edtID"), "4");
    d->SetText("edtName", "  中客户 ");
    d->Click("DialogSystemCodeInfo.btnOK");
    // Comparing the bytes as hex makes the two leading blanks and the trailing one count.
    EXPECT_EQ(Sql("select hex(Name) from SystemCodeInfo where Type=2 and Code='4'"), Hex("  中客户 "));

    // Editing: another code's name is refused, its own name is kept.
    OpenCodeDialog(*d, 2, "1");
    // The stored name is "  中客户 " with blanks, yet the bare name collides with it. The duplicate
    // check therefore ignores blanks on the stored side too, not just in the input.
    d->SetText("edtName", "中客户");
    d->Click("DialogSystemCodeInfo.btnOK");
    EXPECT_EQ(d->TopMessage().text, "信息已经存在！");
    d->AnswerMessage();
    d->SetText("edtName", "大客户");
    // Saving code 1 under its present name works only if the check leaves out the row being
    // edited.
    d->Click("DialogSystemCodeInfo.btnOK");
    EXPECT_TRUE(d->Messages().empty());
    // Sql joins columns with a tab and rows with a line break.
    EXPECT_EQ(Sql("select Name, Note from SystemCodeInfo where Type=2 and Code='1'"), "大客户\t重点")
        << "the hidden note is kept";
}

TEST_F(SystemCode, TwoSessionsProposingTheSameNumberDoNotBothGetIt) {
    auto first = Open();
    auto second = Open();
    // Both dialogs open before either saves. A number is only proposed on opening, not reserved,
    // so both show 1 and the clash surfaces on the second save.
    OpenCodeDialog(*first, 6);
    OpenCodeDialog(*second, 6);
    EXPECT_EQ(first->Text("edtID"), "1");
    EXPECT_EQ(second->Text("edtID"), "1");
    first->SetText("edtName", "工商银行");
    first->Click("DialogSystemCodeInfo.btnOK");
    EXPECT_EQ(first->Caption("lblResult"), "code ok");
    second->SetText("edtName", "农业银行");
    second->Click("DialogSystemCodeInfo.btnOK");
    ASSERT_EQ(second->Messages().size(), 1u);
    EXPECT_EQ(second->TopMessage().text, "信息已经存在！");
    second->AnswerMessage();
    // Only the number changes; the name typed before the refusal is still in the dialog and is
    // saved with it.
    second->SetText("edtID", "2");
    second->Click("DialogSystemCodeInfo.btnOK");
    EXPECT_EQ(second->Caption("lblResult"), "code ok");
    EXPECT_EQ(Sql("select Code, Name from SystemCodeInfo where Type=6 order by Code"), "1\t工商银行\n2\t农业银行");

    // When the other session wins between the check and the insert, the
    // unique key refuses the row: the same message, the dialog stays.
    RunSql("create trigger TakenMeanwhile before insert on SystemCodeInfo for each row "
           "signal sqlstate '23000' set mysql_errno=1062, message_text='Duplicate entry'");
    // Number 3 and the new name are both free, so the dialog's own check passes and the refusal
    // can come only from the insert, where the trigger raises MySQL's duplicate key error 1062.
    OpenCodeDialog(*first, 6);
    first->SetText("edtName", "建设银行");
    first->Click("DialogSystemCodeInfo.btnOK");
    ASSERT_EQ(first->Messages().size(), 1u);
    EXPECT_EQ(first->TopMessage().text, "信息已经存在！");
    first->AnswerMessage();
    EXPECT_EQ(first->TopForm()->Name(), "DialogSystemCodeInfo");
}

TEST_F(SystemCode, WithoutCodeTypesTheDialogMaintainsTheTypesThemselves) {
    // With this table empty, the entry made below becomes a row of SystemCodeType itself, with
    // type 0, and the type list offers just its empty entry.
    RunSql("delete from SystemCodeType");
    auto d = Open();
    OpenCodeDialog(*d, 0);
    EXPECT_EQ(d->Get<web::ComboBox>("cmbType").Items(), (web::StringList{""}));
    EXPECT_EQ(d->Text("edtID"), "1");
    d->SetText("edtName", "客户来源");
    d->Click("DialogSystemCodeInfo.btnOK");
    EXPECT_EQ(d->Caption("lblResult"), "code ok");
    // ID equals the number, as the code list joins by ID.
    EXPECT_EQ(Sql("select ID, Code, Name, Type from SystemCodeType"), "1\t1\t客户来源\t0");
}

TEST_F(SystemCode, CodeIconsFollowTheRightsOfTheFieldsFunction) {
    RunSql("insert into UserInfo (UserCode,RealName) values ('u1','用户一')");
    struct Case {
        std::vector<std::string> actions;  // granted on funcCustomerClass
        std::vector<std::string> icons;    // shown, left to right
    };
    // Action 1001 brings the Add icon, 1002 Edit and 1003 Delete. Action 1000 brings none: the
    // last case grants four actions and shows three icons.
    const Case cases[] = {
        {{}, {}},
        {{"1001"}, {"Add"}},
        {{"1002", "1003"}, {"Edit", "Delete"}},
        {{"1000", "1001", "1002", "1003"}, {"Add", "Edit", "Delete"}},
    };
    for (const Case& c : cases) {
        // Clears the grants of the case before, including the industry one, which is granted again
        // below.
        RunSql("delete from UserFunctionActionInfo");
        for (const auto& a : c.actions) Grant("u1", funcCustomerClass, a);
        Grant("u1", funcIndustryClass, "1003");  // another field's function
        // A new session per case, opened after the grants, so that its icons are built from them.
        auto d = Open({.userCode = "u1"});
        auto& icons = d->Get("pnlEditSystemCodeCustomerClass");
        // The loop below indexes the children by the expected icons, so a differing count must
        // stop the test first.
        ASSERT_EQ(icons.Children().size(), c.icons.size()) << c.actions.size();
        int left = 0;
        for (size_t i = 0; i < c.icons.size(); ++i) {
            EXPECT_EQ(icons.Children()[i]->Name(), "btnSystemCode" + c.icons[i] + "CustomerClass");
            // Icons close up to the left in steps of 25: with Edit and Delete alone, they stand at
            // 0 and 25 and leave no gap for Add.
            EXPECT_EQ(web::LayoutRect(*icons.Children()[i]).left, left);
            left += 25;
        }
        // The industry grant yields one icon on its own panel and adds none to the customer class
        // panel, so rights are looked up per field.
        EXPECT_EQ(d->Get("pnlEditSystemCodeIndustryClass").Children().size(), 1u);
        EXPECT_NE(d->Find("btnSystemCodeDeleteIndustryClass"), nullptr);
    }
    // Opened without a user code, the form shows all three icons, although the grants in the table
    // are for u1.
    auto admin = Open();
    EXPECT_EQ(admin->Get("pnlEditSystemCodeCustomerClass").Children().size(), 3u);
}

TEST_F(SystemCode, IconsAddEditAndDeleteTheCodesOfTheirField) {
    RunSql("insert into SystemCodeInfo (Type,Code,Name) values (2,'1','大客户'),(2,'2','小客户')");
    auto d = Open();
    // This reference is used across every dialog below: the combo is refilled in place, not
    // replaced.
    auto& combo = d->Get<web::ComboBox>("fldCustomerClass");
    EXPECT_EQ(combo.Items(), (web::StringList{"", "大客户", "小客户"}));

    d->Click("btnSystemCodeAddCustomerClass");
    ASSERT_EQ(d->TopForm()->Name(), "DialogSystemCodeInfo");
    EXPECT_EQ(d->TopForm()->Title(), "添加客户分类");
    // The field fixes the type, and the number is proposed as usual, so both are hidden. The
    // hidden edtID is still filled, as the next check shows.
    for (const char* hidden : {"lblCode", "edtID", "lblType", "cmbType"})
        EXPECT_FALSE(d->Get(hidden).Visible()) << hidden;
    EXPECT_EQ(d->Text("edtID"), "3");
    d->SetText("edtName", "中客户");
    d->Click("DialogSystemCodeInfo.btnOK");
    EXPECT_EQ(combo.Items(), (web::StringList{"", "大客户", "小客户", "中客户"}));
    // The empty entry is index 0, so the third code has index 3.
    EXPECT_EQ(combo.ItemIndex(), 3) << "the new code is selected";

    d->SelectIndex("fldCustomerClass", 1);
    d->Click("btnSystemCodeEditCustomerClass");
    EXPECT_EQ(d->TopForm()->Title(), "修改客户分类");
    EXPECT_EQ(d->Text("edtName"), "大客户");
    d->SetText("edtName", "特大客户");
    d->Click("DialogSystemCodeInfo.btnOK");
    EXPECT_EQ(combo.Items()[1], "特大客户");
    EXPECT_EQ(combo.ItemIndex(), 1) << "the edited code stays selected";

    d->SelectIndex("fldCustomerClass", 2);
    d->Click("btnSystemCodeDeleteCustomerClass");
    EXPECT_EQ(d->TopMessage().text, "确认要删除该客户分类吗？");
    EXPECT_EQ(d->TopMessage().kind, MessageKind::Confirm);
    d->AnswerMessage(ModalResult::No);
    // Answering No leaves the empty entry and the three codes.
    EXPECT_EQ(combo.Count(), 4);
    d->Click("btnSystemCodeDeleteCustomerClass");
    d->AnswerMessage(ModalResult::Yes);
    EXPECT_EQ(combo.Items(), (web::StringList{"", "特大客户", "中客户"}));
    // With its code gone, the combo falls back to the empty entry; the last icon clicks below
    // depend on that.
    EXPECT_EQ(combo.ItemIndex(), 0);
    // Deleting code 2 leaves a gap; the remaining codes keep their numbers.
    EXPECT_EQ(Sql("select Code from SystemCodeInfo where Type=2 order by Code"), "1\n3");
    EXPECT_EQ(Sql("select count(*) from UserLogs"), "0");

    // The empty entry is no code: editing or deleting it does nothing.
    d->Click("btnSystemCodeEditCustomerClass");
    d->Click("btnSystemCodeDeleteCustomerClass");
    EXPECT_EQ(d->TopForm()->Name(), "HostForm");
    EXPECT_TRUE(d->Messages().empty());
    EXPECT_EQ(combo.Count(), 3);

    // The same dialog opened by the code list shows code and type again.
    OpenCodeDialog(*d, 2);
    EXPECT_TRUE(d->Get("edtID").Visible());
    EXPECT_TRUE(d->Get("cmbType").Visible());
    EXPECT_EQ(d->TopForm()->Title(), "添加系统编码");
}

TEST_F(SystemCode, ARequiredCodeFieldStaysWithoutAnEmptyEntryAfterAnAdd) {
    // The field is made required before the form opens, so its combo starts without an empty
    // entry.
    RunSql("insert into SystemCodeInfo (Type,Code,Name) values (2,'1','大客户');"
           "update FieldDefines set IsNeed='1' where UpdateFieldName='CustomerClass'");
    auto d = Open();
    d->Click("btnSystemCodeAddCustomerClass");
    d->SetText("edtName", "小客户");
    d->Click("DialogSystemCodeInfo.btnOK");
    auto& combo = d->Get<web::ComboBox>("fldCustomerClass");
    EXPECT_EQ(combo.Items(), (web::StringList{"大客户", "小客户"}));
    // Without an empty entry the codes start at index 0, so the second code is at 1, where an
    // optional field would have it at 2.
    EXPECT_EQ(combo.ItemIndex(), 1);
}
