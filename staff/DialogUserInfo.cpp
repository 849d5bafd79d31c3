/*
 * Adds or edits one staff member: his data, custom fields, SMS account and the rights ticked in a
 * grid. The choice lists and the rights catalogue are read at creation; Prepare sets key_, and
 * each showing fills the controls from the row with that ID or, without a key, from defaults.
 * OnAccept checks the input and the user's own right, then Save writes staff row, grants and log
 * entry in one transaction. The flags readFailed_ and loaded_ carry the outcome of the reading to
 * OnAccept, which refuses to save over data that was not read.
 */
#include "staff/DialogUserInfo.h"

#include "platform/base/Text.h"
#include "platform/web/Layout.h"

#include "fields/DialogSystemCodeInfo.h"
#include "fields/UnitCustomFields.h"
#include "fields/UnitSystemCode.h"
#include "platform/base/DateTime.h"
#include "platform/base/ServerLog.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "session/DbFailure.h"
#include "session/Helpers.h"
#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "session/SystemCodes.h"
#include "shell/LoginTokens.h"
#include "shell/MD5.h"
#include "staff/Grants.h"
#include "staff/StaffText.h"

#include <algorithm>

namespace tavrin {
namespace {

using web::MessageKind;
using web::ModalResult;

constexpr const char* kEmptyDate = "1899-12-30";

// The rights catalogue, grouped by function in the function's numeric order.
const char* const kCatalogueSql =
    "select FunctionActionInfo.ID,FunctionInfo.FunctionName,FunctionInfo.FunctionCode,ActionInfo.ActionName,"
    "ActionInfo.ActionCode,FunctionActionInfo.Checked,\n"
    "cast(FunctionActionInfo.FunctionCode as signed) as FunctionCodeSort \n"
    "from FunctionActionInfo \n"
    "LEFT OUTER JOIN functioninfo ON functioninfo.FunctionCode=FunctionActionInfo.FunctionCode\n"
    "LEFT OUTER JOIN actioninfo ON actioninfo.ActionCode=FunctionActionInfo.ActionCode\n"
    "order by cast(FunctionActionInfo.FunctionCode as signed),FunctionActionInfo.ActionCode";

// Columns that name a staff member as the owner of a record: they follow a
// change of his login name, so that nothing points at a name that is gone.
// (Audit columns and the activity log keep the name of their time.)
constexpr const char* kOwnerColumns[][2] = {
    {"CustomerInfo", "UserCode"}, {"CustomerInfo", "FromUserCode"}, {"Articles", "UserCode"},
    {"ArticleComments", "UserCode"}, {"SmsRecords", "UserCode"},
};

// Turns a stored date into what the date picker shows. The time part is cut off, so "2024-03-05
// 00:00:00" becomes "2024-03-05"; an empty value or one that counts as an empty date leaves the
// picker blank.
std::string DateOrEmpty(const std::string& value) {
    return value.empty() || IsEmptyDateText(value) ? std::string() : value.substr(0, 10);
}
// The way back for saving: a blank picker is stored as the fixed day kEmptyDate, not as an empty
// string.
std::string DateOrZeroDay(const std::string& value) { return value.empty() ? std::string(kEmptyDate) : value; }

// The entry carrying `value`, -1 when none.
int IndexOfValue(const web::ComboBox& combo, int64_t value) {
    // The first match wins. The -1 for a missing value leaves the box unselected, which OnAccept
    // refuses for the department and Save stores as 0 for the post.
    for (int i = 0; i < combo.Count(); ++i)
        if (combo.ItemValue(i) == value) return i;
    return -1;
}

constexpr int kRowHeight = 26;

// A label and its control in the next two cells of `parent`'s rows; `width`
// keeps the control narrower than its column.
template <class C>
C* Row(web::Control& parent, const std::string& name, const char* caption, int width = 0) {
    // The first three letters of the control's name are a prefix that gives way to "lbl": "edtQQ"
    // gets the label "lblQQ". A name must therefore have at least three characters, or substr
    // throws.
    auto* label = parent.Add<web::Label>("lbl" + name.substr(3), caption);
    label->SetStyle("line-height:26px;white-space:nowrap;");
    web::SetCell(*label, {});
    auto* control = parent.Add<C>(name);
    control->SetHeight(kRowHeight);
    if (width > 0) control->SetWidth(width);
    web::SetCell(*control, {});
    return control;
}

// A cell of `parent` holding a few controls side by side.
web::Panel* Group(web::Control& parent, const std::string& name, std::vector<int> columns) {
    // The panel takes a single cell of the outer grid and lays out its own children with an inner
    // grid, so several small controls do not disturb the pairs of label and field.
    auto* group = parent.Add<web::Panel>(name);
    group->SetBorder(false);
    group->SetHeight(kRowHeight);
    web::SetCell(*group, {});
    web::SetGridLayout(*group, {.columns = std::move(columns), .columnGap = 2, .rowGap = 0, .reflow = false});
    return group;
}

}  // namespace

// Builds the controls in the order they appear, since most cells are given without a position.
// Both queries run on the session's one connection. UniFormCreate has to come last: it fills combo
// boxes, hides icons and hands sbCustom on, so all of these must exist by then.
TDialogUserInfo::TDialogUserInfo(web::Session& session)
    : RecordDialog(session, "DialogUserInfo",
                   {.title = "员工信息", .clientWidth = 608, .rows = {.columns = {0}, .columnGap = 0, .rowGap = 0}}),
      UniQuery1(UniMainModule()->UniConnection1),
      UniQuery2(UniMainModule()->UniConnection1) {
    btnOK->SetDefault(true);  // Enter saves

    UniPageControl1 = AddCell<web::PageControl>({}, "UniPageControl1");
    // The pages get the height that the footer leaves over from kClientHeight, and the client size
    // is set to that same constant below; change the height there and both follow.
    UniPageControl1->SetHeight(kClientHeight - FooterHeight());
    TabSheetBase = UniPageControl1->AddPage("基本信息", "TabSheetBase");
    TabSheetCustom = UniPageControl1->AddPage("自定义", "TabSheetCustom");
    UniPageControl1->SetActivePageIndex(0);
    SetClientSize(608, kClientHeight);

    // Two label + field pairs a row.
    web::Control& base = *TabSheetBase;
    web::SetGridLayout(base, {.columns = {70, 228, 70, 170}, .columnGap = 2, .rowGap = 6, .padding = {12, 12, 12, 8}});
    edtUserCode = Row<web::Edit>(base, "edtUserCode", "用户名：", 170);
    edtUserCode->SetMaxLength(40);
    edtRealName = Row<web::Edit>(base, "edtRealName", "姓名：");
    edtRealName->SetMaxLength(20);
    auto* lblUserPass = base.Add<web::Label>("lblUserPass", "密码：");
    lblUserPass->SetStyle("line-height:26px;white-space:nowrap;");
    web::SetCell(*lblUserPass, {});
    web::Panel* pass = Group(base, "pnlUserPass", {120, 60});
    edtUserPass = pass->Add<web::Edit>("edtUserPass");
    edtUserPass->SetPassword(true);
    chkModifyUserPass = pass->Add<web::CheckBox>("chkModifyUserPass", "修改");
    // The tick decides whether the two password boxes can be typed in, and later whether OnAccept
    // and Save look at them at all.
    chkModifyUserPass->OnChange.Connect([this] { chkModifyUserPassClick(); });
    edtUserPassConfirm = Row<web::Edit>(base, "edtUserPassConfirm", "确认密码：");
    edtUserPassConfirm->SetPassword(true);
    cmbDepartment = Row<web::ComboBox>(base, "cmbDepartment", "部门：", 170);
    cmbPost = Row<web::ComboBox>(base, "cmbPost", "岗位：");
    auto* lblSex = base.Add<web::Label>("lblSex", "性别：");
    lblSex->SetStyle("line-height:26px;white-space:nowrap;");
    web::SetCell(*lblSex, {});
    web::Panel* sex = Group(base, "pnlSex", {50, 50});
    optSexBoy = sex->Add<web::RadioButton>("optSexBoy", "男", "Sex");
    optSexGirl = sex->Add<web::RadioButton>("optSexGirl", "女", "Sex");
    dtBirthday = Row<web::DatePicker>(base, "dtBirthday", "生日：");
    edtMobileNumber = Row<web::Edit>(base, "edtMobileNumber", "手机：", 170);
    edtMobileNumber->SetMaxLength(40);
    edtQQ = Row<web::Edit>(base, "edtQQ", "QQ：");
    edtQQ->SetMaxLength(40);
    edtEmail = Row<web::Edit>(base, "edtEmail", "公司邮箱：", 170);
    edtEmail->SetMaxLength(100);
    dtInDate = Row<web::DatePicker>(base, "dtInDate", "入职日期：");
    dtOutDate = Row<web::DatePicker>(base, "dtOutDate", "离职日期：", 170);
    chkDeleted = base.Add<web::CheckBox>("chkDeleted", "离职");
    // The tick carries its own caption and has no label before it, so it names its column instead
    // of taking the next cell.
    web::SetCell(*chkDeleted, {.column = 4});
    auto* lblSmsAccount = base.Add<web::Label>("lblSmsAccount", "短信帐号：");
    lblSmsAccount->SetStyle("line-height:26px;white-space:nowrap;");
    web::SetCell(*lblSmsAccount, {.newRow = true});
    web::Panel* sms = Group(base, "pnlSmsAccount", {168, 18, 18, 18});
    cmbSmsAccount = sms->Add<web::ComboBox>("cmbSmsAccount");
    // Makes a clickable icon out of a label whose caption is markup. No cell is set here; the loop
    // after the three icons does that for the combo box and the icons together.
    auto icon = [&](const char* name, const char* glyph, const char* hint) {
        auto* label = sms->Add<web::Label>(name, std::string("<i class=\"icon-") + glyph + "\"></i>");
        label->SetHint(hint);
        label->SetHeight(18);
        label->SetFontColor(TUniMainModule::GetThemeColorCss());
        label->SetStyle("cursor:pointer;margin-top:4px;");
        return label;
    };
    btnAddSmsAccount = icon("btnAddSmsAccount", "plus", "添加短信帐号");
    btnEditSmsAccount = icon("btnEditSmsAccount", "edit", "修改帐号密码");
    btnDeleteSmsAccount = icon("btnDeleteSmsAccount", "remove", "删除短信帐号");
    btnAddSmsAccount->OnClick.Connect([this] { btnAddSmsAccountClick(); });
    btnEditSmsAccount->OnClick.Connect([this] { btnEditSmsAccountClick(); });
    btnDeleteSmsAccount->OnClick.Connect([this] { btnDeleteSmsAccountClick(); });
    for (auto& child : sms->Children()) web::SetCell(*child, {});

    auto* lblRights = base.Add<web::Label>("lblRights", "用户权限：");
    lblRights->SetStyle("line-height:26px;white-space:nowrap;");
    web::SetCell(*lblRights, {.newRow = true});
    UniDBGrid1 = base.Add<web::DBGrid>("UniDBGrid1");
    UniDBGrid1->SetWidth(500);
    UniDBGrid1->SetHeight(196);
    web::SetCell(*UniDBGrid1, {.span = 3});
    // The grid keeps pointing at this member for the dialog's whole life. LoadCatalogue swaps new
    // rows into the same object, so no new binding is needed after a reload.
    UniDBGrid1->SetDataSet(&ClientDataSet1);
    UniDBGrid1->SetKeyField("ID");
    UniDBGrid1->SetPageSize(0);
    // Each group's header names its function (the value alone, no field title).
    UniDBGrid1->SetGroupField("FunctionName", true);
    struct RightsColumn {
        const char* field;
        const char* title;
        int width;
    };
    for (const RightsColumn& c : {RightsColumn{"ID", "编号", 60}, {"ActionName", "权限", 100}, {"Checked", "分配", 80}}) {
        web::GridColumn& column = UniDBGrid1->AddColumn(c.field, c.title, c.width);
        column.sortable = false;  // the catalogue keeps its own order
        // Compared through string_view because == on two plain char pointers would compare
        // addresses, not text.
        column.checkbox = std::string_view(c.field) == "Checked";
    }

    sbCustom = TabSheetCustom->Add<web::ScrollBox>("sbCustom");
    sbCustom->SetAlign(web::Align::Client);

    OnShow.Connect([this] { UniFormShow(); });
    UniFormCreate();
}

// Defined here because destroying the unique_ptr systemCode_ needs the complete type
// TUnitSystemCode, which this file includes.
TDialogUserInfo::~TDialogUserInfo() = default;

// Runs once, at the end of construction. The icons follow the rights held at that moment: adding
// an account and changing its password both go by the add right, deleting has a right of its own.
// A failed read is only remembered in choicesRead_, and the showing tries again.
void TDialogUserInfo::UniFormCreate() {
    TUniMainModule& module = *UniMainModule();
    choicesRead_ = LoadChoices();
    btnAddSmsAccount->SetVisible(module.CanAdd(funcSmsAccount));
    btnEditSmsAccount->SetVisible(module.CanAdd(funcSmsAccount));
    btnDeleteSmsAccount->SetVisible(module.CanDelete(funcSmsAccount));
    systemCode_ = std::make_unique<TUnitSystemCode>(*this, *sbCustom, UniQuery2);
}

// Reads departments, posts, SMS accounts and the rights catalogue, and tells whether all four
// succeeded. Each later read is written to the left of "&& read": the other way round, one failure
// would skip the reads after it and leave their lists unfilled.
bool TDialogUserInfo::LoadChoices() {
    TUniMainModule& module = *UniMainModule();
    StringList departments;
    // Without the all-data right a user places staff in his own department only.
    bool read = module.LoadDepartments(departments, module.CanViewAll(funcUser) ? -1 : module.DepartmentId);
    cmbDepartment->SetItems(departments.items, departments.values);
    StringList posts;
    read = module.LoadPosts(posts) && read;
    // No "全部" here: a staff member holds one post or none.
    if (!posts.Empty()) {
        // Texts and values are parallel lists, so the first entry leaves both; dropping it from
        // one alone would pair each post with its neighbour's id. The test for an empty list is
        // needed because erasing at begin() of an empty vector is undefined.
        posts.items.erase(posts.items.begin());
        posts.values.erase(posts.values.begin());
    }
    cmbPost->SetItems(posts.items, posts.values);
    read = LoadSmsAccounts() && read;
    return LoadCatalogue() && read;
}

bool TDialogUserInfo::LoadSmsAccounts() {
    StringList accounts;
    // The list holds the accounts from position 1 on. Position 0 stands for "no account"
    // throughout this dialog, which is why the code below tests for an index above 0.
    const bool read = UniMainModule()->LoadSystemCodes(accounts, kSmsAccountType, nullptr, true);
    cmbSmsAccount->SetItems(accounts.items, accounts.values);
    return read;
}

// Used after an account was added, changed or deleted. A failure sets readFailed_, and that blocks
// the whole dialog from saving for the rest of this showing, since the account box may no longer
// match the database.
bool TDialogUserInfo::SmsAccountsReloaded() {
    if (LoadSmsAccounts()) return true;
    readFailed_ = true;
    GetSession().MessageDlg(kDbFailedText, MessageKind::Error);
    return false;
}

// Fills the grid's rows and works out the ticks a new member starts with. After a successful read
// defaultChecks_ has one entry for each row, in the same order, so that UniFormShow can put the
// ticks back by row number.
bool TDialogUserInfo::LoadCatalogue() {
    defaultChecks_.clear();
    try {
        UniQuery1.Close();
        UniQuery1.SetSQL(kCatalogueSql);
        UniQuery1.Open();
        std::swap(ClientDataSet1, UniQuery1.Data());
        // A new staff member starts with the catalogue's ticks that the
        // signed-in user may hand out.
        TUniMainModule& module = *UniMainModule();
        const bool all = module.IsAdmin();
        // An administrator may hand out everything, so his own pairs are not queried; "all ||"
        // below never looks into the empty set then.
        const std::set<RightPair> mine = all ? std::set<RightPair>{} : RightsHeld(module.UniConnection1, module.UserCode);
        for (int r = 0; r < ClientDataSet1.RecordCount(); ++r) {
            const RightPair pair{ClientDataSet1.Cell(r, "FunctionCode").AsString(),
                                 ClientDataSet1.Cell(r, "ActionCode").AsString()};
            // Both conditions must hold. A right ticked in the catalogue that the signed-in user
            // lacks starts at 0, and so does one he holds that the catalogue leaves unticked.
            const bool on = ClientDataSet1.Cell(r, "Checked").AsInt64(0) == 1 && (all || mine.count(pair) > 0);
            defaultChecks_.push_back(on ? 1 : 0);
        }
    } catch (const std::exception& e) {
        ServerLogTag("staff", std::string("rights catalogue unreadable: ") + e.what());
        UniQuery1.Close();
        return false;
    }
    UniQuery1.Close();
    return true;
}

// Only notes whom the next showing is about; UniFormShow does the reading. An empty key means a
// new staff member.
void TDialogUserInfo::Prepare(const std::string& key) { key_ = key; }

// Called by the tick itself and at the end of UniFormShow, so the boxes agree with the tick
// however it was set. For a new member the tick is hidden but on, which leaves the boxes open and
// makes a password compulsory.
void TDialogUserInfo::chkModifyUserPassClick() {
    edtUserPass->SetEnabled(chkModifyUserPass->Checked());
    edtUserPassConfirm->SetEnabled(chkModifyUserPass->Checked());
}

// Resets the whole dialog for key_. The custom fields are rebuilt first because SetValues later
// writes into these controls, and the choice lists must be there before an entry can be selected
// by its value.
void TDialogUserInfo::UniFormShow() {
    // Every opening starts from the fields' defaults.
    sbCustom->DeleteChildren();
    int top = 8;
    // Lists that could not be read at creation are read again: a save must
    // never write "none" for a department, post or right it did not show.
    if (!choicesRead_) choicesRead_ = LoadChoices();
    // The call stands left of "||" so that it runs even when the lists are missing; behind
    // choicesRead_ it would be skipped and the page would have no custom fields. The assignment
    // also clears a failure left from the last showing.
    readFailed_ = !TUnitCustomFields::CreateCustomFields(UniQuery1, UniQuery2, "UserInfo", *sbCustom,
                                                         systemCode_->AddEvent(), systemCode_->EditEvent(),
                                                         systemCode_->DeleteEvent(), top, true, false, false) ||
                  !choicesRead_;
    UniPageControl1->SetActivePageIndex(0);
    edtUserPass->SetText("");
    edtUserPassConfirm->SetText("");
    edtUserCode->SetEnabled(true);
    // The index is -1 when the dataset has no such column, for instance when the catalogue was
    // never read; the loops over the ticks test for that.
    const int checked = ClientDataSet1.FieldIndex("Checked");
    // Forgets the person shown before. Save compares the typed name with storedCode_ and moves
    // records from the old name to the new one, so a leftover name would touch somebody else's
    // records.
    storedCode_.clear();
    // A new member needs no row and counts as loaded at once. For an existing one this stays false
    // until his row has been found.
    loaded_ = key_.empty();

    if (key_.empty()) {
        SetTitle("添加员工信息");
        chkModifyUserPass->SetVisible(false);
        chkModifyUserPass->SetChecked(true);
        for (web::Edit* e : {edtUserCode, edtRealName, edtQQ, edtEmail, edtMobileNumber}) e->SetText("");
        cmbDepartment->SetItemIndex(cmbDepartment->Count() > 0 ? 0 : -1);
        cmbPost->SetItemIndex(cmbPost->Count() > 0 ? 0 : -1);
        cmbSmsAccount->SetItemIndex(0);
        optSexBoy->SetChecked(true);
        dtInDate->SetValue(TodayText());
        dtBirthday->SetValue(TodayText());
        dtOutDate->SetValue("");
        chkDeleted->SetChecked(false);
        for (int r = 0; r < ClientDataSet1.RecordCount() && checked >= 0; ++r)
            ClientDataSet1.SetCell(r, checked, sql::Value(defaultChecks_[static_cast<size_t>(r)]));
    } else {
        SetTitle("修改员工信息");
        chkModifyUserPass->SetVisible(true);
        chkModifyUserPass->SetEnabled(true);
        // An edit starts with the password left alone; the stored one is not shown, and Save
        // leaves the column out unless this is ticked.
        chkModifyUserPass->SetChecked(false);
        try {
            UniQuery1.Close();
            // The built-in administrator is never edited here.
            UniQuery1.SetSQL("select * from UserInfo where ID=:ID and UserCode<>'admin'");
            UniQuery1.Param("ID") = key_;
            UniQuery1.Open();
            loaded_ = !UniQuery1.IsEmpty();
            if (loaded_) {
                const sql::DataSet& row = UniQuery1.Data();
                storedCode_ = row.FieldByName("UserCode").AsString();
                edtUserCode->SetText(storedCode_);
                edtRealName->SetText(row.FieldByName("RealName").AsString());
                // A department outside the list gives -1. If the list holds only department 2 and
                // the member belongs to 5, the box stays unselected and the save is refused until
                // a department is chosen.
                cmbDepartment->SetItemIndex(IndexOfValue(*cmbDepartment, row.FieldByName("DepartmentId").AsInt64(0)));
                cmbPost->SetItemIndex(IndexOfValue(*cmbPost, row.FieldByName("PostId").AsInt64(0)));
                const std::string sms = row.FieldByName("SmsAccount").AsString();
                // UserInfo stores the account's name, not its code, so the match is by text. The
                // search starts at 1 because position 0 is "no account"; a name that is not in the
                // list leaves the box at -1.
                int smsIndex = sms.empty() ? 0 : -1;
                for (int i = 1; i < cmbSmsAccount->Count() && !sms.empty(); ++i)
                    if (cmbSmsAccount->Items()[static_cast<size_t>(i)] == sms) smsIndex = i;
                cmbSmsAccount->SetItemIndex(smsIndex);
                const std::string sex = row.FieldByName("Sex").AsString();
                // Only "2" selects the second button. Any other stored value, an empty one
                // included, shows as the first, and saving writes it back as "1".
                optSexBoy->SetChecked(sex != "2");
                optSexGirl->SetChecked(sex == "2");
                dtBirthday->SetValue(DateOrEmpty(row.FieldByName("Birthday").AsString()));
                edtMobileNumber->SetText(row.FieldByName("MobileNumber").AsString());
                edtQQ->SetText(row.FieldByName("QQ").AsString());
                edtEmail->SetText(row.FieldByName("Email").AsString());
                dtInDate->SetValue(DateOrEmpty(row.FieldByName("InDate").AsString()));
                dtOutDate->SetValue(DateOrEmpty(row.FieldByName("OutDate").AsString()));
                chkDeleted->SetChecked(row.FieldByName("Deleted").AsInt(0) == 1);
                TUnitCustomFields::SetValues(*sbCustom, row);
            }
            UniQuery1.Close();
            // His ticks: exactly the pairs he holds.
            sql::DataSet held;
            // Grants are stored under the login name, so this query has to follow the reading of
            // storedCode_.
            sql::RunStatement(UniQuery1.GetConnection(),
                              "select FunctionCode,ActionCode from UserFunctionActionInfo where UserCode=:UserCode",
                              {{"UserCode", storedCode_}}, &held);
            // Each row is set to 1 or 0, which wipes the ticks of the person shown before.
            // Function and action must both match: holding 12/1 does not tick 12/2. When the row
            // was not found loaded_ skips the inner loop and the ticks all go off.
            for (int r = 0; r < ClientDataSet1.RecordCount() && checked >= 0; ++r) {
                int64_t on = 0;
                for (int h = 0; h < held.RecordCount() && loaded_; ++h)
                    if (held.Cell(h, 0).AsString() == ClientDataSet1.Cell(r, "FunctionCode").AsString() &&
                        held.Cell(h, 1).AsString() == ClientDataSet1.Cell(r, "ActionCode").AsString())
                        on = 1;
                ClientDataSet1.SetCell(r, checked, sql::Value(on));
            }
            if (!loaded_) GetSession().MessageDlg(kRecordGone, MessageKind::Warning);
        } catch (const std::exception& e) {
            // Only the flag is set here; the message comes once, below, together with the failures
            // of the lists and custom fields.
            readFailed_ = true;
            ServerLogTag("staff", "staff member " + key_ + " unreadable: " + e.what());
        }
        UniQuery1.Close();
    }
    if (readFailed_) GetSession().MessageDlg(kDbFailedText, MessageKind::Error);
    chkModifyUserPassClick();
    // Nobody changes his own rights.
    UniDBGrid1->SetEnabled(key_.empty() || key_ != std::to_string(UniMainModule()->UserId));
    ClientDataSet1.First();
    GetSession().Focus(*edtUserCode);
}

// Checks from cheap to costly: what the showing left behind, then the typed values, then the
// right, and the database last. The first failing check shows its message and ends the attempt;
// Save runs only when all have passed.
bool TDialogUserInfo::OnAccept() {
    web::Session& session = GetSession();
    const std::string code = TrimText(edtUserCode->Text());
    const bool newPassword = chkModifyUserPass->Checked();
    // Returns false so that a check can warn, move the focus and leave in one statement.
    auto refuse = [&](const char* text, web::Control* focus = nullptr) {
        session.MessageDlg(text, MessageKind::Warning);
        if (focus) session.Focus(*focus);
        return false;
    };
    // Tested before loaded_, because a failed query leaves loaded_ false too, and the user would
    // be told that the record is gone when the database was merely unreachable.
    if (readFailed_) {
        session.MessageDlg(kDbFailedText, MessageKind::Error);
        return false;
    }
    if (!loaded_) return refuse(kRecordGone);
    // The built-in administrator's name, in any spelling the database takes for it.
    if (web::SameText(code, "admin")) return refuse(kCodeNotAllowed, edtUserCode);
    if (code.empty()) return refuse(kIncomplete, edtUserCode);
    if (TrimText(edtRealName->Text()).empty()) return refuse(kIncomplete, edtRealName);
    // The sign-in refuses empty passwords: a staff member always gets one.
    if (newPassword && edtUserPass->Text().empty()) return refuse(kIncomplete, edtUserPass);
    if (cmbDepartment->ItemIndex() < 0) return refuse(kChooseDepartment, cmbDepartment);
    if (newPassword && edtUserPass->Text() != edtUserPassConfirm->Text()) return refuse(kConfirmMismatch, edtUserPassConfirm);
    // At least one tick is required, so a member cannot be saved without any right.
    bool anyRight = false;
    for (int r = 0; r < ClientDataSet1.RecordCount(); ++r) anyRight = anyRight || ClientDataSet1.Cell(r, "Checked").AsInt(0) == 1;
    if (!anyRight) return refuse(kNoRights);
    std::string warning;
    if (!TUnitCustomFields::CheckValues(*sbCustom, warning)) {
        session.MessageDlg(warning, MessageKind::Warning);
        return false;
    }
    // The right counts as it is now, not as it was when the screen opened.
    const TFunctionRights rights = UniMainModule()->GetRights(funcUser);
    // The key decides which right counts: add for a new member, edit for an existing one.
    if (key_.empty() ? !rights.Add : !rights.Edit) return refuse(kNoRightText);
    try {
        // Login names compare as at sign-in: letter case and trailing blanks do not count.
        sql::DataSet same;
        // The member's own row must not count as a duplicate: editing ID 12 leaves row 12 out. A
        // new member has no row yet and passes "0", so one statement serves both cases.
        sql::RunStatement(UniQuery1.GetConnection(),
                          "select count(*) from UserInfo where UserCode=:UserCode and ID<>:ID",
                          {{"UserCode", code}, {"ID", key_.empty() ? std::string("0") : key_}}, &same);
        if (same.Cell(0, 0).AsInt(0) > 0) return refuse(kCodeUsed, edtUserCode);
    } catch (const std::exception& e) {
        ReportDbFailure(session, "staff", std::string("login name check failed: ") + e.what());
        return false;
    }
    return Save();
}

// Writes everything that belongs to the member, expecting the checks of OnAccept to have passed.
// The parameters are gathered once and shared by the insert and the update. Each failure path
// leaves before Commit and returns false.
bool TDialogUserInfo::Save() {
    TUniMainModule& module = *UniMainModule();
    sql::Connection& connection = module.UniConnection1;
    const std::string code = TrimText(edtUserCode->Text());
    const std::string realName = TrimText(edtRealName->Text());
    const bool newPassword = chkModifyUserPass->Checked();
    const std::string now = NowText();
    const bool departed = chkDeleted->Checked();

    // With no post selected, 0 is stored. The account is stored by its name, and positions 0 and
    // -1 both become an empty text.
    sql::Params params{
        {"UserCode", code},
        {"RealName", realName},
        {"DepartmentId", cmbDepartment->SelectedValue(0)},
        {"PostId", cmbPost->ItemIndex() < 0 ? int64_t{0} : cmbPost->SelectedValue(0)},
        {"Sex", std::string(optSexBoy->Checked() ? "1" : "2")},
        {"Birthday", DateOrZeroDay(dtBirthday->Value())},
        {"MobileNumber", edtMobileNumber->Text()},
        {"SmsAccount", cmbSmsAccount->ItemIndex() > 0 ? cmbSmsAccount->Text() : std::string()},
        {"QQ", edtQQ->Text()},
        {"Email", edtEmail->Text()},
        {"InDate", DateOrZeroDay(dtInDate->Value())},
        {"OutDate", DateOrZeroDay(dtOutDate->Value())},
        {"Deleted", int64_t{departed ? 1 : 0}},
        {"Me", module.UserCode},
        {"Now", now},
    };
    // Added only when the statement will mention :UserPass. The update does so under the same
    // condition, and the insert always does, which fits because the tick is on for a new member.
    if (newPassword) params.emplace_back("UserPass", TMD5::MD5(edtUserPass->Text()));
    // These are the catalogue's own row IDs, not function or action codes; WriteGrants gets them
    // in this form.
    std::vector<std::string> checkedIds;
    for (int r = 0; r < ClientDataSet1.RecordCount(); ++r)
        if (ClientDataSet1.Cell(r, "Checked").AsInt(0) == 1) checkedIds.push_back(ClientDataSet1.Cell(r, "ID").AsString());

    try {
        sql::Transaction transaction(connection);
        std::string custom;
        if (!key_.empty()) {
            // Called with true it yields assignments for the "set" list and adds their values to
            // params, so it must run before Execute.
            TUnitCustomFields::MakeSql(*sbCustom, true, custom, params);
            params.emplace_back("ID", key_);
            // The optional parts bring their own comma. With no custom fields and the password
            // kept, the text reads "set UserCode=:UserCode,RealName=:RealName,DepartmentId=...",
            // without a doubled comma. The condition on 'admin' is repeated here, so that row is
            // not changed even if its ID arrives as the key.
            const int64_t changed = connection.Execute(
                "update UserInfo set UserCode=:UserCode," + (custom.empty() ? std::string() : custom + ",") +
                    "RealName=:RealName," + (newPassword ? "UserPass=:UserPass," : "") +
                    "DepartmentId=:DepartmentId,PostId=:PostId,Sex=:Sex,Birthday=:Birthday,MobileNumber=:MobileNumber,"
                    "ModifyUserCode=:Me,ModifyTime=:Now,SmsAccount=:SmsAccount,QQ=:QQ,Email=:Email,InDate=:InDate,"
                    "OutDate=:OutDate,Deleted=:Deleted where ID=:ID and UserCode<>'admin'",
                params);
            // No row changed: gone, or saved unchanged within the same second
            // (the server counts only rows whose values differ).
            if (changed == 0) {
                sql::DataSet still;
                sql::RunStatement(connection, "select count(*) from UserInfo where ID=:ID and UserCode<>'admin'",
                                  {{"ID", key_}}, &still);
                // Throwing skips the grants, the log entry and the commit, and ends in the
                // sql::Error handler below.
                if (still.Cell(0, 0).AsInt(0) == 0) throw sql::Error("staff member " + key_ + " is gone");
            }
            // An exact comparison, stricter than the database's: changing "Wang" to "wang" passes
            // the duplicate check and still counts as a new name. The owner columns then follow,
            // while the login tokens are dropped under the old name, the one they were issued for.
            if (code != storedCode_) {
                for (auto [table, column] : kOwnerColumns)
                    connection.Execute(std::string("update ") + table + " set " + column + "=:NewCode where " + column +
                                           "=:OldCode",
                                       {{"NewCode", code}, {"OldCode", storedCode_}});
            }
            // A new password, a new name or leaving ends every "remember me".
            if (newPassword || departed || code != storedCode_) DropUserLoginTokens(connection, storedCode_);
        } else {
            TUnitCustomFields::MakeSql(*sbCustom, false, custom, params);
            // The column names go into the insert's field list and the text from MakeSql into its
            // values, so both must list the custom fields in the same order.
            const std::string fields = TUnitCustomFields::ParseFields(*sbCustom);
            connection.Execute(
                "insert into UserInfo (UserCode,UserPass,DepartmentId,PostId,Sex,Birthday,MobileNumber,CreateUserCode,"
                "CreateTime,ModifyUserCode,ModifyTime,RealName,SmsAccount,QQ,Email,InDate,OutDate,Deleted" +
                    (fields.empty() ? std::string() : "," + fields) +
                    ") values (:UserCode,:UserPass,:DepartmentId,:PostId,:Sex,:Birthday,:MobileNumber,:Me,:Now,:Me,:Now,"
                    ":RealName,:SmsAccount,:QQ,:Email,:InDate,:OutDate,:Deleted" +
                    (custom.empty() ? std::string() : "," + custom) + ")",
                params);
        }
        // Comes after the staff row has been written and inside the same transaction, so refused
        // grants keep the staff row from being committed as well. A new member has no ID at hand
        // and is passed as 0 with his login name.
        WriteGrants(module,
                    {.staffId = key_.empty() ? 0 : std::stoll(key_), .storedCode = storedCode_, .code = code,
                     .ids = checkedIds},
                    now);
        module.WriteUserLog(funcUser, (key_.empty() ? "添加用户 " : "修改用户 ") + realName + "(" + code + ")");
        transaction.Commit();
    } catch (const GrantRefused& e) {
        // A refused grant is an answer to the user, not a database failure: its own text is shown
        // and nothing goes to the server log.
        GetSession().MessageDlg(e.what(), MessageKind::Warning);
        return false;
    } catch (const sql::Error& e) {
        ServerLogTag("staff", "saving staff member " + (key_.empty() ? std::string("(new)") : key_) + " failed: " + e.what());
        // Another session can take the login name between the count in OnAccept and this write.
        // The duplicate key error then gives the same message as that check.
        if (e.Code() == kDuplicateKeyError) GetSession().MessageDlg(kCodeUsed, MessageKind::Warning);
        else GetSession().MessageDlg(kDbFailedText, MessageKind::Error);
        return false;
    } catch (const std::exception& e) {
        ReportDbFailure(GetSession(), "staff", "saving staff member failed: " + std::string(e.what()));
        return false;
    }
    return true;
}

// ---- SMS accounts -------------------------------------------------------------

void TDialogUserInfo::btnAddSmsAccountClick() {
    // The session's shared dialog for system codes serves as the account form: its name field
    // holds the account, its note field the password. It is therefore relabelled, and the note
    // shown and masked, before each use.
    auto& dialog = GetSession().Single<TDialogSystemCodeInfo>();
    dialog.Embedded = true;
    dialog.SelectType(kSmsAccountType);
    dialog.LoadCode("");
    dialog.SetTitle("增加短信帐户");
    dialog.lblName->SetCaption("帐户");
    dialog.lblNote->SetCaption("密码");
    dialog.lblNote->SetVisible(true);
    dialog.edtNote->SetVisible(true);
    dialog.edtNote->SetPassword(true);
    dialog.ShowModal([this](ModalResult result) {
        if (result != ModalResult::OK) return;
        if (!SmsAccountsReloaded()) return;
        // Selects the last entry, so the new account is picked as long as the reloaded list puts
        // it at the end.
        cmbSmsAccount->SetItemIndex(cmbSmsAccount->Count() - 1);
    });
}

void TDialogUserInfo::btnEditSmsAccountClick() {
    // Position 0 is "no account" and -1 is no selection; neither can be edited.
    if (cmbSmsAccount->ItemIndex() <= 0) return;
    auto& dialog = GetSession().Single<TDialogSystemCodeInfo>();
    dialog.Embedded = true;
    dialog.SelectType(kSmsAccountType);
    dialog.LoadCode(std::to_string(cmbSmsAccount->SelectedValue(0)));
    // The stored password never goes back to the browser; left empty it stays.
    dialog.HideStoredNote("不修改请留空");
    dialog.SetTitle("修改短信帐户密码");
    dialog.lblName->SetCaption("帐户");
    dialog.lblNote->SetCaption("密码");
    dialog.lblNote->SetVisible(true);
    dialog.edtNote->SetVisible(true);
    dialog.edtNote->SetPassword(true);
    dialog.edtName->SetEnabled(false);
    // Remembered before the dialog opens, because reloading replaces the list. The account's name
    // is locked, so the old position still fits; if the list has shrunk, the last entry is taken:
    // position 4 with 4 entries left becomes 3.
    const int position = cmbSmsAccount->ItemIndex();
    dialog.ShowModal([this, position](ModalResult result) {
        if (result != ModalResult::OK) return;
        if (!SmsAccountsReloaded()) return;
        cmbSmsAccount->SetItemIndex(std::min(position, cmbSmsAccount->Count() - 1));
    });
}

void TDialogUserInfo::btnDeleteSmsAccountClick() {
    if (cmbSmsAccount->ItemIndex() <= 0) return;
    // Code and name are copied now, because the answer arrives later in a callback and must apply
    // to the account the question was about, whatever is selected by then.
    const int64_t code = cmbSmsAccount->SelectedValue(0);
    const std::string name = cmbSmsAccount->Text();
    GetSession().MessageDlg("确认要删除当前短信帐号吗？", MessageKind::Confirm, [this, code, name](ModalResult result) {
        if (result != ModalResult::Yes) return;
        TUniMainModule& module = *UniMainModule();
        // Asked again here, since the icon's visibility was settled when the dialog was created
        // and the right may have been withdrawn since.
        if (!module.CanDelete(funcSmsAccount)) {
            GetSession().MessageDlg(kNoRightText, MessageKind::Warning);
            return;
        }
        try {
            // Both statements belong together: the code entry goes by its code, the staff rows by
            // the name they store. Without the second, members would keep naming an account that
            // no longer exists.
            sql::Transaction transaction(module.UniConnection1);
            module.UniConnection1.Execute("delete from SystemCodeInfo where Code=:Code and Type=:Type",
                                          {{"Code", std::to_string(code)}, {"Type", int64_t{kSmsAccountType}}});
            module.UniConnection1.Execute("update UserInfo set SmsAccount='' where SmsAccount=:Name", {{"Name", name}});
            transaction.Commit();
        } catch (const std::exception& e) {
            ReportDbFailure(GetSession(), "staff",
                            "deleting SMS account " + std::to_string(code) + " failed: " + e.what());
            return;
        }
        if (!SmsAccountsReloaded()) return;
        // The deleted account may have been the one selected, so the box returns to "no account".
        // The other fields keep what was typed, and the member's own row is written only by Save.
        cmbSmsAccount->SetItemIndex(0);
    });
}

}  // namespace tavrin
