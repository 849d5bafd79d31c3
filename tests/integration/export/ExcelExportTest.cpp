// The Excel export of a list: workbooks written from datasets and read back
// by openpyxl.
#include "reports/ExcelExport.h"

#include "platform/sql/Connection.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Query.h"
#include "platform/base/StartPath.h"
#include "tests/support/TestDb.h"
#include "tests/unit/xlsx/XlsxReadBack.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using sql::DataSet;
using sql::FieldDef;
using sql::FieldType;
using sql::Value;
using test::Workbook;

// Each test gets its own start folder, so the temporary folder starts out
// missing and holds only what the test's exports left.
class ExcelExportTest : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name into the buffer it is given, hence the writable string and
    // data() instead of a literal.
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "tavrin-export.XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        start_ = templ;
        SetStartPath(start_.string());
    }
    // The start path is reset before its folder goes. The error code overload keeps a failed
    // removal from throwing out of the teardown.
    void TearDown() override {
        SetStartPath({});
        std::error_code ec;
        fs::remove_all(start_, ec);
    }
    // An export folder that was not created yet counts as no files, since directory_iterator would
    // throw on it.
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> files;
        if (fs::exists(ExportFolder()))
            for (const auto& e : fs::directory_iterator(ExportFolder())) files.push_back(e.path().string());
        return files;
    }

    fs::path start_;
};

// A follow-up-like list with every kind of field.
DataSet ListData() {
    DataSet d;
    d.DefineFields({{"ID", FieldType::Integer},
                    {"Name", FieldType::Text},
                    {"Amount", FieldType::Float},
                    {"Money", FieldType::Decimal},
                    {"Qty", FieldType::BigInt},
                    {"BuyDate", FieldType::Date},
                    {"FlowupTime", FieldType::DateTime},
                    {"Note", FieldType::Memo}});
    // Row 1 has blanks and a tab around its texts and more decimals than a cell shows; row 2 has a
    // zero date, a midnight time and an empty memo; row 3 has empty or null values and a decimal
    // that rounds to zero.
    d.AppendRow({1, "  张三  ", 12.3456, Value::Decimal("100.50"), 1000, "2024-03-05", "2024-03-05 14:30:00",
                 "\tnote "});
    d.AppendRow({2, "李四", 12333.2544, nullptr, 200, "1899-12-30", "2024-03-06 00:00:00", ""});
    d.AppendRow({3, "", nullptr, Value::Decimal("-0.004"), 34, nullptr, "1899-12-30 00:00:00", nullptr});
    return d;
}

// The order differs from that of the dataset's fields, so cells must be matched by field name.
// Extra has no field in the dataset, yet keeps its column, with empty cells.
std::vector<ExportColumn> ListColumns() {
    return {{"HtmlModify", "操作", 120, false}, {"ID", "编号", 60, false},
            {"Name", "姓名", 100, false},       {"Extra", "备注字段", 90, false},
            {"Amount", "金额", 120, true},      {"Qty", "数量", 80, true},
            {"FlowupTime", "跟进时间", 150, false}, {"BuyDate", "购买日期", 100, false},
            {"Money", "费用", 90, false},        {"Note", "说明", 200, false}};
}

// Checks one export cell by cell, from the titles to the totals, so the type rules have their
// examples here: 12.3456 comes out as 12.35, a null amount as 0, a zero date as an empty cell, and
// midnight leaves just the date.
TEST_F(ExcelExportTest, WritesHeaderTypedRowsAndTotals) {
    DataSet data = ListData();
    auto file = ExportToExcel(ListColumns(), data, "客户跟进");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->downloadName, "客户跟进.xlsx");
    // parent_path drops the closing slash that ExportFolder has.
    EXPECT_EQ(fs::path(file->path).parent_path().string() + "/", ExportFolder());
    EXPECT_EQ(fs::path(file->path).extension(), ".xlsx");

    Workbook book(file->path);
    ASSERT_EQ(book.RowCount(), 5);  // header, three rows, totals
    ASSERT_EQ(book.ColCount(), 9);  // the action column is left out

    const std::vector<std::string> titles = {"编号", "姓名", "备注字段", "金额", "数量",
                                             "跟进时间", "购买日期", "费用", "说明"};
    const std::vector<int> widths = {60, 100, 90, 120, 80, 150, 100, 90, 200};
    for (int c = 0; c < 9; ++c) {
        SCOPED_TRACE("column " + std::to_string(c));
        EXPECT_EQ(book.Text(c, 0), titles[c]);
        EXPECT_TRUE(book.Cell(c, 0)["b"]);
        EXPECT_EQ(book.Cell(c, 0)["f"], "宋体");
        EXPECT_EQ(book.Cell(c, 0)["z"], 11);
        EXPECT_EQ(book.WidthPixels(c), widths[c]);
        // The totals row is in this range as well, so bold is for the header alone.
        for (int r = 1; r < 5; ++r) EXPECT_FALSE(book.Cell(c, r)["b"]) << "row " << r;
    }

    // Expected cells: a number, a text, or null for an empty cell.
    using nlohmann::json;
    // The totals are texts and come from the raw values: 12.3456 + 12333.2544 gives 12,345.60, and
    // 1000 + 200 + 34 gives 1,234.
    const std::vector<std::vector<json>> rows = {
        {1, "张三", nullptr, 12.35, 1000, "2024-03-05 14:30:00", "2024-03-05", 100.5, "note"},
        {2, "李四", nullptr, 12333.25, 200, "2024-03-06", nullptr, 0, nullptr},
        {3, nullptr, nullptr, 0, 34, nullptr, nullptr, 0, nullptr},
        {"合计", nullptr, nullptr, "12,345.60", "1,234", nullptr, nullptr, nullptr, nullptr},
    };
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 9; ++c) {
            SCOPED_TRACE("row " + std::to_string(r + 1) + " column " + std::to_string(c));
            const json& want = rows[r][c];
            // Row 0 of the sheet is the header, hence the shift by one.
            const json& got = book.Value(c, r + 1);
            if (want.is_number()) {
                ASSERT_TRUE(got.is_number()) << got;
                EXPECT_DOUBLE_EQ(got.get<double>(), want.get<double>());
            } else {
                EXPECT_EQ(got, want);
            }
        }
    }
}

// The totals row: "0,0.00" under floating-point and decimal fields, "0,0"
// under the others, each summing the values as they are (not the rounded
// cells).
TEST_F(ExcelExportTest, TotalsRow) {
    struct Case {
        const char* name;
        FieldType type;
        std::vector<Value> values;
        std::vector<Value> cells;  // what the rows show (numbers or texts)
        std::string total;
    };
    // Three times 0.004 is 0.012 and shows 0.01, where the rounded cells would give 0.00. The text
    // case trims, counts the empty value as 0 and rounds 12.5 up to 13, since a text field gets no
    // decimals.
    const std::vector<Case> cases = {
        {"float", FieldType::Float, {12.3456, 12333.2544}, {12.35, 12333.25}, "12,345.60"},
        {"float sums unrounded", FieldType::Float, {0.004, 0.004, 0.004}, {0.0, 0.0, 0.0}, "0.01"},
        {"count", FieldType::BigInt, {1000, 200, 34}, {1000, 200, 34}, "1,234"},
        {"negative", FieldType::Integer, {-1000, -234}, {-1000, -234}, "-1,234"},
        {"decimal", FieldType::Decimal, {Value::Decimal("12000.10"), Value::Decimal("345.50")}, {12000.1, 345.5},
         "12,345.60"},
        {"text", FieldType::Text, {" 5 ", "", "7.5"}, {"5", "", "7.5"}, "13"},
        {"empty counts as zero", FieldType::Float, {nullptr, "", 2.5}, {0.0, 0.0, 2.5}, "2.50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataSet data;
        data.DefineFields({{"Name", FieldType::Text}, {"V", c.type}});
        for (const Value& v : c.values) data.AppendRow({"x", v});
        auto file = ExportToExcel({{"Name", "名称", 80, false}, {"V", "值", 80, true}}, data, "导出数据");
        ASSERT_TRUE(file);
        Workbook book(file->path);
        int n = static_cast<int>(c.values.size());
        // Header and totals come on top of the n data rows.
        ASSERT_EQ(book.RowCount(), n + 2);
        for (int r = 0; r < n; ++r) {
            const Value& want = c.cells[r];
            const auto& got = book.Value(1, r + 1);
            if (want.IsText()) {
                // An empty text is read back as null, which get would refuse to turn into a
                // string.
                EXPECT_EQ(got.is_null() ? "" : got.get<std::string>(), want.AsString()) << "row " << r;
            } else {
                ASSERT_TRUE(got.is_number()) << "row " << r << ": " << got;
                EXPECT_DOUBLE_EQ(got.get<double>(), want.AsDouble()) << "row " << r;
            }
        }
        EXPECT_EQ(book.Text(0, n + 1), "合计");
        // The total is stored as a text cell, so its separators and decimals are part of the
        // value.
        EXPECT_EQ(book.Type(1, n + 1), "s");
        EXPECT_EQ(book.Text(1, n + 1), c.total);
    }
}

// When a totals row appears, and what its first column says.
TEST_F(ExcelExportTest, TotalsRowOnlyWithATotalledFieldThatExists) {
    struct Case {
        const char* name;
        std::vector<ExportColumn> columns;
        std::vector<std::string> totals;  // empty: no totals row
    };
    // A totals row needs a totalled column whose field exists. The caption takes the first column,
    // even one with a total of its own: B's 5.00 gives way to it while A shows 1 + 2 = 3.
    const std::vector<Case> cases = {
        {"none totalled", {{"A", "A", 50, false}, {"B", "B", 50, false}}, {}},
        {"totalled field missing", {{"A", "A", 50, false}, {"Gone", "G", 50, true}}, {}},
        {"first column totalled: the caption replaces its total",
         {{"B", "B", 50, true}, {"A", "A", 50, true}},
         {"合计", "3"}},
        {"missing field beside a total", {{"Gone", "G", 50, true}, {"B", "B", 50, true}}, {"合计", "5.00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataSet data;
        data.DefineFields({{"A", FieldType::Integer}, {"B", FieldType::Float}});
        data.AppendRow({1, 2.0});
        data.AppendRow({2, 3.0});
        auto file = ExportToExcel(c.columns, data, "导出数据");
        ASSERT_TRUE(file);
        Workbook book(file->path);
        if (c.totals.empty()) {
            // Header and two rows, with nothing after them.
            EXPECT_EQ(book.RowCount(), 3);
            continue;
        }
        ASSERT_EQ(book.RowCount(), 4);
        for (size_t k = 0; k < c.totals.size(); ++k) EXPECT_EQ(book.Text(static_cast<int>(k), 3), c.totals[k]);
    }
}

// The rows as the grid holds them: current order and row filter, all pages;
// the cursor and the controls are as before.
TEST_F(ExcelExportTest, FollowsOrderAndFilterAndKeepsCursor) {
    DataSet data;
    data.DefineFields({{"ID", FieldType::Integer}, {"Name", FieldType::Text}});
    for (int i = 1; i <= 30; ++i) data.AppendRow({i, "n" + std::to_string(i)});
    // The filter leaves the 27 IDs from 4 to 30 and the index turns them round, so the first
    // record is ID 30.
    data.SetFilter("ID > 3");
    data.SetIndex("ID", true);
    data.SetRecNo(21);
    auto bookmark = data.GetBookmark();
    uint64_t version = data.Version();

    auto file = ExportToExcel({{"ID", "编号", 50, false}, {"Name", "名称", 80, false}}, data, "导出数据");
    ASSERT_TRUE(file);
    EXPECT_EQ(data.RecNo(), 21);
    // Records count from 0, so number 21 in falling order is ID 9.
    EXPECT_EQ(data.FieldByName("ID").AsInt(), 30 - 21);
    EXPECT_FALSE(data.ControlsDisabled());
    // An unchanged version means the export's walk over the rows did not count as a change of the
    // dataset.
    EXPECT_EQ(data.Version(), version);
    EXPECT_TRUE(data.BookmarkValid(bookmark));

    Workbook book(file->path);
    ASSERT_EQ(book.RowCount(), 28);  // header and IDs 30 down to 4
    for (int r = 1; r < 28; ++r) {
        // Row 1 holds 31 - 1 = 30 and row 27 holds 4.
        EXPECT_EQ(book.Value(0, r), 31 - r);
        EXPECT_EQ(book.Text(1, r), "n" + std::to_string(31 - r));
    }
}

// Three kinds of nothing: no rows, rows all hidden by the filter, and a dataset whose fields were
// never defined. Each gives an empty result instead of a workbook with only a header.
TEST_F(ExcelExportTest, NothingToExportWritesNothing) {
    std::vector<ExportColumn> columns = {{"ID", "编号", 50, false}};
    DataSet noRows;
    noRows.DefineFields({{"ID", FieldType::Integer}});
    EXPECT_FALSE(ExportToExcel(columns, noRows, "导出数据"));

    DataSet filteredOut;
    filteredOut.DefineFields({{"ID", FieldType::Integer}});
    filteredOut.AppendRow({1});
    filteredOut.SetFilter("ID > 5");
    EXPECT_FALSE(ExportToExcel(columns, filteredOut, "导出数据"));

    DataSet closed;
    EXPECT_FALSE(ExportToExcel(columns, closed, "导出数据"));

    EXPECT_TRUE(TempFiles().empty());
}

// A value that is no number where a number is needed stops the export:
// nothing is left in the temporary folder and the dataset is as before.
TEST_F(ExcelExportTest, BadNumberAbortsAndCleansUp) {
    struct Case {
        const char* name;
        FieldType type;
        Value bad;
        bool totalled;
    };
    // 12.5 is a number but no integer, and 1,5 has a comma where a point belongs. The text field
    // fails only because it is totalled; without a total, n/a would simply be a text.
    const std::vector<Case> cases = {
        {"integer field", FieldType::Integer, "abc", false},
        {"integer field with a fraction", FieldType::BigInt, "12.5", false},
        {"float field", FieldType::Float, "1,5", false},
        {"totalled text field", FieldType::Text, "n/a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataSet data;
        data.DefineFields({{"Name", FieldType::Text}, {"V", c.type}});
        // Fifty good rows go first, so the bad value lies in the middle of the data and not at its
        // start.
        for (int i = 0; i < 50; ++i) data.AppendRow({"row", "1"});
        data.AppendRow({"bad", c.bad});
        data.AppendRow({"after", "2"});
        data.SetRecNo(7);
        try {
            ExportToExcel({{"Name", "名称", 80, false}, {"V", "值", 80, c.totalled}}, data, "导出数据");
            ADD_FAILURE() << "no error";
        } catch (const ExportError& e) {
            // The message has to name the column by its title, so the user can find the value.
            EXPECT_NE(std::string(e.what()).find("值"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(TempFiles().empty());
        EXPECT_FALSE(data.ControlsDisabled());
        EXPECT_EQ(data.RecNo(), 7);
    }
}

// Two users exporting the same list at the same moment get files of their
// own under the same download name.
TEST_F(ExcelExportTest, ConcurrentExportsNeverShareAFile) {
    constexpr int kRounds = 15;
    // Each thread has its own dataset and result list, and the lists are read only after both
    // joins, so the threads share nothing but the export code and its folder.
    auto run = [](std::string name, std::vector<ExportFile>& out) {
        DataSet data;
        data.DefineFields({{"Name", FieldType::Text}, {"N", FieldType::Integer}});
        // Many rows stretch each export, which makes it likely that the two threads overlap.
        for (int i = 0; i < 2000; ++i) data.AppendRow({name, i});
        for (int k = 0; k < kRounds; ++k)
            out.push_back(*ExportToExcel({{"Name", "名称", 80, false}, {"N", "序号", 60, true}}, data, "客户资料"));
    };
    std::vector<ExportFile> a, b;
    std::thread ta(run, "甲", std::ref(a));
    std::thread tb(run, "乙", std::ref(b));
    ta.join();
    tb.join();

    std::set<std::string> paths;
    for (const auto* list : {&a, &b})
        for (const ExportFile& f : *list) {
            EXPECT_EQ(f.downloadName, "客户资料.xlsx");
            paths.insert(f.path);
        }
    // With 15 rounds each there are 30 different paths and 30 files: none was shared and no
    // working file was left over.
    EXPECT_EQ(paths.size(), 2u * kRounds);
    EXPECT_EQ(TempFiles().size(), 2u * kRounds);

    for (const auto& [files, name] : {std::pair{&a, "甲"}, std::pair{&b, "乙"}}) {
        Workbook book(files->back().path);
        ASSERT_EQ(book.RowCount(), 2002);
        EXPECT_EQ(book.Text(0, 1), name);
        EXPECT_EQ(book.Text(0, 2000), name);
        // The sum of 0 to 1999, which is 1999 * 2000 / 2. The names in the first and last data
        // rows show whose dataset the file came from.
        EXPECT_EQ(book.Text(1, 2001), "1,999,000");
    }
}

// Lists loaded from the database: the column types MariaDB reports
// (DECIMAL amounts, COUNT as a 64-bit integer, the zero date of the schema's
// defaults) come out as the report and the lists show them.
TEST_F(ExcelExportTest, ListsLoadedFromTheDatabase) {
    test::ResetDatabase();
    // Customer 1 gets 1000 rows of 10.00, customer 2 gets 233 of them and one of 15.60: 1,234 rows
    // and 10,000.00 + 2,345.60 = 12,345.60 in all. The seq tables are the numbered rows of
    // MariaDB's Sequence engine.
    test::RunSql(
        "INSERT INTO CustomerFlowupInfo (CustomerId, FlowupTime, PlanBuyMoney, SaleMoney, BuyDate, FlowupMemo) "
        "SELECT 1, '2024-05-01 09:15:00', ' 300 ', 10.00, '2024-05-02', '首次联系' FROM seq_1_to_1000;"
        "INSERT INTO CustomerFlowupInfo (CustomerId, FlowupTime, SaleMoney) "
        "SELECT 2, '2024-05-03 00:00:00', 10.00 FROM seq_1_to_233;"
        "INSERT INTO CustomerFlowupInfo (CustomerId, SaleMoney) VALUES (2, 15.60);");

    auto db = test::TestDb();
    sql::Connection conn;
    conn.Connect({db.host, db.port, db.user, db.password, "tavrincrm"});
    sql::Query q(conn);

    q.SetSQL(
        "SELECT CustomerId, COUNT(ID) AS SumCount, SUM(SaleMoney) AS SaleMoney FROM CustomerFlowupInfo "
        "GROUP BY CustomerId ORDER BY CustomerId");
    q.Open();
    auto report = ExportToExcel({{"CustomerId", "客户", 120, false},
                                 {"SumCount", "客户数量", 180, true},
                                 {"SaleMoney", "营销费用", 180, true}},
                                q.Data(), "员工客户跟进统计表");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->downloadName, "员工客户跟进统计表.xlsx");
    {
        Workbook book(report->path);
        ASSERT_EQ(book.RowCount(), 4);
        EXPECT_EQ(book.Value(1, 1), 1000);
        EXPECT_DOUBLE_EQ(book.Value(2, 1).get<double>(), 10000.0);
        EXPECT_DOUBLE_EQ(book.Value(2, 2).get<double>(), 2345.6);
        EXPECT_EQ(book.Text(0, 3), "合计");
        EXPECT_EQ(book.Text(1, 3), "1,234");
        EXPECT_EQ(book.Text(2, 3), "12,345.60");
    }

    // Picks the first row of each customer and the last row of all, which is one row from each of
    // the three inserts above.
    q.SetSQL(
        "SELECT CustomerId, FlowupTime, BuyDate, PlanBuyMoney, SaleMoney, FlowupMemo FROM CustomerFlowupInfo "
        "WHERE ID IN (SELECT MIN(ID) FROM CustomerFlowupInfo GROUP BY CustomerId) "
        "OR ID = (SELECT MAX(ID) FROM CustomerFlowupInfo) ORDER BY ID");
    q.Open();
    auto list = ExportToExcel({{"HtmlModify", "操作", 120, false},
                               {"CustomerId", "客户", 60, false},
                               {"FlowupTime", "跟进时间", 150, false},
                               {"BuyDate", "购买日期", 100, false},
                               {"PlanBuyMoney", "计划金额", 90, false},
                               {"SaleMoney", "营销费用", 90, false},
                               {"FlowupMemo", "跟进内容", 200, false}},
                              q.Data(), "客户跟进");
    ASSERT_TRUE(list);
    Workbook book(list->path);
    // No column is totalled, so the fourth row is data and not a sum.
    ASSERT_EQ(book.RowCount(), 4);
    using nlohmann::json;
    // The planned amount is exported as a text, so its 300 is trimmed but does not become a
    // number, while the decimal 10.00 does. Times and dates that the inserts left out come out as
    // empty cells.
    const std::vector<std::vector<json>> rows = {
        {1, "2024-05-01 09:15:00", "2024-05-02", "300", 10.0, "首次联系"},
        {2, "2024-05-03", nullptr, nullptr, 10.0, nullptr},
        {2, nullptr, nullptr, nullptr, 15.6, nullptr},
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 6; ++c) {
            SCOPED_TRACE("row " + std::to_string(r + 1) + " column " + std::to_string(c));
            const json& want = rows[r][c];
            const json& got = book.Value(c, r + 1);
            if (want.is_number()) {
                ASSERT_TRUE(got.is_number()) << got;
                EXPECT_DOUBLE_EQ(got.get<double>(), want.get<double>());
            } else {
                EXPECT_EQ(got, want);
            }
        }
}

// Halves go away from zero, so 1234.5 gives 1,235 and -1234.5 gives -1,235. 999999.995 has no
// exact double and still has to round as written, carrying into a seventh digit; -0.004 loses its
// sign with its digits; and 1.5e20 is beyond the range of a 64-bit integer, so the digits cannot
// be formed through one.
TEST(FormatTotalTest, RoundsOnDecimalDigitsWithThousandsSeparators) {
    struct Case {
        double sum;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "0"},
        {0, 2, "0.00"},
        {5, 0, "5"},
        {999, 0, "999"},
        {1000, 0, "1,000"},
        {1234.5, 0, "1,235"},
        {-1234.5, 0, "-1,235"},
        {12345.6, 2, "12,345.60"},
        {1234567.125, 2, "1,234,567.13"},
        {999999.995, 2, "1,000,000.00"},
        {0.004, 2, "0.00"},
        {-0.004, 2, "0.00"},
        {2.00004, 2, "2.00"},
        {12345.60000001, 2, "12,345.60"},
        {1.5e20, 0, "150,000,000,000,000,000,000"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatTotal(c.sum, c.decimals), c.text) << c.sum << " " << c.decimals;
}

}  // namespace
}  // namespace tavrin
