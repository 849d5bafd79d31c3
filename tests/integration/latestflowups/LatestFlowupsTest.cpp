// tmpCustomerFlowupInfo stays the latest follow-ups of every customer,
// whoever writes the follow-ups, and the start-up check repairs it.
#include "fields/CustomColumns.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "session/LatestFlowups.h"
#include "tests/support/RowsText.h"
#include "tests/support/TestDb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace tavrin;

namespace {

// Writes follow-ups in many ways and checks after them that tmpCustomerFlowupInfo holds one row
// for each customer with a latest follow-up. Triggers in the database carry the writes over, so
// the tests write to CustomerFlowupInfo with plain SQL and then call ExpectExact, which compares
// the table with a query of its own and with the server's drift count. Other tests damage the
// table or its triggers and let CheckLatestFlowups repair them, or change the custom columns,
// after which the table and triggers must be matched before the next write. Each test starts on a
// reset database with the same customers and no follow-ups.
class LatestFlowups : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetDatabase();
        const test::DbSettings db = test::TestDb();
        sql::ConnectionSettings cs;
        cs.host = db.host;
        cs.port = db.port;
        cs.user = db.user;
        cs.password = db.password;
        cs.database = "tavrincrm";
        connection.Connect(cs);
        for (int id = 1; id <= kCustomers; ++id)
            connection.Execute("insert into CustomerInfo (ID, Name) values (:ID, :Name)",
                               {{"ID", id}, {"Name", "客户" + std::to_string(id)}});
    }

    std::string Text(const std::string& sql) { return test::RowsText(connection, sql); }

    // The table against the rule, written here another way than the server
    // writes it: of each customer's follow-ups at its greatest time, the
    // greatest ID.
    void ExpectExact() {
        // Columns a test adds are not in this list; for them ExpectExact relies on
        // LatestFlowupDrift.
        const std::string columns = "CustomerId, ID, FlowupTime, FlowupMemo, SaleMoney";
        // With follow-ups 1 on March 1 and 2 and 3 both on March 5, the inner query gives March 5
        // and max(f.ID) picks 3. A customer whose follow-ups all lack a time has a null maximum,
        // which joins to nothing, so it must have no row in the table.
        EXPECT_EQ(Text("select " + columns + " from tmpCustomerFlowupInfo order by ID"),
                  Text("select " + columns + " from CustomerFlowupInfo where ID in (select max(f.ID) from "
                       "CustomerFlowupInfo f join (select CustomerId, max(FlowupTime) as T from CustomerFlowupInfo "
                       "group by CustomerId) m on m.CustomerId=f.CustomerId and m.T=f.FlowupTime group by "
                       "f.CustomerId) order by ID"));
        EXPECT_EQ(LatestFlowupDrift(connection), 0);
    }

    void AddFlowup(int customer, const std::string& time, const std::string& memo) {
        connection.Execute("insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupMemo) values (:C, :T, :M)",
                           {{"C", customer}, {"T", time}, {"M", memo}});
    }

    // Few enough that the random writes keep meeting the same customers, which brings about ties
    // and changes of the latest row.
    static constexpr int kCustomers = 12;
    sql::Connection connection;
};

TEST_F(LatestFlowups, RandomMixOfWritesKeepsTheTableExact) {
    // Few distinct times, so that ties at the latest time are common.
    const std::vector<std::string> times = {"2024-01-01 08:00:00", "2024-01-01 12:00:00", "2024-02-01 08:00:00",
                                            "2024-02-01 08:00:00", "2024-03-01 09:30:00"};
    // The fixed seed repeats the choice of writes and values; the rows they hit are drawn by the
    // database's own rand() and differ from run to run.
    std::mt19937 random(20261215);
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Gives 0 while there are no follow-ups. No row has that ID, so the update or delete using it
    // changes nothing.
    auto anyFlowup = [this] {
        sql::DataSet rows;
        sql::RunStatement(connection, "select ID from CustomerFlowupInfo order by rand() limit 1", {}, &rows);
        return rows.IsEmpty() ? int64_t{0} : rows.Cell(0, 0).AsInt64();
    };

    const std::vector<std::function<void()>> writes = {
        [&] { AddFlowup(1 + pick(kCustomers), times[pick(5)], "新" + std::to_string(pick(1000))); },
        [&] { AddFlowup(1 + pick(kCustomers), times[pick(5)], "新"); },
        [&] {  // another time, also none at all
            // About one in six updates clears the time, which takes the row out of the running for
            // latest.
            connection.Execute("update CustomerFlowupInfo set FlowupTime=:T where ID=:ID",
                               {{"T", pick(6) == 0 ? sql::Value() : sql::Value(times[pick(5)])}, {"ID", anyFlowup()}});
        },
        [&] {  // another text only: the latest row must show it
            connection.Execute("update CustomerFlowupInfo set FlowupMemo=:M, SaleMoney=:S where ID=:ID",
                               {{"M", "改" + std::to_string(pick(1000))}, {"S", pick(100)}, {"ID", anyFlowup()}});
        },
        [&] {  // moved to another customer: both customers change
            // The customer drawn may be the one the row already has; then nothing may change.
            connection.Execute("update CustomerFlowupInfo set CustomerId=:C where ID=:ID",
                               {{"C", 1 + pick(kCustomers)}, {"ID", anyFlowup()}});
        },
        [&] { connection.Execute("delete from CustomerFlowupInfo where ID=:ID", {{"ID", anyFlowup()}}); },
        [&] {  // many rows of several customers in one statement
            // The comparison is strict: rows at the drawn time stay, as do rows without a time,
            // and the earliest time in the list deletes nothing. Both customers may be the same
            // one.
            connection.Execute("delete from CustomerFlowupInfo where CustomerId in (:A, :B) and FlowupTime<:T",
                               {{"A", 1 + pick(kCustomers)}, {"B", 1 + pick(kCustomers)}, {"T", times[pick(5)]}});
        },
        [&] {  // a write that is rolled back leaves no trace
            // 2030 is later than the other times used here, so this row becomes its customer's
            // latest at once, and the rollback has to bring back the former one. The delete inside
            // the same transaction must be undone in both tables too.
            sql::Transaction transaction(connection);
            AddFlowup(1 + pick(kCustomers), "2030-01-01 00:00:00", "回滚");
            connection.Execute("delete from CustomerFlowupInfo where ID=:ID", {{"ID", anyFlowup()}});
            transaction.Rollback();
        },
    };

    // 600 steps with a check at every 50th make 12 checks, so a failure may stem from any of the
    // 50 writes before it.
    for (int step = 1; step <= 600; ++step) {
        writes[pick(static_cast<int>(writes.size()))]();
        if (step % 50 == 0) {
            SCOPED_TRACE("after step " + std::to_string(step));
            ExpectExact();
        }
    }
    EXPECT_EQ(Text("select count(*) from tmpCustomerFlowupInfo where FlowupMemo='回滚'"), "0|\n");
}

TEST_F(LatestFlowups, TiesAndCustomersWithoutFollowups) {
    AddFlowup(1, "2024-03-01 09:00:00", "旧");
    AddFlowup(1, "2024-03-05 10:00:00", "甲");
    AddFlowup(1, "2024-03-05 10:00:00", "乙");
    AddFlowup(2, "2024-01-01 00:00:00", "唯一");
    // Of two at the latest time, the one entered last.
    EXPECT_EQ(Text("select CustomerId, FlowupMemo from tmpCustomerFlowupInfo order by ID"), "1|乙|\n2|唯一|\n");
    // Customer 2 loses its only follow-up, so its row must go and not stay behind with old text.
    connection.Execute("delete from CustomerFlowupInfo where CustomerId=2");
    // Moving 乙 back to January leaves 甲 of March 5 as the latest, ahead of 旧 of March 1.
    connection.Execute("update CustomerFlowupInfo set FlowupTime='2024-01-01 00:00:00' where FlowupMemo='乙'");
    EXPECT_EQ(Text("select CustomerId, FlowupMemo from tmpCustomerFlowupInfo order by ID"), "1|甲|\n");
}

// What a restore, an old database or a write without the triggers may leave
// behind, and the check that repairs it.
TEST_F(LatestFlowups, CheckFindsAndRepairsDrift) {
    // The three flags say what the check must report as repaired. The damage may be several
    // statements, parted by semicolons.
    struct Case {
        const char* what;
        std::string damage;
        bool table, triggers, rows;
    };
    // Where table is true, rows is false even if the damage changed rows as well: a table that is
    // made anew is not also counted as drift.
    const std::vector<Case> cases = {
        {"a row missing", "delete from tmpCustomerFlowupInfo where CustomerId=1", false, false, true},
        {"a surplus row", "insert into tmpCustomerFlowupInfo (ID, CustomerId, FlowupTime) values (99, 3, now())", false,
         false, true},
        {"both rows of a tie, as an older version kept them",
         "alter table tmpCustomerFlowupInfo drop index Idx_LatestOfCustomer; insert into tmpCustomerFlowupInfo "
         "select * from CustomerFlowupInfo where FlowupMemo='甲'",
         true, false, false},
        {"other letter case only", "update tmpCustomerFlowupInfo set FlowupMemo='NEW' where CustomerId=2", false,
         false, true},
        {"a trigger missing", "drop trigger LatestFlowupsAfterDelete", false, true, false},
        {"a trigger changed",
         "drop trigger LatestFlowupsAfterInsert; create trigger LatestFlowupsAfterInsert after insert on "
         "CustomerFlowupInfo for each row begin end",
         false, true, false},
        {"the view of an older version",
         "drop table tmpCustomerFlowupInfo; create view tmpCustomerFlowupInfo as select f.* from CustomerFlowupInfo f",
         true, false, false},
        {"another column", "alter table tmpCustomerFlowupInfo add column CF1 text", true, false, false},
        {"rows written with the triggers gone",
         "drop trigger LatestFlowupsAfterInsert; insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupMemo) "
         "values (3, '2025-01-01 00:00:00', '无触发')",
         false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a database without the damage of the one before, and the connection is
        // opened again on it. SetUp's customers are not entered again; the follow-ups just use
        // their numbers.
        test::ResetDatabase();
        connection.Connect(connection.Settings());
        AddFlowup(1, "2024-03-01 09:00:00", "旧");
        AddFlowup(1, "2024-03-05 10:00:00", "甲");
        AddFlowup(1, "2024-03-05 10:00:00", "乙");
        // Lower case, so that the damage writing NEW differs in nothing but case and a comparison
        // that ignores case would miss it.
        AddFlowup(2, "2024-03-05 10:00:00", "new");
        test::RunSql(c.damage);

        const LatestFlowupRepair repair = CheckLatestFlowups(connection);
        EXPECT_EQ(repair.table, c.table);
        EXPECT_EQ(repair.triggers, c.triggers);
        // Only whether rows drifted is compared, not how many.
        EXPECT_EQ(repair.driftRows > 0, c.rows);
        ExpectExact();
        // Repaired for good: writes are followed again and a second check is quiet.
        AddFlowup(3, "2026-01-01 00:00:00", "之后");
        // 甲 ties with 乙 but has the lower ID, so deleting it must leave customer 1's row as it is.
        connection.Execute("delete from CustomerFlowupInfo where FlowupMemo='甲'");
        ExpectExact();
        EXPECT_FALSE(CheckLatestFlowups(connection).Any());
    }
}

// The triggers exist as text twice, in the schema and in the server's code. If the two differed, a
// newly made database would be reported as needing repair, which the last line rules out.
TEST_F(LatestFlowups, TriggerStatementsAreTheSchemasOwn) {
    std::ifstream f(test::SourcePath("db/schema.sql"));
    // The extra parentheses keep this from being read as the declaration of a function.
    const std::string schema((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (const std::string& statement : LatestFlowupTriggerStatements()) {
        SCOPED_TRACE(statement);
        // The match is exact to the character: the statement starts on a new line and ends right
        // before the // delimiter. If the file can't be opened, schema is empty and the search
        // fails.
        EXPECT_NE(schema.find("\n" + statement + "//\n"), std::string::npos);
    }
    EXPECT_FALSE(CheckLatestFlowups(connection).Any());
}

TEST_F(LatestFlowups, CustomFollowupColumnsGoToBothTables) {
    AddFlowup(1, "2024-03-05 10:00:00", "甲");
    const auto now = std::chrono::system_clock::now();
    // The flag chooses the kind of column: false gives text, true a date.
    const std::string text = AddCustomColumn(connection, "CustomerFlowupInfo", false, now);
    const std::string date = AddCustomColumn(connection, "CustomerFlowupInfo", true, now);
    EXPECT_TRUE(MatchLatestFlowupColumns(connection));
    // The existing latest row has the new columns' defaults, like its source.
    ExpectExact();
    EXPECT_EQ(LatestFlowupDrift(connection), 0);

    // The triggers carry the new columns.
    connection.Execute("update CustomerFlowupInfo set " + text + "='合同', " + date +
                       "='2024-05-06 07:08:09' where CustomerId=1");
    AddFlowup(2, "2024-01-01 00:00:00", "乙");
    // Customer 2's follow-up was written without naming the new columns, so it shows their
    // defaults: an unset text and the date 1899-12-30.
    EXPECT_EQ(Text("select CustomerId, " + text + ", " + date + " from tmpCustomerFlowupInfo order by CustomerId"),
              "1|合同|2024-05-06 07:08:09|\n2|∅|1899-12-30 00:00:00|\n");

    // The triggers must stop naming the column before the next write, or the insert below would
    // fail in them.
    DropCustomColumn(connection, "CustomerFlowupInfo", text);
    EXPECT_TRUE(MatchLatestFlowupColumns(connection));
    AddFlowup(1, "2025-01-01 00:00:00", "丙");
    ExpectExact();
    EXPECT_EQ(LatestFlowupDrift(connection), 0);

    // A change that reached only the follow-ups is repaired by the check of
    // the field dialogs.
    test::RunSql("alter table CustomerFlowupInfo add column CF99 text");
    EXPECT_TRUE(AfterColumnChange(connection, "CustomerFlowupInfo"));
    // Still true though AfterColumnChange has just done the repair, so true does not mean that
    // this call changed something.
    EXPECT_TRUE(MatchLatestFlowupColumns(connection));
    AddFlowup(3, "2025-01-01 00:00:00", "丁");
    ExpectExact();
}

}  // namespace
