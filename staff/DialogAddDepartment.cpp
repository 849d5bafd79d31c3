/*
 * Adds or renames one named record, a department or a post, with the differences held in a Kind
 * that the two small subclasses at the end pass in. Prepare comes before the showing and sets id_,
 * which decides everything later: empty means an insert, otherwise an update of that row. OnAccept
 * checks the name, the user's right and duplicates, writes the record with its log row, and then
 * runs the caller's callback.
 */
#include "staff/DialogAddDepartment.h"

#include "platform/base/DateTime.h"
#include "platform/base/ServerLog.h"
#include "platform/base/Text.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "staff/StaffText.h"

namespace tavrin {

using web::MessageKind;

TDialogAddNamedRecord::TDialogAddNamedRecord(web::Session& session, const Kind& kind)
    : RecordDialog(session, kind.formName,
                   {.clientWidth = 264, .rows = {.columns = {0}, .columnGap = 0, .rowGap = 4, .padding = {24, 36, 24, 30}}}),
      kind_(kind) {
    // The name under its label, the width of the dialog.
    lblName = AddCell<web::Label>({}, "lblName", std::string(kind.noun) + "名称：");
    edtName = AddCell<web::Edit>({}, "edtName");
    edtName->SetHeight(26);
    edtName->SetMaxLength(80);
    FitHeight(BodyHeight());
    btnOK->SetDefault(true);  // Enter saves
    OnShow.Connect([this] { UniFormShow(); });
}

// The dialog can be shown again for another record, so id, text and callback are replaced
// together. With an empty id the name argument is ignored and the box starts blank.
void TDialogAddNamedRecord::Prepare(const std::string& id, const std::string& name, std::function<void()> afterSave) {
    id_ = id;
    edtName->SetText(id.empty() ? std::string() : name);
    afterSave_ = std::move(afterSave);
}

void TDialogAddNamedRecord::UniFormShow() {
    SetTitle((id_.empty() ? "添加 - " : "修改 - ") + std::string(kind_.noun));
    // Renaming usually replaces the name: it is selected whole, ready to be typed over.
    GetSession().Focus(*edtName, !id_.empty());
}

bool TDialogAddNamedRecord::OnAccept() {
    web::Session& session = GetSession();
    TUniMainModule& module = *UniMainModule();
    // Blanks around the name are cut before the empty test, so a name of spaces alone is refused
    // like an empty one.
    const std::string name = TrimText(edtName->Text());
    const std::string noun = kind_.noun;
    if (name.empty()) {
        session.MessageDlg(noun + "名称不能为空！", MessageKind::Info);
        return false;
    }
    // The box takes the trimmed text before the remaining checks, so it shows exactly what is
    // compared and saved, even if the save is then refused.
    edtName->SetText(name);
    // The right counts as it is now, not as it was when the screen opened.
    if (!module.CanAdd(kind_.rightFunction)) {
        session.MessageDlg(kNoRightText, MessageKind::Warning);
        return false;
    }
    const std::string table = kind_.table;
    sql::Connection& connection = module.UniConnection1;
    try {
        sql::DataSet same;
        // A rename leaves its own row out of the count: saving record 7 under its present name
        // counts 0 and goes on, while the name of record 9 counts 1 and is refused.
        sql::RunStatement(connection,
                          "select count(*) from " + table + " where Name=:Name" + (id_.empty() ? "" : " and ID<>:ID"),
                          id_.empty() ? sql::Params{{"Name", name}} : sql::Params{{"Name", name}, {"ID", id_}}, &same);
        if (same.Cell(0, 0).AsInt(0) > 0) {
            session.MessageDlg(noun + "已添加！", MessageKind::Warning);
            return false;
        }
        const std::string now = NowText();
        // The record and its audit row go together.
        sql::Transaction transaction(connection);
        if (id_.empty()) {
            connection.Execute("insert into " + table +
                                   " (Name,CreateUserCode,CreateTime,ModifyUserCode,ModifyTime) values "
                                   "(:Name,:UserCode,:Now,:UserCode,:Now)",
                               {{"Name", name}, {"UserCode", module.UserCode}, {"Now", now}});
        } else {
            connection.Execute(
                "update " + table + " set Name=:Name,ModifyUserCode=:UserCode,ModifyTime=:Now where ID=:ID",
                {{"Name", name}, {"UserCode", module.UserCode}, {"Now", now}, {"ID", id_}});
        }
        module.WriteUserLog(kind_.logFunction, (id_.empty() ? "添加" : "修改") + noun + " " + name + "(" + id_ + ")");
        transaction.Commit();
    } catch (const sql::Error& e) {
        // Only this handler has a database code to look at, so a duplicate key gets the same
        // warning as the count above, and other failures get the general text.
        ServerLogTag("staff", "saving " + table + " failed: " + e.what());
        // Two sessions adding the same name: the database's unique name says so.
        session.MessageDlg(e.Code() == kDuplicateKeyError ? noun + "已添加！" : std::string("保存失败！"),
                           e.Code() == kDuplicateKeyError ? MessageKind::Warning : MessageKind::Error);
        return false;
    } catch (const std::exception& e) {
        ServerLogTag("staff", "saving " + table + " failed: " + e.what());
        session.MessageDlg("保存失败！", MessageKind::Error);
        return false;
    }
    // Runs after the commit and outside the try block, so an exception from the callback is not
    // reported as a failed save.
    if (afterSave_) afterSave_();
    return true;
}

TDialogAddDepartment::TDialogAddDepartment(web::Session& session)
    : TDialogAddNamedRecord(session, {"DialogAddDepartment", "DepartmentInfo", "部门", funcDepartment, funcDepartment}) {}

// Post changes are logged under the department function, as the audit
// reports expect.
TDialogAddPost::TDialogAddPost(web::Session& session)
    : TDialogAddNamedRecord(session, {"DialogAddPost", "PostInfo", "岗位", funcPost, funcDepartment}) {}

}  // namespace tavrin
