#pragma once
// The audit log's filter, in the foldable area: a range of action dates and
// a keyword in the note or the function name.
#include "shell/FrameFilter.h"

namespace tavrin {

class TFrameFilterUserLogs : public TFrameFilter {
public:
    TFrameFilterUserLogs(web::Control& parent, std::string name, sql::Query& lookupQuery);

    void Search() override;
    // Clears the keyword, sets both dates to today, then searches.
    void Reset() override;

    web::DatePicker* dtStart;
    web::DatePicker* dtEnd;
    web::Edit* edtSearchText;
};

}  // namespace tavrin
