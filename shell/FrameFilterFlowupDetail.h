#pragma once
// The follow-up query's filter, in the foldable area: customer name, owner
// and department (by the data scope), codes and date ranges of each
// follow-up.
#include "shell/FrameFilter.h"

namespace tavrin {

class TFrameFilterFlowupDetail : public TFrameFilter {
public:
    // Loads the customer rights, applies the scope rule, fills the code and
    // department lists, selects the empty department and clears.
    TFrameFilterFlowupDetail(web::Control& parent, std::string name, sql::Query& lookupQuery);

    // The SQL condition; no caption.
    void Search() override;
    // Clears (the department stays as it is), then searches.
    void Reset() override;

    web::Edit* edtCustomerName;
    // pnlDepartment with cmbDepartment, pnlUserCode with cmbUserRealName.
    DepartmentStaffChoice Staff;
    web::ComboBox* cmbFlowupType;
    web::ComboBox* cmbProduct;
    web::ComboBox* cmbPayBank;
    web::DatePicker* dtFlowupTimeStart;
    web::DatePicker* dtFlowupTimeEnd;
    web::DatePicker* dtNextFlowupTimeStart;
    web::DatePicker* dtNextFlowupTimeEnd;
    web::CheckBox* chkNextFlowupTimeNull;
    web::DatePicker* dtPayTimeStart;
    web::DatePicker* dtPayTimeEnd;
    web::CheckBox* chkPayTimeNull;
    web::DatePicker* dtBuyDateStart;
    web::DatePicker* dtBuyDateEnd;
    web::CheckBox* chkBuyDateNull;

private:
    void Clear();
};

}  // namespace tavrin
