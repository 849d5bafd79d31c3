#pragma once
// Search criteria as data, and the search form that draws them in its
// flowing area, clears them and turns them into the list's condition. A
// list kind's filter is a list of criteria; the follow-up statistics reuse
// the follow-up query's.
#include "shell/FrameFilter.h"

#include <functional>
#include <string>
#include <vector>

namespace tavrin {

struct SearchCriterion {
    enum class Type {
        Keyword,          // an edit; its text is contained in one of the columns
        Code,             // the codes of one type; the column holds the chosen code
        DateRange,        // start and end dates, with or without "空白"
        DepartmentStaff,  // the department and staff choices of the data scope
    };
    Type type = Type::Keyword;
    std::string group;    // the group's component name ("pnlFlowupType")
    std::string caption;  // the group's caption ("跟进类别")
    int labelWidth = 60;
    std::string control;  // the edit, the combo box or the start date
    std::string end;      // DateRange: the end date
    std::string blank;    // DateRange: the "空白" check box; none when empty
    std::string column;   // Code and DateRange: the column compared
    int codeType = 0;     // Code
    int width = 190;      // Code: the group's width

    // Keyword: the columns searched; with `fieldsOf` those of the table's
    // field definitions marked for keyword search instead.
    std::vector<std::string> columns;
    std::string fieldsOf;
    // Keyword: the search's caption is "关键字：" and the text as typed.
    bool captioned = false;
    // Keyword, optional: adds the condition of the trimmed `text` over
    // `columns` in place of AddContains over them.
    std::function<void(FilterConditionBuilder& conditions, sql::Connection& connection,
                       const std::vector<std::string>& columns, const std::string& text)>
        addKeyword;

    // DepartmentStaff: the staff group before the department group; a clear
    // also empties the department.
    bool staffFirst = false;
    bool clearsDepartment = false;

    static SearchCriterion Keyword(std::string group, std::string caption, std::string edit,
                                   std::vector<std::string> columns);
    static SearchCriterion Code(std::string group, std::string caption, int width, int labelWidth,
                                std::string combo, int codeType, std::string column);
    static SearchCriterion Dates(std::string group, std::string caption, int labelWidth, std::string start,
                                 std::string end, std::string column, std::string blank = {});
    static SearchCriterion DepartmentAndStaff();
};

// The condition of a blank date: NULL, empty or the zero day.
std::string BlankDateCondition(const std::string& column);

class TFrameFilterCriteria : public TFrameFilter {
public:
    // Draws `criteria` in order in a flowing area (the form's height is
    // `height`); the department and staff choices follow the customer
    // rights. Clears them.
    TFrameFilterCriteria(web::Control& parent, std::string name, sql::Query& lookupQuery,
                         std::vector<SearchCriterion> criteria, int height);

    // Reports the criteria's condition; when the columns of a keyword
    // cannot be read, tells the user and reports nothing.
    void Search() override;
    // Clears, then searches.
    void Reset() override;

    // The criteria as a condition, and the caption of a keyword. False when
    // the columns of a typed keyword cannot be read.
    bool BuildCondition(sql::Condition& condition, std::string& caption) const;
    // Every criterion back to empty (the department only where its
    // criterion says so).
    void Clear();

    // pnlDepartment with cmbDepartment, pnlUserCode with cmbUserRealName.
    DepartmentStaffChoice Staff;

protected:
    // The form's own controls, by component name.
    web::Edit* EditOf(const std::string& name) const;
    web::ComboBox* ComboOf(const std::string& name) const;
    web::DatePicker* DateOf(const std::string& name) const;
    web::CheckBox* CheckOf(const std::string& name) const;

    web::ScrollBox* Area() const { return area_; }

private:
    std::vector<SearchCriterion> criteria_;
    web::ScrollBox* area_ = nullptr;
};

}  // namespace tavrin
