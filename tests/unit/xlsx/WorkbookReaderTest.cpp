// The workbook reader against workbooks written by other tools at test time
// (tests/unit/xlsx/make_workbooks.py: openpyxl, xlwt, hand-written parts).
#include "platform/xlsx/WorkbookReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tavrin::xlsx;

namespace {

fs::path Fixtures() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavrin-reader-" + std::to_string(::getpid()));
        const std::string cmd = "/usr/bin/python3 '" TAVRIN_MAKE_WORKBOOKS "' '" + d.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("making the workbooks failed");
        return d;
    }();
    return dir;
}

std::string P(const char* name) { return (Fixtures() / name).string(); }

// Every row of a sheet, as read.
std::map<int, std::vector<Cell>> ReadAll(WorkbookReader& book, int sheet, int maxCols = 26) {
    std::map<int, std::vector<Cell>> rows;
    book.ReadRows(sheet, 0, maxCols, [&](int row, const std::vector<Cell>& cells) {
        rows[row] = cells;
        return true;
    });
    return rows;
}

const Cell& At(const std::map<int, std::vector<Cell>>& rows, int row, int col) {
    static const Cell empty;
    auto it = rows.find(row);
    if (it == rows.end() || col >= static_cast<int>(it->second.size())) return empty;
    return it->second[static_cast<size_t>(col)];
}

struct Expected {
    int row, col;
    CellKind kind;
    const char* text;
    const char* date;  // DateText()
};

void ExpectCells(const std::map<int, std::vector<Cell>>& rows, const std::vector<Expected>& cases, const char* file) {
    for (const auto& e : cases) {
        const Cell& cell = At(rows, e.row, e.col);
        SCOPED_TRACE(std::string(file) + " row " + std::to_string(e.row) + " col " + std::to_string(e.col));
        EXPECT_EQ(static_cast<int>(cell.kind), static_cast<int>(e.kind));
        EXPECT_EQ(cell.text, e.text);
        EXPECT_EQ(cell.DateText(), e.date);
    }
}

// The cells both formats hold alike.
const std::vector<Expected> kCommonCells = {
    {0, 0, CellKind::Text, "客户名称", ""},
    {1, 0, CellKind::Text, "  张三 ", ""},
    {1, 1, CellKind::Number, "13800138000", ""},
    {1, 2, CellKind::Number, "3.5", ""},
    {1, 4, CellKind::Date, "2024-03-05", "2024-03-05"},
    {1, 5, CellKind::Date, "2024-03-05 14:30:00", "2024-03-05"},
    {1, 7, CellKind::Text, "2024/3/5", "2024-03-05"},
    {2, 0, CellKind::Text, "李四", ""},
    {4, 0, CellKind::Text, "王五", ""},
    {4, 1, CellKind::Empty, "", ""},  // missing cells read empty
    {4, 7, CellKind::Text, "远", ""},
};

}  // namespace

TEST(WorkbookReader, XlsxCellsReadAsTheUserSeesThem) {
    for (const char* file : {"kinds.xlsx", "kinds1904.xlsx"}) {
        auto book = WorkbookReader::Open(P(file));
        ASSERT_EQ(book->SheetNames(), (std::vector<std::string>{"客户", "客户'名\"单", "空表"})) << file;
        const auto rows = ReadAll(*book, 0);
        ExpectCells(rows, kCommonCells, file);
        ExpectCells(rows,
                    {
                        {1, 3, CellKind::Boolean, "TRUE", ""},
                        {1, 6, CellKind::Date, "2023-12-31", "2023-12-31"},  // 'yyyy"年"m"月"d"日"'
                        {2, 2, CellKind::Number, "45356", ""},  // a number format without a date is no date
                        {6, 0, CellKind::Text, "合并", ""},
                        {6, 1, CellKind::Empty, "", ""},  // inside the merged range
                        {7, 0, CellKind::Empty, "", ""},
                    },
                    file);
        const UsedRange used = book->Used(0);
        EXPECT_EQ(used.firstCol, 0);
        EXPECT_EQ(used.lastCol, 7);
        EXPECT_EQ(used.lastRow, 6);
        EXPECT_EQ(At(ReadAll(*book, 1), 1, 1).text, "引号");
        EXPECT_TRUE(book->Used(2).Empty());
    }
}

TEST(WorkbookReader, XlsCellsReadLikeXlsxCells) {
    auto book = WorkbookReader::Open(P("kinds.xls"));
    ASSERT_EQ(book->SheetNames(), (std::vector<std::string>{"客户", "客户'名\"单"}));
    const auto rows = ReadAll(*book, 0);
    ExpectCells(rows, kCommonCells, "kinds.xls");
    const UsedRange used = book->Used(0);
    EXPECT_EQ(used.firstCol, 0);
    EXPECT_EQ(used.lastCol, 7);
    EXPECT_EQ(used.lastRow, 4);
    EXPECT_EQ(At(ReadAll(*book, 1), 1, 1).text, "引号");
}

TEST(WorkbookReader, FormulasErrorsInlineAndRichStringsAndPrefixedParts) {
    auto book = WorkbookReader::Open(P("raw.xlsx"));
    ASSERT_EQ(book->SheetNames(), std::vector<std::string>{"数据"});
    const auto rows = ReadAll(*book, 0);
    ExpectCells(rows,
                {
                    {0, 0, CellKind::Text, "共享", ""},
                    {0, 1, CellKind::Text, "富文本 ", ""},  // runs joined, phonetic run left out
                    {0, 2, CellKind::Text, "<a&b>", ""},
                    {2, 0, CellKind::Number, "3", ""},  // the cached result of =1+2
                    {2, 1, CellKind::Text, "ab", ""},
                    {2, 2, CellKind::Empty, "", ""},  // a formula never calculated
                    {2, 3, CellKind::Error, "#DIV/0!", ""},
                    {2, 4, CellKind::Error, "#N/A", ""},
                    {2, 5, CellKind::Text, "内联", ""},
                    {2, 6, CellKind::Boolean, "FALSE", ""},
                    {2, 7, CellKind::Date, "2024-02-29 08:00:00", "2024-02-29"},
                    {2, 8, CellKind::Empty, "", ""},  // a shared string that does not exist
                },
                "raw.xlsx");
    EXPECT_EQ(book->Used(0).lastRow, 2);
    EXPECT_EQ(book->Used(0).lastCol, 7);
}

TEST(WorkbookReader, ReadingStartsAtTheFirstRowAndStopsWhenAsked) {
    auto book = WorkbookReader::Open(P("kinds.xlsx"));
    std::vector<int> seen;
    size_t widest = 0;
    book->ReadRows(0, 1, 3, [&](int row, const std::vector<Cell>& cells) {
        seen.push_back(row);
        widest = std::max(widest, cells.size());
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_LE(widest, 3u);
}

TEST(WorkbookReader, AMillionEmptyRowsAreReadQuicklyAndDoNotCount) {
    auto book = WorkbookReader::Open(P("million.xlsx"));
    const auto start = std::chrono::steady_clock::now();
    const UsedRange used = book->Used(0);
    EXPECT_EQ(used.lastRow, 0);
    EXPECT_EQ(used.lastCol, 0);
    // Far below a hang; generous for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(WorkbookReader, OversizedPartsAndFilesThatAreNoWorkbookAreRefused) {
    struct Case {
        const char* file;
        ReadLimits limits;
        ReadError::Kind kind;
    };
    const Case cases[] = {
        {"bomb.xlsx", {}, ReadError::Kind::TooLarge},                       // 300 MB in one part
        {"twomb.xlsx", {.maxPartBytes = 1u << 20}, ReadError::Kind::TooLarge},
        {"text.xlsx", {}, ReadError::Kind::NotWorkbook},
        {"other.xlsx", {}, ReadError::Kind::NotWorkbook},  // a zip without a workbook
        {"no-such-file.xlsx", {}, ReadError::Kind::NotWorkbook},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            auto book = WorkbookReader::Open(P(c.file), c.limits);
            for (int s = 0; s < book->SheetCount(); ++s) book->Used(s);
            ADD_FAILURE() << "read without an error";
        } catch (const ReadError& e) {
            EXPECT_EQ(static_cast<int>(e.GetKind()), static_cast<int>(c.kind)) << e.what();
        }
    }
    // The same 2 MB part is fine under the default limit.
    EXPECT_GT(WorkbookReader::Open(P("twomb.xlsx"))->Used(0).lastRow, 1000);
    // A truncated file fails one way or another, never silently.
    EXPECT_THROW(
        {
            auto book = WorkbookReader::Open(P("truncated.xlsx"));
            for (int s = 0; s < book->SheetCount(); ++s) book->Used(s);
        },
        ReadError);
}

TEST(WorkbookReader, NumberAndDateTexts) {
    struct NumberCase {
        double value;
        const char* text;
    };
    for (const auto& c : std::vector<NumberCase>{{13800138000, "13800138000"}, {3.5, "3.5"}, {-0.0, "0"},
                                                 {0.1 + 0.2, "0.3"}, {1e20, "1e+20"}, {-12, "-12"}})
        EXPECT_EQ(GeneralNumberText(c.value), c.text) << c.value;

    struct SerialCase {
        double serial;
        const char* text;
    };
    for (const auto& c : std::vector<SerialCase>{{1, "1900-01-01"},
                                                 {59, "1900-02-28"},
                                                 {61, "1900-03-01"},
                                                 {45356, "2024-03-05"},
                                                 {45356.5, "2024-03-05 12:00:00"},
                                                 {-1, ""},
                                                 {3e6, ""}})
        EXPECT_EQ(SerialDateText(c.serial), c.text) << c.serial;

    struct FormatCase {
        int id;
        const char* code;
        bool date;
    };
    for (const auto& c : std::vector<FormatCase>{{14, "", true},
                                                 {31, "", true},
                                                 {0, "", false},
                                                 {164, "General", false},
                                                 {164, "0.00E+00", false},
                                                 {164, "#,##0.00;[Red]-#,##0.00", false},
                                                 {164, "\"d\"0", false},
                                                 {164, "yyyy\"年\"m\"月\"d\"日\"", true},
                                                 {164, "[$-804]yyyy/m/d", true},
                                                 {164, "[h]:mm", true}})
        EXPECT_EQ(IsDateFormat(c.id, c.code), c.date) << c.id << " " << c.code;

    for (auto [text, date] : std::vector<std::pair<const char*, const char*>>{{"2024-03-05", "2024-03-05"},
                                                                            {" 2024/3/5 ", "2024-03-05"},
                                                                            {"2024年3月5日", "2024-03-05"},
                                                                            {"2024-03-05 14:30:00", "2024-03-05"},
                                                                            {"2024-02-30", ""},
                                                                            {"20240305", ""},
                                                                            {"张三", ""}})
        EXPECT_EQ(DateOfText(text), date) << text;
}
