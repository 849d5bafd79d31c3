/*
 * Describes the criteria for querying single follow-ups as data; the base form draws them in this
 * order and builds the condition from them. The customer name is an ordinary contains search over
 * one fixed column, without a caption.
 */
#include "shell/FrameFilterFlowupDetail.h"

namespace tavrin {

// Static, so that the constructor can call it before the base exists and other forms can take the
// same criteria. The department and staff record keeps its defaults, so a clear leaves the
// department chosen.
std::vector<SearchCriterion> TFrameFilterFlowupDetail::Criteria() {
    using C = SearchCriterion;
    return {
        C::Keyword("pnlCustomerName", "公司名称", "edtCustomerName", {"CustomerInfo.Name"}),
        C::DepartmentAndStaff(),
        C::Code("pnlFlowupType", "跟进类别", 190, 60, "cmbFlowupType", 1, "CustomerFlowupInfo.FlowupType"),
        C::Code("pnlProduct", "产品", 170, 40, "cmbProduct", 8, "CustomerFlowupInfo.ProductType"),
        C::Code("pnlPayBank", "到账银行", 190, 60, "cmbPayBank", 6, "CustomerFlowupInfo.PayBankCode"),
        C::Dates("pnlFlowupTime", "跟进时间", 60, "dtFlowupTimeStart", "dtFlowupTimeEnd",
                 "CustomerFlowupInfo.FlowupTime"),
        C::Dates("pnlNextFlowupTime", "下次跟进日期", 84, "dtNextFlowupTimeStart", "dtNextFlowupTimeEnd",
                 "CustomerFlowupInfo.NextFlowupTime", "chkNextFlowupTimeNull"),
        C::Dates("pnlPayTime", "付款日期", 60, "dtPayTimeStart", "dtPayTimeEnd", "CustomerFlowupInfo.PayTime",
                 "chkPayTimeNull"),
        C::Dates("pnlBuyDate", "购买日期", 60, "dtBuyDateStart", "dtBuyDateEnd", "CustomerFlowupInfo.BuyDate",
                 "chkBuyDateNull"),
    };
}

TFrameFilterFlowupDetail::TFrameFilterFlowupDetail(web::Control& parent, std::string name,
                                                   sql::Query& lookupQuery)
    : TFrameFilterCriteria(parent, std::move(name), lookupQuery, Criteria(), 111) {}

}  // namespace tavrin
