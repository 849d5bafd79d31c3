// The workbook reader against workbooks written by other tools at test time
// (tests/unit/xlsx/make_workbooks.py: openpyxl, xlwt, hand-written parts).
#include "platform/xlsx/WorkbookReader.h"

#include "platform/base/Utf8.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tavrin::xlsx;
using tavrin::RepairUtf8;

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

    // A text cell's date: a date text, or a day count as a column of text
    // format keeps a date typed as a number. A number cell is a number.
    for (auto [text, date] : std::vector<std::pair<const char*, const char*>>{{"2024/3/5", "2024-03-05"},
                                                                            {"45366", "2024-03-15"},
                                                                            {" 45366 ", "2024-03-15"},
                                                                            {"45366.5", ""},
                                                                            {"0", ""},
                                                                            {"-45366", ""},
                                                                            {"20240315", ""},
                                                                            {"13800138000", ""}})
        EXPECT_EQ((Cell{CellKind::Text, text}.DateText()), date) << text;
    EXPECT_EQ((Cell{CellKind::Number, "45366", 45366}.DateText()), "");
}

namespace {

// A line of /proc/self/status in bytes ("VmHWM", "VmRSS").
int64_t StatusBytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1) * 1024;
    return -1;
}

// How far the process's resident memory rose above where it stood while
// `run` ran (the kernel's high-water mark, reset first).
int64_t PeakGrowth(const std::function<void()>& run) {
    ::malloc_trim(0);
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const int64_t before = StatusBytes("VmRSS");
    run();
    return StatusBytes("VmHWM") - before;
}

// Opens the workbook and reads every row of every sheet, keeping none.
void ReadEverything(const std::string& path, const ReadLimits& limits = {}) {
    auto book = WorkbookReader::Open(path, limits);
    for (int s = 0; s < book->SheetCount(); ++s) {
        book->Used(s);
        book->ReadRows(s, 0, 26, [](int, const std::vector<Cell>&) { return true; });
    }
}

}  // namespace

// Workbooks made to crash the reader or eat the server's memory: each is
// read to its end or refused as too large, never more than 64 MB above
// where the process stood.
TEST(WorkbookReader, HostileWorkbooksAreReadOrRefusedWithinBoundedMemory) {
    struct Case {
        const char* file;
        std::optional<ReadError::Kind> refused;  // nullopt: read to the end
    };
    const Case cases[] = {
        {"deep-inline.xlsx", std::nullopt},                 // 160,000 nested runs in a cell
        {"deep-shared.xlsx", std::nullopt},                 // and in a shared string
        {"deep-toolong.xlsx", ReadError::Kind::TooLarge},   // 300,000: the row is longer than a row may be
        {"many-strings.xlsx", ReadError::Kind::TooLarge},   // five million empty shared strings
        {"long-strings.xlsx", ReadError::Kind::TooLarge},   // 40 MB of shared-string text
        {"many-cells.xlsx", ReadError::Kind::TooLarge},     // six million empty cells
        {"wide-row.xlsx", ReadError::Kind::TooLarge},       // a million cells in one row
        {"big-workbook.xlsx", ReadError::Kind::TooLarge},   // a workbook part of 9 MB
        {"bomb.xlsx", ReadError::Kind::TooLarge},           // 300 MB of blanks in a sheet
        {"liar-large.xlsx", ReadError::Kind::TooLarge},     // the same, announced as 4 GB
        {"liar-small.xlsx", ReadError::Kind::Damaged},      // 300 MB announced as 100 bytes
        {"million.xlsx", std::nullopt},                     // a million styled blank rows
        {"dimension.xls", ReadError::Kind::TooLarge},       // sheets declared as 65536 x 256 cells
        {"sst.xls", ReadError::Kind::TooLarge},             // five million shared strings declared
        {"kinds.xls", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::optional<ReadError::Kind> got;
        std::string what;
        const int64_t growth = PeakGrowth([&] {
            try {
                ReadEverything(P(c.file));
            } catch (const ReadError& e) {
                got = e.GetKind();
                what = e.what();
            }
        });
        std::printf("%-20s peak growth %6.1f MB  %s\n", c.file, growth / 1048576.0, what.c_str());
        EXPECT_EQ(got.has_value(), c.refused.has_value()) << what;
        if (got && c.refused) {
            EXPECT_EQ(static_cast<int>(*got), static_cast<int>(*c.refused)) << what;
        }
        EXPECT_LT(growth, 64 << 20);
    }
    // The deeply nested text is there.
    auto book = WorkbookReader::Open(P("deep-shared.xlsx"));
    EXPECT_EQ(At(ReadAll(*book, 0), 0, 0).text, "x");
    EXPECT_EQ(At(ReadAll(*WorkbookReader::Open(P("deep-inline.xlsx")), 0), 0, 0).text, "x");
}

TEST(WorkbookReader, LimitsAreTheCallersToSet) {
    struct Case {
        const char* file;
        ReadLimits limits;
    };
    const Case cases[] = {
        {"raw.xlsx", {.maxSharedStrings = 2}},        // it has three
        {"raw.xlsx", {.maxSharedStringBytes = 8}},    // "共享" and "富文本 " make 16 bytes
        {"kinds.xlsx", {.maxCells = 10}},
        {"twomb.xlsx", {.maxInflatedBytes = 3u << 20}},  // a second pass over the sheet is too much
    };
    for (const auto& c : cases) {
        try {
            ReadEverything(P(c.file), c.limits);
            auto book = WorkbookReader::Open(P(c.file), c.limits);
            ReadAll(*book, 0);
            ADD_FAILURE() << c.file << " read without an error";
        } catch (const ReadError& e) {
            EXPECT_EQ(static_cast<int>(e.GetKind()), static_cast<int>(ReadError::Kind::TooLarge)) << e.what();
        }
    }
}

// Surrogates, code points past U+10FFFF, NUL and broken bytes never come
// out of the reader as they are.
TEST(WorkbookReader, TextThatIsNoCharacterReadsAsReplacementCharacters) {
    auto book = WorkbookReader::Open(P("bad-chars.xlsx"));
    const auto rows = ReadAll(*book, 0);
    std::vector<std::string> texts = {book->SheetNames().at(0)};
    for (int col = 0; col < 4; ++col) texts.push_back(At(rows, 0, col).text);
    for (auto& t : texts) {
        std::string repaired = t;
        RepairUtf8(repaired);
        EXPECT_EQ(repaired, t) << "invalid UTF-8 handed on";
    }
    EXPECT_EQ(texts[0].rfind("表", 0), 0u);
    EXPECT_EQ(texts[1].front(), 'a');
    EXPECT_EQ(texts[1].back(), 'd');
    EXPECT_NE(texts[1].find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(texts[2], texts[1]);  // inline alike
    EXPECT_EQ(texts[3], "e\xEF\xBF\xBD\xEF\xBF\xBD" "f\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDg");

    struct RepairCase {
        const char* in;
        const char* out;
    };
    for (const auto& c : std::vector<RepairCase>{{"张三", "张三"},
                                                 {"a\xED\xA0\x80" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
                                                 {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                                                 {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                                                 {"\xE5\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"}}) {
        std::string text = c.in;
        RepairUtf8(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}
