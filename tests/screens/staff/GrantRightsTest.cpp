// Granting rights in the staff dialog: nobody hands out a right he does not
// hold, nobody changes his own rights, and the check holds where the rights
// are written, whatever the dialog's grid was made to show.
#include "tests/screens/staff/StaffFixture.h"

#include "staff/Grants.h"

namespace tavrin::test {
namespace {

class GrantRightsTest : public StaffScreenTest {
protected:
    // "editor" may edit staff (all data) and holds two customer rights;
    // "target" holds a right the editor does not.
    void SetUp() override {
        StaffScreenTest::SetUp();
        SignedIn().reset();
        const int department = std::stoi(AddDepartment("销售部"));
        AddUser("editor", "编辑", "pw", 0, department);
        for (const char* action : {"1000", "1001", "1002", "1901"}) Grant("editor", funcUser, action);
        for (const char* action : {"1000", "1001"}) Grant("editor", funcCustomer, action);
        AddUser("target", "目标", "pw", 0, department);
        Grant("target", funcFlowup, "1000");
    }
    // Opens the staff dialog on `code`'s row.
    static TDialogUserInfo& Edit(web::TestDriver& d, const std::string& code) {
        Staff(d);
        d.GridLink("FrameUserList.UniDBGrid1", "ModifyRecord", "ID=" + UserId(code));
        return d.Get<TDialogUserInfo>("DialogUserInfo");
    }
    // Sets the ticks in the dialog's data directly, as a forged request or
    // a slip of the grid would leave them.
    static void ForceRights(TDialogUserInfo& dialog, const std::set<std::string>& pairs) {
        sql::DataSet& rights = dialog.ClientDataSet1;
        for (int r = 0; r < rights.RecordCount(); ++r) {
            const std::string pair = rights.Cell(r, "FunctionCode").AsString() + ":" + rights.Cell(r, "ActionCode").AsString();
            rights.SetCell(r, rights.FieldIndex("Checked"), sql::Value(int64_t{pairs.count(pair) ? 1 : 0}));
        }
    }
};

TEST_F(GrantRightsTest, OthersGetOnlyRightsTheEditorHoldsOrTheyHadAlready) {
    auto d = SignedIn("editor", "pw");
    struct Case {
        std::set<std::string> ticks;
        std::string refusal;              // "" saves
        std::vector<std::string> stored;  // her rights afterwards
    };
    const std::string allData = GrantRefusalText("客户管理", "查看全部数据");
    for (const Case& c : std::vector<Case>{
             {{"4:1000", "1:1000"}, "", {"1:1000", "4:1000"}},                     // his own right, and hers kept
             {{"4:1000", "1:1901"}, allData, {"1:1000", "4:1000"}},                // all customers' data: not his
             {{"1:1000", "7:1003"}, GrantRefusalText("员工管理", "删除"), {"1:1000", "4:1000"}},
             {{"1:1001"}, "", {"1:1001"}},                                         // hers may also go
         }) {
        SCOPED_TRACE(c.refusal);
        Edit(*d, "target");
        TickRights(*d, c.ticks);
        d->Click("btnOK");
        if (c.refusal.empty()) {
            EXPECT_EQ(TopName(*d), "MainForm");
        } else {
            EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{c.refusal});
            d->AnswerMessage();
            EXPECT_EQ(TopName(*d), "DialogUserInfo");
            d->Click("btnCancel");
        }
        EXPECT_EQ(RightsOf("target"), c.stored);
    }
    // Whatever the grid was made to hold, the write refuses.
    ForceRights(Edit(*d, "target"), {"1:1000", "1:1901", "7:1901"});
    d->Click("btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{allData});
    d->AnswerMessage();
    EXPECT_EQ(RightsOf("target"), std::vector<std::string>{"1:1001"});
}

// The reported case: a staff editor opens his own row, ticks everything and saves.
TEST_F(GrantRightsTest, NobodyChangesHisOwnRights) {
    auto d = SignedIn("editor", "pw");
    const std::vector<std::string> mine = RightsOf("editor");
    TDialogUserInfo& dialog = Edit(*d, "editor");
    EXPECT_FALSE(dialog.UniDBGrid1->Enabled()) << "his own rights are shown, not offered";
    ForceRights(dialog, {"1:1000", "1:1001", "1:1901", "7:1000", "7:1001", "7:1002", "7:1003", "7:1901"});
    d->Click("btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{kOwnRightsText});
    d->AnswerMessage();
    EXPECT_EQ(RightsOf("editor"), mine);
    // Dropping one of his own is a change too; his other data still saves.
    ForceRights(dialog, {"1:1000", "7:1000", "7:1001", "7:1002", "7:1901"});
    d->Click("btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{kOwnRightsText});
    d->AnswerMessage();
    ForceRights(dialog, {"1:1000", "1:1001", "7:1000", "7:1001", "7:1002", "7:1901"});
    d->SetText("edtQQ", "12345");
    d->Click("btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(Sql("select QQ from UserInfo where UserCode='editor'"), "12345");
    EXPECT_EQ(RightsOf("editor"), mine);
}

// A new staff member starts with the default ticks the editor may grant;
// "admin" grants anything.
TEST_F(GrantRightsTest, NewStaffStartWithGrantableDefaultsAndAdminGrantsAll) {
    auto d = SignedIn("editor", "pw");
    Staff(*d);
    d->Click("FrameUserList.btnAdd");
    auto& dialog = d->Get<TDialogUserInfo>("DialogUserInfo");
    std::vector<std::string> ticked;
    for (int r = 0; r < dialog.ClientDataSet1.RecordCount(); ++r)
        if (dialog.ClientDataSet1.Cell(r, "Checked").AsInt(0) == 1)
            ticked.push_back(dialog.ClientDataSet1.Cell(r, "FunctionCode").AsString() + ":" +
                             dialog.ClientDataSet1.Cell(r, "ActionCode").AsString());
    EXPECT_EQ(ticked, (std::vector<std::string>{"1:1000", "1:1001"})) << "of the defaults, only what he holds";
    d->SetText("edtUserCode", "new1");
    d->SetText("edtRealName", "新人");
    d->SetText("edtUserPass", "pw");
    d->SetText("edtUserPassConfirm", "pw");
    d->Click("btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(RightsOf("new1"), (std::vector<std::string>{"1:1000", "1:1001"}));

    auto admin = SignedIn();
    Edit(*admin, "target");
    TickRights(*admin, {"1:1901", "7:1003", "17:1003"});
    admin->Click("btnOK");
    ASSERT_EQ(TopName(*admin), "MainForm");
    EXPECT_EQ(RightsOf("target"), (std::vector<std::string>{"1:1901", "7:1003", "17:1003"}));
}

}  // namespace
}  // namespace tavrin::test
