#pragma once
// Administration of the field definitions of one table: basic and custom
// fields, the flags shown as tick columns, order, captions, and adding and
// deleting custom fields. Any change leaves Changed set: the screens only
// follow the definitions after the next sign-in.
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"
#include "platform/web/DBGrid.h"
#include "platform/web/Form.h"

#include <cstdint>
#include <string>

namespace tavrin {

class TDlgCustomFields : public web::Form {
public:
    static constexpr const char* kNoneTicked = "请选择要删除记录！";
    static constexpr const char* kConfirmDelete = "确认要删除吗？";

    explicit TDlgCustomFields(web::Session& session);

    // Sets the dialog up for funcCustomerFields, funcFlowupFields or
    // funcUserFields: table, caption, rights; shows the basic fields.
    void Prepare(uint8_t functionCode);

    // Fields were added, deleted, moved or renamed since Prepare.
    bool Changed = false;
    uint8_t FunctionCode = 0;
    std::string TableName;

    web::TabControl* UniTabControl1;
    web::DBGrid* UniDBGrid1;
    web::Panel* pnlButtons;
    web::Button* btnAdd;
    web::Button* btnDelete;
    web::Button* btnEdit;
    web::Button* btnMoveUp;
    web::Button* btnMoveDown;
    web::Button* btnCancel;

    void btnAddClick();
    void btnDeleteClick();
    void btnEditClick();
    void btnMoveUpClick() { MoveRow(-1); }
    void btnMoveDownClick() { MoveRow(+1); }

private:
    bool CustomTab() const { return UniTabControl1->TabIndex() == 1; }
    void UniTabControl1Change();
    // Reloads the rows of the tab; the current row goes to `row` (clamped).
    void LoadData(int row = 0);
    void MoveRow(int step);
    void DeleteConfirmed();
    void UniDBGrid1CellCheck(int row, const std::string& field, int value);
    void UniDBGrid1GetCellText(int row, const web::GridColumn& column, std::string& text);

    sql::Query UniQuery1;  // the rows of the grid
    sql::Query UniQuery2;  // work
    bool canAdd_ = false;
    bool canEdit_ = false;
    bool canDelete_ = false;
};

}  // namespace tavrin
