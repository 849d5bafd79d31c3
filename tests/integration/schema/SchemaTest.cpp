// db/schema.sql loaded into the test MariaDB: every table with its columns,
// keys and indexes, the latest-follow-up view, empty-date conditions, utf8mb4
// and case-insensitive table names.
#include "tests/integration/schema/SchemaDb.h"
#include "session/FunctionCodes.h"
#include "tests/support/TestDb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavrin::test {
namespace {

// ---------------------------------------------------------------------------
// Structure (read only: one load for the whole suite).

class SchemaStructure : public ::testing::Test {
protected:
    // A test that writes belongs in SchemaData instead: rows left behind here would be seen by the
    // later tests of this suite.
    static void SetUpTestSuite() { ResetDatabase(); }
};

// Names are spelled as in the schema and lower-cased at the comparison. The first column matters:
// a table whose list starts with "ID" is also expected to count it up by itself.
struct TableCase {
    std::string table;
    std::vector<std::string> columns;
};

// The number of entries is compared with the number of base tables in the database, so a table
// added to the schema needs an entry here too.
const std::vector<TableCase>& Tables() {
    static const std::vector<std::string> audit = {"CreateUserCode", "CreateTime", "ModifyUserCode", "ModifyTime"};
    // Takes cols by value, so the shared audit list stays unchanged when it is itself the first
    // argument, as for CustomerInfo, where the sort columns follow the audit ones.
    auto with = [](std::vector<std::string> cols, const std::vector<std::string>& more) {
        cols.insert(cols.end(), more.begin(), more.end());
        return cols;
    };
    static const std::vector<TableCase> tables = {
        {"SystemParams", {"ParamName", "ParamValue"}},
        {"UserInfo", with({"ID", "UserCode", "UserPass", "RealName", "DepartmentId", "PostId", "Sex", "Birthday",
                           "MobileNumber", "SmsAccount", "QQ", "Email", "InDate", "OutDate", "Deleted"},
                          audit)},
        {"DepartmentInfo", with({"ID", "Name", "OrderId"}, audit)},
        {"PostInfo", with({"ID", "Name", "OrderId"}, audit)},
        {"SystemCodeType", {"ID", "Code", "Name", "Note", "Type"}},
        {"SystemCodeInfo", {"ID", "Type", "Code", "Name", "Note"}},
        {"FieldDefines",
         {"ID", "TableName", "Title", "FieldName", "UpdateFieldName", "RealFieldName", "IsCustom", "IsDate",
          "IsLikeSearch", "IsDisplay", "IsUse", "IsMultiEdit", "IsGetText", "IsEdit", "IsNeed", "IsMemo",
          "IsRadioGroup", "IsAutoDate", "DefaultNull", "FromSystemCode", "EditSystemCode", "FunctionCode", "OrderId",
          "ColWidth", "LabelWidth", "TextWidth", "TextHeight", "ExcelColumn"}},
        {"CustomerInfo", with({"ID", "TypeId", "Name", "UserCode", "FromUserCode", "LinkMan1", "LinkPhone1",
                               "LinkPhone2", "LinkPhoneOthers", "Telephone", "TelephoneOthers", "FlowupType",
                               "CustomerClass", "IndustryClass"},
                              with(audit, {"SortOwnerName", "SortFlowupTypeName", "SortCustomerClassName",
                                           "SortIndustryClassName", "SortFlowupTime", "SortNextFlowupTime",
                                           "SortPayTime", "SortPayBankName"}))},
        {"CustomerFlowupInfo",
         {"ID", "CustomerId", "FlowupTime", "PlanBuyMoney", "PlanBuyCount", "Price", "FlowupMemo", "NextFlowupTime",
          "PayTime", "PayBankCode", "FlowupType", "ProductType", "BuyDate", "SaleMoney", "SortCustomerName",
          "SortFlowupTypeName", "SortProductName", "SortPayBankName"}},
        {"tmpCustomerFlowupInfo",
         {"ID", "CustomerId", "FlowupTime", "PlanBuyMoney", "PlanBuyCount", "Price", "FlowupMemo", "NextFlowupTime",
          "PayTime", "PayBankCode", "FlowupType", "ProductType", "BuyDate", "SaleMoney", "SortCustomerName",
          "SortFlowupTypeName", "SortProductName", "SortPayBankName"}},
        {"KeywordGrams", {"Source", "Gram", "RowId"}},
        {"KeywordGramRows", {"Source", "RowId", "TextHash"}},
        {"KeywordGramColumns", {"Source", "ColumnName"}},
        {"KeywordGramPositions", {"I"}},
        {"SmsRecords", {"ID", "UserCode", "SendType", "SendTime", "TimerTime", "TotalCount", "SendCount", "SmsNote"}},
        {"SmsRecordDetails",
         {"ID", "RecordId", "CustomerId", "SendTime", "Success", "SmsCount", "MobileNumber", "SmsNote", "ErrCode"}},
        {"Articles", {"ID", "UserCode", "Title", "Note", "TypeId", "CreateTime"}},
        {"ArticleComments", {"ID", "ArticleId", "UserCode", "Note", "CreateTime"}},
        {"UserLogs", {"ID", "UserCode", "FunctionCode", "Note", "OpDate", "IP"}},
        {"FunctionInfo", {"FunctionCode", "FunctionName"}},
        {"ActionInfo", {"ActionCode", "ActionName"}},
        {"FunctionActionInfo", {"ID", "FunctionCode", "ActionCode", "Checked"}},
        {"UserFunctionActionInfo", with({"ID", "UserCode", "FunctionCode", "ActionCode"}, audit)},
        {"UserLoginTokens", {"ID", "UserCode", "TokenDigest", "CreateTime", "ExpireTime"}},
    };
    return tables;
}

TEST_F(SchemaStructure, EveryTableHasItsColumns) {
    auto info = ColumnCatalogue();
    for (const auto& t : Tables()) {
        SCOPED_TRACE(t.table);
        // Checks presence, not order, and a column in the database that is not listed here passes.
        // EXPECT rather than ASSERT lets one run report all missing columns.
        for (const auto& c : t.columns) EXPECT_TRUE(info.count(Lower(t.table + "." + c))) << "column " << c;
    }
}

// Column types the screens and statements depend on.
TEST_F(SchemaStructure, ColumnTypesTheScreensRelyOn) {
    // The type is the bare data_type of the catalogue, without a length: "varchar", not
    // "varchar(40)". Lengths are checked separately further down.
    struct TypeCase {
        std::string table, column, type;
    };
    const std::vector<TypeCase> cases = {
        {"CustomerFlowupInfo", "FlowupTime", "datetime"},   {"CustomerFlowupInfo", "NextFlowupTime", "datetime"},
        {"CustomerFlowupInfo", "PayTime", "datetime"},      {"CustomerFlowupInfo", "BuyDate", "date"},
        {"CustomerFlowupInfo", "SaleMoney", "decimal"},     {"CustomerFlowupInfo", "PayBankCode", "varchar"},
        {"CustomerFlowupInfo", "FlowupType", "varchar"},    {"CustomerFlowupInfo", "ID", "int"},
        {"CustomerFlowupInfo", "CustomerId", "int"},        {"UserInfo", "Birthday", "date"},
        {"UserInfo", "InDate", "date"},                     {"UserInfo", "OutDate", "date"},
        {"CustomerInfo", "CreateTime", "datetime"},         {"UserLogs", "OpDate", "datetime"},
        {"SmsRecords", "SendTime", "datetime"},             {"SmsRecordDetails", "SendTime", "datetime"},
        {"Articles", "CreateTime", "datetime"},             {"ArticleComments", "CreateTime", "datetime"},
        // holds "yyyyMMddHHmmss" or the empty text
        {"SmsRecords", "TimerTime", "varchar"},
        {"SystemCodeInfo", "Code", "varchar"},              {"SystemCodeType", "Code", "int"},
    };
    auto info = ColumnCatalogue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table + "." + c.column);
        // Guards the lookup below: operator[] on a missing key would insert an empty row, and
        // at(0) would then throw without naming the problem.
        ASSERT_TRUE(info.count(Lower(c.table + "." + c.column)));
        EXPECT_EQ(info[Lower(c.table + "." + c.column)].at(0), c.type);
    }
    // The lengths given for the text columns that have one.
    const std::vector<std::pair<std::string, int>> lengths = {
        {"UserInfo.UserCode", 40},          {"UserInfo.RealName", 20},      {"DepartmentInfo.Name", 80},
        {"PostInfo.Name", 80},              {"SystemCodeInfo.Name", 40},    {"FieldDefines.Title", 80},
        {"FieldDefines.UpdateFieldName", 40}, {"FieldDefines.ExcelColumn", 40}, {"FunctionInfo.FunctionCode", 20},
        {"FunctionInfo.FunctionName", 80},  {"ActionInfo.ActionCode", 20},  {"ActionInfo.ActionName", 80},
        {"ArticleComments.UserCode", 40},   {"CustomerFlowupInfo.PayBankCode", 40},
        {"CustomerFlowupInfo.FlowupType", 40},
    };
    for (const auto& [col, len] : lengths) {
        SCOPED_TRACE(col);
        ASSERT_TRUE(info.count(Lower(col)));
        // The lengths are minimums, so widening a column from 40 to 80 still passes while 39
        // fails. The catalogue gives "NULL" for a column without a length and stoi throws on that,
        // so list text columns alone.
        EXPECT_GE(std::stoi(info[Lower(col)].at(1)), len);
    }
}

TEST_F(SchemaStructure, KeysAndSecondaryIndexes) {
    // The order of the columns is part of the expectation: an index on "UserCode,ModifyTime"
    // doesn't match one on "ModifyTime,UserCode".
    struct IndexCase {
        std::string table, index, columns;  // columns joined by ","
        bool unique;
    };
    const std::vector<IndexCase> cases = {
        {"SystemParams", "PRIMARY", "ParamName", true},
        {"FunctionInfo", "PRIMARY", "FunctionCode", true},
        {"ActionInfo", "PRIMARY", "ActionCode", true},
        {"UserInfo", "PRIMARY", "ID", true},
        {"UserInfo", "Idx_UserCode", "UserCode", true},
        {"DepartmentInfo", "PRIMARY", "ID", true},
        {"DepartmentInfo", "Idx_Name", "Name", true},
        {"PostInfo", "PRIMARY", "ID", true},
        {"PostInfo", "Idx_Name", "Name", true},
        {"SystemCodeType", "PRIMARY", "ID", true},
        {"SystemCodeInfo", "PRIMARY", "ID", true},
        {"SystemCodeInfo", "Idx_TypeCode", "Type,Code", true},
        {"FieldDefines", "PRIMARY", "ID", true},
        {"CustomerInfo", "PRIMARY", "ID", true},
        {"CustomerInfo", "Idx_UserCode", "UserCode", false},
        {"CustomerInfo", "Idx_CreateTime", "CreateTime", false},
        {"CustomerInfo", "Idx_UserCode_ModifyTime", "UserCode,ModifyTime", false},
        {"CustomerFlowupInfo", "PRIMARY", "ID", true},
        {"CustomerFlowupInfo", "Idx_FlowupTime", "FlowupTime", false},
        {"CustomerFlowupInfo", "Idx_CustomerId", "CustomerId", false},
        {"CustomerFlowupInfo", "Idx_PayBankCode", "PayBankCode", false},
        {"CustomerFlowupInfo", "Idx_FlowupType", "FlowupType", false},
        {"CustomerFlowupInfo", "Idx_CustomerId_FlowupTime", "CustomerId,FlowupTime", false},
        {"SmsRecords", "PRIMARY", "ID", true},
        {"SmsRecordDetails", "PRIMARY", "ID", true},
        {"SmsRecordDetails", "Idx_CustomerId", "CustomerId", false},
        {"Articles", "PRIMARY", "ID", true},
        {"ArticleComments", "PRIMARY", "ID", true},
        {"ArticleComments", "Idx_ArticleId", "ArticleId", false},
        {"UserLogs", "PRIMARY", "ID", true},
        {"UserLogs", "Idx_OpDate", "OpDate", false},
        {"FunctionActionInfo", "PRIMARY", "ID", true},
        {"FunctionActionInfo", "Idx_FunctionAction", "FunctionCode,ActionCode", true},
        {"UserFunctionActionInfo", "PRIMARY", "ID", true},
        {"UserFunctionActionInfo", "Idx_UserFunctionAction", "UserCode,FunctionCode,ActionCode", true},
        {"UserLoginTokens", "PRIMARY", "ID", true},
        {"UserLoginTokens", "Idx_TokenDigest", "TokenDigest", true},
        {"UserLoginTokens", "Idx_UserCode", "UserCode", false},
    };
    std::map<std::string, Row> indexes;  // "table index" -> columns, non_unique
    // The catalogue holds one row for each column of an index; grouping folds them into one, with
    // the columns in index order. Idx_TypeCode becomes the key "systemcodeinfo Idx_TypeCode" with
    // "type,code" and "0". The columns of one index share the same non_unique, so min() just picks
    // that value.
    for (auto& r : Rows("select lower(table_name), index_name, group_concat(column_name order by seq_in_index), "
                        "min(non_unique) from information_schema.statistics where table_schema='tavrincrm' "
                        "group by 1, 2"))
        indexes[r[0] + " " + r[1]] = {Lower(r[2]), r[3]};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table + " " + c.index);
        // The table name is lower-cased to match the key, but the index name is compared exactly
        // as spelled.
        auto it = indexes.find(Lower(c.table) + " " + c.index);
        // Must stop the test here, since the next line dereferences the iterator.
        ASSERT_NE(it, indexes.end());
        // The catalogue stores the opposite flag, non_unique, so a unique index is expected as
        // "0".
        EXPECT_EQ(it->second, (Row{Lower(c.columns), c.unique ? "0" : "1"}));
    }
    // Every table with an ID counts it up by itself.
    std::set<std::string> counted;
    for (auto& r : Rows("select lower(table_name) from information_schema.columns where table_schema='tavrincrm' "
                        "and column_name='ID' and extra='auto_increment'"))
        counted.insert(r[0]);
    for (const auto& t : Tables()) {
        // Tables that start with another column, such as SystemParams or KeywordGramRows, have no
        // counter to check.
        if (t.columns.front() == "ID") {
            EXPECT_TRUE(counted.count(Lower(t.table))) << t.table;
        }
    }
}

TEST_F(SchemaStructure, EveryTableIsInnoDbWithUtf8mb4) {
    auto rows = Rows("select table_name, engine, table_collation from information_schema.tables "
                     "where table_schema='tavrincrm' and table_type='BASE TABLE'");
    // Views are filtered out above, so tmpCustomerFlowupInfo has to be a real table for the counts
    // to agree. The count also catches a table that exists in the database but is missing from
    // Tables(), which the column test can't notice.
    EXPECT_EQ(rows.size(), Tables().size());
    for (const auto& r : rows) {
        SCOPED_TRACE(r[0]);
        EXPECT_EQ(r[1], "InnoDB");
        EXPECT_EQ(r[2], "utf8mb4_general_ci");
    }
    // Only the token digest (hex) is kept in another character set.
    auto others = Rows("select concat(table_name,'.',column_name) from information_schema.columns "
                       "where table_schema='tavrincrm' and character_set_name is not null "
                       "and character_set_name<>'utf8mb4'");
    // Columns without text have a null character set and are skipped by the query, so one row
    // means one differing text column. The assertion also protects the index into others below.
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(Lower(others[0][0]), "userlogintokens.tokendigest");
}

TEST_F(SchemaStructure, TableNamesResolveInAnyLetterCase) {
    // Statements of the system spell these in lower case.
    const std::vector<std::string> names = {
        "systemcodetype", "SystemCodeType", "SYSTEMCODETYPE", "functioninfo", "actioninfo",
        "userfunctionactioninfo", "customerflowupinfo", "departmentinfo", "tmpcustomerflowupinfo",
        "TmpCustomerFlowupInfo", "fielddefines", "userinfo", "CUSTOMERINFO",
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        // The count itself doesn't matter; a name that fails to resolve makes the statement fail,
        // and the exception is what the test looks for.
        EXPECT_NO_THROW(RunSql("select count(*) from " + n));
    }
    // No test of this suite inserts rows, so the eight come from the load itself. This shows that
    // the lower-case name reaches the filled table and not an empty one beside it.
    EXPECT_EQ(Scalar("select count(*) from systemcodetype"), "8");
}

TEST_F(SchemaStructure, LatestFollowupTableHasExactlyTheFollowupColumns) {
    // Both lists come in declared order and are compared as vectors, so a column added to one
    // table alone, or at a different position, fails.
    EXPECT_EQ(TableColumns("tmpCustomerFlowupInfo"), TableColumns("CustomerFlowupInfo"));
}

// ---------------------------------------------------------------------------
// Behaviour with data: each test starts from a fresh database.

class SchemaData : public ::testing::Test {
protected:
    // A full reload before each test lets the tests reuse fixed IDs such as 5 and 7, and takes
    // back the column that DateCustomColumnBlank adds.
    void SetUp() override { ResetDatabase(); }
};

// Customer 1: two follow-ups at the same latest time and an older one;
// customer 2: none; customer 3: one.
const char* kFollowupFixture = R"(
insert into UserInfo (UserCode, RealName, Deleted) values ('u1', '张三', 0);
insert into CustomerInfo (ID, Name, UserCode, CreateTime) values
  (1, '甲公司', 'u1', '2024-01-01 08:00:00'), (2, '乙公司', 'u1', '2024-01-02 08:00:00'),
  (3, '丙公司', 'u1', '2024-01-03 08:00:00');
insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime, FlowupMemo) values
  (11, 1, '2024-03-01 09:00:00', 'old'), (12, 1, '2024-03-05 10:00:00', 'tie a'),
  (13, 1, '2024-03-05 10:00:00', 'tie b'), (31, 3, '2024-02-01 10:00:00', 'only');
)";

// Flattens the table into "customer:followup" pairs, each followed by a space, so that one string
// comparison covers content and row count. The order by makes the text stable; the trailing space
// belongs in the expected values.
std::string ViewRows() {
    std::string out;
    for (auto& r : Rows("select CustomerId, ID from tmpCustomerFlowupInfo order by CustomerId, ID"))
        out += r[0] + ":" + r[1] + " ";
    return out;
}

TEST_F(SchemaData, LatestFollowupRule) {
    RunSql(kFollowupFixture);
    // Of a tie the follow-up entered last; a customer without follow-ups none.
    EXPECT_EQ(ViewRows(), "1:13 3:31 ");

    // The customer list (joined as CustomerFlowupInfo) lists customer 1 once
    // and customer 2 once with no follow-up.
    std::string list;
    // The left join keeps customer 2, and ifnull turns its missing follow-up into "-". The alias
    // lets conditions written against CustomerFlowupInfo work on the latest row instead of the
    // whole history.
    for (auto& r : Rows("select CustomerInfo.ID, ifnull(CustomerFlowupInfo.ID,'-') from CustomerInfo "
                        "left join tmpcustomerflowupinfo as CustomerFlowupInfo "
                        "on CustomerFlowupInfo.CustomerId=CustomerInfo.ID order by 1, 2"))
        list += r[0] + ":" + r[1] + " ";
    EXPECT_EQ(list, "1:13 2:- 3:31 ");

    // Changes of the follow-ups show at once.
    RunSql("insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime) values (14, 1, '2024-03-06 08:00:00'),"
           " (21, 2, '2024-01-09 08:00:00')");
    // Follow-up 14 on 6 March is later than the tie of 12 and 13 on 5 March, so it takes over for
    // customer 1. Customer 2 appears with its first follow-up, 21.
    EXPECT_EQ(ViewRows(), "1:14 2:21 3:31 ");
    RunSql("update CustomerFlowupInfo set FlowupTime='2023-01-01 00:00:00' where ID=14");
    // Moved to 2023, 14 is now the oldest of customer 1, so the choice falls back to the tie,
    // where 13 wins over 12 by its higher ID. An update has to be able to lower the latest time as
    // well as raise it.
    EXPECT_EQ(ViewRows(), "1:13 2:21 3:31 ");
    RunSql("delete from CustomerFlowupInfo where ID in (13, 21)");
    // With 13 gone, 12 is the latest left, ahead of 11 and of 14 in 2023. Customer 2 lost its one
    // follow-up, so its row has to disappear rather than stay behind with stale values.
    EXPECT_EQ(ViewRows(), "1:12 3:31 ");
    // A second row for a customer is refused by the table itself.
    EXPECT_ANY_THROW(RunSql("insert into tmpCustomerFlowupInfo (ID, CustomerId) values (99, 1)"));
}

// A blank date is "" or the zero date 1899-12-30; the filters test both with
// literal text, also on DATE columns and through the view.
TEST_F(SchemaData, EmptyDateConditions) {
    // Splits the tie of customer 1: 12 is paid and 13 is not, so the conditions below can tell
    // which of the two was picked. The fixture is a plain character pointer, so it needs wrapping
    // in std::string before + can append to it.
    RunSql(std::string(kFollowupFixture) + R"(
update CustomerFlowupInfo set PayTime='1899-12-30 14:15:16', BuyDate='1899-12-30 14:15:16' where ID=13;
update CustomerFlowupInfo set PayTime='2024-03-07 11:00:00', BuyDate='2024-03-07' where ID in (11, 12);
insert into UserInfo (UserCode, RealName, Birthday, OutDate) values ('u2', '李四', '1990-05-06', '1899-12-30');
)");
    // Follow-up 31 was never given a PayTime/BuyDate/NextFlowupTime: it holds the default zero date.
    struct BlankCase {
        // The expected text is the group_concat result, comma-separated and sorted; with no match
        // it would be "NULL", not empty.
        std::string sql;
        std::string expected;
    };
    // PayTime and BuyDate match for 13, which was set to the zero date, and for 31, which was left
    // at the default. The pattern ends in % because the zero date may carry a time of day, as in
    // "1899-12-30 14:15:16". NextFlowupTime was set on none of the four, so all four match. User
    // u1 was inserted without dates and counts as blank in both columns, while u2 has a real
    // Birthday and just its OutDate matches.
    const std::vector<BlankCase> cases = {
        {"select group_concat(ID order by ID) from CustomerFlowupInfo where "
         "CustomerFlowupInfo.PayTime='' or CustomerFlowupInfo.PayTime  like '1899-12-30%'",
         "13,31"},
        {"select group_concat(ID order by ID) from CustomerFlowupInfo where "
         "CustomerFlowupInfo.BuyDate='' or CustomerFlowupInfo.BuyDate  like '1899-12-30%'",
         "13,31"},
        {"select group_concat(ID order by ID) from CustomerFlowupInfo where "
         "CustomerFlowupInfo.NextFlowupTime='' or CustomerFlowupInfo.NextFlowupTime  like '1899-12-30%'",
         "11,12,13,31"},
        {"select group_concat(UserCode order by UserCode) from UserInfo where OutDate='' or OutDate like '1899-12-30%'",
         "u1,u2"},
        {"select group_concat(UserCode order by UserCode) from UserInfo where Birthday='' or Birthday like '1899-12-30%'",
         "u1"},
        // Ranges given as text of the fixed forms.
        {"select group_concat(ID order by ID) from CustomerFlowupInfo where PayTime >= '2024-03-07 00:00:00' "
         "and PayTime <= '2024-03-07 23:59:59'",
         "11,12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string got;
        // Comparing a date column with '' must be accepted by the server at all; if the statement
        // is refused, the test ends here instead of comparing an empty string.
        ASSERT_NO_THROW(got = Scalar(c.sql));
        EXPECT_EQ(got, c.expected);
    }
    // Through the customer list, as the customer filter sends the condition:
    // customer 1 shows its two latest follow-ups, only the unpaid one passes.
    auto rows = Rows(ListOf(funcCustomer).Sql("CustomerFlowupInfo.PayTime='' or CustomerFlowupInfo.PayTime  like "
                                       "'1899-12-30%'"));
    // The set ignores repeats, so a customer listed twice would go unnoticed here; the row count
    // below covers that. 乙公司 has no follow-up, and a null PayTime passes neither half of the
    // condition.
    std::set<std::string> names;
    for (auto& r : rows) names.insert(r.at(2));  // Name is the third column of CustomerInfo.*
    EXPECT_EQ(names, (std::set<std::string>{"甲公司", "丙公司"}));
    EXPECT_EQ(rows.size(), 2u);  // 甲公司 through its unpaid tie partner 13, 丙公司 through 31
    // The zero date reads back in the fixed form that the screens blank out.
    EXPECT_EQ(Scalar("select PayTime from CustomerFlowupInfo where ID=13"), "1899-12-30 14:15:16");
    // The same text with a time of day was written to both columns, but a DATE column keeps the
    // day alone.
    EXPECT_EQ(Scalar("select BuyDate from CustomerFlowupInfo where ID=13"), "1899-12-30");
}

TEST_F(SchemaData, Utf8mb4TextRoundTrip) {
    // An emoji, a CJK character outside the basic plane and a common one.
    const std::string text = "客户😀𠀀𪚥";
    // The select has to return the text as its first field, unchanged, since each case is compared
    // with the same string.
    struct Utf8Case {
        std::string insert, select;
    };
    // The cases run in order against one database: the follow-up belongs to customer 7 from the
    // first case and is read through the latest-follow-up table, so the copy into that table is
    // covered too. In the log case substr starts at 6 because "添加客户 " is five characters long,
    // counted in characters and not in bytes.
    const std::vector<Utf8Case> cases = {
        {"insert into CustomerInfo (ID, Name) values (7, '" + text + "')", "select Name from CustomerInfo where ID=7"},
        {"insert into UserInfo (UserCode, RealName) values ('x" + text + "', '" + text + "')",
         "select RealName from UserInfo where UserCode='x" + text + "'"},
        {"insert into DepartmentInfo (ID, Name) values (5, '" + text + "')", "select Name from DepartmentInfo where ID=5"},
        {"insert into CustomerFlowupInfo (ID, CustomerId, FlowupMemo) values (5, 7, '" + text + "')",
         "select FlowupMemo from tmpCustomerFlowupInfo where CustomerId=7"},
        {"insert into Articles (ID, Title, Note) values (5, '" + text + "', '<p>" + text + "</p>')",
         "select Title from Articles where ID=5"},
        {"insert into UserLogs (ID, Note) values (5, '添加客户 " + text + "')", "select substr(Note, 6) from UserLogs where ID=5"},
        {"insert into SystemCodeInfo (Type, Code, Name) values (2, '1', '" + text + "')",
         "select Name from SystemCodeInfo where Type=2 and Code='1'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.insert);
        RunSql(c.insert);
        EXPECT_EQ(Scalar(c.select), text);
    }
    // Five characters take 18 bytes here, two of three bytes and three of four. A result of 5
    // shows that the server sees each four-byte character as one.
    EXPECT_EQ(Scalar("select char_length(Name) from CustomerInfo where ID=7"), "5");
}

// A date custom field: a datetime column holding the zero date reads as blank.
TEST_F(SchemaData, DateCustomColumnBlank) {
    RunSql(kFollowupFixture);
    // The column has no default, so the existing customers hold null in it until the update below
    // gives customer 1 a zero date.
    RunSql("alter table CustomerInfo add column CF20240305101112124 datetime");
    RunSql("update CustomerInfo set CF20240305101112124='1899-12-30 10:11:12' where ID=1");
    // Just customer 1 is counted. Customers 2 and 3 still hold null, for which neither the
    // comparison with '' nor the like is true, so null and the zero date are different things to
    // this condition.
    EXPECT_EQ(Scalar("select count(*) from CustomerInfo where CF20240305101112124='' or "
                     "CF20240305101112124 like '1899-12-30%'"),
              "1");
}

// What a new custom field gets from the column defaults: the insert of the
// add-field dialog names only these columns.
TEST_F(SchemaData, NewCustomFieldDefaults) {
    RunSql("insert into FieldDefines (Title, TableName, FieldName, UpdateFieldName, IsCustom, IsDate, IsLikeSearch, "
           "OrderId, ColWidth) values ('合同日期', 'CustomerInfo', 'CF1', 'CF1', 1, '1', '0', 99, 140)");
    // Reads columns that the insert above did not name, so each value comes from the table
    // definition. The order of this list has to match the expected row below.
    auto r = Rows("select IsUse, IsDisplay, IsNeed, IsEdit, IsMemo, IsMultiEdit, DefaultNull, FromSystemCode, "
                  "EditSystemCode, FunctionCode, RealFieldName, ExcelColumn, IsGetText, IsAutoDate "
                  "from FieldDefines where FieldName='CF1'");
    ASSERT_EQ(r.size(), 1u);
    // in use and listed, optional, a date starting empty, no codes
    EXPECT_EQ(r[0], (Row{"1", "1", "0", "0", "0", "0", "1", "0", "0", "0", "", "", "0", "0"}));
}

}  // namespace
}  // namespace tavrin::test
