#pragma once
// The customer list's filter, in the foldable area: owner and department (by
// the data scope), dates of creation and of the latest follow-up, codes, and
// a keyword over the fields marked for keyword search.
#include "shell/FrameFilterCriteria.h"

namespace tavrin {

class TFrameFilterCustomerInfo : public TFrameFilterCriteria {
public:
    // Applies the scope rule of the customer rights, fills the code and
    // department lists and clears (the department too).
    TFrameFilterCustomerInfo(web::Control& parent, std::string name, sql::Query& lookupQuery);

    static std::vector<SearchCriterion> Criteria();

    web::Edit* edtSearchText;
};

}  // namespace tavrin
