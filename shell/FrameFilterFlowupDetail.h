#pragma once
// The follow-up query's filter, in the foldable area: customer name, owner
// and department (by the data scope), codes and date ranges of each
// follow-up. The follow-up statistics ask by the same criteria.
#include "shell/FrameFilterCriteria.h"

namespace tavrin {

class TFrameFilterFlowupDetail : public TFrameFilterCriteria {
public:
    // Applies the scope rule of the customer rights, fills the code and
    // department lists and clears (a clear keeps the department).
    TFrameFilterFlowupDetail(web::Control& parent, std::string name, sql::Query& lookupQuery);

    static std::vector<SearchCriterion> Criteria();
};

}  // namespace tavrin
