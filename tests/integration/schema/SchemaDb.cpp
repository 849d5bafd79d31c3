#include "tests/integration/schema/SchemaDb.h"

#include "tests/support/TestDb.h"

#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace tavrin::test {

std::vector<Row> Rows(const std::string& sql) {
    std::vector<Row> rows;
    std::istringstream in(RunSql(sql));
    std::string line;
    while (std::getline(in, line)) {
        Row row;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            row.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string Scalar(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

std::vector<std::string> ResultColumns(const std::string& sql) {
    DbSettings db = TestDb();
    std::unique_ptr<MYSQL, decltype(&mysql_close)> conn(mysql_init(nullptr), &mysql_close);
    mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(conn.get(), db.host.c_str(), db.user.c_str(), db.password.c_str(), "tavrincrm",
                            static_cast<unsigned>(db.port), nullptr, 0))
        throw std::runtime_error(std::string("connect: ") + mysql_error(conn.get()));
    if (mysql_real_query(conn.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error(std::string(mysql_error(conn.get())) + " in: " + sql);
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> res(mysql_store_result(conn.get()),
                                                                  &mysql_free_result);
    std::vector<std::string> names;
    if (!res) return names;
    MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
    for (unsigned i = 0; i < mysql_num_fields(res.get()); ++i) names.emplace_back(fields[i].name);
    return names;
}

std::vector<std::string> TableColumns(const std::string& table) {
    std::vector<std::string> names;
    for (auto& r : Rows("select lower(column_name) from information_schema.columns where table_schema='tavrincrm' "
                        "and table_name='" + Lower(table) + "' order by ordinal_position"))
        names.push_back(r.at(0));
    return names;
}

std::map<std::string, Row> ColumnCatalogue() {
    std::map<std::string, Row> out;
    for (auto& r : Rows("select lower(concat(table_name,'.',column_name)), data_type, character_maximum_length "
                        "from information_schema.columns where table_schema='tavrincrm'"))
        out[r[0]] = {r[1], r[2]};
    return out;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string ListQuery::Sql(const std::string& extra) const {
    std::string cond = where;
    if (!extra.empty()) cond = cond.empty() ? "(" + extra + ")" : cond + " and (" + extra + ")";
    return selectFrom + (cond.empty() ? "" : " where " + cond) + (order.empty() ? "" : " order by " + order);
}

namespace {

// "code lookup n on column c as A" of the list frame.
std::string Lookup(int type, const std::string& column, const std::string& alias) {
    return " left join SystemCodeInfo " + alias + " on " + alias + ".Code=" + column + " and " + alias +
           ".Type=" + std::to_string(type);
}

}  // namespace

const std::vector<ListQuery>& ListQueries() {
    static const std::vector<ListQuery> lists = {
        {1, "UserInfo",
         "select UserInfo.*,DepartmentInfo.Name as DepartmentName,PostInfo.Name as PostName,SexInfo.Name as SexName "
         "from UserInfo left join DepartmentInfo on DepartmentInfo.ID=UserInfo.DepartmentId "
         "left join PostInfo on PostInfo.ID=UserInfo.PostId" +
             Lookup(4, "UserInfo.Sex", "SexInfo"),
         "UserInfo.UserCode<>'admin'", ""},
        {3, "SystemCodeInfo",
         "select SystemCodeInfo.*,TypeInfo.Name as TypeA from SystemCodeInfo "
         "left join SystemCodeType TypeInfo on TypeInfo.ID=SystemCodeInfo.Type",
         "", "Type,ID"},
        {6, "CustomerInfo",
         "select CustomerInfo.*,FlowupTypeInfo.Name as FlowupTypeName,CustomerClassInfo.Name as CustomerClassName,"
         "IndustryClassInfo.Name as IndustryClassName,CustomerFlowupInfo.*,UserInfo.RealName,UserInfo.DepartmentId,"
         "PayBankInfo.Name as PayBankName from CustomerInfo "
         "left join UserInfo on UserInfo.UserCode=CustomerInfo.UserCode" +
             Lookup(1, "CustomerInfo.FlowupType", "FlowupTypeInfo") +
             Lookup(2, "CustomerInfo.CustomerClass", "CustomerClassInfo") +
             Lookup(3, "CustomerInfo.IndustryClass", "IndustryClassInfo") +
             " left join tmpCustomerFlowupInfo as CustomerFlowupInfo on CustomerFlowupInfo.CustomerId=CustomerInfo.ID" +
             Lookup(6, "CustomerFlowupInfo.PayBankCode", "PayBankInfo"),
         "UserInfo.Deleted=0", "CustomerInfo.CreateTime desc"},
        {8, "CustomerFlowupInfo",
         "select CustomerFlowupInfo.*,SystemCodeInfo.Name as FlowupTypeName,PayBankInfo.Name as PayBankName,"
         "ProductInfo.Name as ProductName from CustomerFlowupInfo"
         " left join SystemCodeInfo on SystemCodeInfo.Code=CustomerFlowupInfo.FlowupType and SystemCodeInfo.Type=1" +
             Lookup(6, "CustomerFlowupInfo.PayBankCode", "PayBankInfo") +
             Lookup(8, "CustomerFlowupInfo.ProductType", "ProductInfo"),
         "", "FlowupTime desc"},
        {9, "SmsRecordDetails",
         "select SmsRecordDetails.ID,SmsRecordDetails.MobileNumber,SmsRecords.SmsNote,SmsRecordDetails.SendTime,"
         "case when SmsRecordDetails.Success='1' then '发送成功' else '发送失败' end as SuccessName,"
         "SmsRecordDetails.ErrCode,UserInfo.RealName from SmsRecordDetails "
         "left join SmsRecords on SmsRecords.ID=SmsRecordDetails.RecordId "
         "left join UserInfo on UserInfo.UserCode=SmsRecords.UserCode",
         "", "SendTime desc"},
        {10, "Articles",
         "select Articles.*,UserInfo.RealName from Articles left join UserInfo on UserInfo.UserCode=Articles.UserCode" +
             Lookup(7, "Articles.TypeId", "ArticleTypeInfo"),
         "", "Articles.CreateTime desc"},
        {11, "UserLogs",
         "select UserLogs.*,UserInfo.RealName,FunctionInfo.FunctionName from UserLogs "
         "left join UserInfo on UserInfo.UserCode=UserLogs.UserCode "
         "left join FunctionInfo on FunctionInfo.FunctionCode=UserLogs.FunctionCode",
         "", "UserLogs.OpDate desc"},
        {13, "CustomerFlowupInfo",
         "select CustomerInfo.Name as CustomerName,UserInfo.UserCode,UserInfo.RealName as UserName,"
         "CustomerFlowupInfo.*,SystemCodeInfo.Name as FlowupTypeName,PayBankInfo.Name as PayBankName,"
         "ProductInfo.Name as ProductName,UserInfo.DepartmentId from CustomerFlowupInfo "
         "left join CustomerInfo on CustomerInfo.ID=CustomerFlowupInfo.CustomerId "
         "left join UserInfo on UserInfo.UserCode=CustomerInfo.UserCode"
         " left join SystemCodeInfo on SystemCodeInfo.Code=CustomerFlowupInfo.FlowupType and SystemCodeInfo.Type=1" +
             Lookup(6, "CustomerFlowupInfo.PayBankCode", "PayBankInfo") +
             Lookup(8, "CustomerFlowupInfo.ProductType", "ProductInfo"),
         "UserInfo.Deleted=0", "CustomerFlowupInfo.FlowupTime desc"},
    };
    return lists;
}

const ListQuery& ListOfType(int templateType) {
    for (auto& l : ListQueries())
        if (l.templateType == templateType) return l;
    throw std::out_of_range("no list of type " + std::to_string(templateType));
}

}  // namespace tavrin::test
