/*
 * Builds a staff page with departments and posts to choose from on the left and the staff list in
 * the remaining space. The choices in both lists are joined by lstDepartmentChange into one fixed
 * filter on UserInfo. Adding and editing go through a dialog whose callback reloads the list
 * concerned, while deleting asks first and then runs a guarded statement in a transaction. A value
 * of 0 in either list stands for no restriction, and the other values are record IDs.
 */
#include "staff/FrameUserInfo.h"

#include "platform/base/ServerLog.h"
#include <algorithm>
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "session/DbFailure.h"
#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "shell/FrameFunctionTemplate.h"
#include "staff/DialogAddDepartment.h"

namespace tavrin {
namespace {

using web::Align;
using web::MessageKind;
using web::ModalResult;

// Used for the panel's width and for the icon positions in Icon, which are measured back from this
// edge, so both move together.
constexpr int kLeftWidth = 217;
constexpr int kTitleHeight = 28;

// "ID,Name" rows of a department or post table by OrderId; `onlyId` >= 0
// reads that one row. Throws sql::Error.
StringList ReadNames(sql::Connection& connection, const std::string& table, int64_t onlyId = -1) {
    // Only a negative onlyId reads the whole table. An ID of 0 still adds the where clause, so a
    // user without a department does not get the full list by accident.
    sql::DataSet rows;
    sql::RunStatement(connection,
                      "select ID,Name from " + table + (onlyId >= 0 ? " where ID=:ID" : "") + " order by OrderId,ID",
                      onlyId >= 0 ? sql::Params{{"ID", onlyId}} : sql::Params{}, &rows);
    StringList list;
    for (int r = 0; r < rows.RecordCount(); ++r) list.Add(rows.Cell(r, "Name").AsString(), rows.Cell(r, "ID").AsInt64(0));
    return list;
}

// A title bar in the accent colour with white text.
web::Panel* TitleBar(web::Control& parent, const char* name, const char* title) {
    // The caption's name is derived from the bar's, for example pnlPostTitle gives
    // pnlPostTitleCaption, so two bars do not share a caption name.
    auto* bar = parent.Add<web::Panel>(name);
    bar->SetAlign(Align::Top);
    bar->SetHeight(kTitleHeight);
    bar->SetBorder(false);
    bar->SetColor(TUniMainModule::GetThemeColorCss());
    auto* caption = bar->Add<web::Label>(std::string(name) + "Caption", title);
    caption->SetBounds(8, 6, 80, 18);
    caption->SetFontColor("#ffffff");
    return bar;
}

// L lets the add icon be a menu label while the others stay plain labels. The distance is from the
// panel's right edge: 66, 46 and 26 give left positions 151, 171 and 191, and with a width of 18
// there are 2 pixels between icons.
template <class L>
L* Icon(web::Panel& bar, const std::string& name, const char* icon, const char* hint, int right) {
    // The label's text is markup and the icon name goes into it unescaped, so callers pass fixed
    // literals.
    auto* label = bar.Add<L>(name, std::string("<i class=\"icon-") + icon + "\"></i>");
    label->SetHint(hint);
    label->SetBounds(kLeftWidth - right, 6, 18, 18);
    label->SetFontColor("#ffffff");
    label->SetStyle("cursor:pointer;");
    return label;
}

}  // namespace

// Builds the controls from the outside in: docked bars and panels first, then the lists that fill
// what is left. Handlers are connected before UniFrameCreate loads any data.
TFrameUserInfo::TFrameUserInfo(web::Control& parent, std::string name) : Frame(parent, std::move(name)) {
    SetBorder(false);
    pnlLeft = Add<web::Panel>("pnlLeft");
    pnlLeft->SetAlign(Align::Left);
    pnlLeft->SetWidth(kLeftWidth);
    pnlLeft->SetBorder(false);
    // On a phone the side stands above the list, folded to its title.
    pnlLeft->SetCls("t-phone-fold");

    // The post area sits at the bottom of the left side, a third of its height.
    pnlPost = pnlLeft->Add<web::Panel>("pnlPost");
    pnlPost->SetAlign(Align::Bottom);
    pnlPost->SetBorder(false);
    pnlPostTitle = TitleBar(*pnlPost, "pnlPostTitle", "岗位");
    btnAddPost = Icon<kit::TLumoUniMenuLabel>(*pnlPostTitle, "btnAddPost", "plus", "添加", 66);
    btnEditPost = Icon<web::Label>(*pnlPostTitle, "btnEditPost", "edit", "修改", 46);
    btnDeletePost = Icon<web::Label>(*pnlPostTitle, "btnDeletePost", "remove", "删除", 26);
    lstPost = pnlPost->Add<kit::TLumoUniListBox>("lstPost");
    lstPost->SetAlign(Align::Client);

    pnlDeportmentTitle = TitleBar(*pnlLeft, "pnlDeportmentTitle", "部门");
    btnAddDepartment = Icon<kit::TLumoUniMenuLabel>(*pnlDeportmentTitle, "btnAddDepartment", "plus", "添加", 66);
    btnEditDepartment = Icon<web::Label>(*pnlDeportmentTitle, "btnEditDepartment", "edit", "修改", 46);
    btnDeleteDepartment = Icon<web::Label>(*pnlDeportmentTitle, "btnDeleteDepartment", "remove", "删除", 26);
    lstDepartment = pnlLeft->Add<kit::TLumoUniListBox>("lstDepartment");
    lstDepartment->SetAlign(Align::Client);

    FrameUserList = Add<TFrameFunctionTemplate>("FrameUserList");
    FrameUserList->SetAlign(Align::Client);

    btnAddDepartment->OnClick.Connect([this] { btnAddDepartmentClick(); });
    btnEditDepartment->OnClick.Connect([this] { btnEditDepartmentClick(); });
    btnDeleteDepartment->OnClick.Connect([this] { btnDeleteDepartmentClick(); });
    btnAddPost->OnClick.Connect([this] { btnAddPostClick(); });
    btnEditPost->OnClick.Connect([this] { btnEditPostClick(); });
    btnDeletePost->OnClick.Connect([this] { btnDeletePostClick(); });
    lstDepartment->OnChange.Connect([this] { lstDepartmentChange(); });
    // Both lists share one handler because the filter is always built from both selections.
    lstPost->OnChange.Connect([this] { lstDepartmentChange(); });

    // Must stay last: it uses the panels, icons, lists and staff list created above.
    UniFrameCreate();
}

// Gives the post area a third of the usable height but at least 120. A page height of 900 gives
// (900 - 120) / 3 = 260, while 400 gives 93 and is raised to 120. Without a known page height, 600
// is used and the result is 200.
void TFrameUserInfo::pnlLeftResize() {
    const int height = GetSession().PageHeight() > 0 ? GetSession().PageHeight() - 120 : 600;
    pnlPost->SetHeight(std::max(120, height / 3));
}

void TFrameUserInfo::UniFrameCreate() {
    TUniMainModule& module = *UniMainModule();
    pnlLeftResize();
    // The add right for departments decides on all three icons, so editing and deleting are
    // offered under the same right. Posts work alike with their own right.
    const bool departments = module.CanAdd(funcDepartment);
    for (web::Label* icon : {static_cast<web::Label*>(btnAddDepartment), btnEditDepartment, btnDeleteDepartment})
        icon->SetVisible(departments);
    const bool posts = module.CanAdd(funcPost);
    for (web::Label* icon : {static_cast<web::Label*>(btnAddPost), btnEditPost, btnDeletePost}) icon->SetVisible(posts);

    // The rights and the kind of list are set before lstDepartmentChange shows the list for the
    // first time.
    FrameUserList->SetRightsOf(funcUser);
    FrameUserList->SetListKind(funcUser);

    LoadDepartmentList();
    LoadPostList();
    // The department list can be empty, for instance when reading it failed, and then nothing is
    // selected.
    lstDepartment->SetItemIndex(lstDepartment->Count() > 0 ? 0 : -1);
    lstPost->SetItemIndex(lstPost->Count() > 0 ? 0 : -1);
    lstDepartmentChange();
}

// Fills the list with all departments under a leading "全部", or with the user's own one alone and
// no "全部". A read error is reported and the list is still set to what was gathered so far.
void TFrameUserInfo::LoadDepartmentList() {
    TUniMainModule& module = *UniMainModule();
    StringList list;
    try {
        // Without the all-data right a user works within his own department.
        if (module.CanViewAll(funcUser)) {
            list.Add("全部", 0);
            StringList all = ReadNames(module.UniConnection1, "DepartmentInfo");
            // Names and values are parallel arrays, so both are extended in the same order;
            // otherwise a name would select another row's ID.
            list.items.insert(list.items.end(), all.items.begin(), all.items.end());
            list.values.insert(list.values.end(), all.values.begin(), all.values.end());
        } else {
            list = ReadNames(module.UniConnection1, "DepartmentInfo", module.DepartmentId);
        }
    } catch (const std::exception& e) {
        ReportDbFailure(GetSession(), "staff", std::string("departments unreadable: ") + e.what());
    }
    lstDepartment->SetItems(list.items, list.values);
}

void TFrameUserInfo::LoadPostList() {
    TUniMainModule& module = *UniMainModule();
    StringList list;
    // Added before the read, so the post list has this entry even when the database fails.
    // DeleteNamedRecord relies on that when it selects index 0.
    list.Add("全部", 0);
    try {
        StringList all = ReadNames(module.UniConnection1, "PostInfo");
        list.items.insert(list.items.end(), all.items.begin(), all.items.end());
        list.values.insert(list.values.end(), all.values.begin(), all.values.end());
    } catch (const std::exception& e) {
        ReportDbFailure(GetSession(), "staff", std::string("posts unreadable: ") + e.what());
    }
    lstPost->SetItems(list.items, list.values);
}

// No selection and "全部" both come back as 0. A caller that must tell them apart has to look at
// ItemIndex itself.
int64_t TFrameUserInfo::SelectedDepartmentId() const { return lstDepartment->ItemIndex() < 0 ? 0 : lstDepartment->SelectedValue(0); }
int64_t TFrameUserInfo::SelectedPostId() const { return lstPost->ItemIndex() < 0 ? 0 : lstPost->SelectedValue(0); }

// Only positive IDs add a condition. Department 3 with post 0 filters by department alone, and two
// zeros leave the filter empty. The filter is set before the list is shown or refreshed, so the
// rows match the choice.
void TFrameUserInfo::lstDepartmentChange() {
    const int64_t d = SelectedDepartmentId();
    const int64_t p = SelectedPostId();
    sql::Condition filter;
    if (d > 0) filter.And(sql::Condition("UserInfo.DepartmentId=:FixedDepartmentId", {{"FixedDepartmentId", d}}));
    if (p > 0) filter.And(sql::Condition("UserInfo.PostId=:FixedPostId", {{"FixedPostId", p}}));
    FrameUserList->SetFixedFilter(filter);
    // The first call shows the list, later ones only refresh it.
    if (!listShown_) {
        listShown_ = true;
        FrameUserList->ShowList();
    } else {
        // Another choice of rows starts on the first page.
        FrameUserList->UniDBGrid1->SetPage(0);
        FrameUserList->RefreshList();
    }
}

// Finds a row by its ID because a reload can shift the positions. If the ID is gone it falls back
// to the first row, or to no selection in an empty list.
void TFrameUserInfo::Reselect(kit::TLumoUniListBox& list, int64_t id) {
    int index = -1;
    for (int i = 0; i < list.Count(); ++i)
        if (list.ItemValue(i) == id) index = i;
    list.SetItemIndex(index >= 0 ? index : (list.Count() > 0 ? 0 : -1));
}

// Serves adding and editing for both tables. Adding passes an empty key and name, editing the
// selected ID and its text.
void TFrameUserInfo::OpenNamedDialog(bool department, bool edit) {
    kit::TLumoUniListBox& list = department ? *lstDepartment : *lstPost;
    const int64_t id = department ? SelectedDepartmentId() : SelectedPostId();
    if (edit && id <= 0) return;  // never "全部"
    // The two dialogs are different classes, so the cast gives both branches the common base type
    // that the rest of the method uses.
    TDialogAddNamedRecord& dialog = department ? static_cast<TDialogAddNamedRecord&>(GetSession().Single<TDialogAddDepartment>())
                                               : GetSession().Single<TDialogAddPost>();
    dialog.Prepare(edit ? std::to_string(id) : std::string(), edit ? list.Text() : std::string(), [this, department] {
        if (department) {
            // Here -1 means that nothing was selected, unlike 0 for "全部". It matches no stored
            // row, so Reselect takes the first one, and the filter then has to be built anew for
            // that department.
            const int64_t selected = lstDepartment->ItemIndex() >= 0 ? SelectedDepartmentId() : -1;
            LoadDepartmentList();
            Reselect(*lstDepartment, selected);
            if (selected < 0) lstDepartmentChange();
        } else {
            const int64_t selected = SelectedPostId();
            LoadPostList();
            Reselect(*lstPost, selected);
        }
        // Renamed departments and posts show in the list at once.
        FrameUserList->RefreshList();
    });
    dialog.ShowModal();
}

void TFrameUserInfo::btnDeleteDepartmentClick() {
    const int64_t id = SelectedDepartmentId();
    if (id <= 0) {
        GetSession().MessageDlg(kDeleteDepartmentFirst, MessageKind::Info);
        return;
    }
    const std::string name = lstDepartment->Text();
    // The ID and name are captured by value, because the answer arrives later and must concern the
    // row named in the question even if the selection has moved since.
    GetSession().MessageDlg("确认要删除部门“" + name + "”吗？", MessageKind::Confirm, [this, id, name](ModalResult r) {
        if (r == ModalResult::Yes) DeleteNamedRecord(true, id, name);
    });
}

void TFrameUserInfo::btnDeletePostClick() {
    const int64_t id = SelectedPostId();
    if (id <= 0) {
        GetSession().MessageDlg(kDeletePostFirst, MessageKind::Info);
        return;
    }
    const std::string name = lstPost->Text();
    GetSession().MessageDlg("确认要删除岗位“" + name + "”吗？", MessageKind::Confirm, [this, id, name](ModalResult r) {
        if (r == ModalResult::Yes) DeleteNamedRecord(false, id, name);
    });
}

// Deletes a department or post unless staff rows refer to it, then reloads the list and filters
// anew. The right is checked here as well, since UniFrameCreate only hides the icons.
void TFrameUserInfo::DeleteNamedRecord(bool department, int64_t id, const std::string& name) {
    TUniMainModule& module = *UniMainModule();
    if (!module.CanAdd(department ? funcDepartment : funcPost)) {
        GetSession().MessageDlg(kNoRightText, MessageKind::Warning);
        return;
    }
    // Table and column names are joined into the SQL text, which works because they come from
    // these fixed choices; the ID is passed as a parameter.
    const std::string table = department ? "DepartmentInfo" : "PostInfo";
    const std::string column = department ? "DepartmentId" : "PostId";
    bool inUse = false;
    try {
        sql::Transaction transaction(module.UniConnection1);
        // Staff rows (departed ones too) would point at nothing: a record
        // still in use stays. The check and the delete are one statement.
        const int64_t deleted = module.UniConnection1.Execute(
            "delete from " + table + " where ID=:ID and not exists (select 1 from UserInfo where " + column + "=:ID)",
            {{"ID", id}});
        // No deleted row has two possible reasons: the record is in use, or it no longer exists.
        // Counting it tells them apart. A vanished record gives no message, and the reload below
        // simply drops it from the list.
        if (deleted == 0) {
            sql::DataSet still;
            sql::RunStatement(module.UniConnection1, "select count(*) from " + table + " where ID=:ID", {{"ID", id}},
                              &still);
            inUse = still.Cell(0, 0).AsInt(0) > 0;
        } else {
            // Written before the commit and only when a row was deleted, so a refused deletion
            // leaves no log entry.
            module.WriteUserLog(department ? funcDepartment : funcPost,
                                (department ? "删除部门 " : "删除岗位 ") + name + "(" + std::to_string(id) + ")");
        }
        transaction.Commit();
    } catch (const std::exception& e) {
        ServerLogTag("staff", "deleting " + table + " " + std::to_string(id) + " failed: " + e.what());
        GetSession().MessageDlg(kDeleteFailed, MessageKind::Info);
        return;
    }
    // The message waits until the transaction is over. Nothing changed in this case, so the lists
    // and the selection stay as they are.
    if (inUse) {
        GetSession().MessageDlg(department ? kDepartmentHasStaff : kPostHasStaff, MessageKind::Warning);
        return;
    }
    if (department) {
        LoadDepartmentList();
        // The deleted row was the selected one, so the selection returns to the first entry.
        lstDepartment->SetItemIndex(lstDepartment->Count() > 0 ? 0 : -1);
    } else {
        LoadPostList();
        lstPost->SetItemIndex(0);
    }
    // The old filter may still name the deleted ID, so it is rebuilt from the new selection and
    // the staff list starts on its first page.
    lstDepartmentChange();
}

}  // namespace tavrin
