#include "reports/FrameSumReportFlowupCustomerCount.h"

#include "reports/ExportGrid.h"
#include "reports/FlowupCountQuery.h"
#include "session/MainModule.h"
#include "shell/FrameFilterFlowupDetail.h"
#include "shell/FunctionRegistry.h"

#include <algorithm>

#include <cstdio>

namespace tavrin {
namespace {

constexpr const char* kSumCount = "SumCount";
constexpr const char* kSumMoney = "SumMoney";
constexpr const char* kSaleMoney = "SaleMoney";

bool IsAmount(const std::string& field) { return field == kSumMoney || field == kSaleMoney; }

}  // namespace

std::vector<SearchCriterion> TFrameSumReportFlowupCustomerCount::ReportCriteria() {
    std::vector<SearchCriterion> criteria = TFrameFilterFlowupDetail::Criteria();
    std::erase_if(criteria, [](const SearchCriterion& c) { return c.group == "pnlNextFlowupTime"; });
    for (SearchCriterion& c : criteria)
        if (c.type == SearchCriterion::Type::DepartmentStaff) c.staffFirst = true;
    return criteria;
}

TFrameSumReportFlowupCustomerCount::TFrameSumReportFlowupCustomerCount(web::Control& parent, std::string name)
    : TFrameFilterCriteria(parent, std::move(name), UniMainModule()->UniQuery1, ReportCriteria(), 600),
      ScrollBoxGroups(Area()),
      cmbFlowupType(ComboOf("cmbFlowupType")),
      dtFlowupTimeStart(DateOf("dtFlowupTimeStart")),
      dtFlowupTimeEnd(DateOf("dtFlowupTimeEnd")),
      dtPayTimeStart(DateOf("dtPayTimeStart")) {
    SetBounds(0, 0, 1280, 600);
    DefaultHeight = 0;

    // The criteria flow left to right in the order of the report's form and
    // wrap at the window's width; the buttons come last.
    web::Panel* group = AddGroup(*ScrollBoxGroups, "pnlButtons", "", 150, 0);
    btnSearch = group->Add<web::Button>("btnSearch", "<i class=\"icon-search\"></i>统计");
    Place(*btnSearch, 4, 66);
    btnSearch->SetMask("正在加载...");
    btnSearch->OnClick.Connect([this] { btnSearchClick(); });
    btnExportToExcel = group->Add<web::Button>("btnExportToExcel", "<i class=\"icon-download\"></i>导出");
    Place(*btnExportToExcel, 76, 66);
    btnExportToExcel->SetHint("导出到Excel");
    btnExportToExcel->OnClick.Connect([this] { btnExportToExcelClick(); });

    // The criteria take the rows their groups wrap into at the user's
    // window width; the grid fills the rest.
    ScrollBoxGroups->SetAlign(web::Align::Top);
    SetHeight(kGroupHeight + 8);
    ScrollBoxGroups->SetHeight(FoldableHeight());

    UniDBGrid1 = Add<web::DBGrid>("UniDBGrid1");
    UniDBGrid1->SetAlign(web::Align::Client);
    UniDBGrid1->SetPageSize(0);
    UniDBGrid1->SetLoadMask("正在加载...");
    UniDBGrid1->AddColumn("DepName", "部门", 120);
    UniDBGrid1->AddColumn("RealName", "员工", 100);
    UniDBGrid1->AddColumn("FlowupTypeName", "跟进类别", 120);
    for (const char* field : {kSumCount, kSumMoney, kSaleMoney}) {
        const char* title = field == kSumCount ? "客户数量" : field == kSumMoney ? "成交金额" : "营销费用";
        web::GridColumn& column = UniDBGrid1->AddColumn(field, title, 180);
        column.align = "right";
        column.getText = IsAmount(field);
    }
    // The totals are drawn bold italic in grey.
    UniDBGrid1->SetCls("t-report-totals");
    UniDBGrid1->SetDataSet(&ReportData);
    UniDBGrid1->OnGetCellText = [this](int row, const web::GridColumn& column, std::string& text) {
        UniDBGrid1GetCellText(row, column, text);
    };
    UniDBGrid1->OnGetTotals = [this](std::vector<std::string>& cells) { UniDBGrid1ColumnSummaryTotal(cells); };

    UniFrameCreate();
}

void TFrameSumReportFlowupCustomerCount::UniFrameCreate() {
    btnExportToExcel->SetVisible(Module().CanExport(funcFlowup));
}

sql::Condition TFrameSumReportFlowupCustomerCount::Criteria() const {
    sql::Condition where = BuildDataScope(Rights, Module(), "CustomerInfo.UserCode");
    sql::Condition criteria;
    std::string caption;
    // The report's criteria name fixed columns only: building them cannot fail.
    BuildCondition(criteria, caption);
    where.And(criteria);
    return where;
}

bool TFrameSumReportFlowupCustomerCount::ByFlowupTime() const {
    return DateIsSet(dtFlowupTimeStart->Value()) || DateIsSet(dtFlowupTimeEnd->Value());
}

void TFrameSumReportFlowupCustomerCount::btnSearchClick() {
    const sql::Condition where = Criteria();
    // A query of its own: when the statement fails, the grid keeps the rows
    // of the last compute.
    sql::Query query(Module().UniConnection1);
    query.SetSQL(FlowupCountStatement(where, ByFlowupTime()));
    query.SetParams(where.params);
    query.Open();
    ReportData = std::move(query.Data());
    ReportData.First();
    // A dataset moved in may carry the version number of the one it
    // replaces: the grid is told, not left to notice.
    UniDBGrid1->Refresh();
}

void TFrameSumReportFlowupCustomerCount::btnExportToExcelClick() {
    ExportGrid(*UniDBGrid1, kTitle, {kSumCount, kSumMoney, kSaleMoney});
}

void TFrameSumReportFlowupCustomerCount::UniDBGrid1GetCellText(int row, const web::GridColumn& column,
                                                              std::string& text) const {
    if (!IsAmount(column.field)) return;
    const sql::Value& value = ReportData.Cell(row, column.field);
    text = value.IsNull() ? std::string() : FormatTotal(value.AsDouble(), 2);
}

void TFrameSumReportFlowupCustomerCount::UniDBGrid1ColumnSummaryTotal(std::vector<std::string>& cells) const {
    int64_t count = 0;
    double money = 0, sale = 0;
    if (ReportData.Active()) {
        for (int row = 0; row < ReportData.RecordCount(); ++row) {
            count += ReportData.Cell(row, kSumCount).AsInt64(0);
            money += ReportData.Cell(row, kSumMoney).AsDouble(0);
            sale += ReportData.Cell(row, kSaleMoney).AsDouble(0);
        }
    }
    // Cells of the visible columns, in grid order.
    size_t index = 0;
    for (const web::GridColumn& column : UniDBGrid1->Columns()) {
        if (!column.visible) continue;
        if (index >= cells.size()) break;
        if (column.field == kSumCount) cells[index] = "客户总数: " + std::to_string(count);
        else if (column.field == kSumMoney) cells[index] = "成交总金额: " + FormatTotal(money, 2);
        else if (column.field == kSaleMoney) cells[index] = "营销总费用: " + FormatTotal(sale, 2);
        ++index;
    }
}

void RegisterReportFunctions() {
    FunctionFrameClass report;
    report.className = "TFrameSumReportFlowupCustomerCount";
    report.create = [](web::Control& tab, uint8_t, const std::string& name) -> web::Frame* {
        return tab.Add<TFrameSumReportFlowupCustomerCount>(name);
    };
    // The report shows at once when its tab first opens; afterwards only
    // "统计" computes again.
    report.shown = [](web::Frame& frame, bool created) {
        if (created) static_cast<TFrameSumReportFlowupCustomerCount&>(frame).btnSearchClick();
    };
    RegisterFunctionFrame(funcSumReportFlowupCustomerCount, std::move(report));
}

}  // namespace tavrin
