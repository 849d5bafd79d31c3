// Connection, prepared queries with named markers and transactions against
// the test MariaDB, in a database of their own.
#include "platform/sql/Connection.h"
#include "platform/sql/Query.h"
#include "platform/sql/Transaction.h"

#include "tests/support/TestDb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin::sql;

namespace {

// Runs the SQL layer against a live MariaDB server, from connecting to recovery after a lost
// session. Each fixture test starts with an open connection and a newly made, empty AllTypes
// table, then checks both the values the client returns and the rows the server really holds.
// Later tests break things from outside, through second connections that kill sessions, hold row
// locks or change a login, so the order of their statements is part of what they prove. The
// connection budget is state shared by the whole process and has to be put back.
constexpr const char* kDatabase = "tavrin_sqltest";

ConnectionSettings Settings(const std::string& database = kDatabase) {
    auto db = tavrin::test::TestDb();
    ConnectionSettings s;
    s.host = db.host;
    s.port = db.port;
    s.user = db.user;
    s.password = db.password;
    s.database = database;
    return s;
}

class QueryTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the fixture. Dropping first clears what a broken-off run
    // may have left behind.
    static void SetUpTestSuite() {
        Connection c;
        c.Connect(Settings(""));
        c.Execute(std::string("DROP DATABASE IF EXISTS ") + kDatabase);
        // utf8mb4 is needed for the four-byte characters some tests store. The case-insensitive
        // collation also decides which values count as equal in a where clause.
        c.Execute(std::string("CREATE DATABASE ") + kDatabase + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    }

    void SetUp() override {
        conn.Connect(Settings());
        // A new table for each test restarts AUTO_INCREMENT at 1 and the row count at 0. The
        // filter test relies on this when it expects the IDs 4 and 1.
        conn.Execute("DROP TABLE IF EXISTS AllTypes");
        // InnoDB is required: the rollback and deadlock tests need an engine with transactions and
        // row locks.
        conn.Execute(
            "CREATE TABLE AllTypes (ID int NOT NULL AUTO_INCREMENT PRIMARY KEY, I int, B bigint, D double, "
            "F float, M decimal(12,2), V varchar(40), T text, Dt date, Ts datetime, Tm time) ENGINE=InnoDB");
    }

    Connection conn;
};

}  // namespace

// Each failed Connect must leave the object closed but usable, since the second attempt is made on
// the same one. FAIL() returns from the test and does not throw, so the catch blocks cannot
// swallow it.
TEST(ConnectionTest, RefusedOrDeniedGivesErrorNotCrash) {
    Connection c;
    ConnectionSettings s = Settings();
    s.port = 1;  // nothing listens there
    s.connectTimeoutSeconds = 2;
    try {
        c.Connect(s);
        FAIL() << "connected to a closed port";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("connect"), std::string::npos) << e.what();
        EXPECT_NE(e.Code(), 0u);
    }
    EXPECT_FALSE(c.IsOpen());
    // A connection that never opened refuses statements and does not try to connect by itself,
    // unlike one that was open and got lost.
    EXPECT_THROW(c.Execute("select 1"), Error);

    s = Settings();
    // Appending to the real password makes it wrong whatever the test configuration holds.
    s.password += "-wrong";
    try {
        c.Connect(s);
        FAIL() << "connected with a wrong password";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c.IsOpen());
}

// Writes one row with a value in each bound column and one with none, then reads both back in a
// single dataset to compare type, text and null state by column.
TEST_F(QueryTest, EveryTypeRoundTripsThroughBoundParameters) {
    Query q(conn);
    q.SetSQL("insert into AllTypes (I,B,D,F,M,V,T,Dt,Ts,Tm) values (:I,:B,:D,:F,:M,:V,:T,:Dt,:Ts,:Tm)");
    q.Param("I") = -17;
    // This is 2^53 + 1, the first integer a double cannot hold. If the value passed through a
    // double anywhere, it would come back ending in 992.
    q.Param("B") = int64_t{9007199254740993};
    q.Param("D") = 0.1;
    q.Param("F") = 1.5;
    q.Param("M") = Value::Decimal("1234.50");
    q.Param("V") = "名字";
    q.Param("T") = std::string(60000, 'L');  // longer than the first fetch buffers
    q.Param("Dt") = "2024-03-15";
    q.Param("Ts") = "2024-03-15 09:30:12";
    q.Param("Tm") = "08:05:09";
    EXPECT_EQ(q.ExecSQL(), 1);
    // Read before the next insert, which replaces the connection's last ID.
    int64_t firstId = conn.LastInsertId();
    EXPECT_GT(firstId, 0);

    // Setting the text again must drop the values bound before, even when the text is the same.
    // Otherwise the second row would repeat the first.
    q.SetSQL("insert into AllTypes (I,B,D,F,M,V,T,Dt,Ts,Tm) values (:I,:B,:D,:F,:M,:V,:T,:Dt,:Ts,:Tm)");
    q.ExecSQL();  // every marker unset: all NULL
    EXPECT_EQ(conn.LastInsertId(), firstId + 1);

    q.SetSQL("select * from AllTypes order by ID");
    q.Open();
    const DataSet& ds = q.Data();
    ASSERT_EQ(ds.RecordCount(), 2);
    // Expected type and text of row 0. The decimal was bound as 1234.50 and is expected as 1234.5,
    // because the text form drops trailing zeros.
    struct Col {
        const char* name;
        FieldType type;
        std::string text;
    } cols[] = {
        {"ID", FieldType::Integer, std::to_string(firstId)},
        {"I", FieldType::Integer, "-17"},
        {"B", FieldType::BigInt, "9007199254740993"},
        {"D", FieldType::Float, "0.1"},
        {"F", FieldType::Float, "1.5"},
        {"M", FieldType::Decimal, "1234.5"},
        {"V", FieldType::Text, "名字"},
        {"T", FieldType::Memo, std::string(60000, 'L')},
        {"Dt", FieldType::Date, "2024-03-15"},
        {"Ts", FieldType::DateTime, "2024-03-15 09:30:12"},
        {"Tm", FieldType::Time, "08:05:09"},
    };
    for (const auto& c : cols) {
        int f = ds.FieldIndex(c.name);
        // Stops the test for an unknown column, as a negative index must not reach Field or Cell
        // below.
        ASSERT_GE(f, 0) << c.name;
        EXPECT_EQ(ds.Field(f).type, c.type) << c.name << " is " << FieldTypeName(ds.Field(f).type);
        EXPECT_EQ(ds.Cell(0, f).AsString(), c.text) << c.name;
        // ID is filled by the server, so it is the one column that is not null in the second row.
        if (std::string(c.name) != "ID") {
            EXPECT_TRUE(ds.Cell(1, f).IsNull()) << c.name;
        }
    }
    EXPECT_EQ(ds.Cell(0, "B").AsInt64(), int64_t{9007199254740993});
    EXPECT_EQ(ds.Cell(0, "I").GetKind(), Value::Kind::Int);
    EXPECT_EQ(ds.Cell(0, "M").AsDouble(), 1234.5);
}

// Stores awkward texts through a marker, then finds each again by equality. If a value were
// spliced into the statement unescaped, the insert would fail, the count would differ or the text
// would come back changed.
TEST_F(QueryTest, HostileValuesNeverChangeTheStatement) {
    // Keep the entries distinct under the collation, which ignores case: the lookup below expects
    // exactly one row for each. The entry with a zero byte passes its length, 8, as the string
    // would otherwise end after three characters.
    const std::vector<std::string> values = {
        "O'Brien",     "\\",           "a\\'b",  "100%",          "_",   "😀 emoji 𠀀",
        "'; DROP TABLE AllTypes; --", "\" or \"1\"=\"1", ":V", "?",        "' or '1'='1",
        std::string("nul\0byte", 8), "",
    };
    Query q(conn);
    for (const auto& v : values) {
        // One marker used twice fills both columns from a single value.
        q.SetSQL("insert into AllTypes (V, T) values (:V, :V)");
        // The name is given in lower case on purpose: markers are matched without regard to case.
        q.Param("v") = v;
        EXPECT_EQ(q.ExecSQL(), 1);
    }
    q.SetSQL("select count(*) as N from AllTypes");
    q.Open();
    EXPECT_EQ(q.FieldByName("N").AsInt(), static_cast<int>(values.size()));
    EXPECT_EQ(q.Data().Field(0).type, FieldType::BigInt);

    for (const auto& v : values) {
        q.SetSQL("select V, T from AllTypes where T = :Value");
        q.Param("Value") = v;
        q.Open();
        ASSERT_EQ(q.RecordCount(), 1) << v;  // "%" and "_" are no wildcards in "="
        EXPECT_EQ(q.FieldByName("T").AsString(), v);
    }
    // As a like operand the wildcards work, and nothing else changes.
    q.SetSQL("select count(*) as N from AllTypes where T like :Pattern");
    // Matches the values that hold a single quote. The expected 4 is a fixed number, so a new
    // entry with a single quote above changes it, while the total count follows the list by
    // itself.
    q.Param("Pattern") = "%'%";
    q.Open();
    EXPECT_EQ(q.FieldByName("N").AsInt(), 4);  // O'Brien, a\'b, the two injections
}

TEST_F(QueryTest, MarkersInsideLiteralsAreText) {
    Query q(conn);
    // Only the :Id outside quotes is a marker. In column E the doubled quote does not end the
    // literal, so the :Id after it is still text.
    q.SetSQL("select ':Id' as A, '08:05:09' as B, \"x:y\" as C, :Id as D, 'it''s :Id' as E");
    q.Param("Id") = 7;
    q.Open();
    EXPECT_EQ(q.FieldByName("A").AsString(), ":Id");
    EXPECT_EQ(q.FieldByName("B").AsString(), "08:05:09");
    EXPECT_EQ(q.FieldByName("C").AsString(), "x:y");
    EXPECT_EQ(q.FieldByName("D").AsInt(), 7);
    EXPECT_EQ(q.FieldByName("E").AsString(), "it's :Id");

    // The colon of := does not start a marker. The variable belongs to the server session, so the
    // query below sees 41 only because it runs on the same connection.
    conn.Execute("set @n := 41");
    q.SetSQL("select @n := @n + 1 as N");
    q.Open();
    EXPECT_EQ(q.FieldByName("N").AsInt(), 42);

    // The table is empty here, so the update matches nothing and reports 0 rows, not an error.
    EXPECT_EQ(conn.Execute("update AllTypes set V=:V where ID=:ID", {{"V", "x"}, {"ID", 12345}}), 0);
    EXPECT_THROW(conn.Execute("select 1; select 2"), Error);  // one statement at a time
}

TEST_F(QueryTest, ResultTypesAndTexts) {
    conn.Execute("set session sql_mode=''");  // admits zero dates
    conn.Execute("insert into AllTypes (I, M, Dt, Ts) values (1, 100, '0000-00-00', '1899-12-30 00:00:00')");
    Query q(conn);
    // Joins the table's only row to itself, which gives two columns named ID. The dataset must
    // keep its names unique, so the second becomes ID_1.
    q.SetSQL(
        "select a.ID, b.ID, count(*) as Cnt, sum(a.I) as S, a.M, a.Dt, a.Ts, "
        "LAST_INSERT_ID() as L, 1.5e0 as Dbl, concat('a', 'b') as Cat from AllTypes a join AllTypes b on b.ID = a.ID "
        "group by a.ID");
    q.Open();
    const DataSet& ds = q.Data();
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.Field(1).name, "ID_1");
    EXPECT_EQ(ds.Field(ds.FieldIndex("Cnt")).type, FieldType::BigInt);
    EXPECT_EQ(ds.Field(ds.FieldIndex("S")).type, FieldType::Decimal);
    EXPECT_EQ(ds.Field(ds.FieldIndex("Dbl")).type, FieldType::Float);
    EXPECT_EQ(ds.Field(ds.FieldIndex("Cat")).type, FieldType::Text);
    // The column has two decimals, yet the text is 100: trailing zeros go, and the point with
    // them.
    EXPECT_EQ(ds.FieldByName("M").AsString(), "100");
    EXPECT_EQ(ds.FieldByName("Dt").AsString(), "0000-00-00");
    EXPECT_EQ(ds.FieldByName("Ts").AsString(), "1899-12-30 00:00:00");
    // The field reports the alias used in the query, not the table's real name.
    EXPECT_EQ(ds.Field(0).table, "a");

    q.SetSQL("update AllTypes set I = I + 1");
    q.Open();  // no result set: an open dataset without fields
    EXPECT_TRUE(q.Active());
    EXPECT_EQ(q.Data().FieldCount(), 0);
    EXPECT_EQ(q.RowsAffected(), 1);

    q.SetSQL("select * from NoSuchTable");
    // The query was active from the Open before. A failing Open must leave it inactive, not still
    // showing the earlier result.
    EXPECT_THROW(q.Open(), Error);
    EXPECT_FALSE(q.Active());
}

TEST_F(QueryTest, OpenKeepsFilterAndIndexOfTheDataset) {
    for (int i = 1; i <= 5; ++i) conn.Execute("insert into AllTypes (I, V) values (:I, :V)", {{"I", i % 3}, {"V", std::to_string(10 - i)}});
    Query q(conn);
    q.SetSQL("select ID, I, V from AllTypes");
    // Filter and index are set before the first Open, when there are no rows yet, and must take
    // effect once the rows arrive. The index runs in descending order, so the walk meets 4 before
    // 1.
    q.Data().SetFilter("I=1");
    q.Data().SetIndex("ID", true);
    q.Open();
    std::vector<int> ids;
    for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.FieldByName("ID").AsInt());
    EXPECT_EQ(ids, (std::vector<int>{4, 1}));
    // Rows hidden by the filter still count here.
    EXPECT_EQ(q.Data().PhysicalCount(), 5);
}

TEST_F(QueryTest, TransactionRollsBackUnlessCommitted) {
    // Counts over the same connection, so inside a transaction it sees that transaction's own
    // uncommitted rows.
    auto count = [&] {
        Query q(conn);
        q.SetSQL("select count(*) as N from AllTypes");
        q.Open();
        return q.FieldByName("N").AsInt();
    };
    {
        Transaction t(conn);
        conn.Execute("insert into AllTypes (V) values ('rolled back')");
        EXPECT_EQ(count(), 1);
    }
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(conn.InTransaction());
    // The second insert throws, so Commit is never reached and t is destroyed, rolling back,
    // before the catch block runs. The catch is empty because the count after it gives the
    // verdict.
    try {
        Transaction t(conn);
        conn.Execute("insert into AllTypes (V) values ('also rolled back')");
        conn.Execute("insert into NoSuchTable values (1)");
        t.Commit();
    } catch (const Error&) {
    }
    EXPECT_EQ(count(), 0);
    {
        Transaction t(conn);
        conn.Execute("insert into AllTypes (V) values ('kept')");
        // The refused inner transaction must not disturb the outer one, whose commit below still
        // has to store its row.
        EXPECT_THROW(Transaction nested(conn), Error);
        t.Commit();
    }
    EXPECT_EQ(count(), 1);
}

// Memory of a large list: the dataset's own accounting and the process's
// resident size both, for a 10-column, 100,000-row result. The bound is a
// loose one (several times the data would mean a regression); the numbers
// are printed for the record.
TEST_F(QueryTest, LargeResultCostsLittleMoreThanItsData) {
    // The second number in statm is the resident size in pages, counted here as 4096 bytes each.
    // The result is only printed; no expectation depends on it.
    auto rss = [] {
        std::ifstream f("/proc/self/statm");
        long pages = 0, resident = 0;
        f >> pages >> resident;
        return resident * 4096L;
    };
    Query q(conn);
    // seq_1_to_100000 is a virtual table of MariaDB's Sequence engine, so no rows have to be
    // inserted first.
    q.SetSQL(
        "select seq as ID, concat('客户', seq) as Name, concat('138', lpad(seq, 8, '0')) as Phone, "
        "seq % 7 as Type, concat('user', seq % 50) as UserCode, '2024-03-15 09:30:12' as CreateTime, "
        "cast(seq * 1.25 as decimal(12,2)) as Money, if(seq % 3 = 0, null, concat('备注 ', repeat('x', seq % 40))) "
        "as Note, seq % 2 as Deleted, date('2024-01-01') + interval (seq % 300) day as Day "
        "from seq_1_to_100000");
    long before = rss();
    auto t0 = std::chrono::steady_clock::now();
    q.Open();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    long after = rss();
    const DataSet& ds = q.Data();
    ASSERT_EQ(ds.RecordCount(), 100000);
    ASSERT_EQ(ds.FieldCount(), 10);
    size_t dataBytes = 0;
    for (int r = 0; r < ds.RecordCount(); ++r)
        for (int f = 0; f < ds.FieldCount(); ++f) {
            const Value& v = ds.Cell(r, f);
            // Counts payload only: the length for texts and decimals, 0 for null, 8 for other
            // values.
            dataBytes += v.IsText() || v.GetKind() == Value::Kind::Decimal ? v.TextView().size() : (v.IsNull() ? 0 : 8);
        }
    double perRow = static_cast<double>(ds.MemoryUsage()) / 100000.0;
    std::printf("[measure] 100k x 10 result: data %.1f bytes/row, dataset %.1f bytes/row, RSS growth %.1f bytes/row, open %lld ms\n",
                dataBytes / 100000.0, perRow, (after - before) / 100000.0, static_cast<long long>(ms));
    // With 80 data bytes a row, for example, the dataset may use up to 3 * 80 + 64 = 304 bytes a
    // row.
    EXPECT_LT(perRow, 3.0 * dataBytes / 100000.0 + 64);
}

namespace {

// Ends `victim`'s server connection from another one, as a server restart
// or an administrator's KILL would.
void KillConnectionOf(Connection& victim) {
    Query id(victim);
    id.SetSQL("select CONNECTION_ID() as ID");
    id.Open();
    const int64_t victimId = id.FieldByName("ID").AsInt64(0);
    id.Close();
    Connection killer;
    killer.Connect(Settings());
    killer.Execute("KILL CONNECTION " + std::to_string(victimId));
}

// Counts the rows and also serves as a probe, as it runs a plain read. The fallback of -1 keeps a
// null from passing as an empty table.
int64_t Rows(Connection& c) {
    Query q(c);
    q.SetSQL("select count(*) as N from AllTypes");
    q.Open();
    return q.FieldByName("N").AsInt64(-1);
}

}  // namespace

TEST_F(QueryTest, ALostConnectionComesBackAndNothingIsHalfWritten) {
    // A read on a lost connection is sent again on a new one.
    KillConnectionOf(conn);
    EXPECT_EQ(Rows(conn), 0);

    // A write on a lost connection fails (it may have reached the server),
    // and the next statement works on a new connection.
    KillConnectionOf(conn);
    EXPECT_THROW(conn.Execute("insert into AllTypes (I) values (1)"), Error);
    conn.Execute("insert into AllTypes (I) values (2)");
    // Exactly one row: the failed insert was not sent again behind the caller's back, and the one
    // after it was written once.
    EXPECT_EQ(Rows(conn), 1);

    // Inside a transaction: every later statement and the commit fail,
    // nothing of the transaction stays, and the connection works afterwards.
    {
        Transaction t(conn);
        conn.Execute("insert into AllTypes (I) values (3)");
        KillConnectionOf(conn);
        EXPECT_THROW(conn.Execute("insert into AllTypes (I) values (4)"), Error);
        // Even a read is not repeated on a new connection here, because it would run outside the
        // transaction the caller believes in.
        EXPECT_THROW(Rows(conn), Error);
        EXPECT_THROW(t.Commit(), Error);
    }
    EXPECT_FALSE(conn.InTransaction());
    // Still 1: the server dropped the row with I=3 when the session that had inserted it ended.
    EXPECT_EQ(Rows(conn), 1);
    {
        Transaction t(conn);
        conn.Execute("insert into AllTypes (I) values (5)");
        t.Commit();
    }
    EXPECT_EQ(Rows(conn), 2);
}

TEST_F(QueryTest, ADeadlockEndsTheWholeTransactionAndNothingIsHalfWritten) {
    // The server rolls back the whole transaction of a deadlock's victim
    // (on a cluster also when another node's write wins). A statement sent
    // afterwards, say an audit row whose failure is ignored, must not run
    // on its own, and the commit must not report success.
    conn.Execute("insert into AllTypes (I) values (1), (2)");
    Query ids(conn);
    ids.SetSQL("select min(ID) as A, max(ID) as B from AllTypes");
    ids.Open();
    // The IDs are read back, not assumed to be 1 and 2, since a server may be set to number in
    // larger steps.
    const Params first{{"ID", ids.FieldByName("A").AsInt64(0)}}, second{{"ID", ids.FieldByName("B").AsInt64(0)}};
    ids.Close();
    Connection other;
    other.Connect(Settings());
    Connection watcher;
    watcher.Connect(Settings());
    // The 20 seconds outlast the polling below, at most 100 * 50 ms = 5 s of sleep, so the lock
    // wait does not time out before the deadlock is made.
    for (Connection* c : {&conn, &other}) c->Execute("set session innodb_lock_wait_timeout=20");
    {
        Transaction t(conn);
        conn.Execute("update AllTypes set V='mine' where ID=:ID", first);
        // The other transaction holds the second row and has done more
        // work, so the server picks `conn` as the victim.
        other.StartTransaction();
        other.Execute("update AllTypes set V='other' where ID=:ID", second);
        // The extra rows make this transaction the heavier one; InnoDB prefers to roll back the
        // one that changed fewer rows.
        for (int i = 0; i < 20; ++i) other.Execute("insert into AllTypes (I) values (100)");
        std::string otherFailed;
        // The update blocks until `conn` gives up the first row, so it needs its own thread.
        // Errors are kept as text, because an exception leaving the thread would end the process;
        // the text is read only after join.
        std::thread waiting([&] {
            try {
                other.Execute("update AllTypes set V='other' where ID=:ID", first);  // waits for `conn`
                other.Commit();
            } catch (const std::exception& e) {
                otherFailed = e.what();
            }
        });
        // Waits until the server reports a blocked transaction. Only then does the next update of
        // `conn` close the circle; sent too early, it would merely wait itself.
        for (int i = 0; i < 100; ++i) {
            Query q(watcher);
            q.SetSQL("select count(*) as N from information_schema.INNODB_TRX where trx_state='LOCK WAIT'");
            q.Open();
            if (q.FieldByName("N").AsInt64(0) > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        try {
            conn.Execute("update AllTypes set V='mine' where ID=:ID", second);
            // Not FAIL(), which would return while the thread is still joinable, and destroying
            // such a thread ends the process. For the same reason no ASSERT belongs before the
            // join.
            ADD_FAILURE() << "no deadlock";
        } catch (const Error& e) {
            EXPECT_EQ(e.Code(), 1213u) << e.what();
        }
        waiting.join();
        EXPECT_EQ(otherFailed, "");
        EXPECT_THROW(conn.Execute("insert into AllTypes (I) values (99)"), Error);
        EXPECT_THROW(Rows(conn), Error);
        EXPECT_THROW(t.Commit(), Error);
    }
    EXPECT_FALSE(conn.InTransaction());
    Query q(conn);
    // The expected 22 rows are the two from the start plus the other side's 20. V is null in those
    // 20, and sum skips nulls, so only the two updated rows count as Other.
    q.SetSQL("select sum(I=99) as Mine, sum(V='other') as Other, count(*) as N from AllTypes");
    q.Open();
    EXPECT_EQ(q.FieldByName("Mine").AsInt64(-1), 0);
    EXPECT_EQ(q.FieldByName("Other").AsInt64(-1), 2);
    EXPECT_EQ(q.FieldByName("N").AsInt64(-1), 22);
    q.Close();
    // The connection goes on working.
    {
        Transaction t(conn);
        conn.Execute("insert into AllTypes (I) values (5)");
        t.Commit();
    }
    EXPECT_EQ(Rows(conn), 23);
}

TEST_F(QueryTest, AFailedReconnectIsTriedAgainByTheNextStatement) {
    // While the server (or the node behind a balancer) is not back, opening
    // the connection again fails; that must not close it for good.
    Connection admin;
    admin.Connect(Settings());
    // Accounts belong to the server, not to the test database, so recreating the database does not
    // remove one left by a broken-off run.
    admin.Execute("DROP USER IF EXISTS 'tavrin_reopen'@'%'");
    admin.Execute("CREATE USER 'tavrin_reopen'@'%' IDENTIFIED BY 'first'");
    admin.Execute(std::string("GRANT ALL ON ") + kDatabase + ".* TO 'tavrin_reopen'@'%'");
    ConnectionSettings s = Settings();
    s.user = "tavrin_reopen";
    s.password = "first";
    Connection c;
    c.Connect(s);
    EXPECT_EQ(Rows(c), 0);
    // A changed password matters only at the next login. Releasing ends the session, so the
    // following statement has to log in again.
    c.Release();
    admin.Execute("ALTER USER 'tavrin_reopen'@'%' IDENTIFIED BY 'changed'");
    EXPECT_THROW(Rows(c), Error);
    // Open here means connected once and not closed by the caller; it stays true while there is no
    // session at the server.
    EXPECT_TRUE(c.IsOpen());
    admin.Execute("ALTER USER 'tavrin_reopen'@'%' IDENTIFIED BY 'first'");
    EXPECT_EQ(Rows(c), 0);
    c.Close();
    admin.Execute("DROP USER 'tavrin_reopen'@'%'");
}

TEST_F(QueryTest, AReleasedConnectionOpensAgainForTheNextStatement) {
    conn.Execute("insert into AllTypes (I) values (1)");
    conn.Release();
    EXPECT_TRUE(conn.IsOpen());
    EXPECT_EQ(Rows(conn), 1);
    // Not inside a transaction: the transaction keeps its connection.
    {
        Transaction t(conn);
        conn.Execute("insert into AllTypes (I) values (2)");
        // Has no effect inside a transaction. If it ended the session, the row with I=2 would be
        // lost and the count below would not reach 3.
        conn.Release();
        conn.Execute("insert into AllTypes (I) values (3)");
        t.Commit();
    }
    EXPECT_EQ(Rows(conn), 3);
    // A closed connection stays closed.
    conn.Close();
    EXPECT_FALSE(conn.IsOpen());
    EXPECT_THROW(Rows(conn), Error);
}

TEST_F(QueryTest, ConnectionsBeyondTheBudgetWaitThenFailAndReleasedOnesMakeRoom) {
    // The fixture's own connection counts too.
    const size_t open = Connection::OpenCount();
    // Leaves exactly one free place, which `second` takes, so `third` has to wait out the 300 ms.
    Connection::SetBudget(open + 1, std::chrono::milliseconds(300));
    // The budget applies to the whole process, so it is reset in a destructor, which also runs
    // when FAIL() leaves the test early.
    struct Reset {
        ~Reset() { Connection::SetBudget(0); }
    } reset;
    Connection second;
    second.Connect(Settings());
    Connection third;
    const auto begin = std::chrono::steady_clock::now();
    try {
        third.Connect(Settings());
        FAIL() << "connected beyond the budget";
    } catch (const Error& e) {
        EXPECT_EQ(e.Code(), 1040u) << e.what();
    }
    // The bound is below the 300 ms set above to leave some room for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(250));
    EXPECT_FALSE(third.IsOpen());
    EXPECT_EQ(Connection::OpenCount(), open + 1);

    // A released connection gives its place back, and a waiting Connect takes it.
    Connection::SetBudget(open + 1, std::chrono::seconds(5));
    // Connect blocks until a place is free, so it runs beside the test. EXPECT_NO_THROW also keeps
    // an exception from leaving the thread.
    std::thread waiter([&] { EXPECT_NO_THROW(third.Connect(Settings())); });
    // Gives the thread time to start waiting. Should it start later, it finds the place already
    // free and the test still holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    second.Release();
    waiter.join();
    EXPECT_EQ(Rows(third), 0);
    // The released one comes back only when a place is free again.
    third.Close();
    // `second` was released, not closed, so this read opens it again in the place `third` has just
    // given up.
    EXPECT_EQ(Rows(second), 0);
    EXPECT_EQ(Connection::OpenCount(), open + 1);
}
