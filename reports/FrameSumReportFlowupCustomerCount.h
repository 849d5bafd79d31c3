#pragma once
// "员工客户跟进统计表": per employee and follow-up kind, how many follow-ups
// the employee's customers had and the money recorded on them, under the
// criteria above the grid, with a totals row and the Excel export.
//
// The frame is a search form with its result grid below: it asks by the
// follow-up query's criteria (without the next follow-up date) and computes
// on "统计" (Search).
// Whose customers count follows the user's data scope on customers: all
// staff, the own department, or the user alone (then the department and
// employee choices are hidden).
#include "platform/sql/DataSet.h"
#include "platform/sql/Query.h"
#include "platform/web/DBGrid.h"
#include "shell/FrameFilterCriteria.h"

#include <string>
#include <vector>

namespace tavrin {

class TFrameSumReportFlowupCustomerCount : public TFrameFilterCriteria {
public:
    static constexpr const char* kTitle = "员工客户跟进统计表";

    // Builds the criteria for the signed-in user (needs the session module of
    // the current request) and leaves them on their defaults; it computes
    // nothing yet (see btnSearchClick).
    TFrameSumReportFlowupCustomerCount(web::Control& parent, std::string name);

    // Computes with the current criteria. The grid keeps its rows when the
    // statement fails; the error passes on to the web layer.
    void btnSearchClick();
    void Search() override { btnSearchClick(); }
    // The criteria as an SQL condition (scope included).
    sql::Condition Criteria() const;
    // Whether the criteria limit the follow-up time (see FlowupCountStatement).
    bool ByFlowupTime() const;
    // The result grid as an .xlsx download; nothing for an empty result.
    void btnExportToExcelClick();

    // The follow-up query's criteria as the report asks by them.
    static std::vector<SearchCriterion> ReportCriteria();

    web::ScrollBox* ScrollBoxGroups;
    web::ComboBox* cmbFlowupType;
    web::DatePicker* dtFlowupTimeStart;
    web::DatePicker* dtFlowupTimeEnd;
    web::DatePicker* dtPayTimeStart;
    web::Button* btnSearch;
    web::Button* btnExportToExcel;
    web::DBGrid* UniDBGrid1;

    // The rows the grid shows (one per employee and kind).
    sql::DataSet ReportData;

private:
    void UniFrameCreate();
    void UniDBGrid1ColumnSummaryTotal(std::vector<std::string>& cells) const;
    void UniDBGrid1GetCellText(int row, const web::GridColumn& column, std::string& text) const;
};

// Registers the report's frame for its menu function.
void RegisterReportFunctions();

}  // namespace tavrin
