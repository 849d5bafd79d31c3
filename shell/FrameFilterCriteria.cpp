/*
 * Turns a list of criterion records into a search form: the constructor draws one control group
 * per record, Clear empties them and BuildCondition reads them back into one SQL condition.
 * Records and controls are tied by component name alone, so the switches over the criterion type
 * must stay in step and a record's names must match the controls drawn for it. Search reports the
 * condition unless building it fails, and Reset is Clear followed by Search.
 */
#include "shell/FrameFilterCriteria.h"

#include "platform/base/ServerLog.h"
#include "platform/base/Text.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "platform/web/Session.h"
#include "session/Helpers.h"
#include "session/KeywordIndex.h"
#include "session/MainModule.h"

#include <map>

namespace tavrin {

// The optional parts (`fieldsOf`, `captioned`, `addKeyword`) stay at their defaults; a list that
// needs them sets them on the returned record before it goes into the criteria.
SearchCriterion SearchCriterion::Keyword(std::string group, std::string caption, std::string edit,
                                         std::vector<std::string> columns) {
    SearchCriterion c;
    c.type = Type::Keyword;
    c.group = std::move(group);
    c.caption = std::move(caption);
    c.control = std::move(edit);
    c.columns = std::move(columns);
    return c;
}

// `codeType` picks the list that fills the combo, `column` is what the chosen code is compared
// with. Two records may share a type, because the loaded lists are looked up by type.
SearchCriterion SearchCriterion::Code(std::string group, std::string caption, int width, int labelWidth,
                                      std::string combo, int codeType, std::string column) {
    SearchCriterion c;
    c.type = Type::Code;
    c.group = std::move(group);
    c.caption = std::move(caption);
    c.width = width;
    c.labelWidth = labelWidth;
    c.control = std::move(combo);
    c.codeType = codeType;
    c.column = std::move(column);
    return c;
}

// An empty `blank` means that no check box belongs to the range; CheckOf then returns null and the
// blank test is skipped.
SearchCriterion SearchCriterion::Dates(std::string group, std::string caption, int labelWidth, std::string start,
                                       std::string end, std::string column, std::string blank) {
    SearchCriterion c;
    c.type = Type::DateRange;
    c.group = std::move(group);
    c.caption = std::move(caption);
    c.labelWidth = labelWidth;
    c.control = std::move(start);
    c.end = std::move(end);
    c.column = std::move(column);
    c.blank = std::move(blank);
    return c;
}

// Carries no control names: drawing, clearing and the condition all go through the form's one
// Staff member.
SearchCriterion SearchCriterion::DepartmentAndStaff() {
    SearchCriterion c;
    c.type = Type::DepartmentStaff;
    return c;
}

// The column is pasted into the SQL as text, so pass names fixed in code, never typed input. The
// like pattern matches the zero day whatever time of day follows it.
std::string BlankDateCondition(const std::string& column) {
    return column + " is null or " + column + "='' or " + column + " like '1899-12-30%'";
}

TFrameFilterCriteria::TFrameFilterCriteria(web::Control& parent, std::string name, sql::Query& lookupQuery,
                                           std::vector<SearchCriterion> criteria, int height)
    : TFrameFilter(parent, std::move(name), lookupQuery), criteria_(std::move(criteria)) {
    SetBounds(0, 0, 1502, height);
    Rights = Module().GetRights(funcCustomer);
    area_ = AddGroupArea();
    // The code lists of every combo in one read (a failed one offers the
    // empty entry only).
    std::vector<int> codeTypes;
    for (const SearchCriterion& c : criteria_)
        if (c.type == SearchCriterion::Type::Code) codeTypes.push_back(c.codeType);
    std::map<int, StringList> codes;
    Module().LoadSystemCodes(codes, codeTypes, LookupQuery());
    for (const SearchCriterion& c : criteria_) {
        switch (c.type) {
            case SearchCriterion::Type::Keyword: AddKeywordGroup(*area_, c.group, c.caption, c.control); break;
            case SearchCriterion::Type::Code:
                // A type the load did not deliver yields an empty list here, because operator[]
                // creates the entry, so the combo is still drawn and later lookups by name find
                // it.
                AddCodeComboGroup(*area_, c.group, c.caption, c.width, c.labelWidth, c.control, codes[c.codeType]);
                break;
            case SearchCriterion::Type::DateRange:
                AddDateRangeGroup(*area_, c.group, c.caption, c.labelWidth, c.control, c.end, c.blank);
                break;
            case SearchCriterion::Type::DepartmentStaff:
                // The groups flow in the order they are added, so the flag just decides which of
                // the two calls comes first.
                if (c.staffFirst) AddStaffGroup(*area_, Staff);
                AddDepartmentGroup(*area_, Staff);
                if (!c.staffFirst) AddStaffGroup(*area_, Staff);
                break;
        }
    }
    // Without a department and staff criterion there is no department group, and nothing to fill.
    if (Staff.pnlDepartment) Staff.Fill(Module(), Rights);
    // Has to come last: Clear looks the controls up by name and uses them without a null test.
    Clear();
}

web::Edit* TFrameFilterCriteria::EditOf(const std::string& name) const { return Find<web::Edit>(name); }
web::ComboBox* TFrameFilterCriteria::ComboOf(const std::string& name) const { return Find<web::ComboBox>(name); }
web::DatePicker* TFrameFilterCriteria::DateOf(const std::string& name) const { return Find<web::DatePicker>(name); }
web::CheckBox* TFrameFilterCriteria::CheckOf(const std::string& name) const {
    return name.empty() ? nullptr : Find<web::CheckBox>(name);
}

// Changes the controls only and starts no search. Code combos go to index 0, their empty entry,
// while the staff combos go to -1, no selection.
void TFrameFilterCriteria::Clear() {
    for (const SearchCriterion& c : criteria_) {
        switch (c.type) {
            case SearchCriterion::Type::Keyword: EditOf(c.control)->SetText(""); break;
            case SearchCriterion::Type::Code: ComboOf(c.control)->SetItemIndex(0); break;
            case SearchCriterion::Type::DateRange:
                DateOf(c.control)->SetValue("");
                DateOf(c.end)->SetValue("");
                if (web::CheckBox* blank = CheckOf(c.blank)) blank->SetChecked(false);
                break;
            case SearchCriterion::Type::DepartmentStaff:
                if (c.clearsDepartment) Staff.cmbDepartment->SetItemIndex(-1);
                Staff.cmbUserRealName->SetItemIndex(-1);
                break;
        }
    }
}

// On false `condition` is untouched, but `caption` has already been cleared and may hold an
// earlier criterion's text, so callers must not use it.
bool TFrameFilterCriteria::BuildCondition(sql::Condition& condition, std::string& caption) const {
    FilterConditionBuilder conditions;
    caption.clear();
    for (const SearchCriterion& c : criteria_) {
        switch (c.type) {
            case SearchCriterion::Type::Keyword: {
                const std::string& typed = EditOf(c.control)->Text();
                // The trimmed text is searched for and the typed text is shown: " abc " looks for
                // "abc" but keeps its blanks in the caption.
                const std::string text = TrimText(typed);
                if (text.empty()) break;
                std::vector<std::string> columns = c.columns;
                if (!c.fieldsOf.empty()) {
                    try {
                        columns = KeywordSearchColumns(Module().UniConnection1, c.fieldsOf);
                    } catch (const std::exception& e) {
                        ServerLogTag("filter", "keyword columns of " + c.fieldsOf + " unreadable: " + e.what());
                        // Giving up is deliberate: going on without the keyword would list far
                        // more rows than the user asked for.
                        return false;
                    }
                }
                if (c.addKeyword) c.addKeyword(conditions, Module().UniConnection1, columns, text);
                else conditions.AddContains(columns, text);
                // With several captioned keywords filled in, the last one in criteria order sets
                // the caption.
                if (c.captioned) caption = "关键字：" + typed;
                break;
            }
            case SearchCriterion::Type::Code: {
                const web::ComboBox* combo = ComboOf(c.control);
                // Index 0 is the empty entry and -1 means nothing is chosen; neither restricts the
                // list.
                if (combo->ItemIndex() >= 1) conditions.AddCode(c.column, combo->SelectedValue());
                break;
            }
            case SearchCriterion::Type::DateRange: {
                conditions.AddDateRange(c.column, DateOf(c.control)->Value(), DateOf(c.end)->Value());
                const web::CheckBox* blank = CheckOf(c.blank);
                if (blank && blank->Checked()) conditions.Add(BlankDateCondition(c.column));
                break;
            }
            case SearchCriterion::Type::DepartmentStaff: Staff.AddConditions(conditions); break;
        }
    }
    condition = conditions.Take();
    return true;
}

void TFrameFilterCriteria::Search() {
    sql::Condition condition;
    std::string caption;
    if (!BuildCondition(condition, caption)) {
        // The keyword cannot be searched for: the list stays as it is.
        GetSession().MessageDlg(kDbFailedText, web::MessageKind::Error);
        return;
    }
    Report(condition, FoldableHeight(), caption);
}

void TFrameFilterCriteria::Reset() {
    Clear();
    Search();
}

}  // namespace tavrin
