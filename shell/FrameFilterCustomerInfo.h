#pragma once
// The customer list's filter, in the foldable area: owner and department (by
// the data scope), dates of creation and of the latest follow-up, codes, and
// a keyword over the fields marked for keyword search.
#include "shell/FrameFilter.h"

namespace tavrin {

class TFrameFilterCustomerInfo : public TFrameFilter {
public:
    // Loads the customer rights, applies the scope rule, fills the code and
    // department lists, selects the empty department and clears.
    TFrameFilterCustomerInfo(web::Control& parent, std::string name, sql::Query& lookupQuery);

    void Search() override;
    // Clears, then searches.
    void Reset() override;

    // pnlDepartment with cmbDepartment, pnlUserCode with cmbUserRealName.
    DepartmentStaffChoice Staff;
    web::DatePicker* dtCreateDateStart;
    web::DatePicker* dtCreateDateEnd;
    web::ComboBox* cmbCustomerClass;
    web::ComboBox* cmbIndustryClass;
    web::ComboBox* cmbFlowupType;
    web::DatePicker* dtFlowupTimeStart;
    web::DatePicker* dtFlowupTimeEnd;
    web::DatePicker* dtNextFlowupTimeStart;
    web::DatePicker* dtNextFlowupTimeEnd;
    web::CheckBox* chkNextFlowupTimeNull;
    web::DatePicker* dtPayTimeStart;
    web::DatePicker* dtPayTimeEnd;
    web::CheckBox* chkPayTimeNull;
    web::ComboBox* cmbPayBank;
    web::Edit* edtSearchText;

private:
    void Clear();
    // Columns of the field definitions marked for keyword search.
    std::vector<std::string> KeywordColumns();

    sql::Query UniQuery1;
};

}  // namespace tavrin
