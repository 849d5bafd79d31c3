#include "shell/FrameFilterCustomerInfo.h"

#include "session/Helpers.h"
#include "session/KeywordIndex.h"
#include "session/MainModule.h"

namespace tavrin {

namespace {
constexpr const char* kNextFlowupTimeBlank =
    "CustomerFlowupInfo.NextFlowupTime='' or CustomerFlowupInfo.NextFlowupTime  like '1899-12-30%'";
constexpr const char* kPayTimeBlank =
    "CustomerFlowupInfo.PayTime='' or CustomerFlowupInfo.PayTime  like '1899-12-30%'";
}  // namespace

TFrameFilterCustomerInfo::TFrameFilterCustomerInfo(web::Control& parent, std::string name,
                                                   sql::Query& lookupQuery)
    : TFrameFilter(parent, std::move(name), lookupQuery), UniQuery1(Module().UniConnection1) {
    SetBounds(0, 0, 1502, 100);
    Rights = Module().GetRights(funcCustomer);

    web::ScrollBox* area = AddGroupArea();
    AddDepartmentGroup(*area, Staff);
    AddStaffGroup(*area, Staff);

    auto created = AddDateRangeGroup(*area, "pnlCreateDate", "创建日期", 60, "dtCreateDateStart", "dtCreateDateEnd");
    dtCreateDateStart = created.start;
    dtCreateDateEnd = created.end;

    cmbCustomerClass = AddCodeComboGroup(*area, "pnlCustomerClass", "客户分类", 190, 60, "cmbCustomerClass", 2);
    cmbIndustryClass = AddCodeComboGroup(*area, "pnlIndustryClass", "行业类别", 190, 60, "cmbIndustryClass", 3);
    cmbFlowupType = AddCodeComboGroup(*area, "pnlFlowupType", "跟进类别", 190, 60, "cmbFlowupType", 1);

    auto flowup = AddDateRangeGroup(*area, "pnlFlowupTime", "最后一次跟进时间", 110, "dtFlowupTimeStart",
                                    "dtFlowupTimeEnd");
    dtFlowupTimeStart = flowup.start;
    dtFlowupTimeEnd = flowup.end;
    auto next = AddDateRangeGroup(*area, "pnlNextFlowupTime", "下次跟进日期", 84, "dtNextFlowupTimeStart",
                                  "dtNextFlowupTimeEnd", "chkNextFlowupTimeNull");
    dtNextFlowupTimeStart = next.start;
    dtNextFlowupTimeEnd = next.end;
    chkNextFlowupTimeNull = next.blank;
    auto pay = AddDateRangeGroup(*area, "pnlPayTime", "付款日期", 60, "dtPayTimeStart", "dtPayTimeEnd",
                                 "chkPayTimeNull");
    dtPayTimeStart = pay.start;
    dtPayTimeEnd = pay.end;
    chkPayTimeNull = pay.blank;

    cmbPayBank = AddCodeComboGroup(*area, "pnlPayBank", "到账银行", 190, 60, "cmbPayBank", 6);
    edtSearchText = AddKeywordGroup(*area, "pnlSearchText", "模糊查询", "edtSearchText");

    Staff.Fill(Module(), Rights);
    Clear();
}

void TFrameFilterCustomerInfo::Clear() {
    for (web::DatePicker* date : {dtCreateDateStart, dtCreateDateEnd, dtFlowupTimeStart, dtFlowupTimeEnd,
                                  dtNextFlowupTimeStart, dtNextFlowupTimeEnd, dtPayTimeStart, dtPayTimeEnd})
        date->SetValue("");
    chkNextFlowupTimeNull->SetChecked(false);
    chkPayTimeNull->SetChecked(false);
    for (web::ComboBox* codes : {cmbCustomerClass, cmbIndustryClass, cmbFlowupType, cmbPayBank})
        codes->SetItemIndex(0);
    edtSearchText->SetText("");
    Staff.cmbDepartment->SetItemIndex(-1);
    Staff.cmbUserRealName->SetItemIndex(-1);
}

std::vector<std::string> TFrameFilterCustomerInfo::KeywordColumns() {
    std::vector<std::string> columns;
    try {
        UniQuery1.SetSQL("select FieldName,RealFieldName from FieldDefines where TableName=:TableName"
                         " and IsLikeSearch='1' order by OrderId");
        UniQuery1.Param("TableName") = "CustomerInfo";
        UniQuery1.Open();
        for (; !UniQuery1.Eof(); UniQuery1.Next()) {
            std::string column = UniQuery1.FieldByName("RealFieldName").AsString();
            if (column.empty()) column = UniQuery1.FieldByName("FieldName").AsString();
            // Column names come from the definitions only, and only plain ones.
            if (IsSqlIdentifier(column, true)) columns.push_back(std::move(column));
        }
    } catch (const std::exception&) {
        // No keyword fields: the keyword adds no condition.
    }
    UniQuery1.Close();
    return columns;
}

void TFrameFilterCustomerInfo::Search() {
    FilterConditionBuilder conditions;
    Staff.AddConditions(conditions);
    conditions.AddDateRange("CustomerFlowupInfo.FlowupTime", dtFlowupTimeStart->Value(), dtFlowupTimeEnd->Value());
    conditions.AddDateRange("CustomerFlowupInfo.NextFlowupTime", dtNextFlowupTimeStart->Value(),
                            dtNextFlowupTimeEnd->Value());
    if (chkNextFlowupTimeNull->Checked()) conditions.Add(kNextFlowupTimeBlank);
    conditions.AddDateRange("CustomerFlowupInfo.PayTime", dtPayTimeStart->Value(), dtPayTimeEnd->Value());
    if (chkPayTimeNull->Checked()) conditions.Add(kPayTimeBlank);
    conditions.AddDateRange("CustomerInfo.CreateTime", dtCreateDateStart->Value(), dtCreateDateEnd->Value());
    if (cmbFlowupType->ItemIndex() >= 1)
        conditions.AddCode("CustomerFlowupInfo.FlowupType", cmbFlowupType->SelectedValue());
    if (cmbIndustryClass->ItemIndex() >= 1)
        conditions.AddCode("CustomerInfo.IndustryClass", cmbIndustryClass->SelectedValue());
    if (cmbCustomerClass->ItemIndex() >= 1)
        conditions.AddCode("CustomerInfo.CustomerClass", cmbCustomerClass->SelectedValue());
    if (cmbPayBank->ItemIndex() >= 1) conditions.AddCode("CustomerFlowupInfo.PayBankCode", cmbPayBank->SelectedValue());

    sql::Condition where = conditions.Take();
    std::string caption;
    const std::string& typed = edtSearchText->Text();
    if (!TrimText(typed).empty()) {
        where.And(CustomerKeywordCondition(Module().UniConnection1, KeywordColumns(), TrimText(typed)));
        caption = "关键字：" + typed;
    }
    Report(where, FoldableHeight(), caption);
}

void TFrameFilterCustomerInfo::Reset() {
    Clear();
    Search();
}

}  // namespace tavrin
