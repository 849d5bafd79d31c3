/*
 * Adds a custom field to a table or changes the caption of an existing one. Prepare sets the mode
 * before a showing: with FieldId 0 OnAccept ends in SaveAdd, with any other value in SaveRename.
 * OnAccept trims the name and refuses an empty one or a caption the table already has. An add
 * creates the column first and its FieldDefines row second, dropping the column again when the row
 * cannot be written; a rename changes the Title alone. OnSaved runs only after a successful save.
 */
#include "customers/DialogAddCustomField.h"

#include "fields/CustomColumns.h"
#include "platform/base/Text.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "platform/base/ServerLog.h"
#include "session/MainModule.h"
#include "session/UnitComm.h"

#include <stdexcept>

namespace tavrin {

using web::MessageKind;
using web::ModalResult;

namespace {

constexpr uint8_t kFieldLogCode = funcDepartment;  // 8: field definitions share the code of departments and posts

// Turns a missing session module into an exception, so callers can use the reference without a
// null check. The constructor needs this early, because UniQuery1 is bound to the module's
// connection in the initializer list.
TUniMainModule& Module() {
    TUniMainModule* module = UniMainModule();
    if (!module) throw std::logic_error("no session module for this request");
    return *module;
}

}  // namespace

TDialogAddCustomField::TDialogAddCustomField(web::Session& session)
    : RecordDialog(session, "DialogAddCustomField",
                   {.title = "添加 - 自定义字段",
                    .clientWidth = 264,
                    .rows = {.columns = {70, 0}, .columnGap = 2, .rowGap = 16, .padding = {16, 24, 20, 24}}}),
      UniQuery1(Module().UniConnection1) {
    lblName = AddLabel("字段名称：", "lblName");
    edtName = AddCell<web::Edit>({}, "edtName");
    edtName->SetHeight(24);
    edtName->SetMaxLength(80);  // FieldDefines.Title

    lblType = AddLabel("字段类型：", "lblType");
    auto* types = AddCell<web::Panel>({}, "pnlFieldType");
    types->SetBorder(false);
    web::SetGridLayout(*types, {.columns = {60, 60}, .reflow = false});
    optText = types->Add<web::RadioButton>("optText", "文本", "FieldType");
    optDate = types->Add<web::RadioButton>("optDate", "日期", "FieldType");
    for (web::Control* c : std::initializer_list<web::Control*>{optText, optDate}) web::SetCell(*c, {});
    FitHeight(BodyHeight());

    btnOK->SetDefault(true);  // Enter acts as OK

    OnShow.Connect([this] { GetSession().Focus(*edtName); });
}

// Call this before each showing. It clears OnSaved, so a caller must set its callback after
// Prepare, or the callback is lost.
void TDialogAddCustomField::Prepare(uint8_t functionCode, int fieldId, const std::string& title) {
    FunctionCode = functionCode;
    // An empty table name makes OnAccept refuse the save.
    TableName = CustomFieldTableOf(functionCode);
    FieldId = fieldId;
    OnSaved = nullptr;
    optText->SetChecked(true);
    optDate->SetChecked(false);
    // The type can be chosen only for an add: it decides how the column is created, and a rename
    // never touches the column.
    optText->SetEnabled(fieldId == 0);
    optDate->SetEnabled(fieldId == 0);
    if (fieldId == 0) {
        SetTitle("添加 - 自定义字段");
        edtName->SetText("");
    } else {
        SetTitle("修改 - 自定义字段");
        edtName->SetText(title);
    }
}

bool TDialogAddCustomField::OnAccept() {
    web::Session& session = GetSession();
    const std::string name = TrimText(edtName->Text());
    if (name.empty()) {
        session.MessageDlg(kEmptyName, MessageKind::Info);
        return false;
    }
    // The box then shows the trimmed text that is checked and saved.
    edtName->SetText(name);
    if (TableName.empty()) return false;

    try {
        UniQuery1.Close();
        // ID<>:ID leaves the field itself out, so saving field 7 under its unchanged caption
        // counts 0 rows, while giving it the caption of field 9 in the same table counts 1 and is
        // refused.
        UniQuery1.SetSQL("select count(*) as N from FieldDefines where TableName=:TableName and Title=:Title and ID<>:ID");
        UniQuery1.Param("TableName") = TableName;
        UniQuery1.Param("Title") = name;
        UniQuery1.Param("ID") = FieldId;
        UniQuery1.Open();
        const bool taken = UniQuery1.FieldByName("N").AsInt64(0) > 0;
        UniQuery1.Close();
        if (taken) {
            session.MessageDlg(kDuplicate, MessageKind::Warning);
            return false;
        }
    } catch (const std::exception& e) {
        UniQuery1.Close();
        ServerLogTag("fields", std::string("checking a field name failed: ") + e.what());
        session.MessageDlg(kSaveFailed, MessageKind::Error);
        return false;
    }

    const bool saved = FieldId != 0 ? SaveRename(name) : SaveAdd(name);
    if (!saved) {
        session.MessageDlg(kSaveFailed, MessageKind::Error);
        return false;
    }
    if (OnSaved) OnSaved();
    return true;
}

bool TDialogAddCustomField::SaveRename(const std::string& name) {
    TUniMainModule& module = Module();
    try {
        sql::Transaction tx(module.UniConnection1);
        module.UniConnection1.Execute("update FieldDefines set Title=:Title where ID=:ID and TableName=:TableName",
                                      {{"Title", name}, {"ID", FieldId}, {"TableName", TableName}});
        // Logged before Commit, so an exception here leaves the rename uncommitted.
        module.WriteUserLog(kFieldLogCode, "修改字段 " + TableName + " " + name);
        tx.Commit();
        return true;
    } catch (const std::exception& e) {
        ServerLogTag("fields", std::string("renaming a field failed: ") + e.what());
        return false;
    }
}

bool TDialogAddCustomField::SaveAdd(const std::string& name) {
    TUniMainModule& module = Module();
    sql::Connection& connection = module.UniConnection1;
    // Read once, so that the column and the flags of its definition agree on the type.
    const bool isDate = optDate->Checked();
    // The column first: ALTER TABLE commits on its own, so it cannot share
    // the transaction of the definition.
    std::string column;
    // This step has its own handler because a failure here leaves no column name to drop.
    try {
        column = AddCustomColumn(connection, TableName, isDate, CustomFieldNow());
    } catch (const std::exception& e) {
        ServerLogTag("fields", std::string("adding a column failed: ") + e.what());
        return false;
    }
    try {
        sql::Transaction tx(connection);
        const int orderId = TUnitComm::GetMaxValue("FieldDefines", "OrderId", UniQuery1, "TableName='" + TableName + "'");
        // Both name columns get the new column's name. A date field is stored with IsDate 1,
        // IsLikeSearch 0 and width 140, a text field with 0, 1 and 120.
        connection.Execute(
            "insert into FieldDefines (Title,TableName,FieldName,UpdateFieldName,IsCustom,IsDate,IsLikeSearch,OrderId,"
            "ColWidth) values (:Title,:TableName,:FieldName,:UpdateFieldName,1,:IsDate,:IsLikeSearch,:OrderId,:ColWidth)",
            {{"Title", name},
             {"TableName", TableName},
             {"FieldName", column},
             {"UpdateFieldName", column},
             {"IsDate", isDate ? "1" : "0"},
             {"IsLikeSearch", isDate ? "0" : "1"},
             {"OrderId", orderId},
             {"ColWidth", isDate ? 140 : 120}});
        module.WriteUserLog(kFieldLogCode, "添加字段 " + TableName + " " + name);
        tx.Commit();
    } catch (const std::exception& e) {
        ServerLogTag("fields", std::string("writing a field definition failed: ") + e.what());
        // No column without its definition.
        try {
            // The transaction object went out of scope before this handler began, so the drop runs
            // outside it. A failing drop is only logged; the save still reports failure.
            DropCustomColumn(connection, TableName, column);
        } catch (const std::exception& e2) {
            ServerLogTag("fields", "dropping the column " + column + " again failed: " + e2.what());
        }
        return false;
    }
    // Set only once the definition is committed; a rename leaves the earlier value.
    LastColumn = column;
    AfterColumnChange(connection, TableName);
    return true;
}

}  // namespace tavrin
