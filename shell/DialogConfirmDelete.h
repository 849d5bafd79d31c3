#pragma once
// Asks before a batch deletion whether the ticked rows or every row of the
// current query go.
#include "platform/sql/DataSet.h"
#include "platform/web/Controls.h"
#include "platform/web/DBGrid.h"
#include "platform/web/RecordDialog.h"

namespace tavrin {

class TDialogConfirmDelete : public web::RecordDialog {
public:
    static constexpr int kTicked = 0;      // "当前勾选的记录"
    static constexpr int kWholeQuery = 1;  // "当前查询的所有记录"

    explicit TDialogConfirmDelete(web::Session& session);

    // The list the deletion is about; read when the dialog is shown.
    void SetGrid(web::DBGrid* grid);
    // kTicked or kWholeQuery.
    int SelectType() const { return cmbSelectType->ItemIndex(); }

    web::Label* LabelIcon;
    web::Label* LabelQuestion;
    web::ComboBox* cmbSelectType;
    // How many records the chosen kind of deletion takes.
    web::Label* LabelCount;

private:
    // Preselects the whole query when the ticked rows fill a page.
    void UniFormShow();
    void ShowCount();

    web::DBGrid* grid_ = nullptr;
};

}  // namespace tavrin
