// The staff screen: departments and posts with their dialogs, the staff
// list filtered by them, the staff dialog with its rights editor, and what
// must never happen to the built-in administrator or to data that points at
// staff, departments and posts.
#include "tests/screens/staff/StaffFixture.h"


#include "fields/DialogSystemCodeInfo.h"
#include "session/SmsPassword.h"
#include "shell/MD5.h"
#include "staff/DialogAddDepartment.h"

#include <algorithm>

namespace tavrin::test {
namespace {

using web::ModalResult;

// Runs one department and one post through their whole life on one open screen. Each stage builds
// on the rows and list positions left by the one before, so steps cannot be moved freely.
TEST_F(StaffScreenTest, DepartmentsAndPostsAreAddedRenamedAndDeletedOnlyWhenUnused) {
    auto d = SignedIn();
    TFrameUserInfo& screen = Staff(*d);
    // The "全部" entry takes index 0, so real departments start at index 1.
    ASSERT_EQ(screen.lstDepartment->Items(), std::vector<std::string>{"全部"});

    // Adding: an empty name is refused, the name is kept trimmed.
    Click(*d, *screen.btnAddDepartment);
    ASSERT_EQ(TopName(*d), "DialogAddDepartment");
    EXPECT_EQ(d->TopForm()->Title(), "添加 - 部门");
    d->SetText("edtName", "   ");
    d->Click("btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{"部门名称不能为空！"});
    d->AnswerMessage();
    d->SetText("edtName", "  销售部 ");
    d->Click("btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(screen.lstDepartment->Items(), (std::vector<std::string>{"全部", "销售部"}));
    const std::string sales = Sql("select ID from DepartmentInfo where Name='销售部'");
    // The parentheses are empty for an added row, while the rename and delete rows further down
    // carry the ID there.
    EXPECT_EQ(Sql("select concat(FunctionCode, '|', Note) from UserLogs where Note like '%部门%'"), "8|添加部门 销售部()");

    // A second department by the same name (letter case does not count) is refused.
    AddDepartment("Support");
    Click(*d, *screen.btnAddDepartment);
    // "Support" went straight into the table, not through this dialog, so the refusal has to come
    // from the stored names.
    d->SetText("edtName", "SUPPORT");
    d->Click("btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{"部门已添加！"});
    d->AnswerMessage();
    d->Click("btnCancel");

    // Renaming: the own name again is fine, another's is not; "全部" is never edited.
    d->SelectIndex("lstDepartment", 0);
    Click(*d, *screen.btnEditDepartment);
    EXPECT_EQ(TopName(*d), "MainForm") << "全部 is no department";
    d->SelectIndex("lstDepartment", 1);
    Click(*d, *screen.btnEditDepartment);
    ASSERT_EQ(TopName(*d), "DialogAddDepartment");
    EXPECT_EQ(d->TopForm()->Title(), "修改 - 部门");
    EXPECT_EQ(d->Text("edtName"), "销售部");
    // This name belongs to the other row. Saving the row's own name afterwards succeeds, so the
    // duplicate check must leave out the row being edited.
    d->SetText("edtName", "support");
    d->Click("btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{"部门已添加！"});
    d->AnswerMessage();
    d->SetText("edtName", "销售部");
    d->Click("btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(screen.lstDepartment->ItemIndex(), 1) << "the renamed department stays chosen";
    // Saving an unchanged name still writes an audit row.
    EXPECT_EQ(Sql("select Note from UserLogs where Note like '修改部门%'"), "修改部门 销售部(" + sales + ")");

    // Posts: the same dialog twin, logged under the department function.
    Click(*d, *screen.btnAddPost);
    ASSERT_EQ(TopName(*d), "DialogAddPost");
    EXPECT_EQ(d->TopForm()->Title(), "添加 - 岗位");
    d->SetText("edtName", "");
    d->Click("btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{"岗位名称不能为空！"});
    d->AnswerMessage();
    d->SetText("edtName", "销售员");
    d->Click("btnOK");
    EXPECT_EQ(screen.lstPost->Items(), (std::vector<std::string>{"全部", "销售员"}));
    // No filter is needed, as this is the only post in the table.
    const std::string seller = Sql("select ID from PostInfo");
    EXPECT_EQ(Sql("select concat(FunctionCode, '|', Note) from UserLogs where Note like '%岗位%'"), "8|添加岗位 销售员()");

    // Staff (a departed one too) keep a department and a post in use.
    AddUser("s1", "销售一", "pw", 1, std::stoi(sales));
    RunSql("update UserInfo set PostId=" + seller + " where UserCode='s1'");
    // One department case and one post case run through the same steps. The table name also
    // decides which "choose one first" message is expected.
    struct Case {
        web::Control* list;
        web::Label* remove;
        const char* ask;
        const char* refused;
        const char* table;
    };
    for (const Case& c : {Case{screen.lstDepartment, screen.btnDeleteDepartment, "确认要删除部门“销售部”吗？",
                               TFrameUserInfo::kDepartmentHasStaff, "DepartmentInfo"},
                          Case{screen.lstPost, screen.btnDeletePost, "确认要删除岗位“销售员”吗？",
                               TFrameUserInfo::kPostHasStaff, "PostInfo"}}) {
        SCOPED_TRACE(c.table);
        // Index 0 is "全部", which cannot be deleted, so the click must ask for a choice and not for
        // a confirmation.
        d->SelectIndex(c.list->Name(), 0);
        Click(*d, *c.remove);
        EXPECT_EQ(d->TopMessage().text, std::string(c.table) == "PostInfo" ? TFrameUserInfo::kDeletePostFirst
                                                                          : TFrameUserInfo::kDeleteDepartmentFirst);
        d->AnswerMessage();
        d->SelectIndex(c.list->Name(), std::string(c.table) == "PostInfo" ? 1 : 1);
        Click(*d, *c.remove);
        EXPECT_EQ(d->TopMessage().text, c.ask);
        // The question comes first and the staff check only after Yes, so the refusal appears as a
        // second message.
        d->AnswerMessage(ModalResult::Yes);
        EXPECT_EQ(d->TopMessage().text, c.refused);
        d->AnswerMessage();
        // Each table holds just one of the two names, so the same query serves both cases, and 1
        // means the row survived.
        EXPECT_EQ(Sql(std::string("select count(*) from ") + c.table + " where Name in ('销售部','销售员')"), "1");
    }
    // Without staff they go, with an audit row each.
    RunSql("update UserInfo set DepartmentId=0, PostId=0 where UserCode='s1'");
    d->SelectIndex("lstPost", 1);
    Click(*d, *screen.btnDeletePost);
    d->AnswerMessage(ModalResult::Yes);
    EXPECT_EQ(screen.lstPost->Items(), std::vector<std::string>{"全部"});
    d->SelectIndex("lstDepartment", 1);
    Click(*d, *screen.btnDeleteDepartment);
    d->AnswerMessage(ModalResult::Yes);
    EXPECT_EQ(screen.lstDepartment->Items(), (std::vector<std::string>{"全部", "Support"}));
    // Ordering by ID gives the order of writing: the post was deleted before the department.
    EXPECT_EQ(Rows("select Note from UserLogs where Note like '删除%' order by ID"),
              (std::vector<std::string>{"删除岗位 销售员(" + seller + ")", "删除部门 销售部(" + sales + ")"}));
}

// Two departments, two posts and one departed member are enough to tell each filter from the other
// and from their combination. The rows are all in place before the second sign-in, so the screen
// is built from finished data.
TEST_F(StaffScreenTest, TheStaffListFollowsDepartmentPostAndDepartedChoice) {
    SignedIn().reset();
    const std::string a = AddDepartment("A部"), b = AddDepartment("B部");
    const std::string p1 = AddPost("经理"), p2 = AddPost("销售");
    AddUser("a1", "甲一", "pw", 0, std::stoi(a));
    AddUser("a2", "甲二", "pw", 0, std::stoi(a));
    AddUser("b1", "乙一", "pw", 0, std::stoi(b));
    AddUser("gone", "离开", "pw", 1, std::stoi(a));
    // After these updates a1 and b1 share the first post across departments, while a2 alone has
    // the second.
    RunSql("update UserInfo set PostId=" + p1 + " where UserCode in ('a1','b1')");
    RunSql("update UserInfo set PostId=" + p2 + " where UserCode='a2'");
    auto d = SignedIn();
    TFrameUserInfo& screen = Staff(*d);
    TFrameFunctionTemplate& list = *screen.FrameUserList;
    // Sorting makes the checks independent of the list's order. The lambda reads the list again at
    // each call, so it sees the latest filter result.
    auto codes = [&] {
        std::vector<std::string> c = Column(list, "UserCode");
        std::sort(c.begin(), c.end());
        return c;
    };
    EXPECT_EQ(codes(), (std::vector<std::string>{"a1", "a2", "b1"})) << "never admin, no departed staff";
    struct Case {
        int department, post;
        std::vector<std::string> shown;
    };
    // The values are list indexes, with 0 for no filter, and the two filters must both match.
    // Department 1 with post 1 leaves only a1; department 2 with post 2 leaves nobody, as b1 has
    // the other post. The last case returns to 0/0, because the check of departed staff below
    // expects an unfiltered list.
    for (const Case& c : {Case{1, 0, {"a1", "a2"}}, Case{1, 1, {"a1"}}, Case{0, 1, {"a1", "b1"}}, Case{2, 2, {}},
                          Case{0, 0, {"a1", "a2", "b1"}}}) {
        d->SelectIndex("lstDepartment", c.department);
        d->SelectIndex("lstPost", c.post);
        EXPECT_EQ(codes(), c.shown) << c.department << "/" << c.post;
    }
    // Departed staff show on request, in red.
    d->SetChecked("FrameUserList.FrameFilterUserInfo.chkDeleted", true);
    EXPECT_EQ(codes(), (std::vector<std::string>{"a1", "a2", "b1", "gone"}));
    bool red = false;
    // Grid rows are keyed by the record's ID, so the departed member is found by key and not by
    // position.
    for (auto& row : list.UniDBGrid1->ShownRows()) red = red || (row.key == UserId("gone") && row.color == "#ff0000");
    EXPECT_TRUE(red);
}

// Follows one staff member from refused entries through creation, a change of login name and a new
// password to departure. The later stages need the row, rights and password the earlier ones
// stored.
TEST_F(StaffScreenTest, AddingAndEditingStaffWithRights) {
    auto d = SignedIn();
    const std::string sales = AddDepartment("销售部");
    const std::string post = AddPost("销售员");
    TFrameUserInfo& screen = Staff(*d);
    d->Click("FrameUserList.btnAdd");
    ASSERT_EQ(TopName(*d), "DialogUserInfo");
    EXPECT_EQ(d->TopForm()->Title(), "添加员工信息");
    // A new member must be given a password, so there is no option to leave it alone.
    EXPECT_FALSE(d->Get("chkModifyUserPass").Visible());
    // The catalogue's own ticks for a new staff member.
    auto& dialog = d->Get<TDialogUserInfo>("DialogUserInfo");
    int ticked = 0;
    for (int r = 0; r < dialog.ClientDataSet1.RecordCount(); ++r) ticked += dialog.ClientDataSet1.Cell(r, "Checked").AsInt(0);
    // The administrator may grant anything, so no default is held back here. An editor with fewer
    // rights would start with fewer ticks.
    EXPECT_EQ(std::to_string(ticked), Sql("select sum(Checked) from FunctionActionInfo"));

    // The checks, in their order, each refusing and keeping the dialog.
    struct Case {
        std::string code, name, pass, confirm;
        std::set<std::string> rights;
        std::string message;
    };
    // Bob is inserted while the dialog is already open, so the duplicate check can only catch him
    // by looking at the table after that.
    AddUser("Bob", "鲍勃", "pw");
    const std::set<std::string> salesRights{"1:1000", "1:1001"};
    // Each row has a single fault, so its message can come only from the check it is meant for. "
    // ADMIN " and "bob " show that spaces around a login name and its letter case do not get past
    // the checks.
    for (const Case& c : std::vector<Case>{
             {"admin", "管理", "x", "x", salesRights, TDialogUserInfo::kCodeNotAllowed},
             {" ADMIN ", "管理", "x", "x", salesRights, TDialogUserInfo::kCodeNotAllowed},
             {"  ", "张三", "x", "x", salesRights, TDialogUserInfo::kIncomplete},
             {"zs", " ", "x", "x", salesRights, TDialogUserInfo::kIncomplete},
             {"zs", "张三", "", "", salesRights, TDialogUserInfo::kIncomplete},
             {"zs", "张三", "x", "y", salesRights, TDialogUserInfo::kConfirmMismatch},
             {"zs", "张三", "x", "x", {}, TDialogUserInfo::kNoRights},
             {"bob ", "张三", "x", "x", salesRights, TDialogUserInfo::kCodeUsed},
         }) {
        SCOPED_TRACE(c.code + "/" + c.message);
        // The dialog stays open between cases, so every field is set again to keep one case's
        // fault from leaking into the next.
        d->SetText("edtUserCode", c.code);
        d->SetText("edtRealName", c.name);
        d->SetText("edtUserPass", c.pass);
        d->SetText("edtUserPassConfirm", c.confirm);
        TickRights(*d, c.rights);
        d->Click("btnOK");
        EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{c.message});
        d->AnswerMessage();
        EXPECT_EQ(TopName(*d), "DialogUserInfo");
    }
    // The two are admin and Bob: none of the refused saves left a row behind.
    EXPECT_EQ(Sql("select count(*) from UserInfo"), "2");

    d->SetText("edtUserCode", " zs ");
    d->SetText("edtRealName", "张三");
    d->SetText("edtUserPass", "初始Pw1");
    d->SetText("edtUserPassConfirm", "初始Pw1");
    // Index 0 is already the first department here, unlike the screen's list, where 0 means "全部".
    d->SelectIndex("cmbDepartment", 0);
    d->SelectIndex("cmbPost", 0);
    d->SetChecked("optSexGirl", true);
    // Quotes and markup in one value: it must reach the database unchanged, without breaking the
    // SQL.
    d->SetText("edtMobileNumber", "O'B\"<b>1");
    TickRights(*d, salesRights);
    d->Click("btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    // All columns are compared as one string. MySQL's concat_ws skips NULLs, so a column left NULL
    // would shorten the result and fail the check. The expected values show the login name
    // trimmed, the password stored as its MD5 digest, and Sex 2 for the ticked button.
    EXPECT_EQ(Sql("select concat_ws('|', UserCode, RealName, UserPass, DepartmentId, PostId, Sex, Deleted, CreateUserCode) "
                  "from UserInfo where RealName='张三'"),
              "zs|张三|" + TMD5::MD5("初始Pw1") + "|" + sales + "|" + post + "|2|0|admin");
    EXPECT_EQ(Sql("select MobileNumber from UserInfo where UserCode='zs'"), "O'B\"<b>1");
    EXPECT_EQ(RightsOf("zs"), (std::vector<std::string>{"1:1000", "1:1001"}));
    // Staff entries name the login in parentheses, where department entries have the ID.
    EXPECT_EQ(Sql("select concat(FunctionCode, '|', Note) from UserLogs where Note like '添加用户%'"), "7|添加用户 张三(zs)");
    EXPECT_TRUE(CanSignIn("zs", "初始Pw1"));
    EXPECT_EQ(Column(*screen.FrameUserList, "UserCode"), (std::vector<std::string>{"Bob", "zs"}));

    // Edit: the password stays unless 修改 is ticked; a new login name takes
    // the rights and the customers along.
    const std::string zs = UserId("zs");
    const std::string customer = AddCustomer("客户甲", "zs");
    // Both owner columns are set to the old login, so the check after the rename covers each of
    // them.
    RunSql("update CustomerInfo set FromUserCode='zs' where ID=" + customer);
    d->GridLink("FrameUserList.UniDBGrid1", "ModifyRecord", "ID=" + zs);
    ASSERT_EQ(TopName(*d), "DialogUserInfo");
    EXPECT_EQ(d->TopForm()->Title(), "修改员工信息");
    EXPECT_EQ(d->Text("edtUserCode"), "zs");
    EXPECT_EQ(d->Text("edtUserPass"), "") << "no password goes back to the browser";
    // The password fields open only once the change box is ticked, as the later edit shows.
    EXPECT_FALSE(d->Get("edtUserPass").Enabled());
    EXPECT_TRUE(d->Get<web::RadioButton>("optSexGirl").Checked());
    d->SetText("edtUserCode", "zhangsan");
    // The rename and a change of rights go into one save: 1:1001 is dropped and 4:1000 added.
    TickRights(*d, {"1:1000", "4:1000"});
    d->Click("btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(Sql("select concat_ws('|', UserCode, UserPass) from UserInfo where ID=" + zs),
              "zhangsan|" + TMD5::MD5("初始Pw1"));
    // Rights are stored by login name, so rows left under the old one would pass to whoever is
    // given that name next.
    EXPECT_EQ(RightsOf("zs"), std::vector<std::string>{});
    EXPECT_EQ(RightsOf("zhangsan"), (std::vector<std::string>{"1:1000", "4:1000"}));
    EXPECT_EQ(Sql("select concat(UserCode, '|', FromUserCode) from CustomerInfo where ID=" + customer), "zhangsan|zhangsan");
    EXPECT_EQ(Sql("select Note from UserLogs where Note like '修改用户%'"), "修改用户 张三(zhangsan)");

    // A new password, and leaving.
    d->GridLink("FrameUserList.UniDBGrid1", "ModifyRecord", "ID=" + zs);
    d->SetChecked("chkModifyUserPass", true);
    EXPECT_TRUE(d->Get("edtUserPass").Enabled());
    // The box is ticked but both fields are still empty, so the save must be refused rather than
    // clear the password.
    d->Click("btnOK");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{TDialogUserInfo::kIncomplete}) << "never an empty password";
    d->AnswerMessage();
    d->SetText("edtUserPass", "新Pw2");
    d->SetText("edtUserPassConfirm", "新Pw2");
    // The new password and the departure are saved together, so the refused sign-in below is made
    // with the correct password.
    d->SetChecked("chkDeleted", true);
    d->Click("btnOK");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_FALSE(CanSignIn("zhangsan", "新Pw2")) << "departed staff do not sign in";
    // The mark is removed directly in the table so that the next two checks depend on the password
    // alone. Otherwise the old password would be refused merely because the member had left.
    RunSql("update UserInfo set Deleted=0 where ID=" + zs);
    EXPECT_TRUE(CanSignIn("zhangsan", "新Pw2"));
    EXPECT_FALSE(CanSignIn("zhangsan", "初始Pw1"));
}

// Tries the row link first, one member at a time, and then a batch through the ticks. The refusals
// come before the one deletion that succeeds.
TEST_F(StaffScreenTest, StaffDeletionSparesOneselfAdminAndOwnersOfCustomers) {
    SignedIn().reset();
    AddUser("boss", "主管", "pw");
    GrantAll("boss", funcUser);
    AddUser("keeper", "有客户", "pw");
    AddUser("idle", "无客户", "pw");
    // Gives the member a right, so that the deletion has something to remove besides the staff
    // row.
    Grant("idle", funcCustomer, "1000");
    AddCustomer("客户甲", "keeper");
    auto d = SignedIn("boss", "pw");
    TFrameFunctionTemplate& list = *Staff(*d).FrameUserList;
    // The three are boss, keeper and idle; admin is not counted.
    ASSERT_EQ(list.RecordCount(), 3);
    struct Case {
        std::string user;
        std::string refused;  // "" deletes
    };
    for (const Case& c : {Case{"boss", "不能删除自己！"},
                          Case{"keeper", "员工“有客户”名下还有客户，不能删除！\r\n请先把客户分配给其他员工。"},
                          Case{"idle", ""}}) {
        SCOPED_TRACE(c.user);
        d->GridLink("FrameUserList.UniDBGrid1", "DeleteRecord", "ID=" + UserId(c.user));
        // Yes is answered in each case, since the reason for a refusal is shown only after the
        // confirmation.
        d->AnswerMessage(ModalResult::Yes);
        if (!c.refused.empty()) {
            EXPECT_EQ(d->TopMessage().text, c.refused);
            d->AnswerMessage();
            EXPECT_NE(UserId(c.user), "");
        } else {
            // An empty ID means that the row is gone.
            EXPECT_EQ(UserId(c.user), "");
            EXPECT_EQ(RightsOf(c.user), std::vector<std::string>{});
            EXPECT_EQ(Sql("select Note from UserLogs where Note like '删除员工%'"), "删除员工 无客户(idle)");
        }
    }
    // A batch with one refused row deletes nothing.
    AddUser("idle2", "无客户二", "pw");
    // The new row was written behind the screen's back, so the list must reload before it can be
    // ticked.
    d->Click("FrameUserList.btnRefresh");
    // On its own idle2 could be deleted, so its survival shows that the refusal of boss stopped
    // the whole batch.
    d->GridTick("FrameUserList.UniDBGrid1", {UserId("idle2"), UserId("boss")});
    d->Click("FrameUserList.btnDelete");
    // Ticked rows are confirmed in a dialog of their own, not with the Yes of a message box as for
    // a single row.
    d->Click("DialogConfirmDelete.btnOK");
    EXPECT_EQ(d->TopMessage().text, "不能删除自己！");
    d->AnswerMessage();
    EXPECT_NE(UserId("idle2"), "");
    // The administrator is never listed, so never edited or deleted here.
    EXPECT_EQ(Sql("select count(*) from UserInfo where UserCode='admin'"), "1");
    for (auto& code : Column(list, "UserCode")) EXPECT_NE(code, "admin");
    // Sends the link for a row the grid does not show. The main form staying on top means that no
    // dialog opened.
    d->GridLink("FrameUserList.UniDBGrid1", "ModifyRecord", "ID=" + UserId("admin"));
    EXPECT_EQ(TopName(*d), "MainForm");
}

// The lead may view, add and edit staff but lacks action 1901, so his view is narrowed to his own
// department. The second half takes a right away between opening the dialog and saving.
TEST_F(StaffScreenTest, RightsCountAtTheNextWriteAndScopeTheStaffScreen) {
    SignedIn().reset();
    const std::string a = AddDepartment("A部"), b = AddDepartment("B部");
    AddUser("lead", "组长", "pw", 0, std::stoi(a));
    for (const char* action : {"1000", "1001", "1002"}) Grant("lead", funcUser, action);
    Grant("lead", funcUser, "1900");
    AddUser("a2", "甲二", "pw", 0, std::stoi(a));
    Grant("a2", funcCustomer, "1000");
    AddUser("b1", "乙一", "pw", 0, std::stoi(b));
    auto d = SignedIn("lead", "pw");
    TFrameUserInfo& screen = Staff(*d);
    // Without the all-data right: his department only, no "全部", no department icons.
    EXPECT_EQ(screen.lstDepartment->Items(), std::vector<std::string>{"A部"});
    EXPECT_FALSE(screen.btnAddDepartment->Visible());
    std::vector<std::string> codes = Column(*screen.FrameUserList, "UserCode");
    std::sort(codes.begin(), codes.end());
    // b1 is missing because he belongs to the other department.
    EXPECT_EQ(codes, (std::vector<std::string>{"a2", "lead"}));
    d->GridLink("FrameUserList.UniDBGrid1", "ModifyRecord", "ID=" + UserId("a2"));
    ASSERT_EQ(TopName(*d), "DialogUserInfo");
    // The dialog's choice is narrowed in the same way as the screen's list, so it offers no other
    // department to move someone to.
    EXPECT_EQ(d->Get<web::ComboBox>("cmbDepartment").Items(), std::vector<std::string>{"A部"});
    TickRights(*d, {"1:1000", "1:1001"});
    // The edit right is taken away while the dialog is open: nothing is written.
    RunSql("delete from UserFunctionActionInfo where UserCode='lead' and ActionCode='1002'");
    d->Click("btnOK");
    // The lead does not hold 1:1001 either, yet the message is about the missing edit right, so
    // that check comes before the one on granted rights.
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{kNoRightText});
    d->AnswerMessage();
    // The stored rights are still those from the setup, without the newly ticked 1:1001.
    EXPECT_EQ(RightsOf("a2"), std::vector<std::string>{"1:1000"});
}

// Edits and deletes an SMS account from inside the staff dialog, following its password both in
// the answers to the browser and in the table.
TEST_F(StaffScreenTest, SmsAccountsKeepTheirPasswordOutOfTheBrowser) {
    SignedIn().reset();
    // Both passwords start as plain text, so the saves below can show which rows were encrypted
    // and which were left alone.
    RunSql("insert into SystemCodeInfo (Type, Code, Name, Note) values (5, '1', 'acct1', 'secret-1'), (5, '2', 'acct2', 'secret-2')");
    AddUser("u1", "一", "pw");
    AddUser("u2", "二", "pw");
    // There is no condition on purpose of the later check: every user, admin included, points at
    // acct2, not only the one being edited.
    RunSql("update UserInfo set SmsAccount='acct2'");
    auto d = SignedIn();
    Staff(*d);
    d->GridLink("FrameUserList.UniDBGrid1", "ModifyRecord", "ID=" + UserId("u1"));
    ASSERT_EQ(TopName(*d), "DialogUserInfo");
    EXPECT_EQ(d->Text("cmbSmsAccount"), "acct2");
    d->Click("btnEditSmsAccount");
    ASSERT_EQ(TopName(*d), "DialogSystemCodeInfo");
    EXPECT_EQ(d->TopForm()->Title(), "修改短信帐户密码");
    EXPECT_EQ(d->Text("edtNote"), "") << "the stored password is never sent";
    // Searches the whole answer, since an empty field alone would not show that the password is
    // absent from the rest of it.
    EXPECT_EQ(d->LastAnswer().find("secret-2"), std::string::npos);
    d->Click("btnOK");
    // Left empty, it stays; a password stored before encryption is encrypted at this save.
    const std::string kept = Sql("select Note from SystemCodeInfo where Type=5 and Code='2'");
    EXPECT_TRUE(IsProtectedSmsPassword(kept)) << kept;
    // Recovering the original text shows that the empty field did not replace the password.
    EXPECT_EQ(RecoverSmsPassword(kept), "secret-2");
    d->Click("btnEditSmsAccount");
    d->SetText("edtNote", "secret-3");
    d->Click("btnOK");
    const std::string changed = Sql("select Note from SystemCodeInfo where Type=5 and Code='2'");
    // Looks for the part common to the old and new passwords, so neither may appear in readable
    // form.
    EXPECT_EQ(changed.find("secret"), std::string::npos) << "stored encrypted";
    EXPECT_EQ(RecoverSmsPassword(changed), "secret-3");
    EXPECT_EQ(Sql("select Note from SystemCodeInfo where Type=5 and Code='1'"), "secret-1") << "only saved accounts change";

    d->Click("btnDeleteSmsAccount");
    EXPECT_EQ(d->TopMessage().text, "确认要删除当前短信帐号吗？");
    d->AnswerMessage(ModalResult::Yes);
    EXPECT_EQ(d->Get<web::ComboBox>("cmbSmsAccount").Items(), (std::vector<std::string>{"", "acct1"}));
    // The staff dialog has not been saved, so the deletion itself must have cleared the account
    // from every user.
    EXPECT_EQ(Sql("select count(*) from UserInfo where SmsAccount<>''"), "0") << "nobody keeps a deleted account";
}

}  // namespace
}  // namespace tavrin::test
