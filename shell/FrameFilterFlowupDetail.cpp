#include "shell/FrameFilterFlowupDetail.h"

#include "session/MainModule.h"

namespace tavrin {

namespace {
constexpr const char* kNextFlowupTimeBlank =
    "CustomerFlowupInfo.NextFlowupTime='' or CustomerFlowupInfo.NextFlowupTime  like '1899-12-30%'";
constexpr const char* kPayTimeBlank =
    "CustomerFlowupInfo.PayTime='' or CustomerFlowupInfo.PayTime  like '1899-12-30%'";
constexpr const char* kBuyDateBlank =
    "CustomerFlowupInfo.BuyDate='' or CustomerFlowupInfo.BuyDate  like '1899-12-30%'";
}  // namespace

TFrameFilterFlowupDetail::TFrameFilterFlowupDetail(web::Control& parent, std::string name,
                                                   sql::Query& lookupQuery)
    : TFrameFilter(parent, std::move(name), lookupQuery) {
    SetBounds(0, 0, 1502, 111);
    Rights = Module().GetRights(funcCustomer);

    web::ScrollBox* area = AddGroupArea();
    edtCustomerName = AddKeywordGroup(*area, "pnlCustomerName", "公司名称", "edtCustomerName");

    AddDepartmentGroup(*area, Staff);
    AddStaffGroup(*area, Staff);

    cmbFlowupType = AddCodeComboGroup(*area, "pnlFlowupType", "跟进类别", 190, 60, "cmbFlowupType", 1);
    cmbProduct = AddCodeComboGroup(*area, "pnlProduct", "产品", 170, 40, "cmbProduct", 8);
    cmbPayBank = AddCodeComboGroup(*area, "pnlPayBank", "到账银行", 190, 60, "cmbPayBank", 6);

    auto flowup = AddDateRangeGroup(*area, "pnlFlowupTime", "跟进时间", 60, "dtFlowupTimeStart", "dtFlowupTimeEnd");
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
    auto buy = AddDateRangeGroup(*area, "pnlBuyDate", "购买日期", 60, "dtBuyDateStart", "dtBuyDateEnd",
                                 "chkBuyDateNull");
    dtBuyDateStart = buy.start;
    dtBuyDateEnd = buy.end;
    chkBuyDateNull = buy.blank;

    Staff.Fill(Module(), Rights);
    Clear();
}

void TFrameFilterFlowupDetail::Clear() {
    edtCustomerName->SetText("");
    for (web::DatePicker* date : {dtFlowupTimeStart, dtFlowupTimeEnd, dtNextFlowupTimeStart, dtNextFlowupTimeEnd,
                                  dtPayTimeStart, dtPayTimeEnd, dtBuyDateStart, dtBuyDateEnd})
        date->SetValue("");
    for (web::CheckBox* blank : {chkNextFlowupTimeNull, chkPayTimeNull, chkBuyDateNull}) blank->SetChecked(false);
    for (web::ComboBox* codes : {cmbFlowupType, cmbProduct, cmbPayBank}) codes->SetItemIndex(0);
    Staff.cmbUserRealName->SetItemIndex(-1);
}

void TFrameFilterFlowupDetail::Search() {
    FilterConditionBuilder conditions;
    const std::string& name = edtCustomerName->Text();
    if (!TrimText(name).empty()) conditions.AddContains({"CustomerInfo.Name"}, name);
    Staff.AddConditions(conditions);
    conditions.AddDateRange("CustomerFlowupInfo.FlowupTime", dtFlowupTimeStart->Value(), dtFlowupTimeEnd->Value());
    conditions.AddDateRange("CustomerFlowupInfo.NextFlowupTime", dtNextFlowupTimeStart->Value(),
                            dtNextFlowupTimeEnd->Value());
    if (chkNextFlowupTimeNull->Checked()) conditions.Add(kNextFlowupTimeBlank);
    conditions.AddDateRange("CustomerFlowupInfo.PayTime", dtPayTimeStart->Value(), dtPayTimeEnd->Value());
    if (chkPayTimeNull->Checked()) conditions.Add(kPayTimeBlank);
    if (cmbFlowupType->ItemIndex() >= 1)
        conditions.AddCode("CustomerFlowupInfo.FlowupType", cmbFlowupType->SelectedValue());
    if (cmbPayBank->ItemIndex() >= 1) conditions.AddCode("CustomerFlowupInfo.PayBankCode", cmbPayBank->SelectedValue());
    if (cmbProduct->ItemIndex() >= 1) conditions.AddCode("CustomerFlowupInfo.ProductType", cmbProduct->SelectedValue());
    conditions.AddDateRange("CustomerFlowupInfo.BuyDate", dtBuyDateStart->Value(), dtBuyDateEnd->Value());
    if (chkBuyDateNull->Checked()) conditions.Add(kBuyDateBlank);
    Report(conditions.Take(), FoldableHeight(), "");
}

void TFrameFilterFlowupDetail::Reset() {
    Clear();
    Search();
}

}  // namespace tavrin
