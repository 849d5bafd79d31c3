#include "reports/FlowupCountQuery.h"
#include "session/SystemCodes.h"


namespace tavrin {

std::string FlowupCountStatement(const sql::Condition& where, bool byFlowupTime) {
    // The groups are formed first, over the follow-ups and the two tables the
    // criteria and the owner rule need; names are looked up afterwards for the
    // few groups only, not for every follow-up. The owner join is an inner
    // one: a follow-up whose customer or owner row is missing is left out.
    // Departed staff's follow-ups are counted only when the criteria's staff
    // choice names them.
    //
    // A planned amount is a text: empty or NULL counts 0, and each amount is
    // cast to a whole number (12.6 counts 13) before it is summed.
    const std::string join = byFlowupTime ? "straight_join" : "join";
    sql::Condition groupWhere = where;
    const std::string groups =
        "select CustomerInfo.UserCode as UserCode,CustomerFlowupInfo.FlowupType as FlowupType,"
        "min(CustomerFlowupInfo.ProductType) as ProductType,"
        "count(CustomerInfo.ID) as SumCount,"
        "sum(cast(case CustomerFlowupInfo.PlanBuyMoney when '' then '0' "
        "else ifnull(CustomerFlowupInfo.PlanBuyMoney,'0') end as decimal)) as SumMoney,"
        "sum(CustomerFlowupInfo.SaleMoney) as SaleMoney "
        "from CustomerFlowupInfo " + join + " CustomerInfo on CustomerInfo.ID=CustomerFlowupInfo.CustomerId " +
        join + " UserInfo on UserInfo.UserCode=CustomerInfo.UserCode" +
        groupWhere.Where() + " group by CustomerInfo.UserCode,CustomerFlowupInfo.FlowupType";
    return "select DepartmentInfo.Name as DepName,FlowupGroups.UserCode,UserInfo.RealName,"
           "FlowupTypeInfo.Name as FlowupTypeName,ProductInfo.Name as ProductName,"
           "FlowupGroups.SumCount,cast(FlowupGroups.SumMoney as double) as SumMoney,"
           "cast(FlowupGroups.SaleMoney as double) as SaleMoney "
           "from (" + groups + ") FlowupGroups "
           "join UserInfo on UserInfo.UserCode=FlowupGroups.UserCode "
           "left join DepartmentInfo on DepartmentInfo.ID=UserInfo.DepartmentId " +
           CodeLookup(1, "FlowupGroups.FlowupType", "FlowupTypeInfo") +
           CodeLookup(8, "FlowupGroups.ProductType", "ProductInfo") +
           " order by FlowupGroups.UserCode,FlowupGroups.FlowupType";
}

}  // namespace tavrin
