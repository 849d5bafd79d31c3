#pragma once
// The staff list's filter, inline in the toolbar row: current staff only, or
// departed staff as well.
#include "shell/FrameFilter.h"

namespace tavrin {

class TFrameFilterUserInfo : public TFrameFilter {
public:
    TFrameFilterUserInfo(web::Control& parent, std::string name, sql::Query& lookupQuery);

    // "Deleted<>-1" with departed staff, else "Deleted=0".
    void Search() override;

    web::CheckBox* chkDeleted;

private:
    void chkDeletedClick() { Search(); }
};

}  // namespace tavrin
