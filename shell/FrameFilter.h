#pragma once
// The base of the search forms above a list (TFrameFilter) and what the
// search forms share: the SQL condition they hand to the list with its
// bound values, and the small builders of their groups of controls.
//
// A filter reports through OnSearch: an SQL condition for the list's base
// query, the height the list's tools panel needs, and a one-line caption.
// User text never enters the condition's text: it travels as a bound value.
#include "platform/sql/Condition.h"
#include "platform/sql/Query.h"
#include "platform/sql/Value.h"
#include "platform/web/Controls.h"
#include "platform/web/Menu.h"
#include "session/Rights.h"
#include "session/StringList.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

class TUniMainModule;
class DepartmentStaffChoice;

// Collects conditions in order and joins them: "(c1) and (c2) ...". Every
// value goes in through Bind and is never written into the text.
class FilterConditionBuilder {
public:
    // A marker (":F3") bound to `value`.
    std::string Bind(sql::Value value);
    // Adds one condition; it is parenthesised when joined.
    void Add(std::string condition);
    // Adds a condition that carries its own bound values (markers other
    // than ":F…").
    void AddCondition(const sql::Condition& condition) { result_.And(condition); }
    // `column` >= start of the first date and/or <= end of the second
    // (00:00:00 and 23:59:59); a bound counts only when its text is a set
    // date (not empty, not the zero day 1899-12-30). Nothing when neither is.
    void AddDateRange(std::string_view column, const std::string& startDate, const std::string& endDate);
    // A table joined to the list's rows by a key, whose columns a keyword
    // search looks at: "key in (select alias.sourceKey from source as alias
    // where ...)". The condition then stays on the list's own table, so the
    // join is made only for rows that match, not for every row scanned.
    struct JoinedColumns {
        std::string alias;      // as in the columns ("UserInfo.RealName")
        std::string key;        // the list row's column ("CustomerInfo.UserCode")
        std::string source;     // the table
        std::string sourceKey;  // its column matching `key`
    };
    // "(c1 like :Fn escape '!' or c2 like :Fn escape '!')": the columns contain
    // `text` literally (% _ and ! in it are escaped, so "50%" finds "50%");
    // columns of a `joined` table are searched in it (see JoinedColumns).
    void AddContains(const std::vector<std::string>& columns, const std::string& text,
                     const std::vector<JoinedColumns>& joined = {});
    // `column` = the code as text (code columns hold text).
    void AddCode(std::string_view column, int64_t code);

    sql::Condition Take();

private:
    sql::Condition result_;
    int next_ = 0;
};

// A date picker counts as set when its text is a date other than the zero day.
bool DateIsSet(const std::string& text);

class TFrameFilter : public web::Frame {
public:
    // sender, SQL condition, height the tools panel needs (0 or less: the
    // filter's DefaultHeight), caption.
    using SearchEvent = std::function<void(TFrameFilter& sender, const sql::Condition& condition, int height,
                                           const std::string& caption)>;

    // `lookupQuery` is a query on the session connection that the filter may
    // use while it is being built to fill its choice lists.
    TFrameFilter(web::Control& parent, std::string name, sql::Query& lookupQuery);

    // Reads the controls and reports once through OnSearch (nothing when it
    // is not set).
    virtual void Search() = 0;
    // Back to the defaults; some filters then search. Inline filters need none.
    virtual void Reset() {}
    // A drop-down menu for the list's search button; none here.
    virtual web::PopupMenu* GetSearchMenu() { return nullptr; }

    SearchEvent OnSearch;
    int DefaultHeight = 36;
    TFunctionRights Rights;

protected:
    void Report(const sql::Condition& condition, int height,
                const std::string& caption);
    // The height a foldable filter asks for: the frame's height, or more
    // when its flowing groups wrap into more rows in the user's window, plus
    // the toolbar row.
    int FoldableHeight() const;

    TUniMainModule& Module() const { return module_; }
    sql::Query& LookupQuery() const { return lookupQuery_; }

    // ---- building -------------------------------------------------------
    // A label at a fixed place (design layout of the small filters).
    web::Label* AddLabelAt(web::Control& parent, std::string caption, int left, int top, int width);
    // The flowing area of the large filters: groups run left to right and wrap.
    web::ScrollBox* AddGroupArea();
    // One group of the flowing area: a borderless panel 31 high holding a
    // caption label `labelWidth` wide; controls go after it (see Place).
    web::Panel* AddGroup(web::ScrollBox& area, std::string name, std::string caption, int width,
                         int labelWidth);
    // Puts a control of a group at x, vertically centred, `width` wide.
    static void Place(web::Control& control, int x, int width);
    web::DatePicker* AddDate(web::Panel& group, std::string name, int x);
    // A group "caption: start - end", with a check box "空白" when
    // `blankName` is given.
    struct DateRangeGroup {
        web::DatePicker* start = nullptr;
        web::DatePicker* end = nullptr;
        web::CheckBox* blank = nullptr;
    };
    DateRangeGroup AddDateRangeGroup(web::ScrollBox& area, std::string groupName, std::string caption,
                                     int labelWidth, std::string startName, std::string endName,
                                     std::string blankName = {});
    // A pick-only list of the codes of one type (TUniMainModule::LoadSystemCodes:
    // "" (0) first, then the codes).
    web::ComboBox* AddCodeCombo(web::Panel& group, std::string name, int x, int width, const StringList& codes);
    // A group "caption: [codes of one type]".
    web::ComboBox* AddCodeComboGroup(web::ScrollBox& area, std::string groupName, std::string caption, int width,
                                     int labelWidth, std::string comboName, const StringList& codes);
    // A group "caption: [edit]" for a keyword ("请输入关键字").
    web::Edit* AddKeywordGroup(web::ScrollBox& area, std::string groupName, std::string caption,
                               std::string editName);
    // The department group and the staff group of `choice`, each where the
    // form puts it.
    void AddDepartmentGroup(web::ScrollBox& area, DepartmentStaffChoice& choice);
    void AddStaffGroup(web::ScrollBox& area, DepartmentStaffChoice& choice);

    static constexpr int kGroupHeight = 31;
    static constexpr int kDateWidth = 110;

private:
    TUniMainModule& module_;
    sql::Query& lookupQuery_;
};

// The department and staff drop-downs of the customer and follow-up-detail
// filters and their scope rule (from the rights of the customer function):
// all data lists every department, department data only the user's own;
// with neither both groups are hidden and add no condition.
class DepartmentStaffChoice {
public:
    web::Panel* pnlDepartment = nullptr;
    web::Panel* pnlUserCode = nullptr;
    web::ComboBox* cmbDepartment = nullptr;
    web::ComboBox* cmbUserRealName = nullptr;
    StringList UserCodes;  // parallel to cmbUserRealName's items; value 1: departed

    // The current staff's rows only; a departed staff member's rows only
    // when he is chosen by name.
    static constexpr const char* kCurrentOwner = "coalesce(UserInfo.Deleted,-1)=0";
    static constexpr const char* kDepartedMark = "（离职）";

    // Fills the department list by the scope and hides the groups when the
    // user may see only his own records; otherwise starts on the first
    // department, and the staff list follows every change of department.
    void Fill(TUniMainModule& module, const TFunctionRights& customerRights);
    // Refills the staff list with the current staff of the chosen
    // department, then the departed ones who still own customers, marked
    // (so that their customers can be found and handed over); the empty
    // department leaves only the empty entry.
    void DepartmentChanged(TUniMainModule& module);
    // UserInfo.UserCode and UserInfo.DepartmentId conditions, in that order,
    // then kCurrentOwner unless a departed staff member is chosen. Nothing
    // when the groups are hidden: the user's own records are current staff's.
    void AddConditions(FilterConditionBuilder& builder) const;
    bool Available() const { return pnlDepartment && pnlDepartment->Visible(); }
};

}  // namespace tavrin
