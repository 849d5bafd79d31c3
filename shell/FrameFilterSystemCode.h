#pragma once
// The code list's filter, inline in the toolbar row: the codes of one type.
#include "shell/FrameFilter.h"

namespace tavrin {

class TFrameFilterSystemCode : public TFrameFilter {
public:
    // Fills the type list with the code types (no empty entry) and selects
    // the first.
    TFrameFilterSystemCode(web::Control& parent, std::string name, sql::Query& lookupQuery);

    // "Type=<n>" of the chosen type.
    void Search() override;
    // The chosen code type (0 when there is none): what a new code gets.
    int SelectedType() const;

    web::ComboBox* cmbType;

private:
    void cmbTypeChange() { Search(); }
};

}  // namespace tavrin
