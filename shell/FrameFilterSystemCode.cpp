/*
 * Restricts the code list to the type chosen in one combo box and searches again at each change of
 * that choice. SelectedType also serves the record dialog, which needs the type for a new code.
 */
#include "shell/FrameFilterSystemCode.h"

#include "session/MainModule.h"

namespace tavrin {

TFrameFilterSystemCode::TFrameFilterSystemCode(web::Control& parent, std::string name, sql::Query& lookupQuery)
    : TFrameFilter(parent, std::move(name), lookupQuery) {
    SetBounds(0, 0, 580, 37);
    AddLabelAt(*this, "类型", 8, 7, 36);
    cmbType = Add<web::ComboBox>("cmbType");
    cmbType->SetBounds(46, 6, 160, 24);
    StringList types;
    Module().LoadSystemCodes(types, 0, nullptr, false, &LookupQuery());
    cmbType->SetItems(types.items, types.values);
    // Runs before OnChange is connected, so this first selection starts no search.
    if (cmbType->ItemIndex() < 0 && cmbType->Count() > 0) cmbType->SetItemIndex(0);
    cmbType->OnChange.Connect([this] { cmbTypeChange(); });
}

int TFrameFilterSystemCode::SelectedType() const { return static_cast<int>(cmbType->SelectedValue(0)); }

void TFrameFilterSystemCode::Search() {
    FilterConditionBuilder conditions;
    // Bind stores the number as a parameter and returns the text that stands for it in the SQL.
    conditions.Add("SystemCodeInfo.Type=" + conditions.Bind(int64_t{SelectedType()}));
    Report(conditions.Take(), 0, "");
}

}  // namespace tavrin
