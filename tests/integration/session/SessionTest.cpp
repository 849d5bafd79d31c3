// The session module and TUnitComm against the schema and seed.
#include "platform/web/Types.h"
#include "tests/integration/session/SessionFixture.h"

#include "platform/base/ServerLog.h"
#include "platform/base/Scramble.h"
#include "session/UnitComm.h"

#include <filesystem>
#include <fstream>

using namespace tavrin;
using tavrin::test::SessionFixture;

namespace {

// Runs the session module and the TUnitComm helpers against a real database: startup, failed
// connections, the user log, deletion, list loading and system parameters. Tests on the fixture
// get a started module, while the connection test writes its own config.ini and starts modules
// that must fail. Rows are mostly prepared and checked through the command-line client, so the
// module's work is judged from outside its own connection. Queries lent to the module or the
// helpers are expected to be closed again afterwards.
std::string ReadAll(const std::string& path) {
    // A file that can't be opened gives an empty string, so a search for expected log text then
    // fails in the caller.
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(SessionFixture, StartReadsGatewayPathsAndCodeTypes) {
    EXPECT_TRUE(module.Connected());
    EXPECT_EQ(module.SmsFuncBatchSendNormal, "msg/HttpBatchSendSM");
    EXPECT_EQ(module.SmsFuncQueryReport, "msg/QueryReport");
    ASSERT_EQ(module.SystemCodeTypes.size(), 8u);
    // The lookup ignores case: the seed spells this field "FlowupType". The next check goes the
    // other way, from code 7 to its field.
    EXPECT_EQ(module.FindSystemCodeType("flowuptype")._Type, 1);
    EXPECT_EQ(module.GetSystemCodeTypeField(7), "TypeId");
    EXPECT_EQ(module.GetSmsServerUrl(), "http://127.0.0.1:8089/");

    // A path missing from SystemParams takes its default; a changed one is read.
    test::RunSql(
        "delete from SystemParams where ParamName='Func_QueryBalance';"
        "update SystemParams set ParamValue='v2/batch' where ParamName='Func_BatchSendSMNormal'");
    // The rows are read at SessionStart, so a second module is started to see the changes.
    TUniMainModule second;
    ASSERT_TRUE(second.SessionStart());
    EXPECT_EQ(second.SmsFuncQueryBalance, "msg/QueryBalanceNew");
    EXPECT_EQ(second.SmsFuncBatchSendNormal, "v2/batch");
}

TEST(SessionStartTest, FailedConnectionLogsTheLineAndFailsCleanly) {
    auto db = test::TestDb();
    std::string folder = test::TempFolder();
    // Must come before SessionStart, so that the connection failure is written to the log in this
    // folder.
    InitServerLog(folder);
    // The wrong password reaches the server and brings back its "Access denied". Port 1 is
    // expected to refuse the connection, and as the error text may vary, only the part up to the
    // last ">>" is compared.
    struct Case {
        std::string password;
        int port;
        std::string expected;
    } cases[] = {
        {db.password + "-wrong", db.port,
         "Connection fail>>" + db.host + ":" + std::to_string(db.port) + ">>Access denied"},
        {db.password, 1, "Connection fail>>" + db.host + ":1>>"},
    };
    for (const auto& c : cases) {
        // Truncating leaves just the current case in the file. The stream is a temporary that
        // closes at the end of the statement, so the file is complete before the module reads it.
        std::ofstream(folder + "/config.ini", std::ios::trunc)
            << "[Database]\nServer=" << db.host << "\nUsername=" << db.user
            << "\nPassword=" << ScrambleText(c.password) << "\nPort=" << c.port << "\n";
        // A new module for each case, so the checks for no connection and no code types can't be
        // affected by the case before.
        TUniMainModule m;
        EXPECT_FALSE(m.SessionStart(folder + "/config.ini"));
        EXPECT_FALSE(m.Connected());
        EXPECT_TRUE(m.SystemCodeTypes.empty());
        std::string log = ReadAll(folder + "/tavrin-crm.log");
        EXPECT_NE(log.find(c.expected), std::string::npos) << log;
        EXPECT_EQ(log.find(c.password + "\n"), std::string::npos);  // no password in the log
        // Operations of a module that never connected fail; a rights check
        // that cannot be made says so instead of answering "no right".
        EXPECT_FALSE(m.DeleteRecord(funcCustomer, "CustomerInfo", "", "ID", "1"));
        EXPECT_THROW(m.CanView(funcCustomer), web::UserError);
    }
}

TEST_F(SessionFixture, WriteUserLogRecordsUserCodeNoteTimeAndAddress) {
    module.UserCode = "zhang";
    module.RemoteAddress = "192.0.2.7";
    // Quotes, a backslash and a four-byte character must reach the table unchanged.
    module.WriteUserLog(funcLogin, "登录 'quoted' \\ 😀");
    // The exact time can't be known, so the server compares it with its own clock and prints 1 if
    // the entry is less than a minute old.
    std::string row = test::RunSql("select UserCode, FunctionCode, Note, IP, OpDate > now() - interval 1 minute from UserLogs");
    // The client prints tabs between columns and doubles a backslash in its output, so the single
    // one stored appears here as two.
    EXPECT_EQ(row, "zhang\t27\t登录 'quoted' \\\\ 😀\t192.0.2.7\t1\n");
}

TEST_F(SessionFixture, DeleteRecordNotes) {
    // Follow-up 31 belongs to customer 12, whose name its note must show. That customer must
    // therefore outlive the loop.
    test::RunSql(
        "insert into CustomerInfo (ID, Name, UserCode) values (11, '客户甲', 'zhang'), (12, '客户乙', 'zhang');"
        "insert into UserInfo (ID, UserCode, RealName) values (21, 'zhang', '张三');"
        "insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime) values (31, 12, '2024-03-15 09:30:00');"
        "insert into DepartmentInfo (ID, Name) values (41, '销售部')");
    module.UserCode = "admin";
    // The table name matches in any case. Customers, staff and follow-ups get a readable note;
    // another table, or a key without a row, falls back to the table name and key in brackets. The
    // last key must be taken as one value, since as SQL text it would match every row.
    struct Case {
        std::string table;
        std::string key;
        std::string note;
        std::string remaining;  // statement that must count 0 afterwards
    } cases[] = {
        {"customerinfo", "11", "删除客户 客户甲", "select count(*) from CustomerInfo where ID=11"},
        {"USERINFO", "21", "删除员工 张三(zhang)", "select count(*) from UserInfo where ID=21"},
        {"CustomerFlowupInfo", "31", "删除跟进 客户乙(2024-03-15 09:30:00)",
         "select count(*) from CustomerFlowupInfo where ID=31"},
        {"DepartmentInfo", "41", "删除 DepartmentInfo[41]", "select count(*) from DepartmentInfo"},
        {"CustomerInfo", "999", "删除 CustomerInfo[999]", "select count(*) from CustomerInfo where ID=999"},
        {"CustomerInfo", "999 or 1=1", "删除 CustomerInfo[999 or 1=1]", "select count(*) from CustomerInfo where ID=999"},
    };
    for (const auto& c : cases) {
        // Empties the log so that the comparison below sees exactly the one entry of this case.
        test::RunSql("delete from UserLogs");
        EXPECT_TRUE(module.DeleteRecord(funcCustomer, c.table, "", "ID", c.key)) << c.table;
        EXPECT_EQ(Scalar(c.remaining), "0") << c.table;
        // The leading 1 is the function code passed in by the caller; it stays the same whichever
        // table is deleted from.
        EXPECT_EQ(test::RunSql("select FunctionCode, Note from UserLogs"), "1\t" + c.note + "\n") << c.table;
    }
    // The bound key did not delete the other customer.
    EXPECT_EQ(Scalar("select count(*) from CustomerInfo where ID=12"), "1");
    EXPECT_FALSE(module.UniQuery1.Active());
}

TEST_F(SessionFixture, DeleteRecordWithConditionAndBadNames) {
    test::RunSql("insert into SystemCodeInfo (ID, Type, Code, Name) values (101, 2, '5', '大客户')");
    // The row's code type must match as well.
    EXPECT_TRUE(module.DeleteRecord(funcSystemCode, "SystemCodeInfo", "Type=1", "ID", "101"));
    EXPECT_EQ(Scalar("select count(*) from SystemCodeInfo where ID=101"), "1");
    EXPECT_TRUE(module.DeleteRecord(funcSystemCode, "SystemCodeInfo", "Type=2", "ID", "101"));
    EXPECT_EQ(Scalar("select count(*) from SystemCodeInfo where ID=101"), "0");

    // Removes the entries of the deletes above, so the count at the end covers the three refused
    // calls alone.
    test::RunSql("delete from UserLogs");
    // Table and column names can't be bound as parameters, so anything but a plain name has to be
    // refused before it becomes part of a statement.
    EXPECT_FALSE(module.DeleteRecord(funcCustomer, "CustomerInfo; drop table UserLogs", "", "ID", "1"));
    EXPECT_FALSE(module.DeleteRecord(funcCustomer, "CustomerInfo", "", "ID=ID or 1", "1"));
    EXPECT_FALSE(module.DeleteRecord(funcCustomer, "NoSuchTable", "", "ID", "1"));  // the server refuses
    // A failed delete leaves no entry. The count also shows that the UserLogs table still exists.
    EXPECT_EQ(Scalar("select count(*) from UserLogs"), "0");
}

TEST_F(SessionFixture, LastInsertIdThroughTheCallersQuery) {
    sql::Query q(module.UniConnection1);
    q.SetSQL("insert into DepartmentInfo (Name, OrderId) values (:Name, 1)");
    q.Param("Name") = "研发部";
    q.ExecSQL();
    // The server keeps the last insert ID per connection, so it is asked through the query that
    // did the insert. The client, on a connection of its own, finds the row by name instead.
    int32_t id = module.GetLastInsertId(q);
    EXPECT_EQ(Scalar("select ID from DepartmentInfo where Name='研发部'"), std::to_string(id));
    EXPECT_FALSE(q.Active());
    module.UniConnection1.Close();
    // Without a connection the result falls back to 1 and no exception leaves the call.
    EXPECT_EQ(module.GetLastInsertId(), 1);
}

TEST_F(SessionFixture, Loaders) {
    // The codes go in as 10, 9, 2, and as text they would sort 10, 2, 9, so only a numeric sort
    // gives the expected list. Department IDs run against their OrderId, and user c is marked
    // deleted.
    test::RunSql(
        "insert into SystemCodeInfo (Type, Code, Name, Note) values (2, '10', '十', 'n10'), (2, '9', '九', 'n9'), "
        "(2, '2', '二', 'n2');"
        "insert into DepartmentInfo (ID, Name, OrderId) values (1, '乙部', 2), (2, '甲部', 1);"
        "insert into UserInfo (UserCode, RealName, DepartmentId, Deleted) values "
        "('admin', '管理员', 0, 0), ('a', '阿', 1, 0), ('b', '波', 2, 0), ('c', '离', 1, 1), ('d', '零', 0, 0)");
    StringList list;
    // The old entry must disappear: the loader replaces the notes and doesn't append to them.
    std::vector<std::string> notes{"old"};
    module.LoadSystemCodes(list, 2, &notes, true);
    // The blank first item has value 0 but no note, so item i of the list belongs to note i-1.
    EXPECT_EQ(list.items, (std::vector<std::string>{"", "二", "九", "十"}));  // numeric code order
    EXPECT_EQ(list.values, (std::vector<int64_t>{0, 2, 9, 10}));
    EXPECT_EQ(notes, (std::vector<std::string>{"n2", "n9", "n10"}));

    module.LoadSystemCodes(list, 0);  // the code types, not codes
    ASSERT_EQ(list.Count(), 8u);
    EXPECT_EQ(list.items[6], "知识分类");
    EXPECT_EQ(list.values[6], 7);
    module.LoadSystemCodes(list, 4);
    EXPECT_EQ(list.items, (std::vector<std::string>{"男", "女"}));

    module.LoadDepartments(list, -1, true);
    // Sorted by OrderId, not by ID: department 2 has OrderId 1 and comes first. The -1 sets no
    // filter, while the 1 in the next call picks a single department by its ID.
    EXPECT_EQ(list.items, (std::vector<std::string>{"", "甲部", "乙部"}));
    EXPECT_EQ(list.values, (std::vector<int64_t>{0, 2, 1}));
    module.LoadDepartments(list, 1, false);
    EXPECT_EQ(list.items, (std::vector<std::string>{"乙部"}));

    module.LoadPosts(list);
    EXPECT_EQ(list.items, (std::vector<std::string>{"全部"}));  // also with no posts
    test::RunSql("insert into PostInfo (ID, Name, OrderId) values (5, '经理', 1)");
    module.LoadPosts(list);
    EXPECT_EQ(list.items, (std::vector<std::string>{"全部", "经理"}));
    EXPECT_EQ(list.values, (std::vector<int64_t>{0, 5}));

    StringList names, codes;
    // Fills two parallel lists, where the same index means the same person; the blank entry stands
    // at index 0 in both.
    module.LoadUsers(names, codes, true, -1);
    ASSERT_EQ(names.Count(), codes.Count());
    EXPECT_EQ(names.items[0], "");
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 1; i < names.Count(); ++i) pairs.emplace_back(codes.items[i], names.items[i]);
    // The test doesn't rely on the order of the names, so the pairs are sorted before comparing.
    // Neither c, who is deleted, nor admin may appear.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"a", "阿"}, {"b", "波"}, {"d", "零"}}));
    module.LoadUsers(names, codes, false, 1);
    EXPECT_EQ(codes.items, std::vector<std::string>{"a"});
    // Unlike -1, 0 is a real filter: it finds the staff whose department is 0, here d.
    module.LoadUsers(names, codes, true, 0);  // "admin" is never listed as staff
    EXPECT_EQ(codes.items, (std::vector<std::string>{"", "d"}));
    EXPECT_FALSE(module.UniQuery1.Active());
}

TEST_F(SessionFixture, UnitCommMaxValue) {
    sql::Query& q = module.UniQuery1;
    // The result is the next free number, the maximum plus one. With no codes of type 2 yet, that
    // is 1.
    EXPECT_EQ(TUnitComm::GetMaxValue("SystemCodeInfo", "Code", q, "Type=2"), 1);
    test::RunSql("insert into SystemCodeInfo (Type, Code, Name) values (2, '9', 'a'), (2, '12', 'b'), (3, '40', 'c')");
    EXPECT_EQ(TUnitComm::GetMaxValue("SystemCodeInfo", "Code", q, "Type=2"), 13);  // numeric, not "9"
    // Without a condition the codes of all types count, so 40 gives 41.
    EXPECT_EQ(TUnitComm::GetMaxValue("systemcodeinfo", "Code", q), 41);
    EXPECT_EQ(TUnitComm::GetMaxValue("NoSuchTable", "Code", q), 1);
    // A refused name ends in the same 1 as a missing table. Had the text been run, the real
    // maximum of 40 or the 99 of the union could have shown up.
    EXPECT_EQ(TUnitComm::GetMaxValue("SystemCodeInfo where 1=1 union select 99 --", "Code", q), 1);
    EXPECT_FALSE(q.Active());
}

TEST_F(SessionFixture, UnitCommSystemParams) {
    sql::Query& q = module.UniQuery1;
    // One row for each edge: empty, two kinds of separator, a quoted part with a space in it, and
    // text that only starts as a number.
    test::RunSql("insert into SystemParams values ('EmptyOne', ''), ('Numbers', '12345;67890'), "
                 "('Spaced', '12345 67890'), ('Quoted', '\"a b\";c'), ('NotNumber', '12x')");
    // An empty value is still a value, and the default is used only when the row is missing.
    EXPECT_EQ(TUnitComm::GetSystemParam(q, "EmptyOne", "dflt"), "");
    EXPECT_EQ(TUnitComm::GetSystemParam(q, "Missing", "dflt"), "dflt");
    EXPECT_EQ(TUnitComm::GetSystemParamStr(q, "SmsOneWordCount", "0"), "70");
    // The integer reader differs: an empty value takes the default too, and so does "12x", which
    // is not cut down to 12.
    EXPECT_EQ(TUnitComm::GetSystemParamInt(q, "EmptyOne", 5), 5);
    EXPECT_EQ(TUnitComm::GetSystemParamInt(q, "NotNumber", 6), 6);
    EXPECT_EQ(TUnitComm::GetSystemParamInt(q, "SmsOneWordCount", 0), 70);
    EXPECT_EQ(TUnitComm::GetSystemParamInt(q, "Missing", 7), 7);
    // Several in one read, each as a read of its own finds it: the name in
    // another case, an empty value, a missing row.
    EXPECT_EQ(TUnitComm::GetSystemParams(q, {{"numbers", "d1"}, {"EmptyOne", "d2"}, {"Missing", "d3"}, {"SmsOneWordCount", "d4"}}),
              (std::vector<std::string>{"12345;67890", "", "d3", "70"}));
    EXPECT_FALSE(q.Active());

    using List = std::vector<std::string>;
    EXPECT_EQ(TUnitComm::GetSystemParamList(q, "Numbers", ";"), (List{"12345", "67890"}));
    // A space separates entries as well as the given ";", unless double quotes hold the part
    // together, as in the next check.
    EXPECT_EQ(TUnitComm::GetSystemParamList(q, "Spaced", ";"), (List{"12345", "67890"}));
    EXPECT_EQ(TUnitComm::GetSystemParamList(q, "Quoted", ";"), (List{"a b", "c"}));
    // A row that exists but is empty gives no list at all, even with a default at hand. The
    // default is split only when the row is missing.
    EXPECT_FALSE(TUnitComm::GetSystemParamList(q, "EmptyOne", ";", "1;2").has_value());
    EXPECT_EQ(TUnitComm::GetSystemParamList(q, "Missing", ";", "1;2"), (List{"1", "2"}));
    EXPECT_FALSE(TUnitComm::GetSystemParamList(q, "ServiceQQs", ";").has_value());

    TUnitComm::SetSystemParam(q, "NewOne", "值 'x'");
    // NewOne had no row and is inserted, while EmptyOne has one and must be updated in place; the
    // count of 1 below proves that no second row was added.
    TUnitComm::SetSystemParam(q, "EmptyOne", "now set");
    EXPECT_EQ(TUnitComm::GetSystemParam(q, "NewOne", ""), "值 'x'");
    EXPECT_EQ(TUnitComm::GetSystemParam(q, "EmptyOne", ""), "now set");
    EXPECT_EQ(Scalar("select count(*) from SystemParams where ParamName='EmptyOne'"), "1");
    EXPECT_FALSE(q.Active());
}
