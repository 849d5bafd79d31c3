/*
 * Lets an administrator view and change the FieldDefines rows of one table, split into basic and
 * custom fields by tab. Prepare has to run first: it sets the table name and rights that the
 * handlers check, then loads the first tab. LoadData fills UniQuery1, whose data set the grid
 * shows, and the handlers take row ids and order values from that same data set. UniQuery2 serves
 * the deletion only. Database errors while loading, ticking, moving or deleting are logged and not
 * shown to the user.
 */
#include "customers/DlgCustomFields.h"

#include "fields/CustomColumns.h"
#include "customers/DialogAddCustomField.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "platform/base/ServerLog.h"
#include "session/Helpers.h"
#include "session/MainModule.h"

#include <stdexcept>
#include <vector>

namespace tavrin {

using web::Align;
using web::MessageKind;
using web::ModalResult;

namespace {

// Throws instead of returning null, and the constructor's initializers call it too, so without a
// session module the dialog is never built.
TUniMainModule& Module() {
    TUniMainModule* module = UniMainModule();
    if (!module) throw std::logic_error("no session module for this request");
    return *module;
}

// Also the gate for UniDBGrid1CellCheck, which splices the field name into its SQL. A name added
// here becomes writable there.
bool IsFlagColumn(std::string_view field) {
    return field == "IsUse" || field == "IsDisplay" || field == "IsMultiEdit";
}

// Any other function code gives an empty title.
std::string CaptionOf(uint8_t functionCode) {
    switch (functionCode) {
        case funcCustomerFields: return "客户字段设置";
        case funcFlowupFields: return "跟进字段设置";
        case funcUserFields: return "用户字段设置";
        default: return {};
    }
}

}  // namespace

TDlgCustomFields::TDlgCustomFields(web::Session& session)
    : web::Form(session, "DlgCustomFields", web::FormKind::Dialog),
      UniQuery1(Module().UniConnection1),
      UniQuery2(Module().UniConnection1) {
    SetClientSize(548, 471);

    UniTabControl1 = Add<web::TabControl>("UniTabControl1");
    UniTabControl1->SetAlign(Align::Top);
    UniTabControl1->SetHeight(30);
    UniTabControl1->SetTabs({{"基本字段"}, {"自定义字段"}});
    // Set before OnChange is connected: the handler uses the buttons and the grid, which do not
    // exist yet.
    UniTabControl1->SetTabIndexActive(0);
    UniTabControl1->OnChange.Connect([this](int) { UniTabControl1Change(); });

    pnlButtons = Add<web::Panel>("pnlButtons");
    pnlButtons->SetAlign(Align::Bottom);
    pnlButtons->SetHeight(46);
    pnlButtons->SetBorder(false);
    // Buttons are 72 wide and start 78 apart, which leaves gaps of 6. The one at 466 ends at 538,
    // 10 short of the client width of 548.
    auto button = [this](const char* name, const char* caption, int left) {
        auto* b = pnlButtons->Add<web::Button>(name, caption);
        b->SetBounds(left, 9, 72, 28);
        return b;
    };
    btnAdd = button("btnAdd", "增加", 8);
    btnDelete = button("btnDelete", "删除", 86);
    btnEdit = button("btnEdit", "改名", 164);
    btnMoveUp = button("btnMoveUp", "上移", 242);
    btnMoveDown = button("btnMoveDown", "下移", 320);
    btnCancel = button("btnCancel", "返回", 466);
    btnAdd->OnClick.Connect([this] { btnAddClick(); });
    btnDelete->OnClick.Connect([this] { btnDeleteClick(); });
    btnEdit->OnClick.Connect([this] { btnEditClick(); });
    btnMoveUp->OnClick.Connect([this] { btnMoveUpClick(); });
    btnMoveDown->OnClick.Connect([this] { btnMoveDownClick(); });
    btnCancel->OnClick.Connect([this] { Close(ModalResult::Cancel); });

    UniDBGrid1 = Add<web::DBGrid>("UniDBGrid1");
    UniDBGrid1->SetAlign(Align::Client);
    // The grid is bound to the query's own data set, so a reload or a SetCell works on the very
    // rows it shows.
    UniDBGrid1->SetDataSet(&UniQuery1.Data());
    // DeleteConfirmed uses the ticked keys as FieldDefines IDs, so the key field must stay ID.
    UniDBGrid1->SetKeyField("ID");
    UniDBGrid1->SetPageSize(0);
    UniDBGrid1->SetLoadMask("正在加载...");
    auto column = [this](const char* field, const char* title, int width) -> web::GridColumn& {
        web::GridColumn& c = UniDBGrid1->AddColumn(field, title, width);
        c.sortable = false;  // moving up and down follows the order of the definitions
        return c;
    };
    column("ID", "编号", 64).align = "right";
    column("Title", "字段名称", 140);
    column("IsUse", "是否使用", 64).align = "center";
    column("IsDisplay", "是否在列表中显示", 120).align = "center";
    column("IsMultiEdit", "是否批量修改", 120).align = "center";
    UniDBGrid1->OnCellCheck.Connect([this](int row, const std::string& field, int value) {
        UniDBGrid1CellCheck(row, field, value);
    });
    UniDBGrid1->OnGetCellText = [this](int row, const web::GridColumn& c, std::string& text) {
        UniDBGrid1GetCellText(row, c, text);
    };

    UniTabControl1->SetMask("正在加载...");
    UniTabControl1->SetMaskTarget(UniDBGrid1);
}

// The dialog can be prepared again for another table, so everything that depends on the function
// code is set anew. Table and rights come before the tab change at the end, which reads them.
void TDlgCustomFields::Prepare(uint8_t functionCode) {
    TUniMainModule& module = Module();
    FunctionCode = functionCode;
    TableName = CustomFieldTableOf(functionCode);
    Changed = false;
    SetTitle(CaptionOf(functionCode));
    canAdd_ = module.CanAdd(functionCode);
    canDelete_ = module.CanDelete(functionCode);
    // Staff fields: whoever may open them may change them.
    canEdit_ = functionCode == funcUserFields || module.CanEdit(functionCode);

    // Exactly one of checkbox and getText is on for each flag column: with the edit right it is a
    // box, without it UniDBGrid1GetCellText supplies a word. Both are assigned every time, so
    // nothing is left over from an earlier Prepare.
    for (auto& c : UniDBGrid1->Columns()) {
        if (!IsFlagColumn(c.field)) continue;
        c.checkbox = canEdit_;
        c.getText = !canEdit_;
        if (c.field == "IsMultiEdit") c.visible = functionCode == funcCustomerFields;
    }
    UniDBGrid1->SetTickColumn(canDelete_);
    // Renaming and moving change the definitions as much as the ticks do.
    btnEdit->SetVisible(canEdit_);
    btnMoveUp->SetVisible(canEdit_);
    btnMoveDown->SetVisible(canEdit_);

    UniTabControl1->SetTabIndexActive(0);
    // Called directly, so the load does not depend on the tab index having changed.
    UniTabControl1Change();
}

void TDlgCustomFields::UniTabControl1Change() {
    btnAdd->SetVisible(CustomTab() && canAdd_);
    btnDelete->SetVisible(CustomTab() && canDelete_);
    // Ticks belong to the rows of the previous tab. Left in place, they would be picked up by the
    // next deletion.
    UniDBGrid1->ClearTicks();
    LoadData(0);
}

// Ordering by ID after OrderId keeps rows with equal OrderId in a fixed sequence, so a row index
// means the same after a reload.
void TDlgCustomFields::LoadData(int row) {
    try {
        UniQuery1.Close();
        UniQuery1.SetSQL(
            "select ID,Title,IsUse,IsDisplay,IsMultiEdit,OrderId,FieldName from FieldDefines "
            "where TableName=:TableName and IsCustom=:IsCustom order by OrderId,ID");
        UniQuery1.Param("TableName") = TableName;
        UniQuery1.Param("IsCustom") = CustomTab() ? 1 : 0;
        UniQuery1.Open();
        if (!UniQuery1.IsEmpty()) UniQuery1.Data().SetRecNo(row);
    } catch (const std::exception& e) {
        ServerLogTag("fields", std::string("loading the field definitions failed: ") + e.what());
    }
}

void TDlgCustomFields::UniDBGrid1GetCellText(int, const web::GridColumn& column, std::string& text) {
    // Without the edit right the flags are words, not check boxes.
    if (column.getText && IsFlagColumn(column.field)) text = text == "1" ? "是" : "否";
}

// Here value is the new state of the box. The cell takes it only once the update has succeeded;
// otherwise it is set to the opposite, so a failed tick (1) shows as 0 again.
void TDlgCustomFields::UniDBGrid1CellCheck(int row, const std::string& field, int value) {
    sql::DataSet& data = UniQuery1.Data();
    const int fieldIndex = data.FieldIndex(field);
    // The right is checked here as well as in the grid's set-up, so a check event that arrives
    // without it changes no definition.
    if (!canEdit_ || !IsFlagColumn(field) || fieldIndex < 0) {
        if (fieldIndex >= 0) data.SetCell(row, fieldIndex, sql::Value(value ? 0 : 1));
        return;
    }
    const int id = data.Cell(row, "ID").AsInt(0);
    // IsMultiEdit is a number, the other flags the texts "1"/"0".
    sql::Value stored = field == "IsMultiEdit" ? sql::Value(value) : sql::Value(value ? "1" : "0");
    try {
        // A column name cannot be a bound parameter, so it is concatenated; the IsFlagColumn test
        // above limits it to three known names.
        Module().UniConnection1.Execute("update FieldDefines set " + field + "=:Value where ID=:ID and TableName=:TableName",
                                        {{"Value", stored}, {"ID", id}, {"TableName", TableName}});
        data.SetCell(row, fieldIndex, stored);
    } catch (const std::exception& e) {
        ServerLogTag("fields", std::string("storing a field flag failed: ") + e.what());
        data.SetCell(row, fieldIndex, sql::Value(value ? "0" : "1"));
    }
}

// Moves the current row by swapping its OrderId with its neighbour's. With orders 10 and 20,
// moving the second row up gives it 10 and the first row 20.
void TDlgCustomFields::MoveRow(int step) {
    if (!canEdit_) return;
    sql::DataSet& data = UniQuery1.Data();
    const int row = data.RecNo();
    const int other = row + step;
    // Stops at both ends: row 0 with step -1 gives -1, and the last row with step +1 gives
    // RecordCount.
    if (row < 0 || other < 0 || other >= data.RecordCount()) return;
    // Copied out before the reload replaces the rows; the id is needed afterwards to find the
    // moved row.
    const int id = data.Cell(row, "ID").AsInt(0);
    const int otherId = data.Cell(other, "ID").AsInt(0);
    const int order = data.Cell(row, "OrderId").AsInt(0);
    const int otherOrder = data.Cell(other, "OrderId").AsInt(0);
    try {
        sql::Connection& connection = Module().UniConnection1;
        // One transaction for both updates, because a single one would leave two fields with the
        // same OrderId.
        sql::Transaction tx(connection);
        connection.Execute("update FieldDefines set OrderId=:OrderId where ID=:ID", {{"OrderId", otherOrder}, {"ID", id}});
        connection.Execute("update FieldDefines set OrderId=:OrderId where ID=:ID", {{"OrderId", order}, {"ID", otherId}});
        tx.Commit();
    } catch (const std::exception& e) {
        ServerLogTag("fields", std::string("moving a field failed: ") + e.what());
        return;
    }
    Changed = true;
    // This makes the old index current, where the neighbour now stands; the Locate below then goes
    // to the moved row by its ID.
    LoadData(row);
    // Keep the moved row current.
    if (UniQuery1.Data().Locate("ID", sql::Value(id)) == false) UniQuery1.Data().SetRecNo(other);
}

void TDlgCustomFields::btnAddClick() {
    if (!canAdd_ || !CustomTab()) return;
    auto& dialog = GetSession().Single<TDialogAddCustomField>();
    // Id 0 and an empty title stand where btnEditClick passes those of an existing field. Both
    // handlers use the same dialog type, so each must assign its own OnSaved.
    dialog.Prepare(FunctionCode, 0, "");
    dialog.OnSaved = [this] {
        Changed = true;
        LoadData(UniQuery1.Data().RecNo() < 0 ? 0 : UniQuery1.Data().RecNo());
        UniQuery1.Data().Last();  // the new field comes last
    };
    dialog.ShowModal();
}

void TDlgCustomFields::btnEditClick() {
    if (!canEdit_ || UniDBGrid1->TickedCount() == 0) return;
    sql::DataSet& data = UniQuery1.Data();
    const int row = data.RecNo();
    if (row < 0) return;
    auto& dialog = GetSession().Single<TDialogAddCustomField>();
    dialog.Prepare(FunctionCode, data.Cell(row, "ID").AsInt(0), data.Cell(row, "Title").AsString());
    // The row is captured by value, so the reload returns to the index that was current when the
    // dialog opened.
    dialog.OnSaved = [this, row] {
        Changed = true;
        LoadData(row);
    };
    dialog.ShowModal();
}

void TDlgCustomFields::btnDeleteClick() {
    if (!canDelete_ || !CustomTab()) return;
    if (UniDBGrid1->TickedCount() == 0) {
        GetSession().MessageDlg(kNoneTicked, MessageKind::Info);
        return;
    }
    // Deletion starts only from this callback, and only on Yes.
    GetSession().MessageDlg(kConfirmDelete, MessageKind::Confirm, [this](ModalResult res) {
        if (res == ModalResult::Yes) DeleteConfirmed();
    });
}

// Works in two phases. The first deletes the definitions and collects their column names, which
// cannot be read later; if it fails, no column is touched. The second drops the columns one by
// one.
void TDlgCustomFields::DeleteConfirmed() {
    TUniMainModule& module = Module();
    sql::Connection& connection = module.UniConnection1;
    std::vector<std::string> columns;
    try {
        // The definitions first, in one transaction: a field never points
        // at a column that is gone. The columns follow (ALTER TABLE commits
        // on its own).
        sql::Transaction tx(connection);
        for (const std::string& key : UniDBGrid1->TickedKeys()) {
            UniQuery2.Close();
            UniQuery2.SetSQL("select FieldName from FieldDefines where ID=:ID and TableName=:TableName and IsCustom=1");
            UniQuery2.Param("ID") = key;
            UniQuery2.Param("TableName") = TableName;
            UniQuery2.Open();
            // No row comes back for a key that is already deleted, is a basic field or belongs to
            // another table, so such keys are skipped.
            if (UniQuery2.IsEmpty()) continue;
            const std::string column = UniQuery2.FieldByName("FieldName").AsString();
            UniQuery2.Close();
            connection.Execute("delete from FieldDefines where ID=:ID", {{"ID", key}});
            // A name that is not a plain identifier is kept out of the drop list; its definition
            // still goes, but the column stays.
            if (IsSqlIdentifier(column)) columns.push_back(column);
        }
        tx.Commit();
    } catch (const std::exception& e) {
        UniQuery2.Close();
        ServerLogTag("fields", std::string("deleting field definitions failed: ") + e.what());
        return;
    }
    // The try is inside the loop so that one failed drop does not stop the others. The definition
    // is already gone by then and only the unused column remains.
    for (const std::string& column : columns) {
        try {
            // A column another definition still names stays.
            UniQuery2.Close();
            // The deleted definitions are already committed and no longer count. If one other
            // definition uses the column in either role, N is 1 and the column is kept.
            UniQuery2.SetSQL("select count(*) as N from FieldDefines where TableName=:TableName and "
                             "(FieldName=:Column or UpdateFieldName=:Column)");
            UniQuery2.Param("TableName") = TableName;
            UniQuery2.Param("Column") = column;
            UniQuery2.Open();
            const bool stillUsed = UniQuery2.FieldByName("N").AsInt64(0) > 0;
            UniQuery2.Close();
            if (stillUsed) continue;
            DropCustomColumn(connection, TableName, column);
        } catch (const std::exception& e) {
            UniQuery2.Close();
            ServerLogTag("fields", "dropping the column " + column + " failed: " + e.what());
        }
    }
    AfterColumnChange(connection, TableName);
    Changed = true;
    // The ticked keys name deleted rows now, so they are cleared before the reload.
    UniDBGrid1->ClearTicks();
    LoadData(0);
}

}  // namespace tavrin
