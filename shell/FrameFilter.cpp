/*
 * Turns the choices in a search form into one SQL condition with bound values, and lays out the
 * controls those choices come from. A form builds its groups inside a flowing area, reads them
 * when searching, feeds a FilterConditionBuilder and passes what Take returns to Report, which
 * calls the list's OnSearch handler. The department and staff drop-downs have their own order:
 * both groups are created first, then filled, and only then asked for conditions. Their staff
 * names and UserCodes are parallel lists, so the index picked in the combo also selects the code
 * to search for.
 */
#include "shell/FrameFilter.h"

#include "platform/base/DateTime.h"
#include "platform/base/ServerLog.h"
#include "platform/base/Text.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/LikePattern.h"
#include "platform/sql/Statement.h"
#include "session/MainModule.h"

#include <algorithm>

namespace tavrin {

// ---- conditions -------------------------------------------------------------

std::string FilterConditionBuilder::Bind(sql::Value value) {
    // Numbering starts at 1, so the first value is stored as "F1" and its marker reads ":F1". The
    // value is recorded at once, so the returned marker has to end up in a condition.
    std::string name = "F" + std::to_string(++next_);
    result_.params.emplace_back(name, std::move(value));
    return ":" + name;
}

// An empty condition is dropped, so callers may pass one that no input filled. The parentheses
// keep an "or" inside one condition from combining with the "and" between conditions.
void FilterConditionBuilder::Add(std::string condition) {
    if (condition.empty()) return;
    if (!result_.sql.empty()) result_.sql += " and ";
    result_.sql += "(" + condition + ")";
}

// Both days are included in full: 2024-03-05 to 2024-03-07 gives ">=:F1 and <=:F2" with
// "2024-03-05 00:00:00" and "2024-03-07 23:59:59". Taking the first ten characters drops any time
// of day the picker's text carries.
void FilterConditionBuilder::AddDateRange(std::string_view column, const std::string& startDate,
                                          const std::string& endDate) {
    std::string condition;
    if (DateIsSet(startDate)) condition = std::string(column) + ">=" + Bind(startDate.substr(0, 10) + " 00:00:00");
    if (DateIsSet(endDate)) {
        if (!condition.empty()) condition += " and ";
        condition += std::string(column) + "<=" + Bind(endDate.substr(0, 10) + " 23:59:59");
    }
    Add(std::move(condition));
}

void FilterConditionBuilder::AddContains(const std::vector<std::string>& columns, const std::string& text,
                                         const std::vector<JoinedColumns>& joined) {
    // Returns before Bind, so no value is left without a marker in the text.
    if (columns.empty()) return;
    // One bound value serves every column, own or joined, which is why the same marker is
    // repeated. Empty text still adds a condition; skipping a blank keyword is up to the caller.
    const std::string marker = Bind(sql::ContainsPattern(text));
    auto anyOf = [&marker](const std::vector<std::string>& of) {
        std::string condition;
        for (const std::string& column : of) {
            if (!condition.empty()) condition += " or ";
            condition += column + " like " + marker + " escape '!'";
        }
        return condition;
    };
    std::vector<std::string> own;
    std::vector<std::vector<std::string>> ofJoined(joined.size());
    // Sorts each column by its alias prefix; the dot is part of the comparison, so alias
    // "UserInfo" does not claim "UserInfoEx.Name". The first matching table wins, and a column
    // matching none is searched directly on the list's row.
    for (const std::string& column : columns) {
        size_t j = 0;
        while (j < joined.size() && column.rfind(joined[j].alias + ".", 0) != 0) ++j;
        (j < joined.size() ? ofJoined[j] : own).push_back(column);
    }
    std::string condition = anyOf(own);
    for (size_t j = 0; j < joined.size(); ++j) {
        // A table with no searched column would produce an empty "where", which is not valid SQL.
        if (ofJoined[j].empty()) continue;
        const JoinedColumns& table = joined[j];
        if (!condition.empty()) condition += " or ";
        // With key CustomerInfo.UserCode and column UserInfo.RealName this yields
        // "CustomerInfo.UserCode in (select UserInfo.UserCode from UserInfo as UserInfo where
        // UserInfo.RealName like :F1 escape '!')".
        condition += table.key + " in (select " + table.alias + "." + table.sourceKey + " from " + table.source +
                     " as " + table.alias + " where " + anyOf(ofJoined[j]) + ")";
    }
    Add(std::move(condition));
}

// Code 0 is compared like any other, so a caller that treats 0 as "no choice" must test for it
// before calling.
void FilterConditionBuilder::AddCode(std::string_view column, int64_t code) {
    Add(std::string(column) + "=" + Bind(std::to_string(code)));
}

// Leaves the builder empty and ready for reuse. Numbering restarts too, so conditions from two
// calls can both contain ":F1" with different values.
sql::Condition FilterConditionBuilder::Take() {
    sql::Condition out = std::move(result_);
    result_ = {};
    next_ = 0;
    return out;
}

bool DateIsSet(const std::string& text) { return !IsEmptyDateText(TrimText(text)); }

// ---- the base frame -----------------------------------------------------------

TFrameFilter::TFrameFilter(web::Control& parent, std::string name, sql::Query& lookupQuery)
    : Frame(parent, std::move(name)), module_(*UniMainModule()), lookupQuery_(lookupQuery) {
    SetBorder(false);
}

// Example: a 1000-pixel window leaves 984. Groups 230 wide take 242 each, so four fit (968) and a
// fifth starts row 2; two rows need 2 * 31 + 8 = 70. The larger of that and the frame's own height
// is used, plus DefaultHeight.
int TFrameFilter::FoldableHeight() const {
    int height = Height();
    const web::Control* area = FindComponent("ScrollBoxGroups");
    // The groups float left with a 12-pixel gap and wrap at the window's
    // width (less the area's padding), as the browser lays them out.
    const int width = module_.ScreenWidth - 16;
    // Without a flowing area or a known window width, the frame's own height stands.
    if (area && module_.ScreenWidth > 0) {
        int rows = 1, x = 0;
        for (const auto& group : area->Children()) {
            const int w = group->Width() + 12;
            // The x > 0 test lets a group wider than the window stay first in its row instead of
            // leaving an empty row above it.
            if (x > 0 && x + w > width) {
                ++rows;
                x = 0;
            }
            x += w;
        }
        height = std::max(height, rows * kGroupHeight + 8);
    }
    return height + DefaultHeight;
}

void TFrameFilter::Report(const sql::Condition& condition, int height,
                          const std::string& caption) {
    if (OnSearch) OnSearch(*this, condition, height, caption);
}

web::Label* TFrameFilter::AddLabelAt(web::Control& parent, std::string caption, int left, int top, int width) {
    auto* label = parent.Add<web::Label>("", std::move(caption));
    label->SetBounds(left, top, width, 22);
    label->SetStyle("line-height:22px;white-space:nowrap;");
    return label;
}

web::ScrollBox* TFrameFilter::AddGroupArea() {
    // FoldableHeight finds the area by this name; under another name the wrapped rows would no
    // longer be counted.
    auto* area = Add<web::ScrollBox>("ScrollBoxGroups");
    area->SetAlign(web::Align::Client);
    return area;
}

web::Panel* TFrameFilter::AddGroup(web::ScrollBox& area, std::string name, std::string caption, int width,
                                   int labelWidth) {
    auto* group = area.Add<web::Panel>(std::move(name));
    group->SetBorder(false);
    // Groups flow in the browser: the position is left to the page, only the
    // size is fixed.
    group->SetBounds(0, 0, width, kGroupHeight);
    // The 12-pixel margin is also added to each group's width in FoldableHeight, so the two must
    // change together.
    group->SetStyle("position:relative;float:left;margin-right:12px;");
    auto* label = group->Add<web::Label>("", std::move(caption));
    label->SetBounds(0, 4, labelWidth, 22);
    label->SetStyle("line-height:22px;white-space:nowrap;text-align:right;");
    return group;
}

void TFrameFilter::Place(web::Control& control, int x, int width) { control.SetBounds(x, 3, width, 24); }

web::ComboBox* TFrameFilter::AddCodeComboGroup(web::ScrollBox& area, std::string groupName, std::string caption,
                                               int width, int labelWidth, std::string comboName,
                                               const StringList& codes) {
    web::Panel* group = AddGroup(area, std::move(groupName), std::move(caption), width, labelWidth);
    // The combo starts 4 pixels after the label and is 120 wide, so `width` must be at least
    // labelWidth + 124.
    return AddCodeCombo(*group, std::move(comboName), labelWidth + 4, 120, codes);
}

web::Edit* TFrameFilter::AddKeywordGroup(web::ScrollBox& area, std::string groupName, std::string caption,
                                         std::string editName) {
    web::Panel* group = AddGroup(area, std::move(groupName), std::move(caption), 230, 60);
    auto* edit = group->Add<web::Edit>(std::move(editName));
    Place(*edit, 64, 160);
    edit->SetPlaceholder("请输入关键字");
    return edit;
}

// Only creates the controls and stores their pointers in `choice`; the list gets its entries in
// DepartmentStaffChoice::Fill, which uses the staff group as well, so both must exist by then.
void TFrameFilter::AddDepartmentGroup(web::ScrollBox& area, DepartmentStaffChoice& choice) {
    choice.pnlDepartment = AddGroup(area, "pnlDepartment", "部门", 190, 40);
    choice.cmbDepartment = choice.pnlDepartment->Add<web::ComboBox>("cmbDepartment");
    Place(*choice.cmbDepartment, 44, 140);
}

void TFrameFilter::AddStaffGroup(web::ScrollBox& area, DepartmentStaffChoice& choice) {
    choice.pnlUserCode = AddGroup(area, "pnlUserCode", "员工姓名", 190, 60);
    choice.cmbUserRealName = choice.pnlUserCode->Add<web::ComboBox>("cmbUserRealName");
    Place(*choice.cmbUserRealName, 64, 120);
}

web::DatePicker* TFrameFilter::AddDate(web::Panel& group, std::string name, int x) {
    auto* date = group.Add<web::DatePicker>(std::move(name));
    Place(*date, x, kDateWidth);
    return date;
}

TFrameFilter::DateRangeGroup TFrameFilter::AddDateRangeGroup(web::ScrollBox& area, std::string groupName,
                                                             std::string caption, int labelWidth,
                                                             std::string startName, std::string endName,
                                                             std::string blankName) {
    // Positions follow from the label: labelWidth 60 puts the start date at 64, the dash area at
    // 174, the end date at 188 and the check box at 304. The group is then 356 wide, or 304
    // without the check box.
    const int startX = labelWidth + 4;
    const int dashX = startX + kDateWidth;
    const int endX = dashX + 14;
    const int blankX = endX + kDateWidth + 6;
    const int width = blankX + (blankName.empty() ? 0 : 52);
    web::Panel* group = AddGroup(area, std::move(groupName), std::move(caption), width, labelWidth);
    DateRangeGroup range;
    range.start = AddDate(*group, std::move(startName), startX);
    auto* dash = group->Add<web::Label>("", "-");
    dash->SetBounds(dashX + 3, 4, 8, 22);
    dash->SetStyle("line-height:22px;");
    range.end = AddDate(*group, std::move(endName), endX);
    // Without a name `blank` stays null, so callers must check it before use.
    if (!blankName.empty()) {
        range.blank = group->Add<web::CheckBox>(std::move(blankName), "空白");
        range.blank->SetBounds(blankX, 4, 50, 22);
    }
    return range;
}

web::ComboBox* TFrameFilter::AddCodeCombo(web::Panel& group, std::string name, int x, int width,
                                          const StringList& codes) {
    auto* combo = group.Add<web::ComboBox>(std::move(name));
    Place(*combo, x, width);
    combo->SetItems(codes.items, codes.values);
    combo->SetItemIndex(0);
    return combo;
}

// ---- department and staff -------------------------------------------------------

void DepartmentStaffChoice::Fill(TUniMainModule& module, const TFunctionRights& customerRights) {
    const DataScope scope = ScopeOf(customerRights, module);
    // Hiding the department group also makes Available() false, which is how AddConditions knows
    // to add nothing.
    if (scope == DataScope::Own) {
        pnlDepartment->SetVisible(false);
        pnlUserCode->SetVisible(false);
        return;
    }
    StringList departments;
    module.LoadDepartments(departments, scope == DataScope::All ? -1 : module.DepartmentId, true);
    // Guarantees an entry for the selection of index 0 below.
    if (departments.Empty()) departments.Add("", 0);
    cmbDepartment->SetItems(departments.items, departments.values);
    // The handler keeps `this` and a reference to the module, so both must stay alive and in place
    // as long as the combo can raise the event.
    cmbDepartment->OnChange.Connect([this, &module] { DepartmentChanged(module); });
    cmbDepartment->SetItemIndex(0);
    // Fills the staff list for the initial entry without relying on SetItemIndex to raise
    // OnChange.
    DepartmentChanged(module);
}

void DepartmentStaffChoice::DepartmentChanged(TUniMainModule& module) {
    StringList names;
    UserCodes.Clear();
    const int index = cmbDepartment->ItemIndex();
    // Index 0 is the empty department and -1 means no selection; neither loads any staff.
    if (index >= 1) {
        const int64_t department = cmbDepartment->ItemValue(index);
        module.LoadUsers(names, UserCodes, true, static_cast<int>(department));
        try {
            sql::DataSet departed;
            sql::RunStatement(module.UniConnection1,
                              "select UserCode,RealName from UserInfo where Deleted=1 and UserCode<>'admin' and "
                              "DepartmentId=:DepartmentId and exists (select 1 from CustomerInfo where "
                              "CustomerInfo.UserCode=UserInfo.UserCode) order by RealName",
                              {{"DepartmentId", department}}, &departed);
            for (int r = 0; r < departed.RecordCount(); ++r) {
                names.Add(departed.Cell(r, "RealName").AsString() + kDepartedMark, 0);
                // Added in step with the name above to keep the indexes equal. The 1 is what
                // AddConditions tests to let a departed person's rows through.
                UserCodes.Add(departed.Cell(r, "UserCode").AsString(), 1);
            }
        } catch (const std::exception& e) {
            // As with the current staff: the list offers what could be read.
            ServerLogTag("filter", std::string("departed staff unreadable: ") + e.what());
        }
    }
    // Both lists get one blank entry, so they stay the same length even when nobody was loaded.
    if (names.Empty()) {
        names.Add("", 0);
        UserCodes.Clear();
        UserCodes.Add("", 0);
    }
    cmbUserRealName->SetItems(names.items, names.values);
    // Clears the selection, since an index kept from the previous department would point at a
    // different person.
    cmbUserRealName->SetItemIndex(-1);
}

void DepartmentStaffChoice::AddConditions(FilterConditionBuilder& builder) const {
    if (!Available()) return;
    const int user = cmbUserRealName->ItemIndex();
    // Entry 0 is the blank one, and the upper bound keeps the index inside UserCodes.
    const bool chosen = user >= 1 && user < static_cast<int>(UserCodes.Count());
    if (chosen) builder.Add("UserInfo.UserCode=" + builder.Bind(UserCodes.items[user]));
    const int department = cmbDepartment->ItemIndex();
    if (department >= 1) builder.Add("UserInfo.DepartmentId=" + builder.Bind(cmbDepartment->ItemValue(department)));
    // The `!chosen` test must come first: it stops UserCodes from being read at -1 when nobody is
    // selected. Picking a departed person gives only the user and department conditions; picking
    // nobody still limits the rows to current staff.
    if (!chosen || UserCodes.values[user] != 1) builder.Add(kCurrentOwner);
}

}  // namespace tavrin
