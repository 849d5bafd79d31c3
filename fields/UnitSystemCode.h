#pragma once
// The add, edit and delete icons beside the code drop-downs of a field
// editor: one object per editor, living as long as the dialog that holds
// the editor. It does not own what it points to.
#include "fields/UnitCustomFields.h"
#include "platform/sql/Query.h"
#include "platform/web/Form.h"

#include <string>

namespace tavrin {

class TDialogSystemCodeInfo;

class TUnitSystemCode {
public:
    // `owner`: the dialog holding the editor; `custom`: the editor's
    // container; `query`: used to reload drop-downs.
    TUnitSystemCode(web::Form& owner, web::Control& custom, sql::Query& query);

    // The three icon handlers bound to this object, for CreateCustomFields.
    TUnitCustomFields::SystemCodeEvent AddEvent();
    TUnitCustomFields::SystemCodeEvent EditEvent();
    TUnitCustomFields::SystemCodeEvent DeleteEvent();

    void OnAddSystemCodeClick(web::Control& sender);
    void OnEditSystemCodeClick(web::Control& sender);
    void OnDeleteSystemCodeClick(web::Control& sender);
    // After the code dialog closed (add or edit).
    void CBConfirmAddSystemCode(TDialogSystemCodeInfo& dialog, web::ModalResult res);
    // After the delete confirmation.
    void CBConfirmDeleteSystemCode(web::ModalResult res);

    web::Control* sbCustom;
    sql::Query* UniQuery1;
    web::Form* FOwnerForm;
    std::string FSystemCodeFld;
    int FSystemCodeType = 0;

private:
    void OpenDialog(web::Control& sender, bool edit);
};

}  // namespace tavrin
