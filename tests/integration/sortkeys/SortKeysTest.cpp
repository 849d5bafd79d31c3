// The sort keys of the customer list and the follow-up query follow every
// write they depend on, whoever writes, and the start-up check repairs what
// is missing.
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "session/SortKeys.h"
#include "tests/support/RowsText.h"
#include "tests/support/TestDb.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace tavrin;

namespace {

// Two owners of the same name, a login without a staff row, codes without a
// name row, customers with and without follow-ups, follow-ups tied in time
// and one without a time.
constexpr const char* kFixture = R"SQL(
insert into UserInfo (UserCode, RealName) values ('u1', '张一'), ('u2', '李二'), ('u3', '张一');
insert into SystemCodeInfo (Type, Code, Name) values
  (1, '1', '电话'), (1, '2', '上门'), (2, '1', 'A类'), (2, '2', 'B类'), (3, '1', '制造'),
  (6, '1', '工商银行'), (6, '2', '建设银行'), (8, '1', '软件');
insert into CustomerInfo (ID, Name, UserCode, FlowupType, CustomerClass, IndustryClass, LinkMan1) values
  (1, '甲', 'u1', '1', '1', '1', '王'), (2, '乙', 'u2', '2', '2', '0', ''), (3, '丙', 'u3', '0', '1', '1', NULL),
  (4, '丁', 'nobody', '1', '9', '1', '赵');
insert into CustomerFlowupInfo (CustomerId, FlowupTime, NextFlowupTime, PayTime, FlowupType, PayBankCode, ProductType)
values
  (1, '2024-03-01 10:00:00', '2024-04-01', '2024-03-02', '1', '1', '1'),
  (1, '2024-03-01 10:00:00', '2024-05-01', NULL, '2', '2', '0'),
  (2, '2024-01-01 10:00:00', '2024-02-01', '2024-01-02', '9', '2', '1'),
  (3, NULL, '2024-02-01', NULL, '1', '1', '1');
)SQL";

// What the lists' joins show, written as the lists write them.
constexpr const char* kCustomerJoin =
    "select CustomerInfo.ID, UserInfo.RealName, FlowupTypeInfo.Name, CustomerClassInfo.Name, IndustryClassInfo.Name, "
    "CustomerFlowupInfo.FlowupTime, CustomerFlowupInfo.NextFlowupTime, CustomerFlowupInfo.PayTime, PayBankInfo.Name "
    "from CustomerInfo left join UserInfo on UserInfo.UserCode=CustomerInfo.UserCode "
    "left join SystemCodeInfo FlowupTypeInfo on FlowupTypeInfo.Code=CustomerInfo.FlowupType and FlowupTypeInfo.Type=1 "
    "left join SystemCodeInfo CustomerClassInfo on CustomerClassInfo.Code=CustomerInfo.CustomerClass and "
    "CustomerClassInfo.Type=2 "
    "left join SystemCodeInfo IndustryClassInfo on IndustryClassInfo.Code=CustomerInfo.IndustryClass and "
    "IndustryClassInfo.Type=3 "
    "left join tmpCustomerFlowupInfo CustomerFlowupInfo on CustomerFlowupInfo.CustomerId=CustomerInfo.ID "
    "left join SystemCodeInfo PayBankInfo on PayBankInfo.Code=CustomerFlowupInfo.PayBankCode and PayBankInfo.Type=6 "
    "order by CustomerInfo.ID";
// The columns stand in the same order as in kCustomerJoin and both queries sort by the customer's
// ID, because their results are compared as whole texts. A sort key added to one query has to be
// added to the other at the same position.
constexpr const char* kCustomerKeys =
    "select ID, SortOwnerName, SortFlowupTypeName, SortCustomerClassName, SortIndustryClassName, SortFlowupTime, "
    "SortNextFlowupTime, SortPayTime, SortPayBankName from CustomerInfo order by ID";
// Follow-ups of a missing customer are never listed (the owner is missing
// too), so their keys do not matter.
constexpr const char* kFlowupJoin =
    "select f.ID, CustomerInfo.Name, SystemCodeInfo.Name, ProductInfo.Name, PayBankInfo.Name from CustomerFlowupInfo f "
    "join CustomerInfo on CustomerInfo.ID=f.CustomerId "
    "left join SystemCodeInfo on SystemCodeInfo.Code=f.FlowupType and SystemCodeInfo.Type=1 "
    "left join SystemCodeInfo ProductInfo on ProductInfo.Code=f.ProductType and ProductInfo.Type=8 "
    "left join SystemCodeInfo PayBankInfo on PayBankInfo.Code=f.PayBankCode and PayBankInfo.Type=6 order by f.ID";
// The inner join leaves out follow-ups whose customer is missing, just as kFlowupJoin does.
// Without it the two texts would differ by whole rows as soon as a customer with follow-ups is
// deleted.
constexpr const char* kFlowupKeys =
    "select f.ID, f.SortCustomerName, f.SortFlowupTypeName, f.SortProductName, f.SortPayBankName from "
    "CustomerFlowupInfo f join CustomerInfo on CustomerInfo.ID=f.CustomerId order by f.ID";

// Holds the one connection the checks read through. Writes go through test::RunSql, which is not
// handed this connection, so the keys have to be kept by the database and not by the session that
// reads them.
class SortKeys : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }

    // Also called in the middle of a test, so it must give the same start each time: the database
    // is reset first, then the connection is opened, then the fixture is inserted. The fixture
    // sets fixed customer IDs 1 to 4, so it needs tables without its rows. It never fills a sort
    // key itself; that is left to the database.
    void Reset() {
        test::ResetDatabase();
        const test::DbSettings db = test::TestDb();
        connection.Connect({db.host, db.port, db.user, db.password, "tavrincrm"});
        test::RunSql(kFixture);
    }

    std::string Text(const std::string& sql) { return test::RowsText(connection, sql); }

    // Compares all rows, not just those a write was meant to touch, so a key wrongly changed on
    // another customer shows up too. The expected side is a live join, so no names are repeated
    // here. For the follow-up columns of a customer that join reads tmpCustomerFlowupInfo, so it
    // is this table the customer keys are held against.
    void ExpectExact() {
        EXPECT_EQ(Text(kCustomerKeys), Text(kCustomerJoin));
        EXPECT_EQ(Text(kFlowupKeys), Text(kFlowupJoin));
    }

    sql::Connection connection;
};

TEST_F(SortKeys, FollowEveryWriteTheyDependOn) {
    // Checks the bare fixture first: its inserts alone must have filled the keys, and a later
    // failure then belongs to the write named in the trace.
    ExpectExact();
    struct Case {
        const char* what;
        const char* sql;
    };
    // The cases run one after another on the same data, so their order matters. Renaming u1 must
    // leave customer 3 alone, whose owner u3 has the same name. Deleting u3 leaves customer 3
    // without an owner name until the reassignment gives it to u1. Code 2 of type 1 becomes 5,
    // which takes the name from rows still holding 2, and the next case adds a new code 2.
    // Follow-up IDs are not set in the fixture, so the delete of ID 2 counts on numbering from 1
    // in insert order.
    const std::vector<Case> cases = {
        {"a staff member renamed", "update UserInfo set RealName='张三' where UserCode='u1'"},
        {"a login renamed", "update UserInfo set UserCode='u9' where UserCode='u2'"},
        {"the owner of a missing login arrives", "insert into UserInfo (UserCode, RealName) values ('nobody', '新人')"},
        {"a staff row deleted", "delete from UserInfo where UserCode='u3'"},
        {"customers reassigned in one statement", "update CustomerInfo set UserCode='u1' where ID in (2, 3)"},
        {"a batch edit of code columns", "update CustomerInfo set CustomerClass='2', IndustryClass='0', LinkMan1='钱'"},
        {"a customer renamed", "update CustomerInfo set Name='甲乙' where ID=1"},
        {"a later follow-up", "insert into CustomerFlowupInfo (CustomerId, FlowupTime, PayBankCode) values "
                              "(2, '2025-01-01 00:00:00', '1')"},
        {"the latest follow-up's times edited", "update CustomerFlowupInfo set NextFlowupTime='2026-01-01', "
                                                "PayTime='2026-01-02' where CustomerId=2"},
        {"a follow-up moved to another customer", "update CustomerFlowupInfo set CustomerId=4 where CustomerId=2"},
        {"follow-ups' codes changed", "update CustomerFlowupInfo set PayBankCode='1', FlowupType='2', ProductType='1'"},
        {"the latest follow-up deleted", "delete from CustomerFlowupInfo where ID=2"},
        {"a code renamed", "update SystemCodeInfo set Name='甲类' where Type=2 and Code='2'"},
        {"a bank renamed", "update SystemCodeInfo set Name='农业银行' where Type=6 and Code='1'"},
        {"a product renamed", "update SystemCodeInfo set Name='服务' where Type=8"},
        {"a code renumbered", "update SystemCodeInfo set Code='5' where Type=1 and Code='2'"},
        {"a missing code added", "insert into SystemCodeInfo (Type, Code, Name) values (1, '2', '新上门')"},
        {"a code deleted", "delete from SystemCodeInfo where Type=3"},
        {"customers imported", "insert into CustomerInfo (Name, UserCode, FlowupType, CustomerClass) "
                               "select concat('导入', seq), 'u1', '2', '1' from seq_1_to_3"},
        {"a customer's ID changed", "update CustomerInfo set ID=40 where ID=4"},
        {"a customer deleted and one with its ID added",
         "delete from CustomerInfo where ID=1; insert into CustomerInfo (ID, Name, UserCode) values (1, '新甲', 'u1')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RunSql(c.sql);
        ExpectExact();
    }
    // Comes after the loop because the check repairs what it finds: run between the writes, it
    // could hide a key that a trigger had missed. Ordinary writes must leave it nothing to do.
    EXPECT_FALSE(CheckSortKeys(connection).Any());
}

TEST_F(SortKeys, CheckRepairsWhatIsMissing) {
    struct Case {
        const char* what;
        const char* damage;
        // The braces below give columns, triggers and indexes in that order, the parts the check
        // is expected to report as repaired.
        SortKeyRepair wanted;
    };
    // Dropping a column also takes it out of the indexes that use it, so those cases expect
    // columns and indexes together. The changed trigger keeps its name and has an empty body, so
    // looking for names alone would not find it. In the last case rows are written while triggers
    // are gone, so putting the triggers back is not enough: the keys must be computed again as
    // well.
    const std::vector<Case> cases = {
        {"a key column missing", "alter table CustomerInfo drop column SortOwnerName", {true, false, true}},
        {"a follow-up key column missing", "alter table CustomerFlowupInfo drop column SortPayBankName; "
                                           "alter table tmpCustomerFlowupInfo drop column SortPayBankName",
         {true, false, true}},
        {"an index of an own column missing", "alter table CustomerFlowupInfo drop key Idx_SortPrice",
         {false, false, true}},
        {"the count's index missing (a database from before it)",
         "alter table CustomerInfo drop key Idx_UserCode_ModifyTime", {false, false, true}},
        {"a trigger changed",
         "drop trigger SortKeysUserAfterUpdate; create trigger SortKeysUserAfterUpdate after update on UserInfo "
         "for each row begin end",
         {false, true, false}},
        {"writes with the triggers gone",
         "drop trigger SortKeysUserAfterUpdate; drop trigger SortKeysFlowupBeforeInsert; "
         "update UserInfo set RealName='改名' where UserCode='u1'; "
         "insert into CustomerFlowupInfo (CustomerId, FlowupTime, PayBankCode) values (3, '2025-01-01', '2')",
         {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages the schema, so each starts from a new database, unlike the writes of
        // the test above.
        Reset();
        test::RunSql(c.damage);

        // Must run before ExpectExact: in the first two cases the key queries name a column that
        // does not exist until the check has added it.
        const SortKeyRepair repair = CheckSortKeys(connection);
        EXPECT_EQ(repair.columns, c.wanted.columns);
        EXPECT_EQ(repair.triggers, c.wanted.triggers);
        EXPECT_EQ(repair.indexes, c.wanted.indexes);
        ExpectExact();
        // Repaired for good: writes are followed again and a second check is quiet.
        test::RunSql("update UserInfo set RealName='再改' where UserCode='u1'; "
                     "insert into CustomerFlowupInfo (CustomerId, FlowupTime, PayBankCode) values "
                     "(3, '2026-01-01 00:00:00', '1')");
        // The new follow-up of customer 3 is later than the one from 2025 that the last case adds,
        // so the customer's follow-up keys have to move on to it.
        ExpectExact();
        EXPECT_FALSE(CheckSortKeys(connection).Any());
    }
}

// The trigger texts exist twice, in the schema file and in the code that repairs them. This holds
// the two copies together, so a change to one must be made in the other.
TEST_F(SortKeys, TriggerStatementsAreTheSchemasOwn) {
    std::ifstream f(test::SourcePath("db/schema.sql"));
    // The extra parentheses around the first argument keep the line from being read as the
    // declaration of a function.
    const std::string schema((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (const std::string& statement : SortKeyTriggerStatements()) {
        SCOPED_TRACE(statement);
        // The statement must start a line and be followed at once by the // delimiter and a line
        // end, so the match is exact down to spaces and line breaks. A file that could not be
        // opened leaves an empty text, in which no statement is found.
        EXPECT_NE(schema.find("\n" + statement + "//\n"), std::string::npos);
    }
    EXPECT_FALSE(CheckSortKeys(connection).Any());
}

}  // namespace
