// The indexed keyword search finds exactly what the scan finds, whoever
// writes the customers and follow-ups, and the start-up check repairs it.
#include "fields/CustomColumns.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "session/KeywordIndex.h"
#include "tests/support/TestDb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace tavrin;

namespace {

// Characters that break naive escaping or byte-wise bigrams: like's own
// wildcards and escape, quotes, letter case, accents the collation folds,
// CJK and emoji outside the basic plane.
const std::vector<std::string> kAlphabet = {"a", "A", "b", "é", "E", "ß", "s", "1", "2", "3", " ", "%", "_", "\\",
                                            "!", "'", "\"", "客", "户", "电", "话", "😀", "😁", "|"};

class KeywordIndex : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetDatabase();
        const test::DbSettings db = test::TestDb();
        connection.Connect({db.host, db.port, db.user, db.password, "tavrincrm"});
        CheckKeywordIndex(connection);
        connection.Execute("insert into UserInfo (UserCode, RealName, UserPass) values ('u1', '张%三', ''), "
                           "('u2', 'Anna_B', '')");
    }

    std::string RandomText(int maxLength) {
        std::string text;
        for (int n = Pick(maxLength + 1); n > 0; --n) text += kAlphabet[Pick(static_cast<int>(kAlphabet.size()))];
        return text;
    }
    int Pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

    // The keyword columns as the customer filter reads them.
    std::vector<std::string> Columns() { return KeywordSearchColumns(connection, "CustomerInfo"); }

    std::string Ids(const sql::Condition& where) {
        sql::DataSet rows;
        sql::RunStatement(connection, "select CustomerInfo.ID from CustomerInfo" + where.Where() + " order by 1",
                          where.params, &rows);
        std::string ids;
        for (int r = 0; r < rows.RecordCount(); ++r) ids += rows.Cell(r, 0).AsString() + ",";
        return ids;
    }

    // Index and scan agree for `keyword`; the index answered when it could.
    void ExpectSameAsScan(const std::vector<std::string>& columns, const std::string& keyword, bool indexed) {
        const sql::Condition index = CustomerKeywordCondition(connection, columns, keyword);
        EXPECT_EQ(index.sql.find("KeywordGrams") != std::string::npos, indexed) << keyword;
        EXPECT_EQ(Ids(index), Ids(CustomerKeywordScan(columns, keyword))) << "keyword [" << keyword << "]";
    }

    void AddCustomer(const std::string& extraColumn = "") {
        std::string sql = "insert into CustomerInfo (Name, LinkMan1, LinkPhone1, Telephone, TelephoneOthers, UserCode" +
                          std::string(extraColumn.empty() ? "" : ", " + extraColumn) +
                          ") values (:A, :B, :C, :D, :E, :U" + (extraColumn.empty() ? "" : ", :X") + ")";
        sql::Params params = {{"A", RandomText(8)}, {"B", RandomText(4)},  {"C", RandomText(6)},
                              {"D", RandomText(5)}, {"E", Pick(3) ? sql::Value() : sql::Value(RandomText(12))},
                              {"U", Pick(2) ? "u1" : "u2"}};
        if (!extraColumn.empty()) params.emplace_back("X", RandomText(8));
        connection.Execute(sql, params);
    }

    // Random writes through plain SQL: the triggers alone keep the index.
    void RandomWrites(int count) {
        for (int i = 0; i < count; ++i) {
            const int customer = 1 + Pick(40);
            switch (Pick(6)) {
            case 0: AddCustomer(); break;
            case 1:
                connection.Execute("update CustomerInfo set Name=:N where ID=:I", {{"N", RandomText(8)}, {"I", customer}});
                break;
            case 2:
                connection.Execute("update CustomerInfo set LinkPhone1=upper(LinkPhone1), LinkMan1=NULL where ID=:I",
                                   {{"I", customer}});
                break;
            case 3: connection.Execute("delete from CustomerInfo where ID=:I", {{"I", customer}}); break;
            case 4:
                connection.Execute("insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupMemo) values "
                                   "(:C, '2024-01-01' + interval :M minute, :T)",
                                   {{"C", customer}, {"M", Pick(1000)}, {"T", RandomText(10)}});
                break;
            default:
                connection.Execute("update CustomerFlowupInfo set FlowupMemo=:T where CustomerId=:C",
                                   {{"T", RandomText(10)}, {"C", customer}});
            }
        }
    }

    // Keywords from stored text (so that many match) and random ones.
    std::vector<std::string> Keywords() {
        sql::DataSet rows;
        sql::RunStatement(connection, "select Name from CustomerInfo union all select FlowupMemo from CustomerFlowupInfo",
                          {}, &rows);
        std::vector<std::string> keywords = {"😀😀", "%_", "\\\\", "''", "a!", "ss", "Ae", "张%", "a_b", "客户"};
        for (int r = 0; r < rows.RecordCount(); r += 3) {
            // Up to five characters from a random one on.
            const std::string text = rows.Cell(r, 0).AsString();
            std::vector<size_t> starts;
            for (size_t i = 0; i < text.size(); ++i)
                if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
            starts.push_back(text.size());
            if (starts.size() < 2) continue;
            const size_t from = static_cast<size_t>(Pick(static_cast<int>(starts.size()) - 1));
            const size_t to = std::min(starts.size() - 1, from + 1 + static_cast<size_t>(Pick(5)));
            keywords.push_back(text.substr(starts[from], starts[to] - starts[from]));
        }
        for (int i = 0; i < 30; ++i) keywords.push_back(RandomText(4));
        return keywords;
    }

    std::mt19937 random{20261218};
    sql::Connection connection;
};

TEST_F(KeywordIndex, FindsWhatTheScanFindsUnderRandomWrites) {
    for (int i = 0; i < 40; ++i) AddCustomer();
    RandomWrites(300);
    EXPECT_EQ(KeywordIndexDrift(connection), 0);
    const std::vector<std::string> columns = Columns();
    for (const std::string& keyword : Keywords()) {
        // The keyword as the filter passes it: trimmed, so never blank.
        if (keyword.find_first_not_of(' ') == std::string::npos) continue;
        ExpectSameAsScan(columns, keyword, true);
    }
    // One character: the start of a gram; and the last characters of a text.
    for (const std::string keyword : {"a", "%", "😀", "客", "é"}) ExpectSameAsScan(columns, keyword, true);
    connection.Execute("update CustomerInfo set Name='xyQ' where ID=2");
    for (const std::string keyword : {"Q", "yQ", "xyQ"}) ExpectSameAsScan(columns, keyword, true);
}

// The search reads the index's column list and the matching owners as
// lists the database joins; one the database cuts short
// (group_concat_max_len) is read in full, and an owner code may hold the
// separator.
TEST_F(KeywordIndex, OwnersAndColumnsAreReadInFullWhateverTheDatabaseCuts) {
    connection.Execute("insert into UserInfo (UserCode, RealName, UserPass) values ('u,3', 'Anna, C', '')");
    for (int i = 0; i < 20; ++i) AddCustomer();
    connection.Execute("update CustomerInfo set UserCode='u,3' where ID in (2, 7)");
    for (const char* limit : {"1024", "4"}) {
        SCOPED_TRACE(limit);
        connection.Execute(std::string("set session group_concat_max_len=") + limit);
        for (const std::string keyword : {"Anna", "Anna,", "张%", "客"}) ExpectSameAsScan(Columns(), keyword, true);
    }
}

TEST_F(KeywordIndex, KeywordThatManyRowsHoldIsLeftToTheScan) {
    // Row by row through the trigger this would take long: the rows come in
    // bulk and the check builds their postings.
    connection.Execute("drop trigger KeywordGramsCustomerAfterInsert");
    connection.Execute("insert into CustomerInfo (Name) select concat('Acme ', seq) from seq_1_to_50001");
    EXPECT_EQ(CheckKeywordIndex(connection).driftRows, 50001);
    ExpectSameAsScan({"CustomerInfo.Name"}, "Acm", false);
    ExpectSameAsScan({"CustomerInfo.Name"}, "Acme 4999", true);
}

TEST_F(KeywordIndex, StartUpCheckRepairsWritesWithoutTriggers) {
    for (int i = 0; i < 20; ++i) AddCustomer();
    for (const char* t : {"KeywordGramsCustomerAfterInsert", "KeywordGramsCustomerAfterUpdate"})
        connection.Execute(std::string("drop trigger ") + t);
    connection.Execute("insert into CustomerInfo (Name) values ('Quetzal')");
    connection.Execute("update CustomerInfo set Name='Zebra' where ID=3");
    EXPECT_GT(KeywordIndexDrift(connection), 0);

    const KeywordIndexRepair repair = CheckKeywordIndex(connection);
    EXPECT_TRUE(repair.triggers);
    // The new row is missing; the changed one is both missing and surplus.
    EXPECT_EQ(repair.driftRows, 3);
    EXPECT_FALSE(CheckKeywordIndex(connection).Any());
    for (const std::string keyword : {"Quetzal", "ebr"}) ExpectSameAsScan({"CustomerInfo.Name"}, keyword, true);
    EXPECT_EQ(Ids(CustomerKeywordCondition(connection, {"CustomerInfo.Name"}, "ebr")), "3,");
}

TEST_F(KeywordIndex, CustomColumnIsIndexedOnceItsTriggersFollow) {
    const std::string column = AddCustomColumn(connection, "CustomerInfo", false, std::chrono::system_clock::now());
    const std::vector<std::string> columns = {"CustomerInfo.Name", column};
    // Not yet named by the triggers: the scan answers, and finds its text.
    connection.Execute("insert into CustomerInfo (Name, " + column + ") values ('x', 'Tiramisu')");
    ExpectSameAsScan(columns, "ramis", false);
    EXPECT_EQ(Ids(CustomerKeywordCondition(connection, columns, "ramis")), "1,");

    ASSERT_TRUE(AfterColumnChange(connection, "CustomerInfo"));
    for (int i = 0; i < 20; ++i) AddCustomer(column);
    connection.Execute("update CustomerInfo set " + column + "='Tiramisu' where ID=5");
    // The row written before the triggers named the column is drift (its
    // hash missing and surplus), which the check repairs; the rows after it
    // are indexed.
    EXPECT_EQ(KeywordIndexDrift(connection), 2);
    CheckKeywordIndex(connection);
    for (const std::string& keyword : Keywords())
        if (keyword.find_first_not_of(' ') != std::string::npos) ExpectSameAsScan(columns, keyword, true);
    EXPECT_EQ(Ids(CustomerKeywordCondition(connection, columns, "ramis")), "1,5,");

    // A dropped column leaves triggers that still write.
    DropCustomColumn(connection, "CustomerInfo", column);
    ASSERT_TRUE(AfterColumnChange(connection, "CustomerInfo"));
    AddCustomer();
    EXPECT_FALSE(CheckKeywordIndex(connection).triggers);
}

}  // namespace
