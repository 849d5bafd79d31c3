// The lists of the customers folder: system codes, customers, a customer's
// follow-ups and SMS records, and the follow-up query.
#include "customers/CustomerRecordScreens.h"

#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "session/SystemCodes.h"
#include "shell/FrameFilterCustomerInfo.h"
#include "shell/FrameFilterFlowupDetail.h"
#include "shell/FrameFilterSystemCode.h"
#include "shell/FrameFunctionTemplate.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace tavrin {
namespace {

// Rows without an owner row are not listed. Which owners' rows are (current
// staff, or one departed staff member chosen by name so that his customers
// can be handed over) is the filter's staff choice. Written so that the
// database keeps the owner's join an outer join: it then walks the listed
// table in the order of its own index and stops after the page, instead of
// starting from the staff and sorting every customer.
constexpr const char* kOwnerPresent = "coalesce(UserInfo.Deleted,-1)>=0";

// The three code lookups of the follow-up lists; the follow-up type keeps the
// table's own name.
void AddFlowupCodeLookups(ListSelect& s) {
    s.Lookup("SystemCodeInfo", " left join SystemCodeInfo on SystemCodeInfo.Code=CustomerFlowupInfo.FlowupType and "
                               "SystemCodeInfo.Type=1");
    s.LookupCode(6, "CustomerFlowupInfo.PayBankCode", "PayBankInfo");
    s.LookupCode(8, "CustomerFlowupInfo.ProductType", "ProductInfo");
}

// Columns of the rows that sort by their sort keys in `table`
// (session/SortKeys): {column of the rows, key column}.
void AddSortKeys(ListSelect& s, const std::string& table,
                 std::initializer_list<std::pair<const char*, const char*>> keys) {
    for (const auto& [field, column] : keys) s.sortKeys.push_back({field, table + "." + column});
}

// The audit note of a deleted follow-up: the customer and the time of the
// contact (a missing time reads as the zero day of the date type).
constexpr const char* kFlowupDeleteNote =
    "concat('删除跟进 ',ifnull(CustomerInfo.Name,''),'(',"
    "ifnull(date_format(CustomerFlowupInfo.FlowupTime,'%Y-%m-%d %H:%i:%s'),'1899-12-30 00:00:00'),')')";
constexpr const char* kFlowupDeleteFrom =
    "CustomerFlowupInfo left join CustomerInfo on CustomerInfo.ID=CustomerFlowupInfo.CustomerId";

// The customers' latest follow-ups follow by the table's triggers.
void FlowupDeletion(ListKind& kind) {
    kind.deleteFrom = kFlowupDeleteFrom;
    kind.deleteNote = kFlowupDeleteNote;
}

void RegisterSystemCodeList() {
    ListKind kind;
    kind.functionCode = funcSystemCode;
    kind.table = "SystemCodeInfo";
    kind.select = [](const ListContext&) {
        ListSelect s;
        s.columns = "SystemCodeInfo.*,TypeInfo.Name as TypeA";
        s.from = "SystemCodeInfo";
        s.Lookup("TypeInfo", " left join SystemCodeType TypeInfo on TypeInfo.ID=SystemCodeInfo.Type");
        s.order = "SystemCodeInfo.Type";
        s.key = "SystemCodeInfo.ID";
        return s;
    };
    kind.createFilter = [](web::Control& parent, sql::Query& lookup) -> TFrameFilter* {
        return parent.Add<TFrameFilterSystemCode>("FrameFilterSystemCode", lookup);
    };
    kind.DeleteByKey();
    // Codes are numbered per type: a code row is only the same row when its
    // type matches too.
    kind.deleteScope = [](const sql::DataSet& rows, int row) {
        return sql::Condition("Type=:DeleteType", {{"DeleteType", int64_t{rows.Cell(row, "Type").AsInt(0)}}});
    };
    RegisterListKind(std::move(kind));
}

void RegisterCustomerList() {
    ListKind kind;
    kind.functionCode = funcCustomer;
    kind.table = "CustomerInfo";
    kind.select = [](const ListContext& list) {
        ListSelect s;
        s.columns =
            "CustomerInfo.*,FlowupTypeInfo.Name as FlowupTypeName,CustomerClassInfo.Name as CustomerClassName,"
            "IndustryClassInfo.Name as IndustryClassName,CustomerFlowupInfo.*,UserInfo.RealName,UserInfo.DepartmentId,"
            "PayBankInfo.Name as PayBankName";
        s.from = "CustomerInfo";
        s.Lookup("UserInfo", " left join UserInfo on UserInfo.UserCode=CustomerInfo.UserCode");
        s.LookupCode(1, "CustomerInfo.FlowupType", "FlowupTypeInfo");
        s.LookupCode(2, "CustomerInfo.CustomerClass", "CustomerClassInfo");
        s.LookupCode(3, "CustomerInfo.IndustryClass", "IndustryClassInfo");
        // The latest follow-up: at most one per customer (a unique key).
        s.Lookup("CustomerFlowupInfo", " left join tmpCustomerFlowupInfo as CustomerFlowupInfo on "
                                       "CustomerFlowupInfo.CustomerId=CustomerInfo.ID");
        s.LookupCode(6, "CustomerFlowupInfo.PayBankCode", "PayBankInfo");
        AddSortKeys(s, "CustomerInfo",
                    {{"RealName", "SortOwnerName"},
                     {"FlowupTypeName", "SortFlowupTypeName"},
                     {"CustomerClassName", "SortCustomerClassName"},
                     {"IndustryClassName", "SortIndustryClassName"},
                     {"FlowupTime", "SortFlowupTime"},
                     {"NextFlowupTime", "SortNextFlowupTime"},
                     {"PayTime", "SortPayTime"},
                     {"PayBankName", "SortPayBankName"}});
        s.where = sql::Condition(kOwnerPresent);
        s.where.And(BuildDataScope(list.rights, list.module, "CustomerInfo.UserCode"));
        s.order = "CustomerInfo.CreateTime desc";
        s.key = "CustomerInfo.ID";
        return s;
    };
    kind.createFilter = [](web::Control& parent, sql::Query& lookup) -> TFrameFilter* {
        return parent.Add<TFrameFilterCustomerInfo>("FrameFilterCustomerInfo", lookup);
    };
    kind.filterFoldable = true;
    kind.cardColumns = {"Name", "LinkMan1", "LinkPhone1", "FlowupTime", "FlowupTypeName", "NextFlowupTime"};
    kind.cardPhoneColumns = {"LinkPhone1"};
    // The customer dialog may walk the ticked rows.
    kind.holdRowChangeWhileEditing = true;
    kind.deleteNote = "concat('删除客户 ',ifnull(CustomerInfo.Name,''))";
    kind.exportTitle = "客户资料";
    RegisterListKind(std::move(kind));
}

void RegisterFlowupList() {
    ListKind kind;
    kind.functionCode = funcFlowup;
    kind.table = "CustomerFlowupInfo";
    kind.select = [](const ListContext& list) {
        ListSelect s;
        s.columns = "CustomerFlowupInfo.*,SystemCodeInfo.Name as FlowupTypeName,PayBankInfo.Name as PayBankName,"
                    "ProductInfo.Name as ProductName";
        s.from = "CustomerFlowupInfo";
        AddFlowupCodeLookups(s);
        s.where = sql::Condition("CustomerFlowupInfo.CustomerId=:CustomerId",
                                 {{"CustomerId", list.Param("CustomerId")}});
        s.order = "CustomerFlowupInfo.FlowupTime desc";
        s.key = "CustomerFlowupInfo.ID";
        return s;
    };
    FlowupDeletion(kind);
    kind.exportTitle = "客户跟进";
    RegisterListKind(std::move(kind));
}

void RegisterSmsRecordList() {
    ListKind kind;
    kind.functionCode = funcSmsRecords;
    kind.table = "SmsRecordDetails";
    kind.select = [](const ListContext& list) {
        ListSelect s;
        s.columns =
            "SmsRecordDetails.ID,SmsRecordDetails.MobileNumber,SmsRecords.SmsNote,SmsRecordDetails.SendTime,"
            "case SmsRecordDetails.Success when '1' then '发送成功' when '2' then '结果未知' when '3' then '待发送' "
            "else '发送失败' end as SuccessName,"
            "SmsRecordDetails.ErrCode,UserInfo.RealName";
        s.from = "SmsRecordDetails";
        s.Lookup("SmsRecords", " left join SmsRecords on SmsRecords.ID=SmsRecordDetails.RecordId");
        s.Lookup("UserInfo", " left join UserInfo on UserInfo.UserCode=SmsRecords.UserCode");
        s.where = sql::Condition("SmsRecordDetails.CustomerId=:CustomerId",
                                 {{"CustomerId", list.Param("CustomerId")}});
        s.order = "SmsRecordDetails.SendTime desc";
        s.key = "SmsRecordDetails.ID";
        return s;
    };
    kind.DeleteByKey();
    RegisterListKind(std::move(kind));
}

void RegisterFlowupQueryList() {
    ListKind kind;
    kind.functionCode = funcFlowupDetail;
    kind.table = "CustomerFlowupInfo";
    kind.select = [](const ListContext& list) {
        ListSelect s;
        s.columns = "CustomerInfo.Name as CustomerName,UserInfo.UserCode,UserInfo.RealName as UserName,"
                    "CustomerFlowupInfo.*,SystemCodeInfo.Name as FlowupTypeName,PayBankInfo.Name as PayBankName,"
                    "ProductInfo.Name as ProductName,UserInfo.DepartmentId";
        s.from = "CustomerFlowupInfo";
        s.Lookup("CustomerInfo", " left join CustomerInfo on CustomerInfo.ID=CustomerFlowupInfo.CustomerId");
        s.Lookup("UserInfo", " left join UserInfo on UserInfo.UserCode=CustomerInfo.UserCode");
        AddFlowupCodeLookups(s);
        // The owner's name has no key here: a customer's assignment or its
        // owner's rename would rewrite every follow-up of the customers.
        AddSortKeys(s, "CustomerFlowupInfo",
                    {{"CustomerName", "SortCustomerName"},
                     {"FlowupTypeName", "SortFlowupTypeName"},
                     {"ProductName", "SortProductName"},
                     {"PayBankName", "SortPayBankName"}});
        s.where = sql::Condition(kOwnerPresent);
        s.where.And(BuildDataScope(list.rights, list.module, "CustomerInfo.UserCode"));
        s.order = "CustomerFlowupInfo.FlowupTime desc";
        s.key = "CustomerFlowupInfo.ID";
        return s;
    };
    kind.createFilter = [](web::Control& parent, sql::Query& lookup) -> TFrameFilter* {
        return parent.Add<TFrameFilterFlowupDetail>("FrameFilterFlowupDetail", lookup);
    };
    kind.filterFoldable = true;
    // Text amounts: an empty or unreadable text counts 0.
    kind.sums = {{"CustomerFlowupInfo.PlanBuyMoney", "，总金额："}, {"CustomerFlowupInfo.SaleMoney", "，营销费用："}};
    FlowupDeletion(kind);
    kind.exportTitle = "客户跟进";
    RegisterListKind(std::move(kind));
}

}  // namespace

void RegisterCustomerLists() {
    RegisterSystemCodeList();
    RegisterCustomerList();
    RegisterFlowupList();
    RegisterSmsRecordList();
    RegisterFlowupQueryList();
}

}  // namespace tavrin
