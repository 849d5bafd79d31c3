// db/seed.sql: code types, the rights catalogue, field definitions that the
// lists, editors, keyword search and import build SQL from, and the system
// parameters.
#include "tests/integration/schema/SchemaDb.h"
#include "session/FunctionCodes.h"
#include "tests/support/TestDb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavrin::test {
namespace {

class Seed : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ResetDatabase(); }
};

std::set<std::string> Column(const std::string& sql) {
    std::set<std::string> out;
    for (auto& r : Rows(sql)) out.insert(r.at(0));
    return out;
}

// ---------------------------------------------------------------------------
// Code types

TEST_F(Seed, CodeTypes) {
    struct TypeCase {
        std::string code, name, field;
    };
    const std::vector<TypeCase> cases = {
        {"1", "跟进类别", "FlowupType"}, {"2", "客户分类", "CustomerClass"}, {"3", "行业类别", "IndustryClass"},
        {"4", "性别", "Sex"},           {"5", "短信帐号", "SmsAccount"},     {"6", "到账银行", "PayBankCode"},
        {"7", "知识分类", "TypeId"},     {"8", "产品", "ProductType"},
    };
    // The session's LoadSystemCodeTypes and the type list of the code screens.
    auto all = Rows("select ID, Code, Name, Note, Type from systemcodetype order by Code");
    auto offered = Rows("select Code,Name,Note from SystemCodeType where Type=0 order by cast(Code as signed)");
    ASSERT_EQ(all.size(), cases.size());
    ASSERT_EQ(offered.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].code);
        EXPECT_EQ(all[i], (Row{cases[i].code, cases[i].code, cases[i].name, cases[i].field, "0"}));
        EXPECT_EQ(offered[i][0], cases[i].code);
    }
    EXPECT_EQ(Rows("select Code, Name from SystemCodeInfo where Type=4 order by cast(Code as signed)"),
              (std::vector<Row>{{"1", "男"}, {"2", "女"}}));
    EXPECT_EQ(Scalar("select count(*) from SystemCodeInfo where Type<>4"), "0");
}

// ---------------------------------------------------------------------------
// Rights catalogue

TEST_F(Seed, EveryFunctionCodeButEighteenIsNamed) {
    std::set<std::string> expected;
    for (int code = 1; code <= 29; ++code)
        if (code != 18) expected.insert(std::to_string(code));
    EXPECT_EQ(Column("select FunctionCode from FunctionInfo"), expected);
    EXPECT_EQ(Scalar("select count(*) from FunctionInfo where FunctionName=''"), "0");

    // Names of the main menu, the report entry and the audit-only codes.
    const std::map<std::string, std::string> names = {
        {"1", "客户管理"},  {"21", "业务查询"}, {"22", "统计报表"}, {"7", "员工管理"}, {"10", "知识管理"},
        {"2", "客户字段"},  {"5", "跟进字段"},  {"20", "员工字段"}, {"25", "系统设置"}, {"17", "操作日志"},
        {"24", "员工客户跟进统计表"}, {"26", "修改密码"}, {"27", "登录"}, {"28", "切换用户"}, {"29", "退出"},
    };
    for (const auto& [code, name] : names)
        EXPECT_EQ(Scalar("select FunctionName from functioninfo where FunctionCode='" + code + "'"), name) << code;
}

TEST_F(Seed, TenActions) {
    EXPECT_EQ(Rows("select ActionCode, ActionName from ActionInfo order by ActionCode"),
              (std::vector<Row>{{"1000", "查看"},
                                {"1001", "增加"},
                                {"1002", "修改"},
                                {"1003", "删除"},
                                {"1004", "导出"},
                                {"1005", "导入"},
                                {"1900", "查看部门数据"},
                                {"1901", "查看全部数据"},
                                {"2000", "分配"},
                                {"2001", "短信"}}));
}

// HasRight for "admin": a FunctionActionInfo row with the function (and, but
// for view, the action).
class AdminRights {
public:
    AdminRights() {
        for (auto& r : Rows("select FunctionCode, ActionCode from FunctionActionInfo")) pairs_.insert({r[0], r[1]});
    }
    bool Has(const std::string& function, const std::string& action) const {
        for (const auto& [f, a] : pairs_)
            if (f == function && (action == "1000" || a == action)) return true;
        return false;
    }

private:
    std::set<std::pair<std::string, std::string>> pairs_;
};

TEST_F(Seed, AdminHoldsEveryRightTheScreensCheck) {
    struct RightCase {
        std::string function;
        std::vector<std::string> actions;
    };
    const std::vector<RightCase> cases = {
        // customer list: all ten buttons and scopes
        {"1", {"1000", "1001", "1002", "1003", "1004", "1005", "1900", "1901", "2000", "2001"}},
        // customer and follow-up fields: menu, add, rename/tick, delete
        {"2", {"1000", "1001", "1002", "1003"}},
        {"5", {"1000", "1001", "1002", "1003"}},
        // follow-ups (also view/export of the follow-up query and the report)
        {"4", {"1000", "1001", "1002", "1003", "1004"}},
        {"21", {"1003"}},
        {"7", {"1000", "1001", "1002", "1003", "1004", "1900", "1901"}},
        {"8", {"1001"}},
        {"9", {"1001"}},
        {"10", {"1000", "1001", "1002", "1003", "1004"}},
        {"11", {"1000", "1001", "1002", "1003", "1004"}},
        {"14", {"1001", "1003"}},
        {"15", {"1000", "1003", "1004"}},
        {"17", {"1000", "1003", "1004"}},
        {"19", {"1001", "1002", "1003"}},
        // admin-only functions still count as defined
        {"20", {"1000"}},
        {"25", {"1000"}},
    };
    const AdminRights admin;
    for (const auto& c : cases)
        for (const auto& a : c.actions) EXPECT_TRUE(admin.Has(c.function, a)) << c.function << "/" << a;

    // Every main menu entry as the main window asks for it (the follow-up query
    // and the report are asked as follow-ups).
    for (std::string f : {"1", "4", "7", "10", "2", "5", "20", "25", "17"}) EXPECT_TRUE(admin.Has(f, "1000")) << f;

    // The code icons of a field follow the rights of its FunctionCode.
    for (auto& r : Rows("select Title, FunctionCode from FieldDefines where EditSystemCode>0")) {
        SCOPED_TRACE(r[0]);
        EXPECT_NE(r[1], "0");
        for (std::string a : {"1001", "1002", "1003"}) EXPECT_TRUE(admin.Has(r[1], a)) << a;
    }
}

TEST_F(Seed, CatalogueIsConsistent) {
    EXPECT_EQ(Scalar("select count(*) from FunctionActionInfo where FunctionCode='18'"), "0");
    EXPECT_EQ(Scalar("select count(*) from FunctionActionInfo f left join FunctionInfo i on "
                     "i.FunctionCode=f.FunctionCode where i.FunctionCode is null"),
              "0");
    EXPECT_EQ(Scalar("select count(*) from FunctionActionInfo f left join ActionInfo a on a.ActionCode=f.ActionCode "
                     "where a.ActionCode is null"),
              "0");

    // The staff dialog's catalogue statement, exactly as it is sent.
    const std::string catalogue =
        "select FunctionActionInfo.ID,FunctionInfo.FunctionName,FunctionInfo.FunctionCode,ActionInfo.ActionName,"
        "ActionInfo.ActionCode,FunctionActionInfo.Checked,\n"
        "cast(FunctionActionInfo.FunctionCode as signed) as FunctionCodeSort \n"
        "from FunctionActionInfo \n"
        "LEFT OUTER JOIN functioninfo ON functioninfo.FunctionCode=FunctionActionInfo.FunctionCode\n"
        "LEFT OUTER JOIN actioninfo ON actioninfo.ActionCode=FunctionActionInfo.ActionCode\n"
        "order by cast(FunctionActionInfo.FunctionCode as signed),FunctionActionInfo.ActionCode";
    auto rows = Rows(catalogue);
    EXPECT_EQ(std::to_string(rows.size()), Scalar("select count(*) from FunctionActionInfo"));
    std::set<std::string> checked;
    for (auto& r : rows) {
        EXPECT_NE(r[1], "NULL");
        EXPECT_NE(r[3], "NULL");
        if (r[5] == "1") checked.insert(r[2] + "/" + r[4]);
    }
    // A new salesperson: his own customers and follow-ups (view, add, edit),
    // the knowledge base and the SMS sent to his customers; nothing that
    // deletes, widens the data scope, assigns, imports, exports or costs money.
    EXPECT_EQ(checked, (std::set<std::string>{"1/1000", "1/1001", "1/1002", "4/1000", "4/1001", "4/1002", "10/1000",
                                              "15/1000"}));
}

// ---------------------------------------------------------------------------
// Field definitions

// The editor statement of the field panels.
std::string EditorFields(const std::string& table) {
    return "select UpdateFieldName, IsNeed, IsDate, FromSystemCode from FieldDefines where TableName='" + table +
           "' and IsUse='1'  and (UpdateFieldName<>'' or IsEdit='1') order by OrderId";
}

TEST_F(Seed, BuiltInEditorFields) {
    struct FieldCase {
        std::string table, field, isNeed, isDate, codeType;
    };
    const std::vector<FieldCase> cases = {
        {"CustomerInfo", "Name", "1", "0", "0"},
        {"CustomerInfo", "LinkMan1", "0", "0", "0"},
        {"CustomerInfo", "LinkPhone1", "0", "0", "0"},
        {"CustomerInfo", "LinkPhone2", "0", "0", "0"},
        {"CustomerInfo", "LinkPhoneOthers", "0", "0", "0"},
        {"CustomerInfo", "Telephone", "0", "0", "0"},
        {"CustomerInfo", "TelephoneOthers", "0", "0", "0"},
        {"CustomerInfo", "CustomerClass", "0", "0", "2"},
        {"CustomerInfo", "IndustryClass", "0", "0", "3"},
        {"CustomerFlowupInfo", "FlowupTime", "1", "1", "0"},
        {"CustomerFlowupInfo", "FlowupType", "0", "0", "1"},
        {"CustomerFlowupInfo", "FlowupMemo", "0", "0", "0"},
        {"CustomerFlowupInfo", "NextFlowupTime", "0", "1", "0"},
        {"CustomerFlowupInfo", "PayTime", "0", "1", "0"},
        {"CustomerFlowupInfo", "PayBankCode", "0", "0", "6"},
        {"CustomerFlowupInfo", "ProductType", "0", "0", "8"},
        {"CustomerFlowupInfo", "BuyDate", "0", "1", "0"},
        {"CustomerFlowupInfo", "PlanBuyMoney", "0", "0", "0"},
        {"CustomerFlowupInfo", "SaleMoney", "0", "0", "0"},
    };
    std::map<std::string, std::map<std::string, Row>> editors;
    for (std::string t : {"CustomerInfo", "CustomerFlowupInfo", "UserInfo"})
        for (auto& r : Rows(EditorFields(t))) editors[t][r[0]] = r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table + "." + c.field);
        ASSERT_TRUE(editors[c.table].count(c.field));
        EXPECT_EQ(editors[c.table][c.field], (Row{c.field, c.isNeed, c.isDate, c.codeType}));
    }
    // The staff dialog edits the built-in staff columns itself; its panel only
    // gets the custom ones.
    EXPECT_TRUE(editors["UserInfo"].empty());
    // The customer's own FlowupType is written by the follow-up dialog only.
    EXPECT_FALSE(editors["CustomerInfo"].count("FlowupType"));

    // The import's field list holds the customer name.
    auto import = Column("select UpdateFieldName from FieldDefines where TableName='CustomerInfo'"
                         "and IsUse='1' and UpdateFieldName<>'' order by OrderId");
    EXPECT_TRUE(import.count("Name"));
    // Mappings start empty: a preset letter would not match the "A(caption)" choices.
    EXPECT_EQ(Scalar("select count(*) from FieldDefines where ExcelColumn<>''"), "0");
}

TEST_F(Seed, WrittenFieldsAreColumnsAndCodeFieldsFindTheirType) {
    auto columns = ColumnCatalogue();
    std::map<std::string, std::string> typeFields;  // code type -> the field it feeds
    for (auto& r : Rows("select Code, Note from SystemCodeType")) typeFields[r[0]] = Lower(r[1]);
    for (auto& r : Rows("select TableName, UpdateFieldName, FromSystemCode from FieldDefines "
                        "where UpdateFieldName<>''")) {
        SCOPED_TRACE(r[0] + "." + r[1]);
        EXPECT_TRUE(columns.count(Lower(r[0] + "." + r[1])));
        // FindSystemCodeType(field) must give the field's code type (code icons,
        // import of code names).
        if (r[2] != "0") {
            EXPECT_EQ(typeFields[r[2]], Lower(r[1]));
        }
    }
}

// Every list column is a column of a list that reads its TableName, and every
// RealFieldName is an unambiguous column of that list's query.
TEST_F(Seed, ListColumnsMatchTheListQueries) {
    std::map<std::string, std::set<std::string>> columns;  // TableName -> lower-cased result columns
    for (const auto& l : ListQueries()) {
        SCOPED_TRACE(int(l.functionCode));
        for (auto& c : ResultColumns(l.Sql("1=0"))) columns[l.tableName].insert(Lower(c));
    }
    const std::set<std::string> tables = {"UserInfo",         "SystemCodeInfo", "CustomerInfo", "CustomerFlowupInfo",
                                          "SmsRecordDetails", "Articles",       "UserLogs"};
    EXPECT_EQ(Column("select distinct TableName from FieldDefines"), tables);

    for (auto& r : Rows("select TableName, FieldName, RealFieldName, IsDisplay, IsUse, Title, ColWidth "
                        "from FieldDefines order by TableName, OrderId")) {
        SCOPED_TRACE(r[0] + "." + r[1]);
        EXPECT_EQ(r[3], "1");
        EXPECT_EQ(r[4], "1");
        EXPECT_FALSE(r[5].empty());
        EXPECT_GE(std::stoi(r[6]), 50);
        EXPECT_TRUE(columns[r[0]].count(Lower(r[1]))) << "not a column of any list of " << r[0];
        if (r[2].empty()) continue;
        bool usable = false;
        for (const auto& l : ListQueries()) {
            if (l.tableName != r[0]) continue;
            try {
                RunSql(l.Sql(r[2] + " is null or 1=1") + " limit 0");
                usable = true;
            } catch (const std::exception&) {
            }
        }
        EXPECT_TRUE(usable) << r[2] << " is no column of the list queries";
    }
}

// The keyword search of the customer filter: its field list, its condition on
// the customer list, and what it finds.
class SeedSearch : public ::testing::Test {
protected:
    void SetUp() override { ResetDatabase(); }
};

TEST_F(SeedSearch, KeywordSearchOverCustomerFields) {
    RunSql(R"(
insert into UserInfo (UserCode, RealName, Deleted) values ('u1', '王小明', 0), ('u2', '赵六', 0);
insert into CustomerInfo (ID, Name, UserCode, LinkMan1, LinkPhone1, Telephone, TelephoneOthers, CreateTime) values
  (1, '星河科技', 'u1', '刘经理', '13800000001', '010-1234', '', '2024-01-01 08:00:00'),
  (2, '远航贸易', 'u2', '陈总', '13900000002', '', '021-5555,021-6666', '2024-01-02 08:00:00');
insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupMemo) values
  (1, '2024-02-01 10:00:00', '寄送报价单'), (2, '2024-02-01 10:00:00', '旧的报价单'),
  (2, '2024-03-01 10:00:00', '约见面');
)");
    // The filter's statement, exactly.
    auto fields = Rows("select FieldName,RealFieldName from FieldDefines where TableName='CustomerInfo' and "
                       "IsLikeSearch='1'");
    ASSERT_FALSE(fields.empty());
    auto search = [&](const std::string& keyword) {
        std::string cond;
        for (auto& f : fields) {
            if (!cond.empty()) cond += " or ";
            cond += (f[1].empty() ? f[0] : f[1]) + " like '%" + keyword + "%'";
        }
        std::set<std::string> found;
        for (auto& r : Rows(ListOf(funcCustomer).Sql(cond))) found.insert(r.at(2));
        return found;
    };
    struct KeywordCase {
        std::string keyword;
        std::set<std::string> names;
    };
    const std::vector<KeywordCase> cases = {
        {"星河", {"星河科技"}},                  // name
        {"陈总", {"远航贸易"}},                  // contact person
        {"0000000", {"星河科技", "远航贸易"}},   // mobile numbers
        {"6666", {"远航贸易"}},                  // further telephones
        {"王小明", {"星河科技"}},                // owner's name
        {"报价单", {"星河科技"}},                // memo of the latest follow-up only
        {"不存在", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(search(c.keyword), c.names) << c.keyword;
}

TEST_F(Seed, SystemParamDefaults) {
    std::map<std::string, std::string> params;
    for (auto& r : Rows("select ParamName, ParamValue from SystemParams")) params[r[0]] = r.size() > 1 ? r[1] : "";
    const std::map<std::string, std::string> expected = {
        {"Func_BatchSendSMNormal", "msg/HttpBatchSendSM"},
        {"Func_BatchSendSMVar", "msg/HttpVarSM"},
        {"Func_QueryBalance", "msg/QueryBalanceNew"},
        {"Func_ChangePswd", "msg/ChangePswd"},
        {"Func_QueryReport", "msg/QueryReport"},
        {"HttpProtocol", "http://"},
        {"SmsSendNumberCountNormal", "50000"},
        {"SmsOneWordCount", "70"},
        {"SmsMultiWordCount", "67"},
        {"ServiceQQs", ""},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(params[name], value) << name;
    for (std::string name : {"ServerIp", "QQurl", "QQImg", "SmsSendNumberCountVar"})
        EXPECT_TRUE(params.count(name)) << name;
    EXPECT_NE(params["QQurl"].find("{QQ}"), std::string::npos);
    EXPECT_NE(params["QQImg"].find("{QQ}"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::test
