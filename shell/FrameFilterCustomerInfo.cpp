/*
 * Describes the customer list's search criteria as data and leaves drawing, clearing and
 * evaluation to the base form. The staff and keyword records are adjusted before they join the
 * list, because their factory functions leave the options off. Record order is drawing order.
 */
#include "shell/FrameFilterCustomerInfo.h"

#include "session/KeywordIndex.h"

namespace tavrin {

std::vector<SearchCriterion> TFrameFilterCustomerInfo::Criteria() {
    using C = SearchCriterion;
    SearchCriterion staff = C::DepartmentAndStaff();
    staff.clearsDepartment = true;
    SearchCriterion keyword = C::Keyword("pnlSearchText", "模糊查询", "edtSearchText", {});
    keyword.fieldsOf = "CustomerInfo";
    keyword.captioned = true;
    // The columns arrive from the field definitions named by `fieldsOf`, which is why the record's
    // own column list is empty. The lambda captures nothing, so the record can be copied and
    // outlive this call.
    keyword.addKeyword = [](FilterConditionBuilder& conditions, sql::Connection& connection,
                            const std::vector<std::string>& columns, const std::string& text) {
        conditions.AddCondition(CustomerKeywordCondition(connection, columns, text));
    };
    return {
        staff,
        C::Dates("pnlCreateDate", "创建日期", 60, "dtCreateDateStart", "dtCreateDateEnd", "CustomerInfo.CreateTime"),
        C::Code("pnlCustomerClass", "客户分类", 190, 60, "cmbCustomerClass", 2, "CustomerInfo.CustomerClass"),
        C::Code("pnlIndustryClass", "行业类别", 190, 60, "cmbIndustryClass", 3, "CustomerInfo.IndustryClass"),
        C::Code("pnlFlowupType", "跟进类别", 190, 60, "cmbFlowupType", 1, "CustomerFlowupInfo.FlowupType"),
        C::Dates("pnlFlowupTime", "最后一次跟进时间", 110, "dtFlowupTimeStart", "dtFlowupTimeEnd",
                 "CustomerFlowupInfo.FlowupTime"),
        C::Dates("pnlNextFlowupTime", "下次跟进日期", 84, "dtNextFlowupTimeStart", "dtNextFlowupTimeEnd",
                 "CustomerFlowupInfo.NextFlowupTime", "chkNextFlowupTimeNull"),
        C::Dates("pnlPayTime", "付款日期", 60, "dtPayTimeStart", "dtPayTimeEnd", "CustomerFlowupInfo.PayTime",
                 "chkPayTimeNull"),
        C::Code("pnlPayBank", "到账银行", 190, 60, "cmbPayBank", 6, "CustomerFlowupInfo.PayBankCode"),
        keyword,
    };
}

// The base constructor has drawn the controls before `edtSearchText` is initialised, so the lookup
// finds the edit. The name must equal the one given to the keyword record in Criteria().
TFrameFilterCustomerInfo::TFrameFilterCustomerInfo(web::Control& parent, std::string name,
                                                   sql::Query& lookupQuery)
    : TFrameFilterCriteria(parent, std::move(name), lookupQuery, Criteria(), 100),
      edtSearchText(EditOf("edtSearchText")) {}

}  // namespace tavrin
